// CThread: the life of the worker thread (start, end, stop, kill) and its state queries.
#include "tavrin/Thread.h"

#include <cxxabi.h>
#include <limits.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "ThreadInternal.h"

namespace tavrin {

namespace thread_internal {

std::mutex& InternalLock() {
    static std::mutex lock;  // constexpr constructor: no construction order problem
    return lock;
}

}  // namespace thread_internal

using thread_internal::InternalLock;

namespace {

// The CThread identifier of the worker running on this thread (0 elsewhere).
thread_local uint32_t t_currentThreadID = 0;

uint32_t NextThreadID() {
    static std::atomic<uint32_t> last{0};
    uint32_t id = ++last;
    while (id == 0) id = ++last;  // after 2^32 starts: skip 0, which means "no thread"
    return id;
}

std::string SystemText(int error) {
    char buf[256];
    // GNU strerror_r returns the text, which may or may not be in buf.
    const char* text = strerror_r(error, buf, sizeof buf);
    return text ? text : "";
}

// Windows priority levels onto nice values: normal 0, each step 5, the extremes the ends.
int NiceOfPriority(int priority) {
    if (priority <= THREAD_PRIORITY_IDLE) return 19;
    if (priority >= THREAD_PRIORITY_TIME_CRITICAL) return -20;
    const int nice = -5 * priority;
    return nice < -20 ? -20 : (nice > 19 ? 19 : nice);
}

}  // namespace

CThread::CThread(void* pOwnerObject, HWND hOwnerWindow)
    : m_hOwnerWindow(hOwnerWindow), m_pOwnerObject(pOwnerObject) {}

CThread::~CThread() {
    if (IsAlive()) {
        try {
            Kill(0, true);
        } catch (...) {
        }
    }
    std::lock_guard lock(InternalLock());
    if (m_bThreadRuns) {
        // Only reached when the worker destroys its own object: nobody can wait for it.
        ::pthread_detach(m_hThread);
        m_bThreadRuns = false;
    }
    ReapFinishedThread();
    UnregisterRuntimeSynchronization();
    ResetThreadRuntimeData();
}

void CThread::SetOwnerParams(void* pOwnerObject, HWND hOwnerWindow) {
    std::lock_guard lock(InternalLock());
    m_pOwnerObject = pOwnerObject;
    m_hOwnerWindow = hOwnerWindow;
}

void CThread::GetOwnerParams(void*& pOwnerObject, HWND& hOwnerWindow) const {
    std::lock_guard lock(InternalLock());
    pOwnerObject = m_pOwnerObject;
    hOwnerWindow = m_hOwnerWindow;
}

void CThread::Start() {
    std::unique_lock lock(InternalLock());
    if (m_bThreadRuns) {
        lock.unlock();
        throw CThreadException(this, CThreadException::kAlreadyStarted, "Thread is already started!");
    }
    ReapFinishedThread();
    ResetThreadRuntimeData();
    if (m_bSupportSynchronization) RegisterRuntimeSynchronization();

    pthread_attr_t attr;
    ::pthread_attr_init(&attr);
    if (m_nStackSize != 0) {
        const long page = ::sysconf(_SC_PAGESIZE);
        size_t size = m_nStackSize < PTHREAD_STACK_MIN ? PTHREAD_STACK_MIN : m_nStackSize;
        if (page > 0) size = (size + size_t(page) - 1) / size_t(page) * size_t(page);
        ::pthread_attr_setstacksize(&attr, size);
    }
    m_nThreadID = NextThreadID();
    ++m_nRunNumber;
    m_nExitCode = kStillActive;
    m_bThreadRuns = true;
    // The worker acts only on commands, so the status and the first command are in place before
    // it can look; a quick job can therefore never have its AS_DONE overwritten by AS_STARTED.
    SetActivityStatus(AS_STARTED);
    if (m_bSupportNotification) m_commands.push_back(WC_INITIALIZE);
    const int err = ::pthread_create(&m_hThread, &attr, &CThread::ControllingFunction, this);
    ::pthread_attr_destroy(&attr);
    if (err != 0) {
        m_bThreadRuns = false;
        m_nExitCode = kExitCodeNone;
        UnregisterRuntimeSynchronization();
        ResetThreadRuntimeData();
        lock.unlock();
        throw CThreadException(this, CThreadException::kCreateFailed, SystemText(err));
    }
}

void* CThread::ControllingFunction(void* object) {
    auto* self = static_cast<CThread*>(object);
    {
        std::lock_guard lock(InternalLock());
        t_currentThreadID = self->m_nThreadID;
        self->m_nKernelThreadID = int(::gettid());
        self->ApplyPriority();
    }
    uint32_t exitCode = kExitCodeUncaught;
    try {
        exitCode = self->ThreadHandler();
    } catch (abi::__forced_unwind&) {
        // pthread_exit or cancellation: leave the object consistent, then let the unwind go on.
        self->FinishRun(exitCode);
        t_currentThreadID = 0;
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tavrin: worker thread ended by an exception: %s\n", e.what());
    } catch (...) {
        std::fprintf(stderr, "tavrin: worker thread ended by an exception\n");
    }
    self->FinishRun(exitCode);  // after this the object may be destroyed at any moment
    t_currentThreadID = 0;
    return nullptr;
}

void CThread::FinishRun(uint32_t exitCode) {
    std::lock_guard lock(InternalLock());
    UnregisterRuntimeSynchronization();
    m_hFinishedThread = m_hThread;
    m_bHasFinishedThread = true;
    m_bThreadRuns = false;
    ResetThreadRuntimeData();
    m_nExitCode = exitCode;
    m_threadEnded.notify_all();
}

// Joins a thread that has left its handler. It holds no lock any more and ends at once.
void CThread::ReapFinishedThread() {
    if (!m_bHasFinishedThread) return;
    m_bHasFinishedThread = false;
    if (::pthread_equal(m_hFinishedThread, ::pthread_self())) ::pthread_detach(m_hFinishedThread);
    else ::pthread_join(m_hFinishedThread, nullptr);
}

void CThread::ResetThreadRuntimeData() {
    if (!m_bThreadRuns) {
        m_hThread = pthread_t{};
        m_nThreadID = 0;
        m_nKernelThreadID = 0;
        m_nPriority = THREAD_PRIORITY_NORMAL;
    }
    SetActivityStatus(AS_IDLE);
    m_commands.clear();
    m_bKillRequested.store(false);
}

bool CThread::IsWorkerThread() const {
    return m_bThreadRuns && ::pthread_equal(m_hThread, ::pthread_self());
}

bool CThread::Stop(uint32_t& exitCode, uint32_t timeout) {
    std::unique_lock lock(InternalLock());
    if (!m_bThreadRuns) {
        ReapFinishedThread();
        exitCode = m_nExitCode;
        ResetThreadRuntimeData();
        return true;
    }
    PostThreadCommand(WC_STOP);
    if (timeout != 0 && !IsWorkerThread()) {
        const uint64_t run = m_nRunNumber;
        const auto ended = [&] { return !m_bThreadRuns || m_nRunNumber != run; };
        if (timeout == kWaitInfinite) m_threadEnded.wait(lock, ended);
        else m_threadEnded.wait_for(lock, std::chrono::milliseconds(uint64_t(timeout) * 100), ended);
    }
    if (m_bThreadRuns) {
        exitCode = kStillActive;
        return false;
    }
    ReapFinishedThread();
    exitCode = m_nExitCode;
    return true;
}

void CThread::Kill(uint32_t exitCode, bool noException) {
    std::unique_lock lock(InternalLock());
    if (!m_bThreadRuns) {
        ReapFinishedThread();
        m_nExitCode = exitCode;
        ResetThreadRuntimeData();
        return;
    }
    m_bKillRequested.store(true);
    m_notification.notify_all();
    if (IsWorkerThread()) {
        lock.unlock();
        if (!noException) throw CThreadException(this, CThreadException::kKillFailed, SystemText(EDEADLK));
        return;
    }
    const uint64_t run = m_nRunNumber;
    lock.unlock();
    OnKillRequested();
    lock.lock();
    m_threadEnded.wait(lock, [&] { return !m_bThreadRuns || m_nRunNumber != run; });
    if (m_nRunNumber == run) {
        ReapFinishedThread();
        m_nExitCode = exitCode;
        ResetThreadRuntimeData();
    }
    lock.unlock();
    OnKill();
}

bool CThread::IsAlive() const {
    std::lock_guard lock(InternalLock());
    return m_bThreadRuns;
}

uint32_t CThread::GetExitCode() const {
    std::lock_guard lock(InternalLock());
    return m_bThreadRuns ? kStillActive : m_nExitCode;
}

pthread_t CThread::GetHandle() const {
    std::lock_guard lock(InternalLock());
    return m_bThreadRuns ? m_hThread : pthread_t{};
}

uint32_t CThread::GetID() const {
    std::lock_guard lock(InternalLock());
    return m_bThreadRuns ? m_nThreadID : 0;
}

uint32_t CThread::GetCurrentID() { return t_currentThreadID; }

bool CThread::WaitForActivityStatus(int status, uint32_t timeout) {
    if (GetActivityStatus() == status) return true;
    for (uint32_t polls = 0; timeout == kWaitInfinite || polls < timeout; ++polls) {
        if (!IsAlive()) break;
        struct timespec pause{0, 100 * 1000 * 1000};
        ::nanosleep(&pause, nullptr);
        if (GetActivityStatus() == status) return true;
    }
    return GetActivityStatus() == status;
}

bool CThread::SetPriority(int priority) {
    std::lock_guard lock(InternalLock());
    if (!m_bThreadRuns) return false;
    const int previous = m_nPriority;
    m_nPriority = priority;
    if (m_nKernelThreadID == 0) return true;  // the thread applies it when it begins
    if (::setpriority(PRIO_PROCESS, id_t(m_nKernelThreadID), NiceOfPriority(priority)) == 0) return true;
    m_nPriority = previous;
    return false;
}

int CThread::GetPriority() const {
    std::lock_guard lock(InternalLock());
    return m_bThreadRuns ? m_nPriority : kPriorityError;
}

// On the new thread, under the internal lock: a priority set before the thread knew its kernel
// identifier takes effect now.
void CThread::ApplyPriority() {
    if (m_nPriority != THREAD_PRIORITY_NORMAL &&
        ::setpriority(PRIO_PROCESS, id_t(m_nKernelThreadID), NiceOfPriority(m_nPriority)) != 0) {
        m_nPriority = THREAD_PRIORITY_NORMAL;
    }
}

void CThread::SetStackSize(uint32_t size) {
    std::lock_guard lock(InternalLock());
    m_nStackSize = size;
}

uint32_t CThread::GetStackSize() const {
    std::lock_guard lock(InternalLock());
    return m_nStackSize;
}

}  // namespace tavrin
