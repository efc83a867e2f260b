// A sync database at scale, through CExStorage as the program uses it: 100,000 streams of
// 104 bytes in 2,000 nested storages (20 top folders, 9 below each, 10 below those; 50 files in
// each folder).
//
//   Create          create the file and every storage and stream, close
//   ReopenRewrite   open, visit every stream depth first by enumeration, read its record and
//                   rewrite it in place, close
//   ReadOneRecord   open, locate one folder, read one record, close (time per record)
//   UpdateOneRecord the same and rewrite the record, which commits (once per finished transfer
//                   in a sync run)
//
// Each phase runs in a child process. Counters: file size, bytes per stream, and the peak
// resident memory of the process that ran the phase.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "tavrin/ExStorage.h"

namespace {

using palomir::compound::STATSTG;
using palomir::compound::STGTY_STORAGE;
using tavrin::CExStorage;

constexpr int kTop = 20, kMiddle = 9, kLeaf = 10, kFilesPerFolder = 50;
constexpr int kStreams = (kTop + kTop * kMiddle + kTop * kMiddle * kLeaf) * kFilesPerFolder;

std::string BenchFile() {
    const char* base = std::getenv("TMPDIR");
    return std::string(base && *base ? base : "/tmp") + "/palomir-bench-" + std::to_string(::getpid()) + ".dat";
}

std::vector<std::string> FolderPaths() {
    std::vector<std::string> paths;
    for (int a = 0; a < kTop; ++a) {
        const std::string top = "Folder " + std::to_string(a) + "\\";
        paths.push_back(top);
        for (int b = 0; b < kMiddle; ++b) {
            const std::string middle = top + "images-" + std::to_string(b) + "\\";
            paths.push_back(middle);
            for (int c = 0; c < kLeaf; ++c) paths.push_back(middle + "page" + std::to_string(c) + "\\");
        }
    }
    return paths;
}

uint64_t FileSize(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? uint64_t(st.st_size) : 0;
}

bool CreateDatabase(const std::string& path) {
    CExStorage file;
    if (!file.CreateSSFile(path, tavrin::kStgModeCreate)) return false;
    unsigned char record[104];
    int n = 0;
    for (const std::string& folder : FolderPaths()) {
        if (!file.LocateStorage(folder, true)) return false;
        for (int f = 0; f < kFilesPerFolder; ++f, ++n) {
            for (int i = 0; i < 104; ++i) record[i] = static_cast<unsigned char>(n + i);
            if (!file.CreateStream("file" + std::to_string(f) + ".html", record, 104, nullptr, tavrin::kStgModeCreate))
                return false;
        }
    }
    file.Close();
    return true;
}

// Depth first through the element enumeration, as the reconciliation pass walks.
int RewriteAll(CExStorage& file) {
    std::vector<STATSTG> elements;
    if (file.GetCurrentStg()->EnumElements(&elements) != palomir::compound::S_OK) return -1;
    int count = 0;
    for (const STATSTG& element : elements) {
        if (element.type == STGTY_STORAGE) {
            if (!file.EnterStorage(element.name, tavrin::kStgModeOpen)) return -1;
            const int below = RewriteAll(file);
            if (below < 0) return -1;
            count += below;
            file.ExitStorage();
            continue;
        }
        unsigned char record[104];
        palomir::ULONG got = 0;
        if (!file.GetStream(element.name, record, sizeof(record), &got, tavrin::kStgModeRead) || got != 104) return -1;
        record[0] ^= 1;
        if (!file.SetStream(element.name, record, 104, 0, 0, 0, nullptr, tavrin::kStgModeOpen)) return -1;
        ++count;
    }
    return count;
}

// Runs one phase in a child process, so that its peak memory is its own: the time it took and
// the child's peak resident size.
struct PhaseResult {
    bool ok = false;
    double seconds = 0;
    double peakMiB = 0;
};

template <class Work>
PhaseResult RunPhase(Work work) {
    PhaseResult result;
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = ::fork();
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    struct rusage usage {};
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return result;
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    result.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    result.peakMiB = double(usage.ru_maxrss) / 1024.0;
    return result;
}

void Report(benchmark::State& state, const PhaseResult& phase, double& peak) {
    if (!phase.ok) state.SkipWithError("the phase failed");
    state.SetIterationTime(phase.seconds);
    peak = std::max(peak, phase.peakMiB);
}

void Create(benchmark::State& state) {
    const std::string path = BenchFile();
    double peak = 0;
    for (auto _ : state) Report(state, RunPhase([&] { return CreateDatabase(path); }), peak);
    state.counters["file_MiB"] = double(FileSize(path)) / (1 << 20);
    state.counters["bytes_per_stream"] = double(FileSize(path)) / kStreams;
    state.counters["peak_MiB"] = peak;
    std::remove(path.c_str());
}

void ReopenRewrite(benchmark::State& state) {
    const std::string path = BenchFile();
    if (!RunPhase([&] { return CreateDatabase(path); }).ok) state.SkipWithError("create failed");
    double peak = 0;
    for (auto _ : state) {
        Report(state, RunPhase([&] {
                   CExStorage file;
                   return file.OpenSSFile(path, tavrin::kStgModeOpen) && RewriteAll(file) == kStreams;
               }),
               peak);
    }
    state.counters["file_MiB"] = double(FileSize(path)) / (1 << 20);
    state.counters["peak_MiB"] = peak;
    std::remove(path.c_str());
}

// One open, locate and record access per iteration; `write` rewrites the record (and commits).
void OneRecord(benchmark::State& state, bool write) {
    const std::string path = BenchFile();
    if (!RunPhase([&] { return CreateDatabase(path); }).ok) state.SkipWithError("create failed");
    const std::vector<std::string> folders = FolderPaths();
    const int rounds = 200;
    double peak = 0;
    for (auto _ : state) {
        PhaseResult phase = RunPhase([&] {
            for (int i = 0; i < rounds; ++i) {
                CExStorage file;
                unsigned char record[104] = {};
                palomir::ULONG got = 0;
                if (!file.OpenSSFile(path, tavrin::kStgModeOpen) ||
                    !file.LocateStorage(folders[size_t(i) * 7 % folders.size()], false) ||
                    !file.GetStream("file7.html", record, 104, &got, tavrin::kStgModeRead))
                    return false;
                record[1] ^= 1;
                if (write && !file.SetStream("file7.html", record, 104, 0, 0, 0, nullptr, tavrin::kStgModeOpen)) return false;
            }
            return true;
        });
        phase.seconds /= rounds;
        Report(state, phase, peak);
    }
    state.counters["peak_MiB"] = peak;
    std::remove(path.c_str());
}

void ReadOneRecord(benchmark::State& state) { OneRecord(state, false); }
void UpdateOneRecord(benchmark::State& state) { OneRecord(state, true); }

BENCHMARK(Create)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ReopenRewrite)->Unit(benchmark::kMillisecond)->Iterations(3)->UseManualTime();
BENCHMARK(ReadOneRecord)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();
BENCHMARK(UpdateOneRecord)->Unit(benchmark::kMillisecond)->Iterations(1)->UseManualTime();

}  // namespace

BENCHMARK_MAIN();
