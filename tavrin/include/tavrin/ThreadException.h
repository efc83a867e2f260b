// CThreadException: the one exception Tavrin throws, raised by the CThread operations that
// create, start, signal or kill a worker thread.
#pragma once

#include <stdexcept>
#include <string>

namespace tavrin {

class CThread;

// Thrown by value and caught by reference (catch (const CThreadException& e)). The operations
// of CThread always release their internal lock before they throw.
class CThreadException : public std::runtime_error {
public:
    // What went wrong.
    enum Kind : int {
        kCreateFailed = 1,      // Start: the thread could not be created
        kAlreadyStarted = 2,    // Start: the thread already runs ("Thread is already started!")
        kKillFailed = 3,        // Kill: the thread could not be ended (see CThread::Kill)
        kEventCreateFailed = 4, // Start: the notification event could not be created
        kSignalFailed = 5,      // Start, PostCommand, Stop: signalling the worker failed
    };

    CThreadException(CThread* thread, int kind, const std::string& message);
    ~CThreadException() override;

    // The object that raised it (it may be gone by the time the exception is looked at when the
    // catcher destroyed it).
    CThread* GetThread() const { return m_pThread; }
    // The message: the system's text for the error, or the fixed text of the kind.
    const std::string& GetErrorMessage() const { return m_strMessage; }
    // One of Kind.
    int GetType() const { return m_nType; }

private:
    CThread* m_pThread;
    std::string m_strMessage;
    int m_nType;
};

}  // namespace tavrin
