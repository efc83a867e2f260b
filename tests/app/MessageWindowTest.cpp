// The message window: posting, sending, ordering, timers, waiting for workers and shutdown.
// Also built with ThreadSanitizer (app_tsan_tests).
#include "app/MessageWindow.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace palomir::app {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

constexpr milliseconds kGenerous = 10s;  // bound for things that happen at once when correct

// A worker thread whose end the test can wait for with a bound.
class Worker {
public:
    // The thread runs the body and then fulfils the promise; finished_ and finishedFuture_ are
    // declared before thread_, so both exist before the thread starts.
    template <class Body>
    explicit Worker(Body body) : thread_([this, body]() mutable {
        body();
        finished_.set_value();
    }) {}
    // Joins, so a Worker leaving scope waits for its body; a body blocked for ever hangs the test
    // here.
    ~Worker() { thread_.join(); }
    // The future is ready once the body has returned, and that readiness also makes the body's
    // writes visible to the thread that saw it.
    bool FinishedWithin(milliseconds bound) {
        return finishedFuture_.wait_for(bound) == std::future_status::ready;
    }
    bool Finished() { return FinishedWithin(0ms); }

private:
    std::promise<void> finished_;
    std::future<void> finishedFuture_ = finished_.get_future();
    std::thread thread_;
};

// Polls until `condition` holds (test plumbing, not an assertion of timing).
template <class Condition>
bool Eventually(Condition condition, milliseconds bound = kGenerous) {
    // Checks about every millisecond until the condition holds or the bound has passed.
    const auto end = std::chrono::steady_clock::now() + bound;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

struct Received {
    UINT message;
    WPARAM wParam;
    LPARAM lParam;
    bool operator==(const Received&) const = default;
};

// A window that records every message of the given numbers.
struct RecordingWindow {
    CMessageWindow window;
    std::vector<Received> received;

    // Each handler records the message and answers twice its wParam, so a send of 21 answers 42
    // and a send of 5 answers 10.
    explicit RecordingWindow(std::initializer_list<UINT> messages,
                             CMessageWindow::ClockSource clock = {})
        : window(std::move(clock)) {
        for (UINT message : messages) {
            // The handler captures this, so a RecordingWindow must stay where it was built.
            window.SetHandler(message, [this, message](WPARAM w, LPARAM l) {
                received.push_back({message, w, l});
                return LRESULT(w) * 2;
            });
        }
    }
};

TEST(MessageWindowTest, PostedMessagesAreHandledInOrderWithTheirFullParameters) {
    RecordingWindow r({WM_SYNC_NOTIFY, WM_TRANSFER_BYTES, WM_SWITCH_VIEW});
    EXPECT_TRUE(r.window.PostMessage(WM_SYNC_NOTIFY, 21, 4242));
    // A wParam above 32 bits and a negative lParam must arrive unchanged.
    EXPECT_TRUE(r.window.PostMessage(WM_TRANSFER_BYTES, 0x1'0000'0000ULL, -7));
    // Without a handler the message is still queued and counted as pumped, but nothing is
    // recorded.
    EXPECT_TRUE(r.window.PostMessage(WM_FTP_NOTIFY, 1, 1));  // no handler: dropped
    EXPECT_TRUE(r.window.PostMessage(WM_SWITCH_VIEW, 2, 0));
    EXPECT_TRUE(r.received.empty()) << "posting must not run handlers";
    EXPECT_EQ(r.window.QueuedCount(), 4u);

    // All four are taken, the unhandled one included, and the three with handlers come out in
    // posting order.
    EXPECT_EQ(r.window.PumpPending(), 4u);
    const std::vector<Received> expected = {{WM_SYNC_NOTIFY, 21, 4242},
                                            {WM_TRANSFER_BYTES, 0x1'0000'0000ULL, -7},
                                            {WM_SWITCH_VIEW, 2, 0}};
    EXPECT_EQ(r.received, expected);
    EXPECT_EQ(r.window.QueuedCount(), 0u);
    EXPECT_FALSE(r.window.PumpOnce());
}

TEST(MessageWindowTest, MessageNumbersAreTheMainWindowsOnes) {
    const std::pair<UINT, UINT> table[] = {
        {WM_SYNC_NOTIFY, 0x407},      {WM_FTP_NOTIFY, 0x409},       {WM_SHOW_PROMPT, 0x40B},
        {WM_TRAY_NOTIFY, 0x40E},      {WM_BANNER_NOTIFY, 0x410},    {WM_ADD_URL, 0x411},
        {WM_RCHECK_NOTIFY, 0x413},    {WM_HTTP_TASK_NOTIFY, 0x414}, {WM_FTP_TASK_NOTIFY, 0x415},
        {WM_TRANSFER_BYTES, 0x464},   {WM_SWITCH_VIEW, 0x7E9},
    };
    for (const auto& [message, value] : table) EXPECT_EQ(message, value);
}

TEST(MessageWindowTest, SendBlocksTheWorkerUntilTheHandlerHasReturned) {
    CMessageWindow window;
    std::mutex mutex;
    std::condition_variable changed;
    bool handlerEntered = false, releaseHandler = false, sendReturned = false;
    std::atomic<bool> handlerCompleted{false};

    // The handler signals that it runs, then blocks until the releaser lets it go, and answers
    // code + 100, so a send of 8 gets 108.
    window.SetHandler(WM_FTP_TASK_NOTIFY, [&](WPARAM code, LPARAM) -> LRESULT {
        std::unique_lock lock(mutex);
        handlerEntered = true;
        changed.notify_all();
        changed.wait(lock, [&] { return releaseHandler; });
        handlerCompleted = true;
        return LRESULT(code) + 100;
    });

    std::optional<LRESULT> answer;
    bool completedWhenSendReturned = false;
    // The worker notes whether the handler had completed at the moment its send returned.
    Worker worker([&] {
        answer = window.SendMessage(WM_FTP_TASK_NOTIFY, 8, 77);
        completedWhenSendReturned = handlerCompleted;
        std::lock_guard lock(mutex);
        sendReturned = true;
        changed.notify_all();
    });
    // Lets the handler finish only after giving a non-blocking send every chance to return.
    bool sendReturnedWhileHandlerRan = false;
    // Waits for the handler to start, then gives the send 300 ms to return on its own; a blocking
    // send cannot, so the wait times out and the handler is released.
    std::thread releaser([&] {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return handlerEntered; });
        sendReturnedWhileHandlerRan = changed.wait_for(lock, 300ms, [&] { return sendReturned; });
        releaseHandler = true;
        changed.notify_all();
    });

    // The test thread pumps until the worker has ended; the handler runs inside this pump.
    EXPECT_EQ(window.PumpUntil([&] { return worker.Finished(); }, kGenerous), WaitResult::Done);
    releaser.join();
    EXPECT_FALSE(sendReturnedWhileHandlerRan) << "SendMessage returned before its handler";
    EXPECT_TRUE(completedWhenSendReturned);
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 108);
}

TEST(MessageWindowTest, PostNeverBlocksWhileTheWindowThreadIsBusy) {
    RecordingWindow r({WM_TRANSFER_BYTES});
    constexpr int kPosts = 20000;
    // The window thread does not pump at all until the worker has ended.
    Worker worker([&] {
        // The window thread does not pump, so each post must return on its own for the worker to
        // end.
        for (int i = 0; i < kPosts; ++i) r.window.PostMessage(WM_TRANSFER_BYTES, WPARAM(i), 3);
    });
    ASSERT_TRUE(worker.FinishedWithin(kGenerous)) << "PostMessage blocked";
    // All 20,000 posts are queued, then handled in posting order.
    EXPECT_EQ(r.window.QueuedCount(), size_t(kPosts));
    EXPECT_EQ(r.window.PumpPending(), size_t(kPosts));
    ASSERT_EQ(r.received.size(), size_t(kPosts));
    for (int i = 0; i < kPosts; ++i) ASSERT_EQ(r.received[size_t(i)].wParam, WPARAM(i));
}

TEST(MessageWindowTest, SendOnTheWindowThreadRunsTheHandlerInline) {
    CMessageWindow window;
    int calls = 0;
    bool inSentHandler = true;
    window.SetHandler(WM_SWITCH_VIEW, [&](WPARAM view, LPARAM) -> LRESULT {
        ++calls;
        // A send from the window thread itself is no worker's sent message, so this reads false.
        inSentHandler = window.InSentMessageHandler();
        // An inline send is no blocked worker: waiting is allowed here.
        EXPECT_EQ(window.WaitFor([] { return true; }, 0ms), WaitResult::Done);
        return LRESULT(view) + 1;
    });
    // The handler runs inside the call and its answer 2 + 1 comes back; nothing is queued.
    EXPECT_EQ(window.SendMessage(WM_SWITCH_VIEW, 2, 0), std::optional<LRESULT>(3));
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(inSentHandler);
    EXPECT_EQ(window.QueuedCount(), 0u);
    EXPECT_EQ(window.SendMessage(WM_SYNC_NOTIFY, 5, 0), std::optional<LRESULT>(0))
        << "a message without handler answers 0";
}

TEST(MessageWindowTest, EachWorkersPostsAndSendsArriveInTheirOrder) {
    CMessageWindow window;
    std::vector<std::pair<LPARAM, WPARAM>> received;  // (worker, sequence)
    for (UINT message : {WM_SYNC_NOTIFY, WM_FTP_TASK_NOTIFY}) {
        window.SetHandler(message, [&](WPARAM w, LPARAM l) -> LRESULT {
            received.emplace_back(l, w);
            return 0;
        });
    }
    constexpr int kPerWorker = 300;
    auto body = [&window](LPARAM id) {
        for (int i = 0; i < kPerWorker; ++i) {
            // Every third message is sent and blocks, the rest are posted, so sends and posts of
            // one worker interleave.
            if (i % 3 == 0)
                window.SendMessage(WM_SYNC_NOTIFY, WPARAM(i), id);
            else
                window.PostMessage(WM_FTP_TASK_NOTIFY, WPARAM(i), id);
        }
    };
    Worker first([&] { body(1); });
    Worker second([&] { body(2); });
    EXPECT_EQ(window.PumpUntil([&] { return first.Finished() && second.Finished(); }, kGenerous),
              WaitResult::Done);
    // Handles posts still queued when both workers had ended.
    window.PumpPending();
    ASSERT_EQ(received.size(), size_t(2 * kPerWorker));
    // Indexed by worker id 1 and 2, entry 0 unused; each worker's numbers must arrive as 0, 1, 2
    // and on, with no gap or swap.
    WPARAM next[3] = {0, 0, 0};
    for (const auto& [id, sequence] : received) {
        ASSERT_EQ(sequence, next[id]) << "worker " << id;
        ++next[id];
    }
}

// A clock the test moves by hand.
struct ManualClock {
    CMessageWindow::Clock::time_point now{std::chrono::hours(1)};
    // The lambda captures this, so the clock must outlive the window that reads it.
    CMessageWindow::ClockSource Source() {
        return [this] { return now; };
    }
};

TEST(MessageWindowTest, TimersFireAfterTheirPeriodAndAreNeverMadeUpFor) {
    ManualClock clock;
    RecordingWindow r({WM_TIMER}, clock.Source());
    EXPECT_EQ(r.window.TimeUntilNextTimer(), std::nullopt);
    ASSERT_TRUE(r.window.SetTimer(1, 1000));
    // A new timer is due one full period after it is set.
    EXPECT_EQ(r.window.TimeUntilNextTimer(), std::optional<milliseconds>(1000ms));

    clock.now += 999ms;
    EXPECT_FALSE(r.window.PumpOnce());
    clock.now += 1ms;
    EXPECT_EQ(r.window.TimeUntilNextTimer(), std::optional<milliseconds>(0ms));
    EXPECT_TRUE(r.window.PumpOnce());
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0].wParam, 1u);

    // Five periods late: one WM_TIMER, and the next period starts now.
    clock.now += 5000ms;
    EXPECT_EQ(r.window.PumpPending(), 1u);
    EXPECT_EQ(r.received.size(), 2u);
    // The late tick starts the next period from the current time, so a full 1000 ms remain.
    EXPECT_EQ(r.window.TimeUntilNextTimer(), std::optional<milliseconds>(1000ms));

    // A second timer; both due: the earlier one first.
    ASSERT_TRUE(r.window.SetTimer(7, 300));
    // Timer 7 was set at that same moment, so it is due after 300 ms and timer 1 after 1000 ms;
    // after 1000 ms both are due and timer 7 comes first.
    clock.now += 1000ms;
    EXPECT_EQ(r.window.PumpPending(), 2u);
    ASSERT_EQ(r.received.size(), 4u);
    EXPECT_EQ(r.received[2].wParam, 7u);
    EXPECT_EQ(r.received[3].wParam, 1u);

    // Setting a timer again restarts its period; killing it stops it.
    clock.now += 200ms;
    // Timer 7 last fired 200 ms ago; setting it again puts its next firing 300 ms from now, so 200
    // ms later nothing is due, where the old period would already have fired.
    ASSERT_TRUE(r.window.SetTimer(7, 300));
    clock.now += 200ms;
    EXPECT_FALSE(r.window.PumpOnce());
    EXPECT_TRUE(r.window.KillTimer(7));
    EXPECT_FALSE(r.window.KillTimer(7));
    EXPECT_TRUE(r.window.KillTimer(1));
    clock.now += 10s;
    EXPECT_EQ(r.window.PumpPending(), 0u);
    EXPECT_EQ(r.received.size(), 4u);
}

TEST(MessageWindowTest, ARealTimerFiresRepeatedlyNeverEarly) {
    CMessageWindow window;
    std::vector<CMessageWindow::Clock::time_point> ticks;
    window.SetHandler(WM_TIMER, [&](WPARAM id, LPARAM) -> LRESULT {
        if (id == 1) ticks.push_back(CMessageWindow::Clock::now());
        return 0;
    });
    const auto start = CMessageWindow::Clock::now();
    ASSERT_TRUE(window.SetTimer(1, 20));
    EXPECT_EQ(window.PumpUntil([&] { return ticks.size() >= 3; }, kGenerous), WaitResult::Done);
    ASSERT_GE(ticks.size(), 3u);
    // Each tick comes at least one period after the one before; lateness is not bounded.
    EXPECT_GE(ticks[0] - start, 20ms);
    EXPECT_GE(ticks[1] - ticks[0], 20ms);
    EXPECT_GE(ticks[2] - ticks[1], 20ms);
}

TEST(MessageWindowTest, ShutdownReleasesBlockedSendersAndRefusesLaterMessages) {
    RecordingWindow r({WM_SYNC_NOTIFY, WM_FTP_NOTIFY});
    constexpr int kSenders = 3;
    // Filled with 1 so that nullopt can only come from SendMessage returning.
    std::optional<LRESULT> answers[kSenders] = {1, 1, 1};
    std::vector<std::unique_ptr<Worker>> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.push_back(std::make_unique<Worker>(
            [&, i] { answers[i] = r.window.SendMessage(WM_SYNC_NOTIFY, 8, i); }));
    }
    // Waits until all three sends are queued and blocked before the post joins them.
    ASSERT_TRUE(Eventually([&] { return r.window.QueuedCount() == kSenders; }));
    r.window.PostMessage(WM_FTP_NOTIFY, 1, 0);

    // Shutdown drops the three sends and the post; each sender returns nullopt and no handler
    // runs.
    r.window.Shutdown();
    for (auto& sender : senders) ASSERT_TRUE(sender->FinishedWithin(kGenerous));
    for (const auto& answer : answers) EXPECT_EQ(answer, std::nullopt);
    EXPECT_TRUE(r.window.IsShutDown());
    EXPECT_EQ(r.window.QueuedCount(), 0u);

    // Later messages fail at once, from workers and from the window thread alike.
    std::optional<LRESULT> late = 1;
    bool latePost = true;
    Worker lateSender([&] {
        late = r.window.SendMessage(WM_SYNC_NOTIFY, 3, 0);
        latePost = r.window.PostMessage(WM_SYNC_NOTIFY, 3, 0);
    });
    ASSERT_TRUE(lateSender.FinishedWithin(kGenerous));
    EXPECT_EQ(late, std::nullopt);
    EXPECT_FALSE(latePost);
    // The window thread's own send is refused as well, and so are new timers and pumping.
    EXPECT_EQ(r.window.SendMessage(WM_SYNC_NOTIFY, 3, 0), std::nullopt);
    EXPECT_FALSE(r.window.SetTimer(1, 1000));
    EXPECT_FALSE(r.window.PumpOnce());
    EXPECT_TRUE(r.received.empty()) << "no handler may run for a dropped message";
}

TEST(MessageWindowTest, DestroyingTheWindowReleasesABlockedSender) {
    auto window = std::make_unique<CMessageWindow>();
    std::optional<LRESULT> answer = 1;
    Worker sender([&] { answer = window->SendMessage(WM_RCHECK_NOTIFY, 2, 0); });
    ASSERT_TRUE(Eventually([&] { return window->QueuedCount() == 1; }));
    window.reset();  // waits until the sender has left SendMessage
    EXPECT_TRUE(sender.FinishedWithin(kGenerous));
    EXPECT_EQ(answer, std::nullopt);
}

TEST(MessageWindowTest, ACutOffSenderIsReleasedAndRefusedWhileOthersAreServed) {
    RecordingWindow r({WM_SYNC_NOTIFY, WM_FTP_NOTIFY});
    // Sender ids go as the fourth argument of SendMessage; CutOffSender acts on one id only.
    constexpr uint64_t kDoomed = 7, kOther = 8;
    std::optional<LRESULT> doomedAnswer = 1, laterAnswer = 1, otherAnswer;
    Worker doomed([&] {
        // Blocks until the cut-off; the second send with the same id then fails at once.
        doomedAnswer = r.window.SendMessage(WM_SYNC_NOTIFY, 3, 0, kDoomed);
        laterAnswer = r.window.SendMessage(WM_SYNC_NOTIFY, 21, 0, kDoomed);
    });
    ASSERT_TRUE(Eventually([&] { return r.window.QueuedCount() == 1; }));
    Worker other([&] { otherAnswer = r.window.SendMessage(WM_FTP_NOTIFY, 5, 0, kOther); });
    ASSERT_TRUE(Eventually([&] { return r.window.QueuedCount() == 2; }));

    // The window thread does not pump: only the cut-off can release the doomed sender, whose
    // next send then fails without blocking.
    r.window.CutOffSender(kDoomed);
    ASSERT_TRUE(doomed.FinishedWithin(kGenerous));
    EXPECT_EQ(doomedAnswer, std::nullopt);
    EXPECT_EQ(laterAnswer, std::nullopt);
    // The other sender stays blocked: the cut-off touched only kDoomed.
    EXPECT_FALSE(other.Finished());

    ASSERT_EQ(r.window.PumpUntil([&] { return other.Finished(); }, kGenerous), WaitResult::Done);
    // Served by the pump with 5 × 2 = 10; the doomed send was dropped and never reached its
    // handler.
    EXPECT_EQ(otherAnswer, 10);
    EXPECT_EQ(r.received, (std::vector<Received>{{WM_FTP_NOTIFY, 5, 0}}));
}

TEST(MessageWindowTest, WaitForServesSendsButLeavesPostsAndTimersQueued) {
    RecordingWindow r({WM_FTP_TASK_NOTIFY, WM_TRANSFER_BYTES, WM_TIMER});
    // A 1 ms timer, so by the time WaitFor runs a WM_TIMER is due as well.
    ASSERT_TRUE(r.window.SetTimer(1, 1));
    std::this_thread::sleep_for(5ms);  // the timer is due from here on
    std::optional<LRESULT> answer;
    // A worker that reports, then must get an answer to its sent report before it can end.
    Worker worker([&] {
        r.window.PostMessage(WM_TRANSFER_BYTES, 512, 9);
        answer = r.window.SendMessage(WM_FTP_TASK_NOTIFY, 21, 9);
    });
    // WaitFor answers the worker's send with 21 × 2 = 42 although its post was queued first; the
    // post and the due timer stay queued.
    EXPECT_EQ(r.window.WaitFor([&] { return worker.Finished(); }, kGenerous), WaitResult::Done);
    EXPECT_EQ(answer, std::optional<LRESULT>(42));
    ASSERT_EQ(r.received.size(), 1u);
    EXPECT_EQ(r.received[0], (Received{WM_FTP_TASK_NOTIFY, 21, 9}));

    // The posted report and the timer come with the next pump.
    r.window.KillTimer(1);
    // The timer was killed first, so this pump delivers only the post.
    r.window.PumpPending();
    ASSERT_EQ(r.received.size(), 2u);
    EXPECT_EQ(r.received[1], (Received{WM_TRANSFER_BYTES, 512, 9}));
}

TEST(MessageWindowTest, WaitingInsideTheHandlerOfASentMessageIsRefused) {
    CMessageWindow window;
    std::atomic<bool> senderDone{false};
    WaitResult waitInHandler = WaitResult::Done, pumpInHandler = WaitResult::Done;
    bool inSentHandler = false;
    int conditionCalls = 0;
    window.SetHandler(WM_SYNC_NOTIFY, [&](WPARAM, LPARAM) -> LRESULT {
        inSentHandler = window.InSentMessageHandler();
        // The classic mistake: waiting, inside its report, for the worker that sent it.
        waitInHandler = window.WaitFor(
            [&] {
                ++conditionCalls;
                return senderDone.load();
            },
            CMessageWindow::kInfinite);
        // PumpUntil is refused the same way, even with an hour's bound.
        pumpInHandler = window.PumpUntil([&] { return senderDone.load(); }, 1h);
        return 0;
    });
    Worker sender([&] {
        window.SendMessage(WM_SYNC_NOTIFY, 28, 0);
        senderDone = true;
    });
    // The sender finishes as soon as the handler returns, which it does at once because both waits
    // are refused.
    EXPECT_EQ(window.PumpUntil([&] { return senderDone.load(); }, kGenerous), WaitResult::Done);
    EXPECT_TRUE(inSentHandler);
    EXPECT_EQ(waitInHandler, WaitResult::WouldDeadlock);
    EXPECT_EQ(pumpInHandler, WaitResult::WouldDeadlock);
    EXPECT_EQ(conditionCalls, 0) << "refused even when the condition happens to hold";
    EXPECT_FALSE(window.InSentMessageHandler());
}

TEST(MessageWindowTest, WaitForTimesOutAndBelongsToTheWindowThread) {
    CMessageWindow window;
    const auto start = std::chrono::steady_clock::now();
    // The bound is kept: at least 30 ms pass before TimedOut.
    EXPECT_EQ(window.WaitFor([] { return false; }, 30ms), WaitResult::TimedOut);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    EXPECT_EQ(window.PumpUntil([] { return false; }, 0ms), WaitResult::TimedOut);

    WaitResult elsewhere = WaitResult::Done, pumpElsewhere = WaitResult::Done;
    bool setHandlerElsewhere = true, pumpOnceElsewhere = true;
    // From a thread other than the test thread, which built the window, waits, pumps and handler
    // changes are all refused, even with a condition that holds.
    Worker other([&] {
        elsewhere = window.WaitFor([] { return true; }, 0ms);
        pumpElsewhere = window.PumpUntil([] { return true; }, 0ms);
        setHandlerElsewhere = window.SetHandler(WM_TIMER, [](WPARAM, LPARAM) { return 0; });
        pumpOnceElsewhere = window.PumpOnce();
    });
    ASSERT_TRUE(other.FinishedWithin(kGenerous));
    EXPECT_EQ(elsewhere, WaitResult::WrongThread);
    EXPECT_EQ(pumpElsewhere, WaitResult::WrongThread);
    EXPECT_FALSE(setHandlerElsewhere);
    EXPECT_FALSE(pumpOnceElsewhere);
}

TEST(MessageWindowTest, AWorkerIsReapedAfterItsFinalSentReport) {
    // The pattern for destroying a worker: its final report is sent, so the handler only
    // posts the clean-up; the clean-up waits for the thread with WaitFor.
    CMessageWindow window;
    std::unique_ptr<Worker> worker;
    bool reaped = false;
    WaitResult reapWait = WaitResult::TimedOut;
    std::atomic<bool> workerMayEnd{false};
    window.SetHandler(WM_FTP_TASK_NOTIFY, [&](WPARAM code, LPARAM) -> LRESULT {
        // Only code 21, the final report, starts the clean-up; 8 and 28 just answer 0.
        if (code != 21) return 0;
        workerMayEnd = true;
        // The handler cannot wait for its own sender, so it posts the clean-up and returns, which
        // lets the worker's send of 21 finish.
        window.PostCall([&] {
            // The worker's send of 28 arrives during this wait; WaitFor serves it, otherwise the
            // worker could not end and the wait would run out.
            reapWait = window.WaitFor([&] { return worker->Finished(); }, kGenerous);
            worker.reset();
            reaped = true;
        });
        return 0;
    });
    worker = std::make_unique<Worker>([&] {
        window.SendMessage(WM_FTP_TASK_NOTIFY, 8, 0);
        // After this send returns, the worker waits for the handler's flag before its last send.
        window.SendMessage(WM_FTP_TASK_NOTIFY, 21, 0);
        while (!workerMayEnd) std::this_thread::sleep_for(1ms);
        window.SendMessage(WM_FTP_TASK_NOTIFY, 28, 0);  // served by the reaper's WaitFor
    });
    // reaped is set only inside the posted call, so this pump must run it.
    EXPECT_EQ(window.PumpUntil([&] { return reaped; }, kGenerous), WaitResult::Done);
    EXPECT_EQ(reapWait, WaitResult::Done);
}

TEST(MessageWindowTest, TheWakeHookTellsAnOuterLoopAboutNewWork) {
    CMessageWindow window;
    std::atomic<int> wakes{0};
    // Counted atomically because work also arrives from the poster thread.
    window.SetWakeHook([&] { ++wakes; });
    int handled = 0;
    window.SetHandler(WM_BANNER_NOTIFY, [&](WPARAM, LPARAM) -> LRESULT {
        // Posted while the first message is being handled.
        if (++handled == 1) window.PostMessage(WM_BANNER_NOTIFY, 2, 0);  // queued meanwhile
        return 0;
    });
    Worker poster([&] { window.PostMessage(WM_BANNER_NOTIFY, 1, 0); });
    ASSERT_TRUE(poster.FinishedWithin(kGenerous));
    EXPECT_EQ(wakes.load(), 1);

    // One round handles what was there; the message posted meanwhile woke the loop again.
    EXPECT_EQ(window.PumpPending(), 1u);
    // The post made inside the handler woke the loop a second time; setting a timer below counts
    // as new work too.
    EXPECT_EQ(wakes.load(), 2);
    EXPECT_EQ(window.PumpPending(), 1u);
    EXPECT_EQ(handled, 2);
    window.SetTimer(1, 1000);
    EXPECT_EQ(wakes.load(), 3);
}

TEST(MessageWindowTest, PostedCallsRunInMessageOrderOrAreDestroyedOnShutdown) {
    CMessageWindow window;
    std::vector<int> order;
    window.SetHandler(WM_ADD_URL, [&](WPARAM, LPARAM) -> LRESULT {
        order.push_back(2);
        // A handler may replace its own handler while it runs.
        window.SetHandler(WM_ADD_URL, [&](WPARAM, LPARAM) -> LRESULT {
            // The replacement serves the second WM_ADD_URL, which is why 4 follows 3.
            order.push_back(4);
            return 0;
        });
        return 0;
    });
    // Calls and messages share one queue: call, message, call, message give 1, 2, 3, 4.
    window.PostCall([&] { order.push_back(1); });
    window.PostMessage(WM_ADD_URL);
    window.PostCall([&] { order.push_back(3); });
    window.PostMessage(WM_ADD_URL);
    window.PumpPending();
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));

    auto capture = std::make_shared<int>(5);
    window.PostCall([capture] {});
    EXPECT_EQ(capture.use_count(), 2);
    // Shutdown destroys the queued call without running it, releasing the captured pointer; later
    // calls are refused.
    window.Shutdown();
    EXPECT_EQ(capture.use_count(), 1) << "a dropped call must free what it holds";
    EXPECT_FALSE(window.PostCall([] {}));
}

TEST(MessageWindowTest, WakeEndsAWaitingPumpEarly) {
    CMessageWindow window;
    std::atomic<bool> flag{false};
    Worker waker([&] {
        // Sets the flag without any message, then wakes the pump so it checks the condition again
        // instead of sleeping until the bound.
        std::this_thread::sleep_for(20ms);
        flag = true;
        window.Wake();
    });
    // The condition is not tied to any message: Wake makes the pump look at it again.
    EXPECT_EQ(window.PumpUntil([&] { return flag.load(); }, kGenerous), WaitResult::Done);
}

}  // namespace
}  // namespace palomir::app
