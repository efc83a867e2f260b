// Small workers for the CThread tests: one that records the commands it receives, one that runs
// the standard handler loop with jobs the test can hold and release.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

#include "tavrin/Thread.h"

namespace palomir::test {

// A one-way gate: Wait blocks until Open.
class Gate {
public:
    void Open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    void Wait() {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return open_; });
    }
    // False when the gate stayed closed for `timeout`.
    bool WaitFor(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, timeout, [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

// Takes the first command, announces it, waits at the gate, then takes whatever is queued
// without waiting and ends with `exitCode`. The test reads `first` and `received` after the end.
class RecordingWorker : public tavrin::CThread {
public:
    RecordingWorker() { SetNotificationSupport(true); }
    ~RecordingWorker() override { Kill(0, true); }

    using CThread::HandleCommandImmediately;

    Gate reachedGate;
    Gate gate;
    int first = tavrin::WC_NONE;
    std::vector<int> received;
    std::vector<int> putFirst;  // put at the front of the queue once past the gate
    uint32_t exitCode = 42;

protected:
    uint32_t ThreadHandler() override {
        WaitForNotification(first, tavrin::kWaitInfinite);
        reachedGate.Open();
        gate.Wait();
        for (int command : putFirst) HandleCommandImmediately(command);
        for (;;) {
            int command = tavrin::WC_NONE;
            WaitForNotification(command, 0);
            if (command == tavrin::WC_TIMEOUT || command == tavrin::WC_KILL) break;
            received.push_back(command);
        }
        return exitCode;
    }
};

// Runs the standard handler loop. Each job counts itself and, when `holdJobs` is set, waits
// until the test releases it (or Kill asks it to end) before it reports AS_DONE.
class JobWorker : public tavrin::CThread {
public:
    explicit JobWorker(bool holdJobs = false) : holdJobs_(holdJobs) { SetNotificationSupport(true); }
    ~JobWorker() override { Kill(0, true); }

    // Lets the job that is held (and every later one) go on.
    void ReleaseJobs() { release_.Open(); }
    // Blocks until a job has begun.
    void WaitForJobStart() { jobStarted_.Wait(); }

    std::atomic<int> jobs{0};
    std::atomic<int> stops{0};
    std::atomic<int> killRequests{0};
    std::atomic<int> kills{0};
    std::atomic<bool> jobSawKill{false};

protected:
    uint32_t ThreadHandler() override { return RunHandlerLoop(); }
    bool RunJob() override {
        ++jobs;
        jobStarted_.Open();
        if (holdJobs_) {
            // Like a network job: it polls its abort flag while it waits.
            while (!release_.WaitFor(std::chrono::milliseconds(5))) {
                if (IsKillRequested()) {
                    jobSawKill = true;
                    break;
                }
            }
        }
        SetActivityStatus(tavrin::AS_DONE);
        return true;
    }
    void OnStop() override { ++stops; }
    void OnKillRequested() override { ++killRequests; }
    void OnKill() override { ++kills; }

private:
    bool holdJobs_;
    Gate release_;
    Gate jobStarted_;
};

}  // namespace palomir::test
