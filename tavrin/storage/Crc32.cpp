// CRC-32 by slicing-by-16: sixteen bytes per step through sixteen derived tables.
#include "tavrin/Crc32.h"

#include <array>

#include "platform/LittleEndian.h"

namespace tavrin {

namespace {

using Tables = std::array<std::array<uint32_t, 256>, 16>;

// Table 0 is the byte-wise table for the reflected polynomial 0xEDB88320; tables 1 to 15 extend it
// one zero byte at a time.
constexpr Tables MakeTables() {
    Tables t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int bit = 0; bit < 8; ++bit) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        t[0][i] = c;
    }
    // t[k][i]: the register after byte i followed by k zero bytes.
    for (size_t k = 1; k < 16; ++k) {
        // Each step moves one more byte through table 0, e.g. t[1][i] is t[0][i] shifted by a byte
        // and folded once more.
        for (size_t i = 0; i < 256; ++i) t[k][i] = (t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xff];
    }
    return t;
}

// Built at compile time, so no initialisation order or threading matters at run time.
constexpr Tables kTables = MakeTables();

}  // namespace

// No inversion happens here: the caller starts from its own value and inverts at the end, as
// GetCRC does with 0xFFFFFFFF. Blocks may therefore be fed in any split and give the same
// register.
uint32_t Crc32Update(uint32_t crc, const void* data, size_t length) {
    const auto* p = static_cast<const uint8_t*>(data);
    const auto& t = kTables;
    while (length >= 16) {
        // The running register is folded into the first four bytes only; the other twelve enter
        // unchanged.
        const uint32_t one = palomir::LoadLE32(p) ^ crc;
        const uint32_t two = palomir::LoadLE32(p + 4);
        const uint32_t three = palomir::LoadLE32(p + 8);
        const uint32_t four = palomir::LoadLE32(p + 12);
        // The earliest byte has the most bytes after it, so it goes through t[15] and the last
        // byte through t[0].
        crc = t[0][four >> 24] ^ t[1][(four >> 16) & 0xff] ^ t[2][(four >> 8) & 0xff] ^
              t[3][four & 0xff] ^ t[4][three >> 24] ^ t[5][(three >> 16) & 0xff] ^
              t[6][(three >> 8) & 0xff] ^ t[7][three & 0xff] ^ t[8][two >> 24] ^
              t[9][(two >> 16) & 0xff] ^ t[10][(two >> 8) & 0xff] ^ t[11][two & 0xff] ^
              t[12][one >> 24] ^ t[13][(one >> 16) & 0xff] ^ t[14][(one >> 8) & 0xff] ^
              t[15][one & 0xff];
        p += 16;
        length -= 16;
    }
    while (length-- > 0) crc = t[0][(crc ^ *p++) & 0xff] ^ (crc >> 8);
    return crc;
}

}  // namespace tavrin
