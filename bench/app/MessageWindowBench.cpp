// Costs of the message window: a worker's report per transferred block must stay far below the
// time the block takes on the wire.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "app/MessageWindow.h"

namespace palomir::app {
namespace {

// Posting and handling on the window thread alone (WM_TRANSFER_BYTES per block).
void BM_PostAndPump(benchmark::State& state) {
    CMessageWindow window;
    uint64_t total = 0;
    window.SetHandler(WM_TRANSFER_BYTES, [&](WPARAM bytes, LPARAM) -> LRESULT {
        total += bytes;
        return 0;
    });
    const int batch = int(state.range(0));
    for (auto _ : state) {
        for (int i = 0; i < batch; ++i) window.PostMessage(WM_TRANSFER_BYTES, 4096, 1);
        window.PumpPending();
    }
    benchmark::DoNotOptimize(total);
    state.SetItemsProcessed(state.iterations() * batch);
}
BENCHMARK(BM_PostAndPump)->Arg(1)->Arg(1000);

// A worker's sent report (progress code 8) answered by the pumping window thread: one
// round trip between two threads per item.
void BM_SendRoundTrip(benchmark::State& state) {
    CMessageWindow window;
    window.SetHandler(WM_FTP_TASK_NOTIFY, [](WPARAM code, LPARAM) -> LRESULT {
        return LRESULT(code);
    });
    std::atomic<bool> stop{false};
    std::atomic<int64_t> sent{0};
    std::thread worker([&] {
        while (!stop) {
            window.SendMessage(WM_FTP_TASK_NOTIFY, 8, 1);
            ++sent;
        }
    });
    for (auto _ : state) {
        const int64_t before = sent;
        window.PumpUntil([&] { return sent > before; }, CMessageWindow::kInfinite);
    }
    stop = true;
    window.Shutdown();
    worker.join();
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendRoundTrip)->UseRealTime();

}  // namespace
}  // namespace palomir::app

BENCHMARK_MAIN();
