// The predefined public FTP sites a new site database starts with.
#pragma once

#include <array>
#include <cstddef>

namespace palomir::sitedb {

// One row: tree folder path (folders joined by "\", below "FtpSite"), site name, host, remote
// folder and description. Rows without a site name create nothing.
struct PredefinedSiteRow {
    const char* folder;
    const char* name;
    const char* host;
    const char* remoteFolder;
    const char* description;
};

inline constexpr size_t kPredefinedRowCount = 41;

// The table: two folder-only rows first, 37 rows below "Predefined Sites" (35 of them sites),
// two empty rows last.
const std::array<PredefinedSiteRow, kPredefinedRowCount>& PredefinedSiteTable();

}  // namespace palomir::sitedb
