// Time-outs of Tavrin's waiting operations: milliseconds, with one value meaning "no limit".
#pragma once

#include <cstdint>

namespace tavrin {

// A time-out that never elapses.
inline constexpr uint32_t kWaitInfinite = 0xFFFFFFFF;

}  // namespace tavrin
