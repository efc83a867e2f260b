// CThread: command queue rules, start/stop/kill life cycle, the handler loop and the statuses.
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "ThreadTestWorkers.h"
#include "tavrin/Thread.h"

using namespace tavrin;
using palomir::test::Gate;
using palomir::test::JobWorker;
using palomir::test::RecordingWorker;

namespace {

// Waits without limit for the thread to end and returns its exit code.
uint32_t StopAndWait(CThread& thread) {
    uint32_t code = 0;
    EXPECT_TRUE(thread.Stop(code, kWaitInfinite));
    return code;
}

// Polls until the thread has ended by itself (bounded, so a fault fails instead of hanging).
bool WaitUntilEnded(CThread& thread) {
    // The loop makes at most 1000 checks with a 10 ms pause after each, so a thread that never
    // ends fails the test after about ten seconds.
    for (int i = 0; i < 1000 && thread.IsAlive(); ++i) {
        struct timespec pause{0, 10 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
    }
    // IsAlive is checked again after the loop so that a thread that ended during the last pause
    // still counts as ended.
    return !thread.IsAlive();
}

// One parameter set: name labels the generated test, posted is the sequence handed to PostCommand
// while the worker is held, and received is the sequence the worker is expected to record.
struct QueueCase {
    const char* name;
    std::vector<int> posted;
    std::vector<int> received;
};

// gtest calls PrintTo to show a parameter in failure output, and printing only the name keeps that
// output short.
void PrintTo(const QueueCase& c, std::ostream* os) { *os << c.name; }

class ThreadCommandQueue : public ::testing::TestWithParam<QueueCase> {};

// Commands posted while the worker is held are all taken after one wake-up, in order, with a
// repeat of the last queued command dropped.
TEST_P(ThreadCommandQueue, PostedCommandsArriveInOrderWithoutRepeats) {
    const QueueCase& c = GetParam();
    RecordingWorker worker;
    worker.Start();
    // Waiting until the worker thread sits at its gate makes every following post land in the
    // queue before the handler reads any of it.
    worker.reachedGate.Wait();
    for (int command : c.posted) worker.PostCommand(command);
    // Opening the gate lets the handler drain the whole queue after this single wake-up.
    worker.gate.Open();
    ASSERT_TRUE(WaitUntilEnded(worker));
    // The first command the handler sees is expected to be WC_INITIALIZE, ahead of everything
    // posted by the test.
    EXPECT_EQ(worker.first, WC_INITIALIZE);
    EXPECT_EQ(worker.received, c.received);
}

// Each row's name also becomes the test name through the lambda. Examples: DerivedCodes posts 100,
// 100, 101, 100 and expects 100, 101, 100, because only a repeat of the last queued command is
// dropped. ZeroIsNotQueued expects WC_NONE to be skipped. KillCannotBePosted expects WC_KILL to be
// refused while WC_RESET passes.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThreadCommandQueue,
    ::testing::Values(QueueCase{"SameTwiceQueuedOnce", {WC_RUN, WC_RUN}, {WC_RUN}},
                      QueueCase{"RunPauseRunKeepsAll", {WC_RUN, WC_PAUSE, WC_RUN}, {WC_RUN, WC_PAUSE, WC_RUN}},
                      QueueCase{"ZeroIsNotQueued", {WC_NONE, WC_RUN, WC_NONE}, {WC_RUN}},
                      QueueCase{"KillCannotBePosted", {WC_KILL, WC_RESET}, {WC_RESET}},
                      QueueCase{"DerivedCodes", {100, 100, 101, 100}, {100, 101, 100}},
                      QueueCase{"StopAfterRun", {WC_RUN, WC_STOP, WC_STOP}, {WC_RUN, WC_STOP}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ThreadCommands, HandleCommandImmediatelyGoesBeforeEverythingQueued) {
    RecordingWorker worker;
    worker.putFirst = {100, 101};  // each goes to the front: 101 comes out first
    worker.Start();
    worker.reachedGate.Wait();
    worker.Run();
    worker.Reset();
    worker.gate.Open();
    ASSERT_TRUE(WaitUntilEnded(worker));
    // Both front-inserted codes come before the queued Run and Reset, and the later front insert,
    // 101, leads.
    EXPECT_EQ(worker.received, (std::vector<int>{101, 100, WC_RUN, WC_RESET}));
    // Once the thread has ended there is nothing to hand the command to, so the call reports
    // failure.
    EXPECT_FALSE(worker.HandleCommandImmediately(WC_RUN));  // no thread any more
}

TEST(ThreadCommands, ResetCommandsEmptiesTheQueue) {
    RecordingWorker worker;
    worker.Start();
    worker.reachedGate.Wait();
    worker.Run();
    worker.PostCommand(100);
    // ResetCommands discards the queued Run and 100, so only the Reset posted after it reaches the
    // worker.
    worker.ResetCommands();
    worker.Reset();
    worker.gate.Open();
    ASSERT_TRUE(WaitUntilEnded(worker));
    EXPECT_EQ(worker.received, (std::vector<int>{WC_RESET}));
}

TEST(ThreadCommands, CommandsWithoutThreadDoNothing) {
    RecordingWorker worker;
    // Without a thread, Run, PostCommand and Reset must not throw, and the activity status stays
    // idle.
    EXPECT_NO_THROW(worker.Run());
    EXPECT_NO_THROW(worker.PostCommand(100));
    EXPECT_NO_THROW(worker.Reset());
    EXPECT_EQ(worker.GetActivityStatus(), AS_IDLE);
    // Nothing of it is waiting for the next thread.
    worker.Start();
    worker.reachedGate.Wait();
    worker.gate.Open();
    ASSERT_TRUE(WaitUntilEnded(worker));
    EXPECT_EQ(worker.first, WC_INITIALIZE);
    EXPECT_TRUE(worker.received.empty());
}

// A worker with its own handler that waits once with a time-out on an empty queue.
class TimeoutWorker : public CThread {
public:
    // Notification support is switched on in the constructor so the thread has a command queue to
    // wait on.
    TimeoutWorker() { SetNotificationSupport(true); }
    // Killing with waiting ends any thread still running before the members it writes to are
    // destroyed.
    ~TimeoutWorker() override { Kill(0, true); }
    int command = WC_NONE;
    std::chrono::milliseconds waited{0};

protected:
    uint32_t ThreadHandler() override {
        int init = WC_NONE;
        // The first wait takes the initialization command, so the timed wait that follows finds
        // the queue empty.
        WaitForNotification(init, kWaitInfinite);
        const auto begin = std::chrono::steady_clock::now();
        // On an empty queue this 300 ms wait is expected to return WC_TIMEOUT in command once the
        // time is up.
        WaitForNotification(command, 300);
        waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - begin);
        return 0;
    }
};

TEST(ThreadCommands, WaitOnEmptyQueueYieldsTimeoutAfterTheTimeout) {
    TimeoutWorker worker;
    worker.Start();
    ASSERT_TRUE(WaitUntilEnded(worker));
    EXPECT_EQ(worker.command, WC_TIMEOUT);
    // The lower bound allows a few milliseconds of timer slack below 300; the upper bound only
    // catches a wait that did not time out at all.
    EXPECT_GE(worker.waited.count(), 295);
    EXPECT_LT(worker.waited.count(), 5000);
}

// Without notification support there is no queue: receiving yields 0 and posting is ignored.
class PlainWorker : public CThread {
public:
    ~PlainWorker() override { Kill(0, true); }
    // Starting at -100 lets the test see that WaitForNotification wrote WC_NONE into it.
    int command = -100;

protected:
    uint32_t ThreadHandler() override {
        WaitForNotification(command, kWaitInfinite);
        // A distinctive exit code so the test can check that GetExitCode reports the handler's
        // return value.
        return 5;
    }
};

TEST(ThreadCommands, NoNotificationSupportYieldsNoCommand) {
    PlainWorker worker;
    worker.Start();
    ASSERT_TRUE(WaitUntilEnded(worker));
    EXPECT_EQ(worker.command, WC_NONE);
    EXPECT_EQ(worker.GetExitCode(), 5u);
}

TEST(ThreadLifecycle, FreshObjectState) {
    JobWorker worker;
    EXPECT_FALSE(worker.IsAlive());
    EXPECT_EQ(worker.GetActivityStatus(), AS_IDLE);
    EXPECT_EQ(worker.GetExitCode(), kExitCodeNone);
    EXPECT_EQ(worker.GetID(), 0u);
    // Without a thread there is nothing to query, so the priority reads as kPriorityError and
    // setting it fails.
    EXPECT_EQ(worker.GetPriority(), kPriorityError);
    EXPECT_FALSE(worker.SetPriority(THREAD_PRIORITY_LOWEST));
    int owner = 0;
    // Owner parameters are stored and returned unchanged even before any thread exists.
    worker.SetOwnerParams(&owner, &owner);
    void* object = nullptr;
    HWND window = nullptr;
    worker.GetOwnerParams(object, window);
    EXPECT_EQ(object, &owner);
    EXPECT_EQ(window, &owner);
}

TEST(ThreadLifecycle, StartOnRunningThreadThrowsAndLeavesItRunning) {
    JobWorker worker;
    worker.Start();
    const uint32_t id = worker.GetID();
    ASSERT_NE(id, 0u);
    try {
        worker.Start();
        FAIL() << "no exception";
    } catch (const CThreadException& e) {
        // The exception carries its type, a fixed message and a pointer to the object whose Start
        // failed.
        EXPECT_EQ(e.GetType(), CThreadException::kAlreadyStarted);
        EXPECT_EQ(e.GetErrorMessage(), "Thread is already started!");
        EXPECT_EQ(e.GetThread(), &worker);
    }
    EXPECT_TRUE(worker.IsAlive());
    EXPECT_EQ(worker.GetID(), id);
    // It still takes commands.
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
    worker.Run();
    EXPECT_EQ(StopAndWait(worker), 0u);
    EXPECT_EQ(worker.jobs.load(), 2);
}

TEST(ThreadLifecycle, StopWithoutWaitOnBusyWorkerReturnsStillActive) {
    JobWorker worker(/*holdJobs=*/true);
    worker.Start();
    worker.WaitForJobStart();
    uint32_t code = 0;
    // With a zero wait on a worker still inside its job, Stop returns false and reports
    // kStillActive as the code.
    EXPECT_FALSE(worker.Stop(code, 0));
    EXPECT_EQ(code, kStillActive);
    EXPECT_TRUE(worker.IsAlive());
    EXPECT_EQ(worker.GetExitCode(), kStillActive);
    // The stop clean-up has not run yet because the job has not returned to read the queue.
    EXPECT_EQ(worker.stops.load(), 0);
    // The worker ends when it next reads its queue.
    worker.ReleaseJobs();
    EXPECT_EQ(StopAndWait(worker), 0u);
    // Once released, the worker runs its stop clean-up exactly once and the kill path is not used.
    EXPECT_EQ(worker.stops.load(), 1);
    EXPECT_EQ(worker.kills.load(), 0);
}

TEST(ThreadLifecycle, StopAfterTheThreadEndedGivesItsExitCodeAndAllowsRestart) {
    RecordingWorker worker;
    worker.exitCode = 42;
    worker.Start();
    const uint32_t firstId = worker.GetID();
    worker.gate.Open();
    ASSERT_TRUE(WaitUntilEnded(worker));
    uint32_t code = 0;
    // Stop on a thread that already ended succeeds even with a zero wait, returns the handler's
    // 42, and clears the handle and ID.
    EXPECT_TRUE(worker.Stop(code, 0));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(worker.GetHandle(), pthread_t{});
    EXPECT_EQ(worker.GetID(), 0u);

    worker.exitCode = 43;
    worker.Start();
    EXPECT_NE(worker.GetID(), 0u);
    // A restart on the same object yields a new thread with a different ID.
    EXPECT_NE(worker.GetID(), firstId);
    EXPECT_TRUE(worker.Stop(code, kWaitInfinite));
    EXPECT_EQ(code, 43u);
}

TEST(ThreadLifecycle, EndedThreadLeavesIdleStatusAndEmptyQueue) {
    RecordingWorker worker;
    worker.Start();
    worker.reachedGate.Wait();
    // The status is set from outside while the handler is held; ending the thread must reset it to
    // idle.
    worker.SetActivityStatus(AS_BUSY);
    worker.gate.Open();
    ASSERT_TRUE(WaitUntilEnded(worker));
    EXPECT_EQ(worker.GetActivityStatus(), AS_IDLE);

    // Commands still pending when the handler returns are dropped with the thread.
    class EarlyEnd : public CThread {
    public:
        EarlyEnd() { SetNotificationSupport(true); }
        ~EarlyEnd() override { Kill(0, true); }
        Gate hold;
        int firstOfSecondRun = WC_NONE;
        bool secondRun = false;

    protected:
        uint32_t ThreadHandler() override {
            int command = WC_NONE;
            // The first wait takes the initialization command; in the first run the handler
            // returns without reading the Run, Reset and 100 posted below.
            WaitForNotification(command, kWaitInfinite);
            if (secondRun) {
                // A zero-timeout read in the second run returning WC_TIMEOUT shows that the
                // commands left over from the first run were discarded.
                WaitForNotification(firstOfSecondRun, 0);
                return 0;
            }
            hold.Wait();
            return 1;  // leaves run, reset and 100 queued
        }
    } early;
    early.Start();
    early.Run();
    early.Reset();
    early.PostCommand(100);
    early.hold.Open();
    ASSERT_TRUE(WaitUntilEnded(early));
    EXPECT_EQ(early.GetActivityStatus(), AS_IDLE);
    // secondRun is changed only after the first thread has ended, so no handler is reading it at
    // the same time.
    early.secondRun = true;
    early.Start();
    ASSERT_TRUE(WaitUntilEnded(early));
    EXPECT_EQ(early.firstOfSecondRun, WC_TIMEOUT);
}

class ThrowingWorker : public CThread {
public:
    ~ThrowingWorker() override { Kill(0, true); }

protected:
    uint32_t ThreadHandler() override { throw std::runtime_error("job failed"); }
};

TEST(ThreadLifecycle, ExceptionInHandlerEndsTheThreadWithItsOwnCode) {
    ThrowingWorker worker;
    worker.Start();
    ASSERT_TRUE(WaitUntilEnded(worker));
    // An exception that escapes the handler ends the thread with kExitCodeUncaught and leaves the
    // status idle.
    EXPECT_EQ(worker.GetExitCode(), kExitCodeUncaught);
    EXPECT_EQ(worker.GetActivityStatus(), AS_IDLE);
    worker.Start();  // still usable
    ASSERT_TRUE(WaitUntilEnded(worker));
}

class IdentityWorker : public CThread {
public:
    ~IdentityWorker() override { Kill(0, true); }
    uint32_t seenId = 0;
    size_t stackSize = 0;
    Gate hold;

protected:
    uint32_t ThreadHandler() override {
        seenId = GetCurrentID();
        pthread_attr_t attr;
        // pthread_getattr_np is a GNU extension; if it fails, stackSize stays 0 and the final
        // check fails.
        if (::pthread_getattr_np(::pthread_self(), &attr) == 0) {
            ::pthread_attr_getstacksize(&attr, &stackSize);
            ::pthread_attr_destroy(&attr);
        }
        // Holding the thread here keeps it alive while the test reads its handle and changes its
        // priority.
        hold.Wait();
        return 0;
    }
};

TEST(ThreadLifecycle, IdentityPriorityAndStackSize) {
    IdentityWorker worker;
    worker.SetStackSize(1024 * 1024);
    EXPECT_EQ(worker.GetStackSize(), 1024u * 1024u);
    worker.Start();
    const uint32_t id = worker.GetID();
    EXPECT_NE(worker.GetHandle(), pthread_t{});
    EXPECT_EQ(CThread::GetCurrentID(), 0u);  // the test thread is no worker
    EXPECT_EQ(worker.GetPriority(), THREAD_PRIORITY_NORMAL);
    EXPECT_TRUE(worker.SetPriority(THREAD_PRIORITY_LOWEST));
    EXPECT_EQ(worker.GetPriority(), THREAD_PRIORITY_LOWEST);
    worker.hold.Open();
    ASSERT_TRUE(WaitUntilEnded(worker));
    EXPECT_EQ(worker.seenId, id);
    // At least the requested size is expected, since the system may round the requested stack size
    // up.
    EXPECT_GE(worker.stackSize, 1024u * 1024u);
}

TEST(ThreadHandlerLoop, StartRunsTheJobAndRunRepeatsIt) {
    JobWorker worker;
    worker.Start();
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
    EXPECT_EQ(worker.jobs.load(), 1);
    worker.SetActivityStatus(AS_BUSY);  // as the window does not, but the job must reset it
    worker.Run();
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
    EXPECT_EQ(worker.jobs.load(), 2);
    EXPECT_EQ(StopAndWait(worker), 0u);
    EXPECT_EQ(worker.stops.load(), 1);
    // After Stop the worker has run its stop clean-up once and its status is back to idle.
    EXPECT_EQ(worker.GetActivityStatus(), AS_IDLE);
}

TEST(ThreadHandlerLoop, PausedWorkerIgnoresRunUntilContinued) {
    JobWorker worker;
    worker.Start();
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
    worker.Pause();
    EXPECT_EQ(worker.GetActivityStatus(), AS_PAUSED);
    // This Run arrives while the worker is paused, so it is dropped and jobs stays at 1.
    worker.Run();
    worker.Continue();
    // Continue is seen after the run, which was ignored while paused.
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_CONTINUED, 100));
    EXPECT_EQ(worker.jobs.load(), 1);
    worker.Run();
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
    EXPECT_EQ(worker.jobs.load(), 2);
}

TEST(ThreadHandlerLoop, JobThatForgetsItsStatusStillEndsDone) {
    class Forgetful : public CThread {
    public:
        Forgetful() { SetNotificationSupport(true); }
        ~Forgetful() override { Kill(0, true); }

    protected:
        uint32_t ThreadHandler() override { return RunHandlerLoop(); }
        // RunJob returns true without touching the status, and the test still expects AS_DONE, so
        // the handler loop sets it itself.
        bool RunJob() override { return true; }
    } worker;
    worker.Start();
    EXPECT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
}

TEST(ThreadKill, IdleWorkerEndsWithoutItsStopCleanUp) {
    JobWorker worker;
    worker.Start();
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
    // Killing an idle worker without waiting still ends the thread: exit code 7, status idle,
    // handle cleared.
    worker.Kill(7, false);
    EXPECT_FALSE(worker.IsAlive());
    EXPECT_EQ(worker.GetExitCode(), 7u);
    EXPECT_EQ(worker.GetActivityStatus(), AS_IDLE);
    EXPECT_EQ(worker.GetHandle(), pthread_t{});
    // The kill path skips the stop clean-up; the kill-request and kill hooks each run once, and
    // the kill flag is cleared afterwards.
    EXPECT_EQ(worker.stops.load(), 0);
    EXPECT_EQ(worker.killRequests.load(), 1);
    EXPECT_EQ(worker.kills.load(), 1);
    EXPECT_FALSE(worker.IsKillRequested());
    // The object starts again normally.
    worker.Start();
    ASSERT_TRUE(worker.WaitForActivityStatus(AS_DONE, 100));
    EXPECT_EQ(worker.jobs.load(), 2);
}

TEST(ThreadKill, BusyWorkerIsAskedAndWaitedFor) {
    JobWorker worker(/*holdJobs=*/true);
    worker.Start();
    worker.WaitForJobStart();
    worker.Run();   // queued behind the job: the kill goes first
    uint32_t code = 0;
    EXPECT_FALSE(worker.Stop(code, 0));
    // Killing with waiting asks the busy job to quit, which it notices, and the queued Run never
    // runs, so jobs stays at 1.
    worker.Kill(9, true);
    EXPECT_FALSE(worker.IsAlive());
    EXPECT_TRUE(worker.jobSawKill.load());
    EXPECT_EQ(worker.jobs.load(), 1);
    EXPECT_EQ(worker.stops.load(), 0);
    EXPECT_EQ(worker.GetExitCode(), 9u);
}

TEST(ThreadKill, WithoutThreadOnlySetsTheExitCode) {
    JobWorker worker;
    worker.Kill(11, false);
    // Without a thread only the exit code is stored, and the kill hook is not called.
    EXPECT_EQ(worker.GetExitCode(), 11u);
    EXPECT_EQ(worker.kills.load(), 0);
}

// A worker that tries to kill itself from inside its job.
class SelfKiller : public CThread {
public:
    SelfKiller() { SetNotificationSupport(true); }
    ~SelfKiller() override { Kill(0, true); }
    int thrownKind = 0;
    std::string message;

protected:
    uint32_t ThreadHandler() override { return RunHandlerLoop(); }
    bool RunJob() override {
        try {
            // Kill called from the worker's own thread throws kKillFailed; the job catches it,
            // records it and still finishes normally.
            Kill(3, false);
        } catch (const CThreadException& e) {
            thrownKind = e.GetType();
            message = e.GetErrorMessage();
        }
        SetActivityStatus(AS_DONE);
        return true;
    }
};

TEST(ThreadKill, OnItsOwnThreadItRefusesToWaitButTheThreadEnds) {
    SelfKiller worker;
    worker.Start();
    // The thread is expected to end by itself after the failed self-kill, although no Stop is ever
    // called.
    ASSERT_TRUE(WaitUntilEnded(worker));
    EXPECT_EQ(worker.thrownKind, CThreadException::kKillFailed);
    EXPECT_FALSE(worker.message.empty());
    EXPECT_EQ(worker.GetExitCode(), 0u);  // the handler loop's own end
}

TEST(ThreadKill, DestroyingLiveWorkersEndsTheirThreads) {
    // Each round destroys an idle worker and a worker blocked in its job while their threads run;
    // their destructors must end both threads. Twenty rounds make a race on this path more likely
    // to show up as a hang or crash.
    for (int i = 0; i < 20; ++i) {
        auto idle = std::make_unique<JobWorker>();
        auto busy = std::make_unique<JobWorker>(/*holdJobs=*/true);
        idle->Start();
        busy->Start();
        busy->WaitForJobStart();
        idle.reset();
        busy.reset();
    }
}

// Each job enters the group lock, checks that nobody else is inside, and leaves.
class GroupWorker : public CThread {
public:
    GroupWorker(const std::string& group, std::atomic<int>* inside, std::atomic<bool>* overlap)
        : inside_(inside), overlap_(overlap) {
        SetNotificationSupport(true);
        // Workers created with the same group name share one group lock, which Lock and Unlock
        // take and release.
        SetSynchronizationSupport(true, group);
    }
    ~GroupWorker() override { Kill(0, true); }
    Gate* holdInside = nullptr;   // when set, the job stays inside until it opens
    Gate entered;
    // Two hundred rounds by default give the members many chances to collide inside the lock.
    int rounds = 200;

protected:
    uint32_t ThreadHandler() override { return RunHandlerLoop(); }
    bool RunJob() override {
        for (int i = 0; i < rounds; ++i) {
            Lock();
            // fetch_add returns the count before the increment, so any non-zero value means
            // another member is inside the lock at the same moment.
            if (inside_->fetch_add(1) != 0) overlap_->store(true);
            // The gate is opened on every round so that a test can wait until this job has
            // actually taken the lock.
            entered.Open();
            if (holdInside) holdInside->Wait();
            else sched_yield();
            inside_->fetch_sub(1);
            Unlock();
        }
        SetActivityStatus(AS_DONE);
        return true;
    }
    void OnKillRequested() override {
        // Opening the gate lets a job held inside the lock leave it and finish when a kill is
        // requested, for example from the destructor.
        if (holdInside) holdInside->Open();
    }

private:
    // Both counters belong to the test and must outlive every worker that uses them.
    std::atomic<int>* inside_;
    std::atomic<bool>* overlap_;
};

TEST(ThreadGroups, MembersOfOneGroupExcludeEachOther) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    GroupWorker a("group", &inside, &overlap), b("group", &inside, &overlap), c("group", &inside, &overlap);
    a.Start();
    b.Start();
    c.Start();
    EXPECT_TRUE(a.WaitForActivityStatus(AS_DONE, 300));
    EXPECT_TRUE(b.WaitForActivityStatus(AS_DONE, 300));
    EXPECT_TRUE(c.WaitForActivityStatus(AS_DONE, 300));
    // With three members running 200 rounds each, nobody may ever find another member inside the
    // lock.
    EXPECT_FALSE(overlap.load());
}

TEST(ThreadGroups, GroupOutlivesAMemberThatLeft) {
    std::atomic<int> inside{0};
    std::atomic<bool> overlap{false};
    GroupWorker leaver("shared", &inside, &overlap), holder("shared", &inside, &overlap),
        late("shared", &inside, &overlap);
    // A single round each keeps the sequence of who holds the group lock easy to predict.
    leaver.rounds = 1;
    holder.rounds = 1;
    late.rounds = 1;
    Gate holderInside;
    holder.holdInside = &holderInside;
    leaver.Start();
    ASSERT_TRUE(leaver.WaitForActivityStatus(AS_DONE, 300));
    holder.Start();
    // The leaver's thread ends and it leaves the group while the holder has already started.
    StopAndWait(leaver);  // leaves the group while the holder still belongs to it
    holder.entered.Wait();
    // A member joining now must find the same lock the holder is in.
    late.Start();
    // The late member must stay outside for 300 ms while the holder is inside, showing that it
    // found the same lock as the holder.
    EXPECT_FALSE(late.entered.WaitFor(std::chrono::milliseconds(300)));
    holderInside.Open();
    // Once the holder leaves, the late member gets the lock and finishes its round.
    EXPECT_TRUE(late.WaitForActivityStatus(AS_DONE, 300));
    EXPECT_FALSE(overlap.load());
}

TEST(ThreadGroups, ProcessLockExcludesOtherThreadsOnlyWhileOpen) {
    CThread::ProcessLock();  // not open: does nothing (and must not block the next call)
    CThread::ProcessUnlock();

    // From here until CloseProcessLocking, ProcessLock excludes other threads.
    CThread::OpenProcessLocking();
    CThread::ProcessLock();
    std::atomic<bool> entered{false};
    std::thread other([&] {
        CThread::ProcessLock();
        entered = true;
        CThread::ProcessUnlock();
    });
    // While this thread holds the lock the other one must wait for it.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_FALSE(entered.load());
    CThread::ProcessUnlock();
    other.join();
    EXPECT_TRUE(entered.load());
    CThread::CloseProcessLocking();

    // Closed again: a lock held here no longer keeps anyone out.
    CThread::ProcessLock();
    // After closing, another thread's ProcessLock must return even though this thread locked last;
    // if it blocked, join would hang the test.
    std::thread free([&] { CThread::ProcessLock(); });
    free.join();
}

}  // namespace
