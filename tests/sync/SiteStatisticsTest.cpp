// The statistics texts of the site properties dialog and of a refresh.
#include <gtest/gtest.h>

#include "sync/SiteStatistics.h"

namespace palomir::test {
namespace {

using namespace sync;

// Byte counts use comma grouping, and 5368709120 checks values above 32 bits. 90061 = 86400 + 3600
// + 60 + 1 gives one of each unit. A zero-second rate is "N/A", and 10000000 / 4 gives 2,500,000.
// In the time text, wDayOfWeek (2) is skipped, the date is not padded, and the time is
// zero-padded.
TEST(SiteStatistics, Texts) {
    EXPECT_EQ(FilesAndBytesText(3, 1234567), "3 Files (1,234,567 Bytes)");
    EXPECT_EQ(FilesAndBytesText(0, 0), "0 Files (0 Bytes)");
    EXPECT_EQ(CategoryText(2, 5368709120ull), "2 Files, 5,368,709,120 Bytes");
    const std::pair<uint64_t, const char*> durations[] = {
        {0, "0Day 0Hour 0Minute 0Second"},
        {59, "0Day 0Hour 0Minute 59Second"},
        {3661, "0Day 1Hour 1Minute 1Second"},
        {90061, "1Day 1Hour 1Minute 1Second"},
    };
    for (const auto& [seconds, text] : durations) EXPECT_EQ(DurationText(seconds), text);
    EXPECT_EQ(AverageRateText(1000, 0), "N/A");
    EXPECT_EQ(AverageRateText(10000000, 4), "2,500,000 Bytes/sec");
    EXPECT_EQ(PropertiesTimeText(SYSTEMTIME{2003, 7, 2, 9, 8, 5, 3, 0}), "2003-7-9, 08:05:03");
}

// The sync time line is syncSeconds plus the last run's span, 300 + 100 = 400 s, shown as 6
// minutes 40 seconds. The rate is syncedBytes over that span: 400000 / 400 = 1000.
TEST(SiteStatistics, PropertiesLines) {
    WebSiteRecord site = MakeSiteRecord();
    site.name = "web";
    site.created = SYSTEMTIME{2003, 1, 0, 2, 3, 4, 5, 0};
    site.dbRefreshEnd = SYSTEMTIME{2003, 1, 0, 2, 3, 4, 6, 0};
    site.lastSyncStart = SYSTEMTIME{2003, 1, 0, 2, 10, 0, 0, 0};
    site.lastSyncEnd = SYSTEMTIME{2003, 1, 0, 2, 10, 1, 40, 0};  // the last run took 100 s
    site.syncSeconds = 300;
    site.fileCount = 4;
    site.fileBytes = 4096;
    site.syncedFiles = 10;
    site.syncedBytes = 400000;
    const auto lines = SitePropertiesLines(site);
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"站点名", "web"},
        {"创建时间", "2003-1-2, 03:04:05"},
        {"数据库刷新时间", "2003-1-2, 03:04:06"},
        {"最后同步时间", "2003-1-2, 10:01:40"},
        {"文件数", "4 Files (4,096 Bytes)"},
        {"已同步文件", "10 Files (400,000 Bytes)"},
        {"同步时间", "0Day 0Hour 6Minute 40Second"},
        {"平均速率", "1,000 Bytes/sec"},
    };
    EXPECT_EQ(lines, expected);
    // With no end time and no seconds, the last-sync line (index 3) and the rate line (index 7)
    // both fall back to "N/A".
    site.lastSyncEnd = SYSTEMTIME{};
    site.syncSeconds = 0;
    const auto never = SitePropertiesLines(site);
    EXPECT_EQ(never[3].second, "N/A");
    EXPECT_EQ(never[7].second, "N/A");
}

}  // namespace
}  // namespace palomir::test
