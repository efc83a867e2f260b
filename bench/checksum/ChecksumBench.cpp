// MD5 and CRC-32 throughput over a 64 MiB buffer, and the CRC of a 64 MiB file through
// CExFileInfo (16 KiB reads from the page cache). Compare with compare-tools.sh.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tavrin/Crc32.h"
#include "tavrin/ExFileInfo.h"
#include "tavrin/MD5Checksum.h"

namespace {

// Every benchmark here handles exactly this many bytes per iteration, 64 MiB, which is why each
// one reports iterations times kSize as its throughput.
constexpr size_t kSize = 64u << 20;

// The buffer is filled once, on first use through a function-local static, so the fill cost stays
// outside every timed loop. The fixed seed gives the same bytes on every run. Each 64-bit draw
// fills eight bytes, low byte first, and kSize is a multiple of 8, so i + k never passes the end.
const std::vector<unsigned char>& Data() {
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> bytes(kSize);
        std::mt19937_64 random(42);
        for (size_t i = 0; i < kSize; i += 8) {
            const uint64_t v = random();
            for (int k = 0; k < 8; ++k) bytes[i + size_t(k)] = static_cast<unsigned char>(v >> (8 * k));
        }
        return bytes;
    }();
    return data;
}

void BM_Md5(benchmark::State& state) {
    const auto& data = Data();
    for (auto _ : state) benchmark::DoNotOptimize(CMD5Checksum::GetMD5(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
// MinTime(2.0) keeps each pass repeating for at least two seconds, since one 64 MiB pass is short.
BENCHMARK(BM_Md5)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Crc32(benchmark::State& state) {
    const auto& data = Data();
    for (auto _ : state) benchmark::DoNotOptimize(tavrin::Crc32(data.data(), data.size()));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
}
BENCHMARK(BM_Crc32)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The buffer is written to a temporary file once, outside the loop. Each iteration then has GetCRC
// recompute the checksum over the whole file, which the write has just left in the page cache.
void BM_FileCrc(benchmark::State& state) {
    char path[] = "/tmp/palomir-bench-XXXXXX";
    const int fd = ::mkstemp(path);
    if (fd < 0 || ::write(fd, Data().data(), kSize) != ssize_t(kSize)) {
        state.SkipWithError("cannot write the test file");
        return;
    }
    ::close(fd);
    CExFileInfo info;
    info.Create(path, 0);
    for (auto _ : state) benchmark::DoNotOptimize(info.GetCRC(0, true));
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kSize));
    ::unlink(path);
}
BENCHMARK(BM_FileCrc)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

BENCHMARK_MAIN();
