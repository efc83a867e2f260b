// Texts of sizes and byte counts as the lists, the log and the status bar show them.
#pragma once

#include <cstdint>
#include <string>

namespace palomir::sync {

// "%dBytes" below 1024, "%0.1fKB" of bytes / 1024 below 1048576, "%0.2fMB" of
// bytes / 1048576 from there on ("512Bytes", "1.5KB", "3.25MB").
std::string FormatSize(uint64_t bytes);

// The decimal digits of a count grouped by three from the right with "," between the groups
// (1234567 -> "1,234,567", -1234 -> "-1,234").
std::string FormatCount64(int64_t value);

}  // namespace palomir::sync
