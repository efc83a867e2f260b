// The texts of a site's statistics, as the site properties dialog ("站点属性") shows them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/SystemTime.h"
#include "sync/WebSiteRecord.h"

namespace palomir::sync {

// "%ld Files (%s Bytes)" with the byte count grouped by FormatCount64.
std::string FilesAndBytesText(uint32_t files, uint64_t bytes);
// "%dDay %dHour %dMinute %dSecond".
std::string DurationText(uint64_t seconds);
// "%s Bytes/sec" of bytes / seconds, or "N/A" when seconds is 0.
std::string AverageRateText(uint64_t bytes, uint64_t seconds);
// "%d-%d-%d, %02d:%02d:%02d" (year, month, day, hour, minute, second).
std::string PropertiesTimeText(const SYSTEMTIME& time);

// Whole seconds from `start` to `end` (local times); 0 when end is not after start.
uint64_t SecondsBetween(const SYSTEMTIME& start, const SYSTEMTIME& end);

// The accumulated sync time the dialog shows: syncSeconds plus the last run's duration.
uint64_t ShownSyncSeconds(const WebSiteRecord& site);

// "%d Files, %s Bytes", as the sync dialog shows each category.
std::string CategoryText(uint32_t files, uint64_t bytes);

// What a database refresh found, label and value: folders, files with their bytes, and the
// three sync categories (files only local, only remote, modified on both sides).
std::vector<std::pair<std::string, std::string>> RefreshSummaryLines(const WebSiteRecord& site);

// The lines of the site properties dialog, label and value: the name, the creation time, the
// database refresh time, the last sync time ("N/A" while its year is 0), the file count, the
// accumulated synced files, the accumulated sync time and the average rate.
std::vector<std::pair<std::string, std::string>> SitePropertiesLines(const WebSiteRecord& site);

}  // namespace palomir::sync
