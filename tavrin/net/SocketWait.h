// Waiting on a socket with a time-out, and the time left of a deadline.
#pragma once

#include <poll.h>

#include <chrono>
#include <cstdint>

#include "tavrin/WaitTime.h"

namespace tavrin::net_internal {

// The end of a time-out in milliseconds (kWaitInfinite: none).
class Deadline {
public:
    explicit Deadline(uint32_t timeout);
    // Milliseconds left (0 once passed), or kWaitInfinite.
    uint32_t Remaining() const;

private:
    bool infinite_;
    std::chrono::steady_clock::time_point end_;
};

// Waits until one of `events` (poll flags) is reported for `fd` or `timeout` ms passed.
// 1 with `revents` set, 0 on time-out, -1 on failure (errno set). Interrupted waits go on.
int WaitForSocket(int fd, short events, uint32_t timeout, short& revents);

}  // namespace tavrin::net_internal
