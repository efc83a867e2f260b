// CThread: the command queue between the owner and the worker, and the handler loop.
#include <chrono>

#include "ThreadInternal.h"
#include "tavrin/Thread.h"

namespace tavrin {

using thread_internal::InternalLock;

void CThread::SetNotificationSupport(bool on) {
    std::lock_guard lock(InternalLock());
    m_bSupportNotification = on;
}

// Under the internal lock. Posting cannot fail here: there is no event that could refuse a signal.
void CThread::PostThreadCommand(int command) {
    if (!m_bThreadRuns || !m_bSupportNotification) return;
    if (command == WC_NONE || command == WC_KILL) return;
    if (!m_commands.empty() && m_commands.back() == command) return;  // never twice in a row
    m_commands.push_back(command);
    m_notification.notify_all();
}

void CThread::PostCommand(int command) {
    std::lock_guard lock(InternalLock());
    PostThreadCommand(command);
}

void CThread::Run() { PostCommand(WC_RUN); }
void CThread::Continue() { PostCommand(WC_CONTINUE); }
void CThread::Reset() { PostCommand(WC_RESET); }

void CThread::Pause() {
    SetActivityStatus(AS_PAUSED);
    PostCommand(WC_PAUSE);
}

void CThread::ResetCommands() {
    std::lock_guard lock(InternalLock());
    m_commands.clear();
}

bool CThread::HandleCommandImmediately(int command) {
    std::lock_guard lock(InternalLock());
    if (!m_bThreadRuns || !m_bSupportNotification || command == WC_NONE || command == WC_KILL) return false;
    m_commands.push_front(command);
    return true;
}

void CThread::WaitForNotification(int& command, uint32_t timeout) {
    std::unique_lock lock(InternalLock());
    if (!m_bSupportNotification) {
        command = WC_NONE;
        return;
    }
    // Every receive looks at the queue before it waits, so several posts are taken one by one
    // after a single wake-up.
    const auto ready = [&] { return m_bKillRequested.load() || !m_commands.empty(); };
    if (timeout == kWaitInfinite) {
        m_notification.wait(lock, ready);
    } else if (!m_notification.wait_for(lock, std::chrono::milliseconds(timeout), ready)) {
        command = WC_TIMEOUT;
        return;
    }
    if (m_bKillRequested.load()) {
        command = WC_KILL;
        return;
    }
    command = m_commands.front();
    m_commands.pop_front();
}

uint32_t CThread::RunHandlerLoop() {
    for (;;) {
        int command = WC_NONE;
        WaitForNotification(command, kWaitInfinite);
        switch (command) {
        case WC_NONE:  // no notification support: no command can ever arrive
        case WC_KILL:
            return 0;
        case WC_INITIALIZE:
            HandleCommandImmediately(WC_RUN);
            break;
        case WC_RUN: {
            if (GetActivityStatus() == AS_PAUSED) break;
            SetActivityStatus(AS_BUSY);
            RunJob();
            // A job that forgot to say it ended would leave the owner waiting for ever.
            int busy = AS_BUSY;
            m_nActivityStatus.compare_exchange_strong(busy, AS_DONE);
            break;
        }
        case WC_PAUSE:
            if (GetActivityStatus() != AS_PAUSED) SetActivityStatus(AS_PAUSED);
            break;
        case WC_CONTINUE:
            if (GetActivityStatus() == AS_PAUSED) SetActivityStatus(AS_CONTINUED);
            break;
        case WC_STOP:
            OnStop();
            return 0;
        default:  // time-out, reset and the derived class's own codes
            break;
        }
    }
}

}  // namespace tavrin
