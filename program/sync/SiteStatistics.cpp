/*
 * Turns a site record's counters and times into the label and value texts shown in the refresh
 * summary and in the site properties. Byte counts go through FormatCount64. Durations combine the
 * accumulated sync seconds with the span of the last sync.
 */
#include "sync/SiteStatistics.h"

#include <cstdio>

#include "sync/SizeFormat.h"

namespace palomir::sync {

std::string FilesAndBytesText(uint32_t files, uint64_t bytes) {
    char text[96];
    std::snprintf(text, sizeof text, "%ld Files (%s Bytes)", long(files),
                  FormatCount64(int64_t(bytes)).c_str());
    return text;
}

// The value is split into days, hours, minutes and seconds by successive remainders. Example:
// 90061 gives 1Day 1Hour 1Minute 1Second.
std::string DurationText(uint64_t seconds) {
    const uint64_t days = seconds / 86400;
    uint64_t rest = seconds % 86400;
    const uint64_t hours = rest / 3600;
    rest %= 3600;
    const uint64_t minutes = rest / 60;
    rest %= 60;
    char text[96];
    std::snprintf(text, sizeof text, "%lluDay %lluHour %lluMinute %lluSecond",
                  static_cast<unsigned long long>(days), static_cast<unsigned long long>(hours),
                  static_cast<unsigned long long>(minutes), static_cast<unsigned long long>(rest));
    return text;
}

std::string AverageRateText(uint64_t bytes, uint64_t seconds) {
    // Zero seconds would divide by zero, so it shows as N/A. Otherwise the rate is whole bytes per
    // second, rounded down.
    if (seconds == 0) return "N/A";
    return FormatCount64(int64_t(bytes / seconds)) + " Bytes/sec";
}

std::string PropertiesTimeText(const SYSTEMTIME& t) {
    char text[64];
    // Date fields are printed without padding, and time fields with two digits.
    std::snprintf(text, sizeof text, "%d-%d-%d, %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                  t.wMinute, t.wSecond);
    return text;
}

uint64_t SecondsBetween(const SYSTEMTIME& start, const SYSTEMTIME& end) {
    // A zero year marks a time that was never set. Both times are read as local time, and an end
    // before the start yields 0 rather than a wrapped value.
    if (start.wYear == 0 || end.wYear == 0) return 0;
    const time_t a = LocalSystemTimeToUnix(start);
    const time_t b = LocalSystemTimeToUnix(end);
    return b > a ? uint64_t(b - a) : 0;
}

uint64_t ShownSyncSeconds(const WebSiteRecord& site) {
    // The stored total is extended by the last sync's span, so a site that never synced shows only
    // syncSeconds.
    return uint64_t(site.syncSeconds) + SecondsBetween(site.lastSyncStart, site.lastSyncEnd);
}

std::string CategoryText(uint32_t files, uint64_t bytes) {
    char text[96];
    std::snprintf(text, sizeof text, "%d Files, %s Bytes", int(files), FormatCount64(int64_t(bytes)).c_str());
    return text;
}

std::vector<std::pair<std::string, std::string>> RefreshSummaryLines(const WebSiteRecord& site) {
    return {
        {"目录数", std::to_string(site.folderCount)},
        {"文件数", FilesAndBytesText(site.fileCount, site.fileBytes)},
        {"仅存在于本地的文件", CategoryText(site.localOnlyCount, site.localOnlyBytes)},
        {"仅存在于远程的文件", CategoryText(site.remoteOnlyCount, site.remoteOnlyBytes)},
        {"已修改且同时存在于本地与远程的文件", CategoryText(site.modifiedCount, site.modifiedBytes)},
    };
}

std::vector<std::pair<std::string, std::string>> SitePropertiesLines(const WebSiteRecord& site) {
    // The same seconds feed both the duration line and the average rate line, so the two always
    // agree.
    const uint64_t seconds = ShownSyncSeconds(site);
    return {
        {"站点名", site.name},
        {"创建时间", PropertiesTimeText(site.created)},
        {"数据库刷新时间", PropertiesTimeText(site.dbRefreshEnd)},
        {"最后同步时间", site.lastSyncEnd.wYear == 0 ? "N/A" : PropertiesTimeText(site.lastSyncEnd)},
        {"文件数", FilesAndBytesText(site.fileCount, site.fileBytes)},
        {"已同步文件", FilesAndBytesText(site.syncedFiles, site.syncedBytes)},
        {"同步时间", DurationText(seconds)},
        {"平均速率", AverageRateText(site.syncedBytes, seconds)},
    };
}

}  // namespace palomir::sync
