// The cost of recording finished files in a sync database of 3,000 files in 100 folders (the
// benchmark site's shape), on the disk of SYNC_BENCH_DIR (default /var/tmp):
//
//   CommitPerFile  open, update one record, commit and close for every finished file
//   Batched        the same updates collected and written by one open / commit / close, as the
//                  sync run's record writer does a few times a second
//
// Time per recorded file.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/SyncRecordWriter.h"
#include "sync/SyncFileRecord.h"
#include "sync/WebSiteRecord.h"
#include "tavrin/ExStorage.h"

namespace {

using palomir::app::CSyncRecordWriter;
using palomir::app::RecordUpdate;

constexpr int kFolders = 100;
constexpr int kFilesPerFolder = 30;
constexpr int kUpdates = 300;

std::string BenchFile() {
    const char* base = std::getenv("SYNC_BENCH_DIR");
    return std::string(base && *base ? base : "/var/tmp") + "/palomir-records-" + std::to_string(::getpid()) + ".dat";
}

bool CreateDatabase(const std::string& path) {
    tavrin::CExStorage file;
    if (!file.CreateSSFile(path, tavrin::kStgModeCreate)) return false;
    palomir::sync::SyncFileRecord record = palomir::sync::MakeScanRecord();
    record.state = palomir::sync::kStateDirty | palomir::sync::kStateLocalPresent;
    record.SetSize(5000);
    const std::vector<uint8_t> bytes = palomir::sync::EncodeSyncFileStream(record, {});
    for (int folder = 0; folder < kFolders; ++folder) {
        if (!file.LocateStorage("section" + std::to_string(folder), true)) return false;
        for (int f = 0; f < kFilesPerFolder; ++f) {
            if (!file.CreateStream("page" + std::to_string(f) + ".html", bytes.data(), palomir::ULONG(bytes.size())))
                return false;
        }
    }
    file.Close();
    return true;
}

RecordUpdate UpdateOf(int n) {
    RecordUpdate update;
    update.folder = "section" + std::to_string(n % kFolders) + "\\";
    update.element = "page" + std::to_string(n / kFolders % kFilesPerFolder) + ".html";
    update.flags = 0x1210;
    update.size = 5000;
    update.bytesDone = 5000;
    update.finished = true;
    return update;
}

void Run(benchmark::State& state, bool batched) {
    const std::string path = BenchFile();
    if (!CreateDatabase(path)) {
        state.SkipWithError("cannot create the database");
        return;
    }
    palomir::sync::WebSiteRecord site = palomir::sync::MakeSiteRecord();
    CSyncRecordWriter writer(path);
    for (auto _ : state) {
        for (int n = 0; n < kUpdates; ++n) {
            writer.Add(UpdateOf(n));
            if (!batched && !writer.Flush(site)) state.SkipWithError("flush failed");
        }
        if (batched && !writer.Flush(site)) state.SkipWithError("flush failed");
    }
    state.counters["us_per_file"] =
        benchmark::Counter(double(state.iterations()) * kUpdates, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
    std::remove(path.c_str());
}

void CommitPerFile(benchmark::State& state) { Run(state, false); }
void Batched(benchmark::State& state) { Run(state, true); }

BENCHMARK(CommitPerFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(Batched)->Unit(benchmark::kMillisecond)->Iterations(10)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
