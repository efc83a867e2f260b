// Crashes simulated at every sync point of a run of transactions (creating the file included),
// with the unsynced writes kept, dropped or torn: the file found afterwards opens, is sound,
// and holds the state of the last commit or of the one in progress, never a mix.
#include <gtest/gtest.h>

#include "CompoundTestSupport.h"
#include "CrashSimFileSystem.h"
#include "Journal.h"
#include "Workload.h"

namespace palomir::compound::test {
namespace {

constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
const std::string kPath = "data.cfb";

struct RunResult {
    int64_t committed = -1;  // the last transaction whose commit returned success (-1: no file yet)
};

// Creates the file and runs transactions 1..count, every third one committed by releasing and
// reopening the file instead of by Commit.
RunResult Run(FileSystem& files, size_t dirtyLimit, uint64_t count, const Disk& initial) {
    RunResult result;
    StorageOptions options;
    options.fileSystem = &files;
    options.dirtyCacheLimit = dirtyLimit;
    RefPtr<IStorage> root;
    const bool fresh = initial.empty();
    if (Failed(fresh ? StgCreateDocfile(kPath, kCreate, root.Put(), options)
                     : StgOpenStorage(kPath, kOpen, root.Put(), options)))
        return result;
    Tree model = fresh ? Tree{} : ReadTree(root.get());
    result.committed = int64_t(GenerationOf(model));
    const uint64_t last = uint64_t(result.committed) + count;
    for (uint64_t k = uint64_t(result.committed) + 1; k <= last; ++k) {
        if (Failed(ApplyActions(root.get(), NextTransaction(k, model)))) return result;
        if (k % 3 == 0) {
            root.Reset();  // the release commits; its result is not reported, so look
            if (Failed(StgOpenStorage(kPath, kOpen, root.Put(), options))) return result;
            if (GenerationOf(ReadTree(root.get())) != k) return result;
        } else if (Failed(root->Commit(STGC_DEFAULT))) {
            return result;
        }
        result.committed = int64_t(k);
    }
    return result;
}

// The expected tree after each transaction, from `start`.
std::vector<Tree> Models(const Tree& start, uint64_t count) {
    std::vector<Tree> models{start};
    Tree model = start;
    for (uint64_t k = GenerationOf(start) + 1; k <= GenerationOf(start) + count; ++k) {
        NextTransaction(k, model);
        models.push_back(model);
    }
    return models;
}

// Opens what the crash left, read-only (reading through a pending journal) and then for writing
// (rolling it back); both must show the same sound state, one of the two allowed.
// Returns the generation found (-1 when none).
int64_t ExpectRecoverable(const Disk& disk, const RunResult& run, const std::vector<Tree>& models, uint64_t base,
                          const std::string& label) {
    MemoryFileSystem files;
    for (const auto& [name, bytes] : disk) files.SetFile(name, bytes);
    StorageOptions options;
    options.fileSystem = &files;
    RefPtr<IStorage> root;
    std::string reason;
    const HRESULT hr = StgOpenStorage(kPath, kRead, root.Put(), options, &reason);
    if (run.committed < 0 && base == 0) {
        // Crashed while creating: no file, or a complete empty one.
        if (Failed(hr)) {
            EXPECT_FALSE(files.HasFile(kPath)) << label << ": " << reason;
            return -1;
        }
    }
    EXPECT_EQ(hr, S_OK) << label << ": " << reason;
    if (Failed(hr)) return -1;
    const Tree seen = ReadTree(root.get());
    EXPECT_EQ(CheckProblems(root.get()), std::vector<std::string>{}) << label;
    const uint64_t committed = uint64_t(std::max<int64_t>(run.committed, 0));
    const uint64_t generation = GenerationOf(seen);
    EXPECT_TRUE(generation == committed || generation == committed + 1) << label << ": generation " << generation
                                                                        << ", last commit " << committed;
    if (generation - base >= models.size()) return -1;
    EXPECT_TRUE(seen == models[generation - base]) << label << ": generation " << generation << " differs";
    root.Reset();

    EXPECT_EQ(StgOpenStorage(kPath, kOpen, root.Put(), options, &reason), S_OK) << label << ": " << reason;
    if (!root) return -1;
    EXPECT_TRUE(ReadTree(root.get()) == seen) << label << ": rolling back changed what was read";
    root.Reset();
    EXPECT_FALSE(files.HasFile(JournalPathFor(kPath))) << label;
    EXPECT_EQ(CheckFile(kPath, options), std::vector<std::string>{}) << label;
    return int64_t(generation);
}

void CrashEverywhere(const Disk& initial, size_t dirtyLimit, uint64_t count) {
    Tree start;
    if (!initial.empty()) {
        MemoryFileSystem files;
        for (const auto& [name, bytes] : initial) files.SetFile(name, bytes);
        StorageOptions options;
        options.fileSystem = &files;
        start = ReadTree(OpenFileOrDie(kPath, kRead, options).get());
    }
    const uint64_t base = GenerationOf(start);
    const std::vector<Tree> models = Models(start, count);

    CrashSimFileSystem dry(initial);
    const RunResult full = Run(dry, dirtyLimit, count, initial);
    ASSERT_EQ(full.committed, int64_t(base + count));
    const uint64_t points = dry.syncPoints();
    ASSERT_GT(points, count);

    int before = 0, after = 0;
    for (uint64_t point = 1; point <= points; ++point) {
        for (auto fate : {CrashSimFileSystem::Fate::Keep, CrashSimFileSystem::Fate::Drop, CrashSimFileSystem::Fate::Tear}) {
            const uint32_t seeds = fate == CrashSimFileSystem::Fate::Tear ? 3 : 1;
            for (uint32_t seed = 1; seed <= seeds; ++seed) {
                CrashSimFileSystem files(initial);
                files.CrashAtSyncPoint(point);
                const RunResult run = Run(files, dirtyLimit, count, initial);
                ASSERT_TRUE(files.crashed());
                const std::string label = "crash at sync point " + std::to_string(point) + " of " +
                                          std::to_string(points) + ", fate " + std::to_string(int(fate)) +
                                          ", seed " + std::to_string(seed);
                const int64_t found = ExpectRecoverable(files.DiskAfterCrash(fate, seed), run, models, base, label);
                before += found >= 0 && found == std::max<int64_t>(run.committed, 0);
                after += found >= 0 && found == run.committed + 1;
                if (::testing::Test::HasFailure()) return;
            }
        }
    }
    // Both outcomes occur: crashes before and after the commit point were both hit.
    EXPECT_GT(before, 0);
    EXPECT_GT(after, 0);
}

Disk DiskAfter(uint64_t transactions) {
    CrashSimFileSystem files({});
    Run(files, size_t(8) << 20, transactions, {});
    return files.DiskAfterCrash(CrashSimFileSystem::Fate::Keep, 0);
}

TEST(CompoundCrashSimulation, CreatingAndCommittingSurviveACrashAtEverySyncPoint) {
    CrashEverywhere({}, size_t(8) << 20, 20);
}

TEST(CompoundCrashSimulation, SpilledTransactionsSurviveACrashAtEverySyncPoint) {
    // A tiny cache makes large writes reach the file ahead of their commit.
    CrashEverywhere(DiskAfter(6), 2048, 15);
}

TEST(CompoundCrashSimulation, ReplacingAFileSurvivesACrashAtEverySyncPoint) {
    const Disk initial = DiskAfter(5);
    CrashSimFileSystem dry(initial);
    StorageOptions options;
    options.fileSystem = &dry;
    {
        RefPtr<IStorage> root;
        ASSERT_EQ(StgCreateDocfile(kPath, kCreate, root.Put(), options), S_OK);
    }
    const uint64_t points = dry.syncPoints();
    ASSERT_GT(points, 0u);
    Tree before;
    {
        MemoryFileSystem files;
        for (const auto& [name, bytes] : initial) files.SetFile(name, bytes);
        options.fileSystem = &files;
        before = ReadTree(OpenFileOrDie(kPath, kRead, options).get());
    }
    for (uint64_t point = 1; point <= points; ++point) {
        for (auto fate : {CrashSimFileSystem::Fate::Keep, CrashSimFileSystem::Fate::Drop, CrashSimFileSystem::Fate::Tear}) {
            CrashSimFileSystem files(initial);
            files.CrashAtSyncPoint(point);
            options.fileSystem = &files;
            RefPtr<IStorage> root;
            StgCreateDocfile(kPath, kCreate, root.Put(), options);
            root.Reset();
            MemoryFileSystem after;
            for (const auto& [name, bytes] : files.DiskAfterCrash(fate, uint32_t(point))) after.SetFile(name, bytes);
            options.fileSystem = &after;
            const Tree seen = ReadTree(OpenFileOrDie(kPath, kRead, options).get());
            EXPECT_TRUE(seen == before || seen.empty()) << "crash at sync point " << point;
        }
    }
}

}  // namespace
}  // namespace palomir::compound::test
