// Windows-style time stamps as the stored record layouts use them.
//
// SYSTEMTIME: eight 16-bit fields (year, month, day of week, day, hour, minute, second,
// milliseconds), 16 bytes, normally local time.
// FILETIME: 100 ns ticks since 1601-01-01 00:00 UTC, split into two 32-bit halves.
#pragma once

#include <cstdint>
#include <ctime>

namespace palomir {

struct SYSTEMTIME {
    uint16_t wYear = 0;
    uint16_t wMonth = 0;
    uint16_t wDayOfWeek = 0;
    uint16_t wDay = 0;
    uint16_t wHour = 0;
    uint16_t wMinute = 0;
    uint16_t wSecond = 0;
    uint16_t wMilliseconds = 0;

    bool operator==(const SYSTEMTIME&) const = default;
};
static_assert(sizeof(SYSTEMTIME) == 16);

struct FILETIME {
    uint32_t dwLowDateTime = 0;
    uint32_t dwHighDateTime = 0;

    bool operator==(const FILETIME&) const = default;
};
static_assert(sizeof(FILETIME) == 8);

// Ticks (100 ns) between 1601-01-01 and 1970-01-01.
inline constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ULL;

inline uint64_t FileTimeToTicks(const FILETIME& ft) {
    return (uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}
inline FILETIME TicksToFileTime(uint64_t ticks) {
    return FILETIME{uint32_t(ticks), uint32_t(ticks >> 32)};
}

// The last-write time of a file as a FILETIME (UTC), from stat's st_mtim.
FILETIME FileTimeFromTimespec(const timespec& ts);
// Seconds/nanoseconds since the Unix epoch; times before 1970 come out negative.
timespec TimespecFromFileTime(const FILETIME& ft);

// Broken-down local time of a Unix time (seconds) plus milliseconds.
SYSTEMTIME LocalSystemTime(time_t seconds, unsigned milliseconds = 0);
// Broken-down UTC time of a Unix time.
SYSTEMTIME UtcSystemTime(time_t seconds, unsigned milliseconds = 0);
// The current local time.
SYSTEMTIME LocalNow();
// A FILETIME converted to local broken-down time (FileTimeToLocalFileTime + FileTimeToSystemTime).
SYSTEMTIME FileTimeToLocalSystemTime(const FILETIME& ft);
// A FILETIME converted to UTC broken-down time (FileTimeToSystemTime).
SYSTEMTIME FileTimeToUtcSystemTime(const FILETIME& ft);
// A local broken-down time back to Unix seconds (mktime); the day of week is ignored.
time_t LocalSystemTimeToUnix(const SYSTEMTIME& st);
// A UTC broken-down time as Unix seconds; the day of week is ignored.
int64_t UtcSystemTimeToUnix(const SYSTEMTIME& st);
// The zero FILETIME (1601-01-01 00:00:00) as a SYSTEMTIME.
SYSTEMTIME ZeroFileTimeSystemTime();

// Milliseconds since local midnight, the "time of day" used for progress ticks.
uint32_t TimeOfDayMilliseconds();

}  // namespace palomir
