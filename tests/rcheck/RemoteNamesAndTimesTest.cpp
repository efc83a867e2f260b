// The pieces of the remote check that need no server: comparing a listing's time with a local
// write time, the names given to long remote names, and which remote names are safe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "ftp/RemoteWalk.h"
#include "sync/ElementNaming.h"
#include "sync/RemoteCheckMerge.h"

namespace palomir::test {
namespace {

using sync::RemoteTimeIsLater;

// Sets TZ for the life of the object.
class ZoneGuard {
public:
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) saved_ = old, hadZone_ = true;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ZoneGuard() {
        if (hadZone_) ::setenv("TZ", saved_.c_str(), 1);
        else ::unsetenv("TZ");
        ::tzset();
    }

private:
    std::string saved_;
    bool hadZone_ = false;
};

FILETIME At(time_t seconds, long nanoseconds = 0) { return FileTimeFromTimespec(timespec{seconds, nanoseconds}); }

// A listing's time of `seconds` as a server in UTC (or in the local zone) shows it: to the minute.
SYSTEMTIME Listed(time_t seconds, bool utc) {
    SYSTEMTIME t = utc ? UtcSystemTime(seconds) : LocalSystemTime(seconds);
    t.wSecond = 0;
    t.wMilliseconds = 0;
    return t;
}

TEST(RemoteTime, LaterOnlyWhenLaterInEveryReadingOfTheServersClock) {
    // Eight hours east of UTC, so that the two readings of a listing's time differ.
    ZoneGuard zone("CST-8");
    const time_t written = 1700000000 + 10;  // 10 s into a minute
    struct Case {
        const char* what;
        SYSTEMTIME remote;
        bool later;
    };
    const Case cases[] = {
        {"a day later, server in UTC", Listed(written + 86400, true), true},
        {"a day later, server in local time", Listed(written + 86400, false), true},
        {"a day earlier", Listed(written - 86400, true), false},
        {"the same minute (the listing drops the seconds)", Listed(written + 30, true), false},
        {"the next minute, server in local time", Listed(written + 60, false), true},
        {"nine hours later, server in local time", Listed(written + 9 * 3600, false), true},
        // Read as local time this is eight hours earlier than it really is.
        {"two hours later, server in UTC", Listed(written + 2 * 3600, true), false},
        {"nine hours later, server in UTC", Listed(written + 9 * 3600, true), true},
        {"no time", SYSTEMTIME{}, false},
        {"month 13", SYSTEMTIME{2030, 13, 0, 1, 0, 0, 0, 0}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(RemoteTimeIsLater(c.remote, At(written)), c.later) << c.what;
}

TEST(RemoteTime, SubSecondWriteTimesAndOldListings) {
    ZoneGuard zone("UTC0");
    // A listing of an old file names only the day: midnight.
    const SYSTEMTIME day{2020, 3, 0, 5, 0, 0, 0, 0};
    const time_t midnight = 1583366400;  // 2020-03-05 00:00:00 UTC
    EXPECT_TRUE(RemoteTimeIsLater(day, At(midnight - 1, 999999999)));
    EXPECT_FALSE(RemoteTimeIsLater(day, At(midnight)));
    EXPECT_FALSE(RemoteTimeIsLater(day, At(midnight, 100)));
}

TEST(GeneratedNames, CutTheLongNameAndNumberIt) {
    const std::string longName = "abcdefghijklmnopqrstuvwxyz0123456789.html";
    struct Case {
        std::string longName;
        unsigned counter;
        std::string element;
    };
    const Case cases[] = {
        {longName, 0, "abcdefghijklmnopqrstuvwxyz01~0"},
        {longName, 1, "abcdefghijklmnopqrstuvwxyz01~1"},
        {longName, 10, "abcdefghijklmnopqrstuvwxyz0~10"},
        // Characters an element cannot hold.
        {"a!b:c" + std::string(30, 'x'), 0, "a_b_c" + std::string(23, 'x') + "~0"},
        // Counted in UTF-16 units; a pair is never cut in half.
        {std::string(27, 'x') + "\xF0\x9F\x98\x80" + "tail-of-the-name", 0, std::string(27, 'x') + "~0"},
        {std::string(26, 'x') + "\xF0\x9F\x98\x80" + "tail-of-the-name", 0, std::string(26, 'x') + "\xF0\x9F\x98\x80~0"},
        {"\xFF\xFEnot utf-8" + std::string(30, 'x'), 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(sync::GeneratedElementName(c.longName, c.counter), c.element) << c.longName;
        if (!c.element.empty()) EXPECT_TRUE(sync::IsGeneratedElementNameOf(c.longName, c.element)) << c.longName;
    }
    EXPECT_TRUE(sync::IsGeneratedElementNameOf(longName, "ABCDEFGHIJKLMNOPQRSTUVWXYZ01~0"));
    EXPECT_FALSE(sync::IsGeneratedElementNameOf(longName, "abcdefghijklmnopqrstuvwxyz02~0"));
    EXPECT_FALSE(sync::IsGeneratedElementNameOf(longName, "abcdefghijklmnopqrstuvwxyz01~"));
    EXPECT_FALSE(sync::IsGeneratedElementNameOf(longName, "abcdefghijklmnopqrstuvwxyz01~x"));
    EXPECT_FALSE(sync::IsGeneratedElementNameOf(longName, "abcdefghijklmnopqrstuvwxyz01"));
}

TEST(RemoteNames, OnlyNamesThatStayInTheirFolderAreSafe) {
    struct Case {
        std::string name;
        bool safe;
    };
    const Case cases[] = {
        {"index.html", true}, {"..hidden", true}, {"a b", true}, {"a:b", true},
        {"", false}, {".", false}, {"..", false}, {"a/b", false}, {"a/../../x", false},
        {"a\\b", false}, {std::string("a\0b", 3), false}, {"/", false},
    };
    for (const Case& c : cases) EXPECT_EQ(IsSafeRemoteName(c.name), c.safe) << c.name;
    EXPECT_EQ(PrintableName("a\x1b[2Jb\x7f"), "a?[2Jb?");
}

}  // namespace
}  // namespace palomir::test
