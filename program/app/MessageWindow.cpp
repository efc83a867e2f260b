/*
 * Implements the window-thread message queue. Any thread pushes posted messages, calls and sent
 * messages under one mutex, each stamped with a rising sequence number. The window thread takes
 * them in sequence order in PumpOnce, or takes only the sent ones in WaitFor. A sender on another
 * thread blocks on a SendSlot on its own stack until Dispatch, CutOffSender or Shutdown marks it
 * done under the lock. Timers share the same locked state and are checked before queued items on
 * each pump, and the wake hook is copied out under the lock but run only after the lock is
 * released.
 */
#include "app/MessageWindow.h"

#include <algorithm>
#include <utility>

namespace palomir::app {

using std::chrono::milliseconds;

namespace {

// Longest single sleep of a pump; waits are cut into slices so that a very long time-out
// never reaches the clock arithmetic of the condition variable.
constexpr milliseconds kMaxSleep{1000};
// Longest single PumpOnce wait inside PumpUntil, which bounds how long done() can go unchecked.
constexpr milliseconds kPumpUntilPoll{10};
// Longest wait of WaitFor between checks of done(), so a condition that changes without a Wake is
// still seen within this time.
constexpr milliseconds kWaitForPoll{5};

// Turns a relative time-out into an absolute time on the real clock. A time-out at least as large
// as the room left before time_point::max (kInfinite, for one) gives max, so now + timeout cannot
// overflow. A negative time-out counts as zero, which makes the deadline now.
CMessageWindow::Clock::time_point RealDeadline(milliseconds timeout) {
    const auto now = CMessageWindow::Clock::now();
    const auto room = std::chrono::duration_cast<milliseconds>(
        CMessageWindow::Clock::time_point::max() - now);
    if (timeout >= room) return CMessageWindow::Clock::time_point::max();
    return now + std::max(timeout, milliseconds::zero());
}

}  // namespace

// Where a blocked sender waits for its answer; lives on the sender's stack. Each sender waits on
// its own condition, so that releasing one does not wake every other blocked worker. It is
// notified with the window's lock held: the sender cannot see `done` and leave (taking the slot
// with it) before the notification is through.
struct CMessageWindow::SendSlot {
    bool done = false;       // the sender may return
    bool delivered = false;  // the handler ran (else the window shut down first)
    LRESULT result = 0;
    std::condition_variable wake;
};

// The constructing thread stays the window thread for the object's whole life; handlers, pumps and
// waits are checked against it.
CMessageWindow::CMessageWindow(ClockSource clock)
    : windowThread_(std::this_thread::get_id()), clock_(std::move(clock)) {}

CMessageWindow::~CMessageWindow() {
    // Shutdown releases every queued sender first, so the wait below can end.
    Shutdown();
    std::unique_lock lock(mutex_);
    // Holds destruction until each released sender has retaken mutex_, lowered activeSenders_ and
    // left SendMessage, because each of them still uses this object on the way out.
    senderWake_.wait(lock, [this] { return activeSenders_ == 0; });
}

CMessageWindow::Clock::time_point CMessageWindow::Now() const {
    // Only timers use the injected clock. Wait deadlines use Clock::now directly, so a test clock
    // neither stretches nor shortens time-outs.
    return clock_ ? clock_() : Clock::now();
}

bool CMessageWindow::Push(Item item, std::shared_ptr<const std::function<void()>>& hook) {
    if (shutDown_) return false;
    // Posted and sent items live in separate deques, and this number is what orders them against
    // each other. It is used up only for an accepted item.
    item.sequence = nextSequence_++;
    (item.slot ? sent_ : posted_).push_back(std::move(item));
    // The hook is handed back as a shared_ptr copy, so a SetWakeHook on another thread cannot
    // destroy the function while the caller runs it outside the lock.
    hook = wakeHook_;
    windowWake_.notify_all();
    return true;
}

bool CMessageWindow::PostMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(mutex_);
        if (!Push(Item{0, message, wParam, lParam, {}, nullptr}, hook)) return false;
    }
    if (hook) (*hook)();
    return true;
}

bool CMessageWindow::PostCall(std::function<void()> call) {
    // Refused up front because Dispatch tells a call from a message only by whether call is set;
    // an empty call would run as message 0.
    if (!call) return false;
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(mutex_);
        if (!Push(Item{0, 0, 0, 0, std::move(call), nullptr}, hook)) return false;
    }
    if (hook) (*hook)();
    return true;
}

std::optional<LRESULT> CMessageWindow::SendMessage(UINT message, WPARAM wParam, LPARAM lParam,
                                                   uint64_t sender) {
    // On the window thread the handler runs directly, because queuing and blocking would wait on
    // the very thread that is blocked.
    if (IsWindowThread()) {
        if (IsShutDown()) return std::nullopt;
        return CallHandler(message, wParam, lParam);
    }
    // Push stores this slot's address, so once the item is queued this frame must not return until
    // someone sets done.
    SendSlot slot;
    std::shared_ptr<const std::function<void()>> hook;
    std::unique_lock lock(mutex_);
    // A cut-off sender fails before anything is queued, so it never blocks.
    if (sender != 0 && cutOffSenders_.count(sender) != 0) return std::nullopt;
    if (!Push(Item{0, message, wParam, lParam, {}, &slot, sender}, hook)) return std::nullopt;
    // Counted while still under the lock, so the destructor cannot finish until this thread has
    // left.
    ++activeSenders_;
    if (hook) {
        lock.unlock();
        (*hook)();
        lock.lock();
    }
    // Every release path (Dispatch's Release, CutOffSender, Shutdown) sets done under mutex_, so
    // this predicate cannot miss it.
    slot.wake.wait(lock, [&slot] { return slot.done; });
    // The last sender to leave wakes a destructor that waits on senderWake_.
    if (--activeSenders_ == 0) senderWake_.notify_all();
    // done without delivered means CutOffSender or Shutdown dropped the item before its handler
    // ran.
    if (!slot.delivered) return std::nullopt;
    return slot.result;
}

bool CMessageWindow::SetTimer(UINT id, uint32_t periodMs) {
    std::shared_ptr<const std::function<void()>> hook;
    {
        std::lock_guard lock(mutex_);
        if (shutDown_) return false;
        // A zero period becomes 1 ms. With zero, each firing would make the timer due again at
        // once, and because timers are taken before queued items, the queue would starve.
        const milliseconds period{std::max<uint32_t>(periodMs, 1)};
        // Setting an existing id restarts it: its first firing is one period from now.
        timers_[id] = Timer{period, Now() + period};
        hook = wakeHook_;
        windowWake_.notify_all();
    }
    if (hook) (*hook)();
    return true;
}

bool CMessageWindow::KillTimer(UINT id) {
    std::lock_guard lock(mutex_);
    // No wake is needed here: a pump sleeping for this timer only wakes early and finds nothing
    // due.
    return timers_.erase(id) > 0;
}

void CMessageWindow::SetWakeHook(std::function<void()> hook) {
    std::lock_guard lock(mutex_);
    wakeHook_ = hook ? std::make_shared<const std::function<void()>>(std::move(hook)) : nullptr;
}

void CMessageWindow::Wake() {
    std::lock_guard lock(mutex_);
    // The flag stays set until a pump or WaitFor consumes it, so a Wake made while nobody waits
    // still cuts the next wait short.
    wakeRequested_ = true;
    windowWake_.notify_all();
}

bool CMessageWindow::IsShutDown() const {
    std::lock_guard lock(mutex_);
    return shutDown_;
}

size_t CMessageWindow::QueuedCount() const {
    std::lock_guard lock(mutex_);
    return posted_.size() + sent_.size();
}

bool CMessageWindow::SetHandler(UINT message, Handler handler) {
    // handlers_ is read and written without the lock, so only the window thread may touch it.
    if (!IsWindowThread()) return false;
    if (handler)
        handlers_[message] = std::make_shared<Handler>(std::move(handler));
    else
        handlers_.erase(message);
    return true;
}

std::optional<CMessageWindow::Item> CMessageWindow::TakeNextLocked() {
    std::deque<Item>* from = nullptr;
    if (!posted_.empty()) from = &posted_;
    // The smaller sequence wins. For example, a posted front of 7 and a sent front of 5 hands out
    // the send first.
    if (!sent_.empty() && (!from || sent_.front().sequence < from->front().sequence))
        from = &sent_;
    if (!from) return std::nullopt;
    Item item = std::move(from->front());
    from->pop_front();
    return item;
}

std::optional<UINT> CMessageWindow::TakeDueTimerLocked(Clock::time_point now) {
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        // The timer due earliest fires first. On a tie the lower id wins, because std::map
        // iterates in id order and only a strictly earlier due replaces the pick.
        if (it->second.due <= now && (due == timers_.end() || it->second.due < due->second.due))
            due = it;
    }
    if (due == timers_.end()) return std::nullopt;
    // A late timer is not made up for: the next period starts now.
    due->second.due = now + due->second.period;
    // For example, with period 50 and due 100, a pump at 230 fires the timer once and sets the
    // next due to 280, with no firings for 150, 200 or 250.
    return due->first;
}

std::optional<CMessageWindow::Clock::time_point> CMessageWindow::NextTimerDueLocked() const {
    std::optional<Clock::time_point> next;
    for (const auto& [id, timer] : timers_) {
        if (!next || timer.due < *next) next = timer.due;
    }
    return next;
}

LRESULT CMessageWindow::CallHandler(UINT message, WPARAM wParam, LPARAM lParam) {
    const auto found = handlers_.find(message);
    // A message without a handler yields 0, whether it was posted or sent.
    if (found == handlers_.end()) return 0;
    // Keep the handler alive even if it replaces or removes itself.
    const std::shared_ptr<Handler> handler = found->second;
    return (*handler)(wParam, lParam);
}

void CMessageWindow::Dispatch(Item& item) {
    // Calls come from PostCall only and produce no result.
    if (item.call) {
        item.call();
        return;
    }
    if (!item.slot) {
        // A posted message's result is discarded.
        CallHandler(item.message, item.wParam, item.lParam);
        return;
    }
    // The sender blocks until this handler returns; it is released however the handler ends.
    struct Release {
        CMessageWindow& window;
        SendSlot& slot;
        LRESULT result = 0;
        bool delivered = false;
        ~Release() {
            --window.sentHandlerDepth_;
            std::lock_guard lock(window.mutex_);
            slot.result = result;
            slot.delivered = delivered;
            slot.done = true;
            slot.wake.notify_one();
        }
    };
    // Raised before the handler runs, so any WaitFor or PumpUntil the handler calls is refused
    // with WouldDeadlock.
    ++sentHandlerDepth_;
    Release release{*this, *item.slot};
    release.result = CallHandler(item.message, item.wParam, item.lParam);
    release.delivered = true;
}

bool CMessageWindow::PumpOnce(milliseconds maxWait) {
    if (!IsWindowThread()) return false;
    const auto deadline = RealDeadline(maxWait);
    std::unique_lock lock(mutex_);
    for (;;) {
        // After shutdown the queues and timers are empty, but the loop still honours Wake and the
        // deadline.
        if (!shutDown_) {
            const auto now = Now();
            // Due timers are served before queued items, so a steady stream of messages cannot
            // hold a timer back.
            if (const auto id = TakeDueTimerLocked(now)) {
                lock.unlock();
                CallHandler(WM_TIMER, *id, 0);
                return true;
            }
            if (auto item = TakeNextLocked()) {
                lock.unlock();
                Dispatch(*item);
                return true;
            }
        }
        // Checked only when nothing was handled, so a Wake never skips work that is ready.
        if (wakeRequested_) {
            wakeRequested_ = false;
            return false;
        }
        const auto realNow = Clock::now();
        // With the default zero wait the deadline is already reached, so an idle call returns
        // false here without sleeping.
        if (realNow >= deadline) return false;
        // Sleeps until the earliest of the deadline, kMaxSleep and the next timer. For example, a
        // deadline 3 s away and a timer due in 40 ms on the injected clock give a 40 ms wait.
        auto sleep = std::min<Clock::duration>(deadline - realNow, kMaxSleep);
        if (const auto due = NextTimerDueLocked())
            sleep = std::min<Clock::duration>(sleep, std::max<Clock::duration>(*due - Now(), {}));
        // Notifications and spurious wakes both just rerun the loop.
        windowWake_.wait_for(lock, sleep);
    }
}

size_t CMessageWindow::PumpPending() {
    if (!IsWindowThread()) return 0;
    size_t limit = 0;
    {
        std::lock_guard lock(mutex_);
        // The limit is fixed on entry and counts each timer once, so handlers that queue more
        // items, or timers firing again, cannot keep this call looping.
        limit = posted_.size() + sent_.size() + timers_.size();
    }
    size_t handled = 0;
    while (handled < limit && PumpOnce()) ++handled;
    return handled;
}

std::optional<WaitResult> CMessageWindow::RefuseToWait() const {
    if (!IsWindowThread()) return WaitResult::WrongThread;
    // Nested sent handlers raise the depth above 1; any depth means a foreign sender is blocked on
    // this thread.
    if (sentHandlerDepth_ > 0) return WaitResult::WouldDeadlock;
    return std::nullopt;
}

WaitResult CMessageWindow::PumpUntil(const std::function<bool()>& done, milliseconds timeout) {
    if (const auto refused = RefuseToWait()) return *refused;
    const auto deadline = RealDeadline(timeout);
    for (;;) {
        if (done()) return WaitResult::Done;
        const auto now = Clock::now();
        if (now >= deadline) return WaitResult::TimedOut;
        // Waits in short slices so done() is rechecked even when nothing arrives.
        PumpOnce(std::chrono::duration_cast<milliseconds>(
            std::min<Clock::duration>(deadline - now, kPumpUntilPoll)));
    }
}

void CMessageWindow::PumpFor(milliseconds duration) {
    // A condition that is never true makes PumpUntil run until the time-out; its result, a refusal
    // included, is dropped.
    PumpUntil([] { return false; }, duration);
}

std::optional<milliseconds> CMessageWindow::TimeUntilNextTimer() const {
    std::lock_guard lock(mutex_);
    const auto due = NextTimerDueLocked();
    if (!due) return std::nullopt;
    const auto left = *due - Now();
    // Overdue reports zero; otherwise the value is rounded up, so 2.3 ms left reports 3 ms and a
    // caller sleeping that long does not wake before the timer is due.
    if (left <= Clock::duration::zero()) return milliseconds::zero();
    return std::chrono::ceil<milliseconds>(left);
}

WaitResult CMessageWindow::WaitFor(const std::function<bool()>& done, milliseconds timeout) {
    if (const auto refused = RefuseToWait()) return *refused;
    const auto deadline = RealDeadline(timeout);
    for (;;) {
        if (done()) return WaitResult::Done;
        std::unique_lock lock(mutex_);
        // Sends are taken oldest first without looking at posted_, and the loop restarts after
        // each one to recheck done().
        if (!sent_.empty()) {
            Item item = std::move(sent_.front());
            sent_.pop_front();
            lock.unlock();
            Dispatch(item);
            continue;
        }
        // A Wake only forces an early recheck of done(); it never ends the wait by itself.
        if (wakeRequested_) {
            wakeRequested_ = false;
            continue;
        }
        const auto now = Clock::now();
        if (now >= deadline) {
            lock.unlock();
            // done() gets a last check at the deadline, so a condition met during the final slice
            // counts as Done rather than TimedOut.
            return done() ? WaitResult::Done : WaitResult::TimedOut;
        }
        windowWake_.wait_for(lock, std::min<Clock::duration>(deadline - now, kWaitForPoll));
    }
}

void CMessageWindow::CutOffSender(uint64_t sender) {
    // 0 stands for no sender and is never recorded.
    if (sender == 0) return;
    std::lock_guard lock(mutex_);
    // Recorded before queued sends are released, so any later send of this sender fails in
    // SendMessage without queuing.
    cutOffSenders_.insert(sender);
    for (auto it = sent_.begin(); it != sent_.end();) {
        if (it->sender != sender) {
            ++it;
            continue;
        }
        // A send whose handler is already running has left sent_ and is not touched here; its
        // Release finishes it.
        it->slot->done = true;  // not delivered
        it->slot->wake.notify_one();
        it = sent_.erase(it);
    }
}

void CMessageWindow::Shutdown() {
    std::deque<Item> dropped;
    {
        std::lock_guard lock(mutex_);
        // A second call finds the flag set and returns, which makes repeated calls harmless.
        if (shutDown_) return;
        shutDown_ = true;
        for (Item& item : sent_) {
            // delivered stays false, so each released sender gets no result.
            item.slot->done = true;  // not delivered
            item.slot->wake.notify_one();
        }
        sent_.clear();
        // Posted items move into a local deque, so they are destroyed only after the lock scope
        // ends.
        dropped.swap(posted_);
        timers_.clear();
        // Wakes a waiting pump or WaitFor so it rechecks its state at once.
        windowWake_.notify_all();
    }
    // Dropped calls are destroyed outside the lock: their captures may post or send.
}

}  // namespace palomir::app
