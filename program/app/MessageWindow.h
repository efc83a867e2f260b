// The message window: the queue through which worker threads report to the window thread.
//
// The thread that constructs a CMessageWindow is its window thread. Handlers run only there.
// Any thread may post (queue and return at once) or send (queue and block until the handler
// has returned, then get its result). The window thread empties the queue by pumping it: the
// GUI from Qt's event loop (SetWakeHook + PumpPending + TimeUntilNextTimer), palomir-cli and
// the tests with PumpUntil / PumpOnce.
//
// The one rule that keeps the program free of deadlocks: while a worker blocks in
// SendMessage, the window thread must not wait for that worker. So the window thread never
// blocks on a worker by itself (no thread join, no sleep-and-poll loop): it waits with
// WaitFor, which keeps serving the sends of all workers while it waits, and which refuses to
// wait at all inside the handler of a message sent by another thread (that sender is blocked
// until the handler returns, so the wait could never end). To act on a worker after its final
// sent report (e.g. to destroy it), the handler posts the work to itself with PostCall.
//
// Messages are handled in the order they were queued, posted and sent alike. Only WaitFor
// handles sent messages ahead of posted ones (it serves sends only); posted messages and
// timers wait for the next pump.
//
// A worker that is ended by force while the window thread is not serving it (e.g. destroyed on
// the window thread while it blocks in a send) must not keep its killer waiting: senders that
// name themselves (SendMessage's `sender`, a number never reused, such as a CThread identifier)
// can be cut off with CutOffSender, which fails their queued send at once and every later one.
//
// After Shutdown every queued send fails (the sender gets no result and goes on), queued
// posts are dropped, timers stop, and every later post or send fails at once. To end the
// workers that report to a window, either stop them and WaitFor their end while the window
// still serves their reports, or shut the window down first (their sends then fail at once)
// and join them. Destroy the window only after every worker that may still call it ended.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

#include "app/WindowMessages.h"

namespace palomir::app {

// How a wait of the window thread ended.
enum class WaitResult {
    Done,           // the condition became true
    TimedOut,       // the time-out elapsed first
    WouldDeadlock,  // refused: called inside the handler of a message another thread sent
    WrongThread,    // refused: not called on the window thread
};

class CMessageWindow {
public:
    using Clock = std::chrono::steady_clock;
    // Tests pass their own clock to drive the timers; empty means Clock::now.
    using ClockSource = std::function<Clock::time_point()>;
    using Handler = std::function<LRESULT(WPARAM, LPARAM)>;

    // No time limit for PumpUntil and WaitFor.
    static constexpr std::chrono::milliseconds kInfinite = std::chrono::milliseconds::max();

    explicit CMessageWindow(ClockSource clock = {});
    // Shuts the window down and waits until every sender has left SendMessage.
    ~CMessageWindow();
    CMessageWindow(const CMessageWindow&) = delete;
    CMessageWindow& operator=(const CMessageWindow&) = delete;

    // ---- Any thread ----

    // Queues a message and returns at once; false when the window is shut down.
    bool PostMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0);
    // Queues a call to run on the window thread in message order; false when shut down (the
    // call is then destroyed unrun).
    bool PostCall(std::function<void()> call);
    // Delivers a message synchronously and returns the handler's result (0 when no handler is
    // set). From another thread: queues it and blocks until the window thread has handled it.
    // On the window thread: runs the handler at once. Returns nothing, without blocking, when
    // the window is shut down, and to a blocked sender when the window shuts down before
    // handling its message. `sender` names the sending thread for CutOffSender (0: nobody).
    std::optional<LRESULT> SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0,
                                       uint64_t sender = 0);
    // From now on, sends of `sender` (not 0) fail: a queued one at once (its sender returns
    // with nothing), later ones without blocking. A message of it whose handler already runs
    // is finished first. Any thread; a sender cannot be taken back.
    void CutOffSender(uint64_t sender);

    // Starts or restarts timer `id`: a WM_TIMER with wParam `id` is handled every `periodMs`
    // (at least 1). A late timer fires once, not once per missed period. False when shut down.
    bool SetTimer(UINT id, uint32_t periodMs);
    // Stops timer `id`; false when there is no such timer.
    bool KillTimer(UINT id);

    // A function called, from the thread that queued it, whenever a message or call was
    // queued or a timer was set: the GUI uses it to schedule PumpPending in its own loop. It
    // must not call back into the window; it runs outside the window's lock.
    void SetWakeHook(std::function<void()> hook);
    // Makes a waiting PumpOnce return and PumpUntil / WaitFor check their condition now.
    void Wake();

    bool IsWindowThread() const { return std::this_thread::get_id() == windowThread_; }
    bool IsShutDown() const;
    // Messages and calls queued and not yet handled.
    size_t QueuedCount() const;

    // ---- Window thread only (elsewhere they do nothing and return false / WrongThread) ----

    // Sets the handler of a message; an empty handler removes it. A handler may replace or
    // remove handlers, its own included.
    bool SetHandler(UINT message, Handler handler);

    // Handles the next due timer or the next queued message, waiting up to `maxWait` for one.
    // Returns whether something was handled (false on time-out and after Wake).
    bool PumpOnce(std::chrono::milliseconds maxWait = std::chrono::milliseconds::zero());
    // Handles what is queued now and the timers that are due, without waiting; messages queued
    // meanwhile are left for the next call (their wake hook has fired). Returns the count.
    size_t PumpPending();
    // Pumps messages and timers until `done()` is true or the time-out elapses; `done` is
    // checked before each message and at least every 10 ms. Refused inside the handler of a
    // message sent by another thread.
    WaitResult PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Pumps messages and timers for the given time.
    void PumpFor(std::chrono::milliseconds duration);
    // Time until the next timer is due (zero when one is due now); nothing without timers.
    std::optional<std::chrono::milliseconds> TimeUntilNextTimer() const;

    // The only way for window-thread code to wait for a worker (its end after Stop, an
    // activity status): waits until `done()` is true, handling the messages that other threads
    // send meanwhile, so a worker blocked in SendMessage can go on. Posted messages and timers
    // are not handled while waiting. `done` is checked before each sent message and at least
    // every 5 ms. Refused (WouldDeadlock) inside the handler of a message sent by another
    // thread, whatever the condition: that sender cannot move until the handler returns.
    WaitResult WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);

    // True while the window thread runs the handler of a message sent by another thread
    // (that thread is blocked until the handler returns).
    bool InSentMessageHandler() const { return IsWindowThread() && sentHandlerDepth_ > 0; }

    // Closes the window: fails the queued sends, drops the queued posts and calls, stops the
    // timers; later posts and sends fail at once. Any thread; idempotent.
    void Shutdown();

private:
    struct SendSlot;
    struct Item {
        uint64_t sequence = 0;
        UINT message = 0;
        WPARAM wParam = 0;
        LPARAM lParam = 0;
        std::function<void()> call;  // set for PostCall
        SendSlot* slot = nullptr;    // set for a message sent by another thread
        uint64_t sender = 0;         // the sending thread's number, for CutOffSender
    };
    struct Timer {
        std::chrono::milliseconds period;
        Clock::time_point due;
    };

    Clock::time_point Now() const;
    // Queues an item and hands back the wake hook to run once the lock is released; false
    // when shut down. The lock is held.
    bool Push(Item item, std::shared_ptr<const std::function<void()>>& hook);
    // Takes the oldest queued item (posted or sent); the lock is held.
    std::optional<Item> TakeNextLocked();
    // Takes a due timer and schedules its next firing; the lock is held.
    std::optional<UINT> TakeDueTimerLocked(Clock::time_point now);
    std::optional<Clock::time_point> NextTimerDueLocked() const;
    // Runs an item's handler on the window thread (lock not held) and releases its sender.
    void Dispatch(Item& item);
    LRESULT CallHandler(UINT message, WPARAM wParam, LPARAM lParam);
    // Why the calling code may not wait here, if it may not.
    std::optional<WaitResult> RefuseToWait() const;

    const std::thread::id windowThread_;
    const ClockSource clock_;

    mutable std::mutex mutex_;
    std::condition_variable windowWake_;   // the window thread waits here
    std::condition_variable senderWake_;   // the destructor waits here for the senders to leave
    std::deque<Item> posted_;              // posted messages and calls, oldest first
    std::deque<Item> sent_;                // messages sent by other threads, oldest first
    uint64_t nextSequence_ = 1;
    std::map<UINT, Timer> timers_;
    std::shared_ptr<const std::function<void()>> wakeHook_;
    bool wakeRequested_ = false;
    bool shutDown_ = false;
    int activeSenders_ = 0;                // threads inside SendMessage
    std::set<uint64_t> cutOffSenders_;     // one number per worker ended by force

    // Window thread only.
    std::map<UINT, std::shared_ptr<Handler>> handlers_;
    int sentHandlerDepth_ = 0;
};

}  // namespace palomir::app
