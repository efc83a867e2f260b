// Small helpers shared by the socket tests.
#pragma once

#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "tavrin/ExSocket.h"

namespace palomir::test {

// A created socket connected to a loopback port.
inline bool ConnectLoopback(tavrin::CExSocket& socket, uint16_t port, uint32_t timeout = 5000) {
    return socket.Create() && socket.Connect("127.0.0.1", port, timeout);
}

// Milliseconds since construction.
class Stopwatch {
public:
    long long Elapsed() const {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count();
    }

private:
    std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// A time-out must have fired: not before the asked time, and not hanging far beyond it. The
// measured time is printed so that runs can be compared.
inline void ExpectTimedOutAfter(const char* what, long long elapsed, uint32_t asked) {
    std::printf("[ timing   ] %s: asked %u ms, took %lld ms\n", what, asked, elapsed);
    EXPECT_GE(elapsed, (long long)asked * 95 / 100) << what;
    EXPECT_LT(elapsed, (long long)asked * 4 + 1000) << what;
}

}  // namespace palomir::test
