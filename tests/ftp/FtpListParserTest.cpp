/*
 * Checks ParseListLine against a table of Unix and DOS listing lines, all parsed against one fixed
 * "now". Further tests cover the Unix owner, group, link-count and flag columns, and the year
 * given to dates that have none. The last test covers SplitListingLines, which cuts a raw listing
 * into lines. Accepted lines have every field compared; rejected lines are only checked for the
 * false result.
 */
#include <gtest/gtest.h>

#include "ftp/FtpListParser.h"

namespace palomir {
namespace {

// Sets the date, the weekday and hour 12 only. The year-inference cases depend on that noon time.
SYSTEMTIME Now(uint16_t year, uint16_t month, uint16_t day, uint16_t dayOfWeek) {
    SYSTEMTIME t;
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wDayOfWeek = dayOfWeek;
    t.wHour = 12;
    return t;
}

// When entry is false, ParseListLine must reject the line and the remaining fields are ignored.
// DOS lines report mode "-" for files and "d" for folders.
struct ListCase {
    const char* what;
    const char* line;
    bool entry;
    bool folder;
    uint64_t size;
    uint16_t year, month, day, hour, minute;
    const char* name;
    const char* mode;
};

// "Now" is Saturday 2024-06-15 12:00 for every case.
const ListCase kCases[] = {
    {"unix file, time of day, blank in name", "-rw-r--r--   1 owner group   1234 Mar  5 14:07 my file.txt", true,
     false, 1234, 2024, 3, 5, 14, 7, "my file.txt", "-rw-r--r--"},
    {"unix file with a year", "-rw-r--r--   1 owner group   1234 Mar  5  1999 my file.txt", true, false, 1234,
     1999, 3, 5, 0, 0, "my file.txt", "-rw-r--r--"},
    {"no group column", "-rw-r--r--   1 owner   1234 Mar  5 14:07 solo", true, false, 1234, 2024, 3, 5, 14, 7,
     "solo", "-rw-r--r--"},
    {"folder", "drwxr-xr-x   2 owner group   4096 Dec 31  2020 www", true, true, 4096, 2020, 12, 31, 0, 0, "www",
     "drwxr-xr-x"},
    {"link counts as folder, target dropped", "lrwxrwxrwx   1 owner group      7 Mar  5 14:07 my link -> /etc",
     true, true, 7, 2024, 3, 5, 14, 7, "my link", "lrwxrwxrwx"},
    {"month names, any case", "-rw-r--r--   1 o g 1 nov 11 2011 n", true, false, 1, 2011, 11, 11, 0, 0, "n",
     "-rw-r--r--"},
    {"unknown month gives January", "-rw-r--r--   1 o g 1 Foo 11 2011 n", true, false, 1, 2011, 1, 11, 0, 0, "n",
     "-rw-r--r--"},
    {"dot", "drwxr-xr-x   2 owner group   4096 Jun  1 10:00 .", true, true, 4096, 2024, 6, 1, 10, 0, ".",
     "drwxr-xr-x"},
    {"dot dot", "drwxr-xr-x   2 owner group   4096 Jun  1 10:00 ..", true, true, 4096, 2024, 6, 1, 10, 0, "..",
     "drwxr-xr-x"},
    {"size 2^32 - 1", "-rw-r--r--   1 o g 4294967295 Jun  1  2020 big", true, false, 4294967295ULL, 2020, 6, 1, 0,
     0, "big", "-rw-r--r--"},
    {"size 5 GiB", "-rw-r--r--   1 o g 5368709120 Jun  1  2020 big", true, false, 5368709120ULL, 2020, 6, 1, 0, 0,
     "big", "-rw-r--r--"},
    {"dos file, PM", "12-31-99  10:15PM       1234 report.txt", true, false, 1234, 1999, 12, 31, 22, 15,
     "report.txt", "-"},
    {"dos year below 50", "01-02-03  09:00AM          5 a b.txt", true, false, 5, 2003, 1, 2, 9, 0, "a b.txt", "-"},
    {"dos 12 PM stays noon", "05-06-07  12:05PM          5 n", true, false, 5, 2007, 5, 6, 12, 5, "n", "-"},
    {"dos 12 AM is midnight", "05-06-07  12:05AM          5 n", true, false, 5, 2007, 5, 6, 0, 5, "n", "-"},
    {"dos 24-hour time", "05-06-07  12:30          5 n", true, false, 5, 2007, 5, 6, 12, 30, "n", "-"},
    {"dos folder, marker in lower case", "05-06-07  01:00PM  <dir>  Sub Folder", true, true, 0, 2007, 5, 6, 13, 0,
     "Sub Folder", "d"},
    {"dos size not a number", "05-06-07  01:00PM  many  name", false, false, 0, 0, 0, 0, 0, 0, "", ""},
    {"dos date without two dashes", "05/06/07  01:00PM  5  name", false, false, 0, 0, 0, 0, 0, 0, "", ""},
    {"first column of another length", "-rw-r--r--+ 1 o g 5 Jun  1  2020 n", false, false, 0, 0, 0, 0, 0, 0, "",
     ""},
    {"total line", "total 1234", false, false, 0, 0, 0, 0, 0, 0, "", ""},
    {"one blank only", "-rw-r--r-- x", false, false, 0, 0, 0, 0, 0, 0, "", ""},
    {"cut short", "-rw-r--r--   1 owner group   1234 Mar  5", false, false, 0, 0, 0, 0, 0, 0, "", ""},
    {"empty", "   ", false, false, 0, 0, 0, 0, 0, 0, "", ""},
};

// The size is checked whole and as 32-bit halves. For example, 4294967295 gives high 0, and
// 5368709120 gives high 1 with low 1 << 30.
TEST(FtpListParser, CasesOfBothStyles) {
    const SYSTEMTIME now = Now(2024, 6, 15, 6);
    for (const ListCase& c : kCases) {
        SCOPED_TRACE(c.what);
        FtpItemRecord item;
        ASSERT_EQ(ParseListLine(c.line, item, now), c.entry);
        if (!c.entry) continue;
        EXPECT_EQ(bool(item.isFolder), c.folder);
        EXPECT_EQ(item.Size(), c.size);
        EXPECT_EQ(item.sizeHigh, uint32_t(c.size >> 32));
        EXPECT_EQ(item.sizeLow, uint32_t(c.size));
        EXPECT_EQ(item.modified.wYear, c.year);
        EXPECT_EQ(item.modified.wMonth, c.month);
        EXPECT_EQ(item.modified.wDay, c.day);
        EXPECT_EQ(item.modified.wHour, c.hour);
        EXPECT_EQ(item.modified.wMinute, c.minute);
        EXPECT_EQ(item.name, c.name);
        EXPECT_EQ(item.mode, c.mode);
    }
}

// The owner, group and link-count columns are checked, along with the seconds, which stay 0, and
// the weekday, which is copied from now. The first mode character sets dotFlag: '-' gives 0 and
// '.' gives 1.
TEST(FtpListParser, UnixColumnsAndFlags) {
    const SYSTEMTIME now = Now(2024, 6, 15, 6);
    FtpItemRecord item;
    ASSERT_TRUE(ParseListLine("-rw-r--r--  12 alice staff   99 Mar  5 14:07 a", item, now));
    EXPECT_EQ(item.linkCount, 12);
    EXPECT_EQ(item.owner, "alice");
    EXPECT_EQ(item.group, "staff");
    EXPECT_EQ(item.dotFlag, 0);
    EXPECT_EQ(item.modified.wDayOfWeek, now.wDayOfWeek);
    EXPECT_EQ(item.modified.wSecond, 0);

    // The same item is parsed again. The new line's values replace the earlier ones, including
    // isFolder.
    ASSERT_TRUE(ParseListLine(".rw-r--r--   1 o g 1 Jun  1  2020 hidden", item, now));
    EXPECT_EQ(item.dotFlag, 1);
    EXPECT_EQ(item.isFolder, 0);
}

// A date without a year keeps the current year unless it lies more than a day ahead of now. Jan 11
// 11:00 is 23 hours ahead and stays in 2024; Jan 12 10:00 is 46 hours ahead and falls back to
// 2023.
TEST(FtpListParser, DateWithoutYearNeverLiesAheadByMoreThanADay) {
    struct Case {
        const char* date;
        uint16_t year;
    };
    // "Now" is 2024-01-10 12:00.
    const Case cases[] = {
        {"Jan 10 12:00", 2024},  // now
        {"Jan  9 08:00", 2024},  // the past
        {"Jan 11 11:00", 2024},  // within a day ahead: clocks differ
        {"Jan 12 10:00", 2023},  // further ahead: last year
        {"Dec 20 10:00", 2023},
    };
    const SYSTEMTIME now = Now(2024, 1, 10, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.date);
        FtpItemRecord item;
        // The date is placed between the size column and the name.
        ASSERT_TRUE(ParseListLine(std::string("-rw-r--r--   1 o g 1 ") + c.date + " n", item, now));
        EXPECT_EQ(item.modified.wYear, c.year);
    }
}

TEST(FtpListParser, ListingLines) {
    // Lines split at LF with a trailing CR removed, so "\n\r\n" yields an empty line. The
    // unterminated tail "d cut" is not returned.
    const auto lines = SplitListingLines("a b\r\nc\n\r\nd cut");
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "a b");
    EXPECT_EQ(lines[1], "c");
    EXPECT_EQ(lines[2], "");
}

}  // namespace
}  // namespace palomir
