// Element names: UTF-8 <-> UTF-16, validity, and the format's name order.
#include "platform/compound/ElementName.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "UpcaseTable.h"

namespace palomir::compound {
namespace {

// Builds a 65536-entry map from every UTF-16 code unit to its upper-case unit on the first call.
// Each unit maps to itself unless kUpcasePairs lists it. The function-local static is initialised
// once, and every later call shares it.
const std::array<char16_t, 0x10000>& UpcaseTable() {
    static const std::array<char16_t, 0x10000> table = [] {
        std::array<char16_t, 0x10000> t{};
        for (uint32_t u = 0; u < 0x10000; ++u) t[u] = char16_t(u);
        for (size_t i = 0; i < kUpcasePairCount; ++i) t[kUpcasePairs[i].unit] = kUpcasePairs[i].upper;
        return t;
    }();
    return table;
}

}  // namespace

// Decodes UTF-8 into UTF-16 code units. Returns false on a bad lead byte, a truncated or malformed
// sequence, an overlong form or a code point above 0x10FFFF. out is cleared first and may hold a
// partial result after a failure.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out) {
    out.clear();
    const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
    const size_t n = utf8.size();
    // Plain ASCII (most names) widens unit by unit.
    size_t ascii = 0;
    while (ascii < n && p[ascii] < 0x80) ++ascii;
    // The ASCII prefix is sized once and filled directly. The general loop starts after it and
    // still handles any ASCII it meets later.
    out.resize(ascii);
    for (size_t k = 0; k < ascii; ++k) out[k] = char16_t(p[k]);
    size_t i = ascii;
    while (i < n) {
        const unsigned c = p[i];
        uint32_t cp;
        size_t len;
        // The lead byte sets the sequence length and supplies its payload bits: 110xxxxx gives 5
        // bits in 2 bytes, 1110xxxx 4 bits in 3 bytes, 11110xxx 3 bits in 4 bytes. A continuation
        // byte or 0xF8 and above as lead fails.
        if (c < 0x80) {
            cp = c;
            len = 1;
        } else if ((c & 0xE0) == 0xC0) {
            cp = c & 0x1F;
            len = 2;
        } else if ((c & 0xF0) == 0xE0) {
            cp = c & 0x0F;
            len = 3;
        } else if ((c & 0xF8) == 0xF0) {
            cp = c & 0x07;
            len = 4;
        } else {
            return false;
        }
        // A sequence cut off by the end of the input fails instead of reading past n.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((p[i + k] & 0xC0) != 0x80) return false;
            // Each continuation byte adds 6 bits. For E2 82 AC: 0x2, then (0x2 << 6) | 0x02 =
            // 0x82, then (0x82 << 6) | 0x2C = 0x20AC.
            cp = (cp << 6) | (p[i + k] & 0x3F);
        }
        // Indexed by sequence length, each entry is the smallest code point that needs that many
        // bytes. C0 80 decodes to 0, which is below 0x80, so it is rejected.
        static constexpr uint32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMinimum[len] || cp > 0x10FFFF) return false;  // overlong or out of range
        // A code point above the BMP becomes a surrogate pair. U+1F600 minus 0x10000 is 0xF600,
        // which gives 0xD800 + 0x3D = 0xD83D and 0xDC00 + 0x200 = 0xDE00.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(char16_t(0xD800 + (cp >> 10)));
            out.push_back(char16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(char16_t(cp));
        }
        i += len;
    }
    return true;
}

// Never fails. A surrogate that is not part of a high-low pair is encoded as a 3-byte sequence of
// its own value.
std::string Utf16ToUtf8(std::u16string_view utf16) {
    // Plain ASCII (most names) narrows unit by unit.
    size_t ascii = 0;
    while (ascii < utf16.size() && utf16[ascii] < 0x80) ++ascii;
    std::string out(ascii, '\0');
    for (size_t k = 0; k < ascii; ++k) out[k] = char(utf16[k]);
    if (ascii == utf16.size()) return out;
    // Three bytes per unit covers the worst case: a BMP unit needs at most 3 bytes, and a
    // surrogate pair needs 4 bytes for 2 units.
    out.reserve(utf16.size() * 3);
    for (size_t i = ascii; i < utf16.size(); ++i) {
        uint32_t cp = utf16[i];
        // A high surrogate directly followed by a low one combines into a single code point and
        // consumes both units.
        if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
            ++i;
        }
        if (cp < 0x80) {
            out.push_back(char(cp));
        } else if (cp < 0x800) {
            out.push_back(char(0xC0 | (cp >> 6)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(char(0xE0 | (cp >> 12)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(char(0xF0 | (cp >> 18)));
            out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(char(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

// Returns SIZE_MAX when the UTF-8 does not decode, which exceeds any real length.
size_t NameLengthInUnits(std::string_view utf8) {
    std::u16string units;
    return Utf8ToUtf16(utf8, units) ? units.size() : SIZE_MAX;
}

bool IsValidElementName(std::u16string_view name) {
    // Also rejects names longer than kMaxNameUnits code units, counting surrogates individually.
    if (name.empty() || name.size() > kMaxNameUnits) return false;
    for (char16_t unit : name) {
        if (unit == 0 || unit == u'/' || unit == u'\\' || unit == u':' || unit == u'!') return false;
    }
    return true;
}

char16_t UpcaseUnit(char16_t unit) {
    // ASCII takes a fast path that upper-cases only a-z, so 'q' (0x71) becomes 'Q' (0x51).
    if (unit < 0x80) return (unit >= u'a' && unit <= u'z') ? char16_t(unit - 32) : unit;
    return UpcaseTable()[unit];
}

// Orders by length in code units first, then unit by unit without regard to case, returning -1, 0
// or 1. So "Zeta" sorts before "alpha" (4 < 5 units), and "abc" equals "ABC".
int CompareElementNames(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    // Siblings' names mostly share long prefixes: skip equal units four at a time.
    size_t i = 0;
    // Both names have the same length here, so reading 8 bytes from each at i stays in bounds. An
    // unequal block is rescanned unit by unit from its first unit.
    for (; i + 4 <= a.size(); i += 4) {
        uint64_t x, y;
        std::memcpy(&x, a.data() + i, 8);
        std::memcpy(&y, b.data() + i, 8);
        if (x != y) break;
    }
    for (; i < a.size(); ++i) {
        // Identical units skip the upcase lookup.
        if (a[i] == b[i]) continue;
        const char16_t x = UpcaseUnit(a[i]);
        const char16_t y = UpcaseUnit(b[i]);
        if (x != y) return x < y ? -1 : 1;
    }
    return 0;
}

}  // namespace palomir::compound
