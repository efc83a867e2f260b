/*
 * Converts a LogEntry to and from its stored bytes. The fixed header holds the time at offset 0,
 * the number at 16, the code at 20, and the message and extra lengths at 24 and 26, and both texts
 * follow it in that order.
 */
#include "app/LogEntry.h"

#include "platform/LittleEndian.h"

namespace palomir::app {

namespace {

// The longest prefix of `text` that fits a length field and ends on a whole UTF-8 character.
std::string_view StorableText(const std::string& text) {
    if (text.size() <= kMaxLogTextLength) return text;
    size_t length = kMaxLogTextLength;
    while (length > 0 && (uint8_t(text[length]) & 0xC0) == 0x80) --length;  // a continuation byte
    return std::string_view(text).substr(0, length);
}

}  // namespace

std::vector<uint8_t> EncodeLogEntry(const LogEntry& entry) {
    const std::string_view message = StorableText(entry.message);
    const std::string_view extra = StorableText(entry.extra);
    std::vector<uint8_t> out(kLogEntryHeaderSize);
    StoreSystemTime(out.data(), entry.time);
    StoreLE32(out.data() + 16, entry.number);
    StoreLE32(out.data() + 20, uint32_t(entry.code));
    // StorableText caps each text at 0xFFFF, so these 16-bit casts cannot truncate.
    StoreLE16(out.data() + 24, uint16_t(message.size()));
    StoreLE16(out.data() + 26, uint16_t(extra.size()));
    AppendRecordText(out, message);
    AppendRecordText(out, extra);
    return out;
}

std::optional<LogEntry> DecodeLogEntry(const uint8_t* data, size_t size) {
    // The header is checked first because the fixed fields are read without any further bounds
    // check.
    if (size < kLogEntryHeaderSize) return std::nullopt;
    LogEntry entry;
    entry.time = LoadSystemTime(data);
    entry.number = LoadLE32(data + 16);
    entry.code = int32_t(LoadLE32(data + 20));
    size_t pos = kLogEntryHeaderSize;
    // pos moves past the message, so the extra text is read right after it. A failure in either
    // read rejects the whole entry.
    if (!ReadRecordText(data, size, pos, LoadLE16(data + 24), entry.message) ||
        !ReadRecordText(data, size, pos, LoadLE16(data + 26), entry.extra)) {
        return std::nullopt;
    }
    return entry;
}

uint32_t LogDayNumber(const SYSTEMTIME& time) {
    // The date number is year x 10000 + month x 100 + day, so month 11, day 5 adds 1105.
    return uint32_t(time.wYear) * 10000 + uint32_t(time.wMonth) * 100 + time.wDay;
}

}  // namespace palomir::app
