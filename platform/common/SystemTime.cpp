/*
 * Converts between Unix seconds, timespec, FILETIME ticks of 100 ns and the broken-down
 * SYSTEMTIME, in UTC and in local time. UTC results come from the pure day-count arithmetic of
 * CivilFromUnixSeconds and DaysFromCivil, which also works for dates before 1970. Local results
 * ask localtime_r or mktime, and LocalSystemTime falls back to the UTC arithmetic when localtime_r
 * fails. FILETIME values pass through timespec: they are shifted by kFileTimeUnixEpoch ticks and
 * split into whole seconds and a non-negative remainder.
 */
#include "platform/SystemTime.h"

#include <chrono>

namespace palomir {

namespace {

// Turns tm's years since 1900 and 0-based months into a full year and a 1-based month;
// milliseconds of 1000 or more wrap.
SYSTEMTIME FromTm(const std::tm& tm, unsigned milliseconds) {
    SYSTEMTIME st;
    st.wYear = uint16_t(tm.tm_year + 1900);
    st.wMonth = uint16_t(tm.tm_mon + 1);
    st.wDayOfWeek = uint16_t(tm.tm_wday);
    st.wDay = uint16_t(tm.tm_mday);
    st.wHour = uint16_t(tm.tm_hour);
    st.wMinute = uint16_t(tm.tm_min);
    st.wSecond = uint16_t(tm.tm_sec);
    st.wMilliseconds = uint16_t(milliseconds % 1000);
    return st;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's algorithm); used for
// dates localtime/gmtime cannot express portably (such as 1601).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
    // Counts January and February as the end of the previous year, so that a leap day falls last
    // in the counted year. Example: 1970-01-01 gives y 1969, era 4, yoe 369, doy 306, doe 135080,
    // and 4 × 146097 + 135080 − 719468 = 0.
    y -= m <= 2;
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + int64_t(doe) - 719468;
}

SYSTEMTIME CivilFromUnixSeconds(int64_t seconds, unsigned milliseconds) {
    // Floors the division, so that seconds before 1970 still leave a remainder in 0..86399: −1
    // gives days −1 and rem 86399, which is 23:59:59 on 1969-12-31.
    int64_t days = seconds / 86400;
    int64_t rem = seconds % 86400;
    if (rem < 0) {
        rem += 86400;
        --days;
    }
    // Reverses DaysFromCivil. Example: days 0 gives z 719468, doe 135080, yoe 369, doy 306, mp 10,
    // d 1 and m 1, and the year becomes 1969 + 1 = 1970 because m ≤ 2.
    const int64_t z = days + 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t y = int64_t(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    SYSTEMTIME st;
    st.wYear = uint16_t(y + (m <= 2));
    st.wMonth = uint16_t(m);
    st.wDay = uint16_t(d);
    // C++ division truncates, so days % 7 can be negative, and the + 11 keeps it positive: days −1
    // gives 10 % 7 = 3 (Wednesday).
    st.wDayOfWeek = uint16_t(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday (4)
    st.wHour = uint16_t(rem / 3600);
    st.wMinute = uint16_t(rem % 3600 / 60);
    st.wSecond = uint16_t(rem % 60);
    st.wMilliseconds = uint16_t(milliseconds % 1000);
    return st;
}

}  // namespace

// Instants before the FILETIME epoch give negative ticks, which are clamped to 0.
FILETIME FileTimeFromTimespec(const timespec& ts) {
    const int64_t ticks = int64_t(ts.tv_sec) * 10000000 + ts.tv_nsec / 100 + int64_t(kFileTimeUnixEpoch);
    return TicksToFileTime(ticks < 0 ? 0 : uint64_t(ticks));
}

// Floors the split as CivilFromUnixSeconds does, so tv_nsec stays in 0..999999900 even for times
// before 1970.
timespec TimespecFromFileTime(const FILETIME& ft) {
    const int64_t rel = int64_t(FileTimeToTicks(ft)) - int64_t(kFileTimeUnixEpoch);
    int64_t sec = rel / 10000000;
    int64_t sub = rel % 10000000;
    if (sub < 0) {
        sub += 10000000;
        --sec;
    }
    timespec ts{};
    ts.tv_sec = time_t(sec);
    ts.tv_nsec = long(sub * 100);
    return ts;
}

SYSTEMTIME LocalSystemTime(time_t seconds, unsigned milliseconds) {
    std::tm tm{};
    // When localtime_r fails, the fields come out in UTC rather than local time.
    if (!localtime_r(&seconds, &tm)) return CivilFromUnixSeconds(seconds, milliseconds);
    return FromTm(tm, milliseconds);
}

SYSTEMTIME UtcSystemTime(time_t seconds, unsigned milliseconds) {
    return CivilFromUnixSeconds(seconds, milliseconds);
}

SYSTEMTIME LocalNow() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
    // Example: 1234567 ms gives 1234 seconds and 567 ms.
    return LocalSystemTime(time_t(ms / 1000), unsigned(ms % 1000));
}

SYSTEMTIME FileTimeToUtcSystemTime(const FILETIME& ft) {
    const timespec ts = TimespecFromFileTime(ft);
    return CivilFromUnixSeconds(ts.tv_sec, unsigned(ts.tv_nsec / 1000000));
}

SYSTEMTIME FileTimeToLocalSystemTime(const FILETIME& ft) {
    const timespec ts = TimespecFromFileTime(ft);
    // Apply the current offset of local time, as FileTimeToLocalFileTime does.
    std::tm tm{};
    // Takes the offset that tm_gmtoff reports for that same instant; if localtime_r fails, offset
    // stays 0 and the result is UTC.
    const time_t probe = ts.tv_sec;
    long offset = 0;
    if (localtime_r(&probe, &tm)) offset = tm.tm_gmtoff;
    return CivilFromUnixSeconds(int64_t(ts.tv_sec) + offset, unsigned(ts.tv_nsec / 1000000));
}

// tm_isdst −1 lets mktime decide whether daylight saving applies. Milliseconds and the day of the
// week are ignored, and mktime returns −1 when the time cannot be represented.
time_t LocalSystemTimeToUnix(const SYSTEMTIME& st) {
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = -1;
    return mktime(&tm);
}

// No time zone is applied and milliseconds are dropped; dates before 1970 give negative seconds.
int64_t UtcSystemTimeToUnix(const SYSTEMTIME& st) {
    return DaysFromCivil(st.wYear, st.wMonth, st.wDay) * 86400 + int64_t(st.wHour) * 3600 + int64_t(st.wMinute) * 60 +
           st.wSecond;
}

// The broken-down form of a FILETIME of zero: 1601-01-01 00:00:00 UTC, reached through a negative
// day count.
SYSTEMTIME ZeroFileTimeSystemTime() {
    return CivilFromUnixSeconds(DaysFromCivil(1601, 1, 1) * 86400, 0);
}

// Milliseconds since local midnight, taken from one LocalNow reading.
uint32_t TimeOfDayMilliseconds() {
    const SYSTEMTIME st = LocalNow();
    return ((uint32_t(st.wHour) * 60 + st.wMinute) * 60 + st.wSecond) * 1000 + st.wMilliseconds;
}

}  // namespace palomir
