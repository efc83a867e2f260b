// LogEntry: one entry of the activity log, and its stored form. A kept entry is one stream in
// the log file: a 28-byte header (time, number, code, the two text lengths, little-endian)
// followed by the message and then the extra text, each with a zero byte when not empty. The
// layout is encoded and decoded here only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemTime.h"

namespace palomir::app {

inline constexpr size_t kLogEntryHeaderSize = 28;
// Longest text a 16-bit length field can state.
inline constexpr size_t kMaxLogTextLength = 0xFFFF;

struct LogEntry {
    SYSTEMTIME time;      // local time of the entry
    uint32_t number = 0;  // given when the entry is kept
    int32_t code = 0;     // a log code or an FTP reply code
    std::string message;  // the text shown
    std::string extra;    // a second text; the program's own entries leave it empty
};

// The stored stream. A text longer than kMaxLogTextLength is stored cut at the last whole
// UTF-8 character within that length.
std::vector<uint8_t> EncodeLogEntry(const LogEntry& entry);
// Nothing when the data is shorter than the header or than the texts it states.
std::optional<LogEntry> DecodeLogEntry(const uint8_t* data, size_t size);

// The date number of a time: year x 10000 + month x 100 + day (the name of a day storage).
uint32_t LogDayNumber(const SYSTEMTIME& time);

}  // namespace palomir::app
