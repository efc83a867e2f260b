// CThread: synchronisation groups (threads sharing a group name exclude one another between Lock
// and Unlock) and the optional process-wide lock.
#include <list>
#include <memory>

#include "ThreadInternal.h"
#include "tavrin/Thread.h"

namespace tavrin {

using thread_internal::InternalLock;
using thread_internal::SynchronicityTag;

// One group: its name, its lock and the number of registered objects.
struct thread_internal::SynchronicityTag {
    std::string name;
    std::shared_ptr<std::mutex> section;
    int references = 0;
};

namespace {

// Guarded by the internal lock. Never destroyed, so that threads still running while the process
// exits find it intact.
std::list<SynchronicityTag>& SynchronicityList() {
    static auto* list = new std::list<SynchronicityTag>;
    return *list;
}

std::mutex* s_pProcessLockObject = nullptr;  // guarded by the internal lock

}  // namespace

void CThread::SetSynchronizationSupport(bool on, const std::string& groupName) {
    std::lock_guard lock(InternalLock());
    m_bSupportSynchronization = on;
    m_strSynchronizationName = groupName;
}

// Under the internal lock.
void CThread::RegisterRuntimeSynchronization() {
    if (m_pGroupEntry) return;
    auto& list = SynchronicityList();
    for (auto& tag : list) {
        if (tag.name == m_strSynchronizationName) {
            ++tag.references;
            m_pGroupEntry = &tag;
            return;
        }
    }
    list.push_back(SynchronicityTag{m_strSynchronizationName, std::make_shared<std::mutex>(), 1});
    m_pGroupEntry = &list.back();
}

// Under the internal lock. The group's lock goes with its last member.
void CThread::UnregisterRuntimeSynchronization() {
    if (!m_pGroupEntry) return;
    SynchronicityTag* entry = m_pGroupEntry;
    m_pGroupEntry = nullptr;
    if (--entry->references > 0) return;
    SynchronicityList().remove_if([entry](const SynchronicityTag& tag) { return &tag == entry; });
}

void CThread::Lock() {
    std::shared_ptr<std::mutex> section;
    {
        std::lock_guard lock(InternalLock());
        if (!m_bSupportSynchronization || !m_pGroupEntry) return;
        section = m_pGroupEntry->section;
    }
    section->lock();  // outside the internal lock, which others need meanwhile
}

void CThread::Unlock() {
    std::shared_ptr<std::mutex> section;
    {
        std::lock_guard lock(InternalLock());
        if (!m_bSupportSynchronization || !m_pGroupEntry) return;
        section = m_pGroupEntry->section;
    }
    section->unlock();
}

void CThread::OpenProcessLocking() {
    std::lock_guard lock(InternalLock());
    if (!s_pProcessLockObject) s_pProcessLockObject = new std::mutex;
}

void CThread::ProcessLock() {
    std::mutex* section;
    {
        std::lock_guard lock(InternalLock());
        section = s_pProcessLockObject;
    }
    if (section) section->lock();
}

void CThread::ProcessUnlock() {
    std::mutex* section;
    {
        std::lock_guard lock(InternalLock());
        section = s_pProcessLockObject;
    }
    if (section) section->unlock();
}

void CThread::CloseProcessLocking() {
    std::lock_guard lock(InternalLock());
    delete s_pProcessLockObject;
    s_pProcessLockObject = nullptr;
}

}  // namespace tavrin
