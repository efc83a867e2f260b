// The internal lock that guards every CThread object and the synchronisation group list.
#pragma once

#include <mutex>

namespace tavrin::thread_internal {

// One lock for all CThread objects of the process. It is constant-initialised, so it exists
// during static construction and destruction as well.
std::mutex& InternalLock();

}  // namespace tavrin::thread_internal
