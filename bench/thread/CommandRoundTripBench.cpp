// How long a worker takes from Run to the end of an empty job, and a whole Start/Stop cycle.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <mutex>

#include "tavrin/Thread.h"

namespace {

// Runs the standard handler loop; each job only counts itself and wakes the owner.
class EmptyJobWorker : public tavrin::CThread {
public:
    EmptyJobWorker() { SetNotificationSupport(true); }
    ~EmptyJobWorker() override { Kill(0, true); }

    // Blocks until `count` jobs have run.
    void WaitForJobs(long count) {
        std::unique_lock lock(mutex_);
        done_.wait(lock, [&] { return jobs_ >= count; });
    }

protected:
    uint32_t ThreadHandler() override { return RunHandlerLoop(); }
    bool RunJob() override {
        SetActivityStatus(tavrin::AS_DONE);
        std::lock_guard lock(mutex_);
        ++jobs_;
        done_.notify_all();
        return true;
    }

private:
    std::mutex mutex_;
    std::condition_variable done_;
    long jobs_ = 0;
};

void BM_RunToJobEnd(benchmark::State& state) {
    EmptyJobWorker worker;
    worker.Start();
    long jobs = 1;
    worker.WaitForJobs(jobs);
    for (auto _ : state) {
        worker.Run();
        worker.WaitForJobs(++jobs);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RunToJobEnd);

void BM_StartStopCycle(benchmark::State& state) {
    EmptyJobWorker worker;
    long jobs = 0;
    for (auto _ : state) {
        worker.Start();
        worker.WaitForJobs(++jobs);
        uint32_t code = 0;
        worker.Stop(code, tavrin::kWaitInfinite);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_StartStopCycle);

}  // namespace

BENCHMARK_MAIN();
