/*
 * Deadline fixes the end of a time-out on the steady clock once, so a loop that waits several
 * times shares one limit. WaitForSocket polls against it and keeps going after EINTR or an early
 * return from poll until the deadline has passed.
 */
#include "SocketWait.h"

#include <cerrno>
#include <climits>

namespace tavrin::net_internal {

Deadline::Deadline(uint32_t timeout)
    : infinite_(timeout == kWaitInfinite),
      end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(infinite_ ? 0 : timeout)) {}

uint32_t Deadline::Remaining() const {
    if (infinite_) return kWaitInfinite;
    // Rounded up so that 0.3 ms left counts as 1 and not 0, and a wait is not cut short.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() <= 0 ? 0 : uint32_t(left.count());
}

int WaitForSocket(int fd, short events, uint32_t timeout, short& revents) {
    const Deadline deadline(timeout);
    for (;;) {
        const uint32_t left = deadline.Remaining();
        // poll takes an int, so kWaitInfinite becomes -1, and a finite wait above INT_MAX ms is
        // capped and continued by the loop.
        const int wait = left == kWaitInfinite ? -1 : (left > uint32_t(INT_MAX) ? INT_MAX : int(left));
        pollfd entry{fd, events, 0};
        const int r = ::poll(&entry, 1, wait);
        if (r > 0) {
            revents = entry.revents;
            return 1;
        }
        if (r < 0 && errno != EINTR) return -1;
        if (r == 0 && deadline.Remaining() == 0) return 0;
        // Interrupted, or poll's own clock ended a little early: wait for the rest.
    }
}

}  // namespace tavrin::net_internal
