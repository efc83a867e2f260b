/*
 * Converts between bytes and two text forms. The first is Base64 with the 64-character alphabet
 * below and "=" padding. The second is a quoted-printable form that escapes only bytes of 128 and
 * above, as "=" plus two upper-case hex digits. The Base64 pair reads a NUL-terminated string, so
 * it stops at the first zero byte and yields an empty result for a null pointer. The
 * quoted-printable pair works on whole std::string values. Every function returns the length of
 * what it leaves in strOut.
 */
#include "tavrin/CharCode.h"

#include <array>

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of each character, -1 for characters outside the alphabet.
constexpr std::array<signed char, 256> MakeDecodeTable() {
    std::array<signed char, 256> table{};
    // Every entry starts as -1, so "=", whitespace and all other bytes outside the alphabet are
    // marked and later skipped by the decoder.
    for (auto& entry : table) entry = -1;
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    return table;
}
constexpr auto kDecode = MakeDecodeTable();

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// A hex digit as the decoder has always read it: characters above "9" count as their code
// minus 55, so only "0"-"9" and "A"-"F" give their proper value.
int HexValue(char c) {
    const int code = static_cast<unsigned char>(c);
    return code > '9' ? code - 55 : code - '0';
}

}  // namespace

int CCharCode::Base64Encode(const char* pszIn, std::string& strOut) {
    strOut.clear();
    if (!pszIn) return 0;
    const auto* in = reinterpret_cast<const unsigned char*>(pszIn);
    size_t length = 0;
    while (in[length]) ++length;
    // Four characters for each started group of three bytes, for example 5 bytes reserve (5 + 2) /
    // 3 * 4 = 8.
    strOut.reserve((length + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= length; i += 3) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8) | in[i + 2];
        strOut += kAlphabet[(v >> 18) & 63];
        strOut += kAlphabet[(v >> 12) & 63];
        strOut += kAlphabet[(v >> 6) & 63];
        strOut += kAlphabet[v & 63];
    }
    // One or two bytes left over give two or three characters plus padding. For example "Ma" packs
    // to 0x4D6100, whose 6-bit groups 19, 22 and 4 give "TWE=".
    if (length - i == 1) {
        const unsigned v = unsigned(in[i]) << 16;
        strOut += kAlphabet[(v >> 18) & 63];
        strOut += kAlphabet[(v >> 12) & 63];
        strOut += "==";
    } else if (length - i == 2) {
        const unsigned v = (unsigned(in[i]) << 16) | (unsigned(in[i + 1]) << 8);
        strOut += kAlphabet[(v >> 18) & 63];
        strOut += kAlphabet[(v >> 12) & 63];
        strOut += kAlphabet[(v >> 6) & 63];
        strOut += '=';
    }
    return static_cast<int>(strOut.size());
}

int CCharCode::Base64Decode(const char* pszIn, std::string& strOut) {
    strOut.clear();
    if (!pszIn) return 0;
    unsigned bits = 0;
    int count = 0;
    for (const auto* p = reinterpret_cast<const unsigned char*>(pszIn); *p; ++p) {
        const int value = kDecode[*p];
        // Skipping rather than stopping lets padding, line breaks and stray characters pass
        // without ending the decode.
        if (value < 0) continue;
        bits = (bits << 6) | unsigned(value);
        count += 6;
        // count only takes the values 0, 2, 4 or 6 between steps, so a byte is ready at most once
        // per character. Bits above the lowest count + 8 are never read, so wrap-around in bits
        // does no harm. Leftover bits after the last full byte are dropped.
        if (count >= 8) {
            count -= 8;
            // Example: "TWE=" collects 6, 12 and 18 bits and emits 0x4D after "W" and 0x61 after
            // "E". The last 2 bits of "E" are left over.
            strOut += static_cast<char>((bits >> count) & 0xff);
        }
    }
    return static_cast<int>(strOut.size());
}

int CCharCode::QpEncode(const std::string& strIn, std::string& strOut) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(strIn.size());
    for (const char c : strIn) {
        const auto byte = static_cast<unsigned char>(c);
        // Only bytes of 128 and above are escaped; all others, "=" included, are copied as they
        // are.
        if (byte >= 128) {
            out += '=';
            out += kHex[byte >> 4];
            out += kHex[byte & 15];
        } else {
            out += c;
        }
    }
    strOut = std::move(out);
    return static_cast<int>(strOut.size());
}

int CCharCode::QpDecode(const std::string& strIn, std::string& strOut) {
    std::string out;
    out.reserve(strIn.size());
    const size_t n = strIn.size();
    for (size_t i = 0; i < n; ++i) {
        if (strIn[i] != '=') {
            out += strIn[i];
            continue;
        }
        // Checked before the one-character case, so "=\r\n" is dropped whole. The loop's ++i steps
        // over the line end after i += 2.
        if (i + 2 < n && IsLineEnd(strIn[i + 2])) {
            i += 2;  // soft line break "=" CR LF, or any character before a line end
        } else if (i + 1 < n && IsLineEnd(strIn[i + 1])) {
            i += 1;
        } else if (i + 2 < n) {
            // Example: "=C3" gives 12 * 16 + 3 = 195.
            out += static_cast<char>((HexValue(strIn[i + 1]) * 16 + HexValue(strIn[i + 2])) & 0xff);
            i += 2;
        } else {
            // With "=" or "=4" at the very end, only the "=" is copied here; a following character
            // is copied on the next pass.
            out += strIn[i];  // cut short by the end of the text: copied as it stands
        }
    }
    strOut = std::move(out);
    return static_cast<int>(strOut.size());
}
