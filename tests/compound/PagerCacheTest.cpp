// The pager's read cache never shows stale bytes: every read is checked against a model of the
// file and the transaction, across commits, spills, discards (roll-backs), truncations that
// shrink and regrow the file, reopening after an abandoned transaction, and read-only opens
// through a pending journal; with caches small enough that chunks are evicted all the time.
// And the cache does its job: reads close together cost one file read per chunk, scattered
// single sectors are not inflated to whole chunks.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>

#include "CompoundTestSupport.h"
#include "Journal.h"
#include "Pager.h"
#include "Workload.h"
#include "platform/compound/FileIo.h"

namespace palomir::compound::test {
namespace {

const std::string kPath = "data.cfb";
constexpr size_t kChunk = ReadCache::kChunkSize;

struct PagerSetup {
    uint32_t pageSize;
    size_t dirtyLimit;
    size_t cacheLimit;
};

std::string Describe(const PagerSetup& setup) {
    return "page " + std::to_string(setup.pageSize) + ", dirty limit " + std::to_string(setup.dirtyLimit) +
           ", cache " + std::to_string(setup.cacheLimit);
}

// A pager on a file in memory next to a model of what it must show: `committed_`, the file's
// bytes after the last commit, and `view_`, those bytes with the transaction's writes (bytes
// past the end read as zero; shortening the length shows only at the commit).
class CheckedPager {
public:
    CheckedPager(MemoryFileSystem& files, const PagerSetup& setup) : files_(files), setup_(setup) {
        committed_ = files_.GetFile(kPath);
        Open();
    }

    Pager& pager() { return *pager_; }
    const std::string& committed() const { return committed_; }

    void Write(uint64_t offset, const std::string& bytes) {
        ASSERT_EQ(pager_->Write(offset, bytes.data(), bytes.size()), 0);
        if (view_.size() < offset + bytes.size()) view_.resize(size_t(offset + bytes.size()), '\0');
        std::copy(bytes.begin(), bytes.end(), view_.begin() + long(offset));
        size_ = std::max<uint64_t>(size_, offset + bytes.size());
    }

    void ExpectRead(uint64_t offset, size_t length, const std::string& label) {
        std::string seen(length, '\x55');
        ASSERT_EQ(pager_->Read(offset, seen.data(), length), 0) << label;
        ASSERT_EQ(seen, Expected(view_, offset, length)) << label << ": read of " << length << " bytes at " << offset;
    }
    // Reads everything (and a little past the end) in pieces, as the engine reads sectors and
    // records; a single read of a chunk or more would go around the cache.
    void ExpectReadPieces(uint64_t from, uint64_t to, const std::string& label) {
        for (uint64_t at = from; at < to; at += 700) {
            ExpectRead(at, size_t(std::min<uint64_t>(700, to - at)), label);
            if (::testing::Test::HasFatalFailure()) return;
        }
    }
    void ExpectReadAll(const std::string& label) {
        ExpectReadPieces(0, std::max(view_.size(), committed_.size()) + 700, label);
    }

    void Resize(uint64_t size) {
        pager_->Resize(size);
        size_ = size;
    }

    void Commit(const std::string& label) {
        ASSERT_EQ(pager_->Commit(), 0) << label;
        committed_ = view_;
        committed_.resize(size_t(size_), '\0');
        view_ = committed_;
        ASSERT_EQ(files_.GetFile(kPath), committed_) << label << ": the file after the commit";
        ASSERT_FALSE(files_.HasFile(JournalPathFor(kPath))) << label;
    }

    void Discard(const std::string& label) {
        ASSERT_EQ(pager_->Discard(), 0) << label;
        Forget();
        ASSERT_EQ(files_.GetFile(kPath), committed_) << label << ": the file after the discard";
    }

    // Drops the pager without committing (as a crash would) and opens the file again, which
    // rolls back what the transaction spilled.
    void Reopen() {
        pager_.reset();
        Forget();
        Open();
    }

    // What a reader sees of the file as it is on disk now (a pending journal included), from
    // a read-only open of a copy: the last committed state.
    void ExpectReadOnlyView(const std::string& label) {
        MemoryFileSystem copy;
        copy.SetFile(kPath, files_.GetFile(kPath));
        if (files_.HasFile(JournalPathFor(kPath)))
            copy.SetFile(JournalPathFor(kPath), files_.GetFile(JournalPathFor(kPath)));
        std::unique_ptr<FileHandle> handle;
        ASSERT_EQ(copy.Open(kPath, OpenFlags{}, &handle), 0);
        Pager reader(copy, std::move(handle), kPath, false, setup_.dirtyLimit, setup_.cacheLimit);
        ASSERT_EQ(reader.Recover(nullptr), 0) << label;
        reader.SetPageSize(setup_.pageSize);
        ASSERT_EQ(reader.size(), committed_.size()) << label;
        const size_t length = committed_.size() + 700;
        for (int pass = 0; pass < 2; ++pass) {  // the second pass reads from the cache
            std::string seen(length, '\x55');
            for (size_t at = 0; at < length; at += 333) {
                const size_t n = std::min<size_t>(333, length - at);
                ASSERT_EQ(reader.Read(at, seen.data() + at, n), 0) << label;
            }
            ASSERT_EQ(seen, Expected(committed_, 0, length)) << label << ": read-only view, pass " << pass;
        }
    }

private:
    static std::string Expected(const std::string& bytes, uint64_t offset, size_t length) {
        std::string expected(length, '\0');
        if (offset < bytes.size()) {
            const size_t n = std::min<size_t>(length, bytes.size() - size_t(offset));
            std::copy_n(bytes.begin() + long(offset), n, expected.begin());
        }
        return expected;
    }

    void Open() {
        OpenFlags flags;
        flags.write = flags.create = true;
        std::unique_ptr<FileHandle> handle;
        ASSERT_EQ(files_.Open(kPath, flags, &handle), 0);
        pager_ = std::make_unique<Pager>(files_, std::move(handle), kPath, true, setup_.dirtyLimit, setup_.cacheLimit);
        ASSERT_EQ(pager_->Recover(nullptr), 0);
        pager_->SetPageSize(setup_.pageSize);
        ASSERT_EQ(files_.GetFile(kPath), committed_) << "the file after opening";
        ASSERT_FALSE(files_.HasFile(JournalPathFor(kPath)));
    }

    void Forget() {
        view_ = committed_;
        size_ = committed_.size();
    }

    MemoryFileSystem& files_;
    PagerSetup setup_;
    std::unique_ptr<Pager> pager_;
    std::string committed_;
    std::string view_;
    uint64_t size_ = 0;
};

const PagerSetup kSmallSetups[] = {
    {512, 4096, kChunk},         // spills at once, one chunk of cache
    {4096, 16384, 2 * kChunk},
};

std::string Bytes(size_t size, uint32_t seed) { return Pattern(size, seed); }

struct Scenario {
    const char* name;
    std::function<void(CheckedPager&, MemoryFileSystem&)> run;
};

const Scenario kScenarios[] = {
    {"reads after commits in the same open",
     [](CheckedPager& p, MemoryFileSystem&) {
         p.Write(0, Bytes(100000, 1));
         p.ExpectReadAll("before the first commit");
         p.Commit("first commit");
         p.ExpectReadAll("after the first commit");
         p.Write(1000, Bytes(3000, 2));
         p.Write(70000, Bytes(40, 3));
         p.ExpectReadAll("changes before the second commit");
         p.Commit("second commit");
         p.ExpectReadAll("after the second commit");
     }},
    {"reads of pages spilled ahead of the commit",
     [](CheckedPager& p, MemoryFileSystem& files) {
         p.Write(0, Bytes(150000, 4));
         p.Commit("first commit");
         p.ExpectReadAll("cached before the spill");
         p.Write(0, Bytes(150000, 5));
         ASSERT_TRUE(files.HasFile(JournalPathFor(kPath))) << "the transaction spilled";
         p.ExpectReadAll("spilled pages");
         p.Write(20000, Bytes(100, 6));
         p.ExpectReadAll("spilled pages changed again");
         p.Commit("commit after the spill");
         p.ExpectReadAll("after the commit");
     }},
    {"a discarded spill is rolled back under the cache",
     [](CheckedPager& p, MemoryFileSystem& files) {
         p.Write(0, Bytes(150000, 7));
         p.Commit("first commit");
         p.ExpectReadPieces(40000, 60000, "cached before the spill");
         p.Write(50000, Bytes(200000, 8));  // overwrites and grows
         ASSERT_TRUE(files.HasFile(JournalPathFor(kPath)));
         p.ExpectReadPieces(40000, 60000, "spilled pages");
         p.Discard("discard");
         p.ExpectReadPieces(40000, 60000, "after the roll-back");
         p.ExpectReadAll("after the roll-back");
         p.Write(0, Bytes(150000, 20));
         p.Write(140000, Bytes(60000, 21));
         p.ExpectReadPieces(140000, 200000, "spilled past the end");
         p.Discard("discard");
         p.ExpectReadPieces(140000, 200000, "cut back by the roll-back");
         p.Write(100, Bytes(10, 9));
         p.Commit("commit after the discard");
         p.ExpectReadAll("after the commit");
     }},
    {"an abandoned spill is rolled back by the next open",
     [](CheckedPager& p, MemoryFileSystem&) {
         p.Write(0, Bytes(150000, 10));
         p.Commit("first commit");
         p.Write(0, Bytes(180000, 11));
         p.ExpectReadAll("spilled pages");
         p.Reopen();
         p.ExpectReadAll("after the reopen");
     }},
    {"truncation shrinks the file and growth shows zeros",
     [](CheckedPager& p, MemoryFileSystem&) {
         p.Write(0, Bytes(200000, 12));
         p.Commit("first commit");
         p.ExpectReadPieces(0, 30000, "cached at full length");
         p.Resize(10100);  // inside a chunk and inside a page
         p.Commit("shrinking commit");
         p.ExpectReadPieces(0, 30000, "after shrinking");
         p.Resize(200000);
         p.Commit("growing commit");
         p.ExpectReadPieces(0, 30000, "grown without writes");
         p.ExpectReadAll("grown without writes");
         p.ExpectReadPieces(140000, 160000, "cached before the next write");
         p.Write(150000, Bytes(5000, 13));
         p.Commit("writing past the old end");
         p.ExpectReadPieces(140000, 160000, "grown by a write");
         p.Resize(9000);
         p.Write(140000, Bytes(700, 14));  // shrink and grow in one transaction
         p.Commit("shrink and grow at once");
         p.ExpectReadPieces(140000, 160000, "after shrinking and growing at once");
         p.ExpectReadAll("after shrinking and growing at once");
     }},
    {"a read-only open reads through a pending journal",
     [](CheckedPager& p, MemoryFileSystem& files) {
         p.Write(0, Bytes(150000, 15));
         p.Commit("first commit");
         p.ExpectReadOnlyView("no journal");
         p.Write(30000, Bytes(200000, 16));
         ASSERT_TRUE(files.HasFile(JournalPathFor(kPath)));
         p.ExpectReadOnlyView("through the pending journal");
         p.Commit("commit");
         p.ExpectReadOnlyView("after the commit");
     }},
};

TEST(CompoundPagerCache, ReadsNeverSeeStaleBytes) {
    for (const PagerSetup& setup : kSmallSetups) {
        for (const Scenario& scenario : kScenarios) {
            SCOPED_TRACE(std::string(scenario.name) + ", " + Describe(setup));
            MemoryFileSystem files;
            CheckedPager pager(files, setup);
            scenario.run(pager, files);
            if (HasFatalFailure()) return;
        }
    }
}

// Random writes, reads, resizes, commits, discards and reopens on a file of a few chunks, for
// each page size with caches of one chunk, a few chunks and none, spilling or not.
TEST(CompoundPagerCache, RandomOperationsMatchTheModel) {
    std::vector<PagerSetup> setups;
    for (uint32_t pageSize : {512u, 4096u}) {
        for (size_t cache : {size_t(0), kChunk, 3 * kChunk}) {
            for (size_t dirty : {size_t(8192), size_t(8) << 20}) setups.push_back({pageSize, dirty, cache});
        }
    }
    uint32_t seed = 1;
    for (const PagerSetup& setup : setups) {
        SCOPED_TRACE(Describe(setup));
        std::mt19937 random(seed++);
        auto below = [&](uint64_t n) { return uint64_t(random() % n); };
        auto length = [&]() -> size_t {
            switch (below(4)) {
                case 0: return size_t(1 + below(100));
                case 1: return size_t(1 + below(setup.pageSize * 2));
                case 2: return size_t(1 + below(20000));
                default: return size_t(1 + below(kChunk + 5000));  // larger than a chunk
            }
        };
        MemoryFileSystem files;
        CheckedPager pager(files, setup);
        for (int step = 0; step < 1500; ++step) {
            const std::string label = "step " + std::to_string(step);
            const uint64_t op = below(100);
            if (op < 35) {
                pager.Write(below(300000), Bytes(length(), uint32_t(step)));
            } else if (op < 80) {
                pager.ExpectRead(below(320000), length(), label);
            } else if (op < 84) {
                pager.Resize(below(300000));
            } else if (op < 94) {
                pager.Commit(label);
            } else if (op < 97) {
                pager.Discard(label);
            } else if (op < 99) {
                pager.Reopen();
            } else {
                pager.ExpectReadOnlyView(label);
            }
            if (HasFatalFailure()) return;
        }
        pager.ExpectReadAll("at the end");
    }
}

// Counts the reads that reach the file.
class CountingFiles : public FileSystem {
public:
    explicit CountingFiles(FileSystem& inner) : inner_(inner) {}

    int Open(const std::string& path, const OpenFlags& flags, std::unique_ptr<FileHandle>* out) override {
        std::unique_ptr<FileHandle> handle;
        if (int rc = inner_.Open(path, flags, &handle)) return rc;
        *out = std::make_unique<Handle>(std::move(handle), *this);
        return 0;
    }
    int GetId(const std::string& path, FileId* id) override { return inner_.GetId(path, id); }
    int Remove(const std::string& path) override { return inner_.Remove(path); }
    int Rename(const std::string& from, const std::string& to) override { return inner_.Rename(from, to); }
    int SyncFolderOf(const std::string& path) override { return inner_.SyncFolderOf(path); }

    uint64_t reads = 0;
    uint64_t bytesRead = 0;

private:
    class Handle : public FileHandle {
    public:
        Handle(std::unique_ptr<FileHandle> inner, CountingFiles& owner) : inner_(std::move(inner)), owner_(owner) {}
        int ReadAt(uint64_t offset, void* data, size_t size, size_t* got) override {
            ++owner_.reads;
            owner_.bytesRead += size;
            return inner_->ReadAt(offset, data, size, got);
        }
        int WriteAt(uint64_t offset, const void* data, size_t size) override { return inner_->WriteAt(offset, data, size); }
        int GetSize(uint64_t* size) override { return inner_->GetSize(size); }
        int Truncate(uint64_t size) override { return inner_->Truncate(size); }
        int Sync() override { return inner_->Sync(); }
        int TryLock(LockKind kind) override { return inner_->TryLock(kind); }
        int GetId(FileId* id) override { return inner_->GetId(id); }

    private:
        std::unique_ptr<FileHandle> inner_;
        CountingFiles& owner_;
    };

    FileSystem& inner_;
};

TEST(CompoundPagerCache, ReadsCloseTogetherCostOneFileReadPerChunk) {
    MemoryFileSystem memory;
    const std::string content = Bytes(8 * kChunk, 17);
    memory.SetFile(kPath, content);
    CountingFiles files(memory);
    std::unique_ptr<FileHandle> handle;
    ASSERT_EQ(files.Open(kPath, OpenFlags{}, &handle), 0);
    Pager pager(files, std::move(handle), kPath, false, 0, 4 * kChunk);
    ASSERT_EQ(pager.Recover(nullptr), 0);
    pager.SetPageSize(512);
    const uint64_t base = files.reads;
    const uint64_t baseBytes = files.bytesRead;

    // Single sectors 64 KiB apart (as the FAT's sectors lie): one small read each.
    std::string sector(512, '\0');
    for (uint64_t chunk = 0; chunk < 8; ++chunk) {
        ASSERT_EQ(pager.Read(chunk * kChunk + 512, sector.data(), 512), 0);
        EXPECT_EQ(sector, content.substr(size_t(chunk * kChunk + 512), 512));
    }
    EXPECT_EQ(files.reads - base, 8u);
    EXPECT_EQ(files.bytesRead - baseBytes, 8u * 512);

    // Sectors and records read one after another: a first small read, then the whole chunk.
    const uint64_t before = files.reads;
    std::string record(104, '\0');
    for (uint64_t at = 0; at + 104 <= content.size(); at += 300) {
        ASSERT_EQ(pager.Read(at, record.data(), 104), 0);
        ASSERT_EQ(record, content.substr(size_t(at), 104));
    }
    EXPECT_LE(files.reads - before, 2u * 8);
}

// Through the storage objects: with a cache of one chunk and a small dirty limit, every read
// during a run of transactions (before each commit, with spilled pages, and after it) shows the
// expected tree.
TEST(CompoundPagerCache, StorageReadsFollowEveryTransaction) {
    for (size_t cache : {kChunk, size_t(2) << 20}) {
        MemoryFileSystem files;
        StorageOptions options;
        options.fileSystem = &files;
        options.dirtyCacheLimit = 4096;
        options.readCacheLimit = cache;
        RefPtr<IStorage> root = CreateFileOrDie(kPath, options);
        Tree model;
        for (uint64_t k = 1; k <= 30; ++k) {
            ASSERT_EQ(ApplyActions(root.get(), NextTransaction(k, model)), S_OK) << root->LastErrorText();
            ASSERT_EQ(ReadTree(root.get()), model) << "transaction " << k << " before its commit, cache " << cache;
            ASSERT_EQ(root->Commit(STGC_DEFAULT), S_OK) << root->LastErrorText();
            ASSERT_EQ(ReadTree(root.get()), model) << "transaction " << k << " after its commit, cache " << cache;
        }
        root.Reset();
        ASSERT_EQ(CheckFile(kPath, options), std::vector<std::string>{});
        EXPECT_EQ(ReadTree(OpenFileOrDie(kPath, STGM_READ | STGM_SHARE_EXCLUSIVE, options).get()), model);
    }
}

}  // namespace
}  // namespace palomir::compound::test
