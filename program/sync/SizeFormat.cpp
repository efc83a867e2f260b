/*
 * Turns byte counts into the short size texts and the comma-grouped counts that the lists, the log
 * and the status bar show.
 */
#include "sync/SizeFormat.h"

#include <cinttypes>
#include <cstdio>

namespace palomir::sync {

// The unit is picked by range and then divided down: 1536 is at least 1024 and below 1048576, so
// it gives 1536 / 1024 = "1.5KB".
std::string FormatSize(uint64_t bytes) {
    char text[64];
    if (bytes < 1024)
        std::snprintf(text, sizeof text, "%" PRIu64 "Bytes", bytes);
    else if (bytes < 1048576)
        std::snprintf(text, sizeof text, "%0.1fKB", double(bytes) / 1024.0);
    else
        std::snprintf(text, sizeof text, "%0.2fMB", double(bytes) / 1048576.0);
    return text;
}

std::string FormatCount64(int64_t value) {
    // The magnitude as unsigned, so that the smallest 64-bit value needs no negation.
    const bool negative = value < 0;
    uint64_t magnitude = negative ? uint64_t(0) - uint64_t(value) : uint64_t(value);
    char digits[32];
    const int length = std::snprintf(digits, sizeof digits, "%" PRIu64, magnitude);
    std::string text = negative ? "-" : "";
    for (int i = 0; i < length; ++i) {
        // A comma goes before each digit that has a multiple of three digits after it. For
        // "1234567" (length 7), i=1 leaves 6 and i=4 leaves 3, which gives "1,234,567".
        if (i > 0 && (length - i) % 3 == 0) text += ',';
        text += digits[i];
    }
    return text;
}

}  // namespace palomir::sync
