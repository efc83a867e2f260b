/*
 * Checks conversions between Unix timespecs, FILETIME tick counts and SYSTEMTIME fields, including
 * local time under a fixed zone. It also checks the little-endian record helpers that store a
 * SYSTEMTIME and read or write texts of a given length.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/LittleEndian.h"
#include "platform/SystemTime.h"

namespace palomir {
namespace {

TEST(SystemTime, FileTimeMatchesKnownInstants) {
    struct Case {
        time_t unixSeconds;
        long nanoseconds;
        uint64_t ticks;
        SYSTEMTIME utc;
    };
    // The SYSTEMTIME fields are year, month, day of week, day, hour, minute, second and
    // millisecond. The first case is the Unix epoch, a Thursday, whose tick count is its offset
    // from the start of 1601 in 100 ns units.
    const Case cases[] = {
        {0, 0, 116444736000000000ULL, {1970, 1, 4, 1, 0, 0, 0, 0}},
        // 2000-02-29 12:34:56.789 UTC, a Tuesday in a leap year.
        {951827696, 789000000, 125963012967890000ULL, {2000, 2, 2, 29, 12, 34, 56, 789}},
        // Sub-tick nanoseconds are dropped, not rounded.
        {951827696, 789000099, 125963012967890000ULL, {2000, 2, 2, 29, 12, 34, 56, 789}},
    };
    for (const auto& c : cases) {
        const FILETIME ft = FileTimeFromTimespec(timespec{c.unixSeconds, c.nanoseconds});
        EXPECT_EQ(FileTimeToTicks(ft), c.ticks) << c.unixSeconds;
        EXPECT_EQ(FileTimeToUtcSystemTime(ft), c.utc) << c.unixSeconds;
        const timespec back = TimespecFromFileTime(ft);
        EXPECT_EQ(back.tv_sec, c.unixSeconds);
        // FILETIME keeps 100 ns units, so the round trip drops the last two digits: 789000099
        // comes back as 789000000.
        EXPECT_EQ(back.tv_nsec, c.nanoseconds / 100 * 100);
    }
}

TEST(SystemTime, ZeroFileTimeIsStartOf1601) {
    const SYSTEMTIME zero = ZeroFileTimeSystemTime();
    EXPECT_EQ(zero, (SYSTEMTIME{1601, 1, 1, 1, 0, 0, 0, 0}));  // 1601-01-01 was a Monday
    EXPECT_EQ(FileTimeToUtcSystemTime(FILETIME{}), zero);
}

TEST(SystemTime, LocalTimeRoundTripsThroughUnixSeconds) {
    ::setenv("TZ", "Asia/Shanghai", 1);
    ::tzset();
    // The second argument becomes the milliseconds field.
    const SYSTEMTIME st = LocalSystemTime(951827696, 5);
    EXPECT_EQ(st, (SYSTEMTIME{2000, 2, 2, 29, 20, 34, 56, 5}));
    EXPECT_EQ(LocalSystemTimeToUnix(st), 951827696);
    EXPECT_EQ(FileTimeToLocalSystemTime(FileTimeFromTimespec(timespec{951827696, 0})).wHour, 20);
    ::unsetenv("TZ");
    ::tzset();
}

TEST(LittleEndian, SystemTimeLayoutIsEightLittleEndianWords) {
    const SYSTEMTIME st{2024, 12, 5, 13, 23, 59, 58, 999};
    uint8_t bytes[16];
    StoreSystemTime(bytes, st);
    // Each field is stored as a 16-bit word, low byte first, in the order of the struct.
    const uint8_t expected[16] = {0xE8, 0x07, 12, 0, 5, 0, 13, 0, 23, 0, 59, 0, 58, 0, 0xE7, 0x03};
    EXPECT_EQ(0, std::memcmp(bytes, expected, 16));
    EXPECT_EQ(LoadSystemTime(bytes), st);
}

TEST(LittleEndian, RecordTextsAreZeroTerminatedAndEmptyTextsTakeNoBytes) {
    std::vector<uint8_t> out;
    AppendRecordText(out, "h");
    // An empty text appends nothing, not even a terminator, so the reader must be given a length
    // of zero for it.
    AppendRecordText(out, "");
    AppendRecordText(out, "nm");
    EXPECT_EQ(out, (std::vector<uint8_t>{'h', 0, 'n', 'm', 0}));
    size_t pos = 0;
    std::string a, b, c;
    // Each read is given the text's length and advances pos past the text and its terminator: 2
    // bytes, then 0, then 3, ending at the buffer size.
    ASSERT_TRUE(ReadRecordText(out.data(), out.size(), pos, 1, a));
    ASSERT_TRUE(ReadRecordText(out.data(), out.size(), pos, 0, b));
    ASSERT_TRUE(ReadRecordText(out.data(), out.size(), pos, 2, c));
    EXPECT_EQ(a, "h");
    EXPECT_EQ(b, "");
    EXPECT_EQ(c, "nm");
    EXPECT_EQ(pos, out.size());
    // A length past the end of the buffer is refused, not read out of bounds.
    pos = 0;
    EXPECT_FALSE(ReadRecordText(out.data(), out.size(), pos, 99, a));
}

}  // namespace
}  // namespace palomir
