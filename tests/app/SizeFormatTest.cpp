// Size and count texts.
#include "sync/SizeFormat.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace palomir::sync {
namespace {

// Below 1024 a plain byte count is shown, from 1024 KB with one decimal, and from 1048576 MB with
// two decimals. There is no larger unit, so 5 GiB shows as 5120.00MB. 1048575 / 1024 = 1023.999,
// which rounds to 1024.0KB.
TEST(SizeFormatTest, FormatSizePicksBytesKilobytesOrMegabytes) {
    const struct {
        uint64_t bytes;
        const char* text;
    } cases[] = {
        {0, "0Bytes"},
        {1023, "1023Bytes"},
        {1024, "1.0KB"},
        {1536, "1.5KB"},
        {1048575, "1024.0KB"},  // just below the MB step, rounded by the format
        {1048576, "1.00MB"},
        {3407872, "3.25MB"},
        {5368709120ULL, "5120.00MB"},  // 5 GiB: no 32-bit wrap
    };
    for (const auto& c : cases) EXPECT_EQ(FormatSize(c.bytes), c.text) << c.bytes;
}

// The sign stays ahead of the grouped digits. The int64 minimum has no positive int64 counterpart,
// so its case checks that the magnitude is formatted without overflow.
TEST(SizeFormatTest, FormatCount64GroupsDigitsByThree) {
    const struct {
        int64_t value;
        const char* text;
    } cases[] = {
        {0, "0"},
        {999, "999"},
        {1000, "1,000"},
        {1234567, "1,234,567"},
        {100000, "100,000"},
        {4294967296LL, "4,294,967,296"},
        {-1234, "-1,234"},
        {-999, "-999"},
        {std::numeric_limits<int64_t>::max(), "9,223,372,036,854,775,807"},
        {std::numeric_limits<int64_t>::min(), "-9,223,372,036,854,775,808"},
    };
    for (const auto& c : cases) EXPECT_EQ(FormatCount64(c.value), c.text) << c.value;
}

}  // namespace
}  // namespace palomir::sync
