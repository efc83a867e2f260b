// Little-endian encoding of fixed record layouts. Every stored record is encoded and decoded
// through these helpers so that the layout lives in one place per record.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/SystemTime.h"

namespace palomir {

inline uint16_t LoadLE16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t LoadLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t LoadLE64(const uint8_t* p) { return uint64_t(LoadLE32(p)) | (uint64_t(LoadLE32(p + 4)) << 32); }

inline void StoreLE16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void StoreLE32(uint8_t* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void StoreLE64(uint8_t* p, uint64_t v) {
    StoreLE32(p, uint32_t(v));
    StoreLE32(p + 4, uint32_t(v >> 32));
}

inline SYSTEMTIME LoadSystemTime(const uint8_t* p) {
    SYSTEMTIME st;
    st.wYear = LoadLE16(p);
    st.wMonth = LoadLE16(p + 2);
    st.wDayOfWeek = LoadLE16(p + 4);
    st.wDay = LoadLE16(p + 6);
    st.wHour = LoadLE16(p + 8);
    st.wMinute = LoadLE16(p + 10);
    st.wSecond = LoadLE16(p + 12);
    st.wMilliseconds = LoadLE16(p + 14);
    return st;
}
inline void StoreSystemTime(uint8_t* p, const SYSTEMTIME& st) {
    StoreLE16(p, st.wYear);
    StoreLE16(p + 2, st.wMonth);
    StoreLE16(p + 4, st.wDayOfWeek);
    StoreLE16(p + 6, st.wDay);
    StoreLE16(p + 8, st.wHour);
    StoreLE16(p + 10, st.wMinute);
    StoreLE16(p + 12, st.wSecond);
    StoreLE16(p + 14, st.wMilliseconds);
}
inline FILETIME LoadFileTime(const uint8_t* p) { return FILETIME{LoadLE32(p), LoadLE32(p + 4)}; }
inline void StoreFileTime(uint8_t* p, const FILETIME& ft) {
    StoreLE32(p, ft.dwLowDateTime);
    StoreLE32(p + 4, ft.dwHighDateTime);
}

// Appends the texts of a record: each non-empty text as its bytes plus one zero byte, in order.
inline void AppendRecordText(std::vector<uint8_t>& out, std::string_view text) {
    if (text.empty()) return;
    out.insert(out.end(), text.begin(), text.end());
    out.push_back(0);
}

// Reads one text of a record whose length is `len` (0 = absent); advances `pos` past the text and
// its zero byte. Returns false when the buffer is too short for the stated length.
inline bool ReadRecordText(const uint8_t* data, size_t size, size_t& pos, size_t len, std::string& out) {
    out.clear();
    if (len == 0) return true;
    if (pos > size || size - pos < len) return false;
    out.assign(reinterpret_cast<const char*>(data + pos), len);
    pos += len;
    if (pos < size && data[pos] == 0) ++pos;  // the terminator; tolerate a missing one at the end
    return true;
}

}  // namespace palomir
