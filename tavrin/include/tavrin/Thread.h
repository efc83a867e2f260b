// CThread: the base of every worker thread. One object runs one POSIX thread at a time and can
// start a new one after the previous ended. The thread that owns the object (the window thread)
// talks to the worker through a queue of integer commands (WorkerCommand); the worker reports
// through the activity status and through whatever messages the derived class sends.
//
// How a worker is written:
//
//   class CMyWorker : public CThread {
//   public:
//       CMyWorker() { SetNotificationSupport(true); }
//       ~CMyWorker() override { Kill(0, true); }        // end the thread while *this is whole
//   protected:
//       uint32_t ThreadHandler() override { return RunHandlerLoop(); }
//       bool RunJob() override { ...; SetActivityStatus(AS_DONE); ...report...; return true; }
//       void OnStop() override { ...log out, report... }
//       void OnKillRequested() override { ...set the abort flag of the running job... }
//   };
//
// Linux has no way to suspend or terminate a thread from outside, so two operations differ from
// their Windows ancestors (see Pause and Kill below): a paused worker simply waits on its queue,
// and Kill asks the worker to end and waits until it has ended.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <string>

#include "tavrin/ThreadException.h"
#include "tavrin/WaitTime.h"

namespace tavrin {

namespace thread_internal {
struct SynchronicityTag;
}

// An opaque handle of the owner's message window; CThread only keeps it for derived classes.
using HWND = void*;

// The exit code of a thread that still runs.
inline constexpr uint32_t kStillActive = 259;
// The exit code of an object that never ran a thread.
inline constexpr uint32_t kExitCodeNone = 0xFFFFFFFE;
// The exit code of a thread whose handler ended by an exception.
inline constexpr uint32_t kExitCodeUncaught = 0xFFFFFFFF;
// GetPriority's answer when no thread runs.
inline constexpr int kPriorityError = 0x7FFFFFFF;

// Commands posted to a worker. A derived class may queue any other non-zero value except
// WC_KILL, which only Kill produces.
enum WorkerCommand : int {
    WC_NONE = 0,        // no command: posting it does nothing; received without notification support
    WC_TIMEOUT = 1,     // received when WaitForNotification's wait elapsed
    WC_INITIALIZE = 2,  // queued by Start
    WC_RUN = 3,
    WC_PAUSE = 4,
    WC_CONTINUE = 5,
    WC_RESET = 6,
    WC_STOP = 7,
    WC_KILL = -1,       // received once Kill asked the thread to end: end the handler at once
};

// The worker's activity status. CThread itself sets only 0, 1 and 4.
enum ActivityStatus : int {
    AS_STARTED = 0,    // set by Start
    AS_IDLE = 1,       // no thread runs (after construction and whenever the thread ended)
    AS_BUSY = 2,       // a job runs
    AS_DONE = 3,       // the job finished (or the window thread stopped the worker)
    AS_PAUSED = 4,
    AS_CONTINUED = 5,  // continued after a pause
};

// Windows-style thread priorities for SetPriority (mapped onto the thread's nice value).
enum ThreadPriority : int {
    THREAD_PRIORITY_IDLE = -15,
    THREAD_PRIORITY_LOWEST = -2,
    THREAD_PRIORITY_BELOW_NORMAL = -1,
    THREAD_PRIORITY_NORMAL = 0,
    THREAD_PRIORITY_ABOVE_NORMAL = 1,
    THREAD_PRIORITY_HIGHEST = 2,
    THREAD_PRIORITY_TIME_CRITICAL = 15,
};

class CThread {
public:
    explicit CThread(void* pOwnerObject = nullptr, HWND hOwnerWindow = nullptr);
    // Ends a thread that still runs (Kill(0, true)) and waits for it. A derived class must end
    // the thread in its own destructor (Kill(0, true)): by the time this runs, the derived part
    // the worker uses is already gone. Never destroy a worker from its own thread.
    virtual ~CThread();
    CThread(const CThread&) = delete;
    CThread& operator=(const CThread&) = delete;

    void SetOwnerParams(void* pOwnerObject, HWND hOwnerWindow);
    void GetOwnerParams(void*& pOwnerObject, HWND& hOwnerWindow) const;

    // Creates the thread and queues WC_INITIALIZE; the activity status becomes AS_STARTED.
    // Throws kAlreadyStarted ("Thread is already started!") while a thread runs, kCreateFailed
    // when the system refuses a thread.
    void Start();
    // Post WC_RUN, WC_CONTINUE, WC_RESET. Nothing happens when no thread runs.
    void Run();
    void Continue();
    void Reset();
    // Sets AS_PAUSED and posts WC_PAUSE. The thread is not suspended: a worker in a job finishes
    // it, and the handler loop ignores WC_RUN while paused, waiting on its queue for WC_CONTINUE.
    void Pause();
    // Posts WC_STOP and waits up to `timeout` polls of 100 ms (kWaitInfinite: no limit, 0: no
    // wait) for the thread to end. True when it has ended; `exitCode` gets its exit code, or
    // kStillActive when it still runs. Never ends the thread by force.
    bool Stop(uint32_t& exitCode, uint32_t timeout);
    // Ends the thread now. Linux cannot terminate a thread safely, so Kill asks the worker to end
    // and waits until it has: the worker's next WaitForNotification yields WC_KILL ahead of
    // anything queued (the handler loop then returns without OnStop), IsKillRequested() turns
    // true for jobs that poll it, and OnKillRequested() runs on the killing thread before it
    // waits, so that a derived class can abort a running job (and release a synchronous report
    // the worker waits in; ~CThread cannot reach the derived override any more). When Kill
    // returns, the thread is gone, the exit code is `exitCode`, the runtime data is reset and
    // OnKill() has run. Called on the worker's own thread it cannot wait: it only asks, and throws
    // kKillFailed (the system's "resource deadlock" text) unless `noException`.
    // Do not call it from a thread that the worker may be blocked on (e.g. while the worker waits
    // in a synchronous report to that thread) unless OnKillRequested releases that wait.
    void Kill(uint32_t exitCode, bool noException);
    // Queues any non-zero command (never the one just queued again). Nothing when no thread runs.
    void PostCommand(int command);
    // Empties the command queue.
    void ResetCommands();

    bool IsAlive() const;
    // kStillActive while the thread runs, else the last thread's exit code.
    uint32_t GetExitCode() const;
    // The running thread, or 0 when none.
    pthread_t GetHandle() const;
    // A process-unique number of the running thread (never reused, never 0), or 0 when none.
    uint32_t GetID() const;
    // The identifier of the CThread worker that runs the caller, or 0 on any other thread.
    static uint32_t GetCurrentID();
    // True from Kill until the thread has ended.
    bool IsKillRequested() const { return m_bKillRequested.load(); }

    // Plain store and load, usable from any thread.
    void SetActivityStatus(int status) { m_nActivityStatus.store(status); }
    int GetActivityStatus() const { return m_nActivityStatus.load(); }
    // True at once when the status equals `status`; otherwise checks every 100 ms while a thread
    // runs, for at most `timeout` checks (kWaitInfinite: no limit).
    bool WaitForActivityStatus(int status, uint32_t timeout);

    // A ThreadPriority; false when no thread runs or the system refuses it (raising the
    // priority above normal needs the right to lower the nice value).
    bool SetPriority(int priority);
    int GetPriority() const;
    // Stack size of the next thread in bytes; 0 is the system default.
    void SetStackSize(uint32_t size);
    uint32_t GetStackSize() const;

    // One optional process-wide lock (not used by the program). Close must not race with use.
    static void OpenProcessLocking();
    static void ProcessLock();
    static void ProcessUnlock();
    static void CloseProcessLocking();

protected:
    // The body of the thread; its result is the exit code.
    virtual uint32_t ThreadHandler() = 0;
    // Called after Kill has ended the thread (on the killing thread).
    virtual void OnKill() {}
    // Called by Kill on the killing thread after the kill request is set, before it waits.
    virtual void OnKillRequested() {}

    // The handler loop every worker runs: waits for commands without time-out; WC_INITIALIZE
    // runs the job at once; WC_RUN runs RunJob (status AS_BUSY, and AS_DONE afterwards if the job
    // left it busy) unless paused; WC_PAUSE sets AS_PAUSED; WC_CONTINUE turns AS_PAUSED into
    // AS_CONTINUED; WC_STOP calls OnStop and ends with exit code 0; WC_KILL (and WC_NONE, which
    // means notification support is off) end with exit code 0 at once; anything else is ignored.
    uint32_t RunHandlerLoop();
    // The job of one run command. It sets AS_DONE when it ends (before its final report).
    virtual bool RunJob() { return true; }
    // Clean-up on the stop command.
    virtual void OnStop() {}

    // Takes the oldest queued command, waiting up to `timeout` ms for one (kWaitInfinite: no
    // limit). Yields WC_TIMEOUT when the wait elapsed, WC_KILL once Kill was called, WC_NONE
    // without notification support.
    void WaitForNotification(int& command, uint32_t timeout);
    // Puts a command at the front of the queue without waking anybody; false when no thread runs,
    // notification support is off or the command is WC_NONE or WC_KILL.
    bool HandleCommandImmediately(int command);

    // Exclusion among all threads of one synchronisation group; no effect without it.
    void Lock();
    void Unlock();

    // Turn the command queue on (every worker of the program does) and the synchronisation group.
    // Call them before Start.
    void SetNotificationSupport(bool on);
    void SetSynchronizationSupport(bool on, const std::string& groupName);

private:
    static void* ControllingFunction(void* object);
    void FinishRun(uint32_t exitCode);
    void PostThreadCommand(int command);
    bool IsWorkerThread() const;
    void ResetThreadRuntimeData();
    void ReapFinishedThread();
    void RegisterRuntimeSynchronization();
    void UnregisterRuntimeSynchronization();
    void ApplyPriority();

    // Everything below is guarded by the process-wide internal lock, except where noted.
    HWND m_hOwnerWindow;
    bool m_bSupportNotification = false;
    bool m_bSupportSynchronization = false;
    std::string m_strSynchronizationName;
    thread_internal::SynchronicityTag* m_pGroupEntry = nullptr;
    pthread_t m_hThread{};
    bool m_bThreadRuns = false;
    pthread_t m_hFinishedThread{};  // an ended thread not joined yet
    bool m_bHasFinishedThread = false;
    std::condition_variable m_notification;  // a command or the kill request arrived
    std::condition_variable m_threadEnded;
    uint32_t m_nThreadID = 0;
    uint64_t m_nRunNumber = 0;  // counts Starts, so a waiter notices a new run
    int m_nKernelThreadID = 0;
    int m_nPriority = THREAD_PRIORITY_NORMAL;
    uint32_t m_nStackSize = 0;
    uint32_t m_nExitCode = kExitCodeNone;
    std::atomic<int> m_nActivityStatus{AS_IDLE};  // no lock
    std::atomic<bool> m_bKillRequested{false};    // written under the lock, read anywhere
    void* m_pOwnerObject;
    std::deque<int> m_commands;
};

}  // namespace tavrin
