#include "platform/ShortName.h"

#include <cstdint>
#include <cstdio>
#include <string>

namespace palomir {

namespace {

// The character a byte contributes to a short name, or 0 when it is left out.
char ShortNameChar(unsigned char c) {
    if (c >= 'a' && c <= 'z') return char(c - 'a' + 'A');
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return char(c);
    switch (c) {
    case '$': case '%': case '\'': case '-': case '_': case '@': case '~': case '`':
    case '{': case '}': case '^': case '#': case '&': case '(': case ')':
        return char(c);
    case '+': case ',': case ';': case '=': case '[': case ']':
        return '_';
    default:
        return 0;
    }
}

std::string Filtered(std::string_view text, size_t limit) {
    std::string out;
    for (const char c : text) {
        if (out.size() >= limit) break;
        if (const char s = ShortNameChar(static_cast<unsigned char>(c))) out += s;
    }
    return out;
}

// FNV-1a over every byte of the name, folded to 16 bits.
uint16_t NameHash(std::string_view name) {
    uint32_t h = 2166136261u;
    for (const char c : name) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    return uint16_t((h >> 16) ^ (h & 0xFFFFu));
}

char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string ShortNameCandidate(std::string_view longName, unsigned index) {
    if (index == 0) index = 1;
    // Leading dots do not count (".profile" has no extension), as on Windows.
    std::string_view name = longName;
    while (!name.empty() && name.front() == '.') name.remove_prefix(1);
    std::string_view main = name;
    std::string_view ext;
    if (const size_t dot = name.rfind('.'); dot != std::string_view::npos) {
        main = name.substr(0, dot);
        ext = name.substr(dot + 1);
    }
    const std::string tail = "~" + std::to_string(index);
    // Eight characters for the base: the tail, then as much of the hash and the prefix as fits.
    const size_t room = tail.size() < 8 ? 8 - tail.size() : 0;
    const size_t hashDigits = room < 4 ? room : 4;
    const size_t prefixLength = room - hashDigits < 2 ? room - hashDigits : 2;
    char hex[8];
    std::snprintf(hex, sizeof hex, "%04X", unsigned(NameHash(longName)));
    std::string shortName = Filtered(main, prefixLength);
    shortName.append(hex, hashDigits);
    shortName += tail;
    const std::string extension = Filtered(ext, 3);
    if (!extension.empty()) shortName += "." + extension;
    return shortName;
}

std::string GenerateShortName(std::string_view longName,
                              const std::function<bool(const std::string&)>& isTaken) {
    for (unsigned index = 1;; ++index) {
        std::string candidate = ShortNameCandidate(longName, index);
        if (!isTaken || !isTaken(candidate) || index == 9999999) return candidate;
    }
}

unsigned ShortNameCandidateIndex(std::string_view longName, std::string_view name) {
    // The number sits between the last "~" and the extension's dot.
    const size_t tilde = name.rfind('~');
    if (tilde == std::string_view::npos) return 0;
    size_t end = tilde + 1;
    unsigned index = 0;
    while (end < name.size() && name[end] >= '0' && name[end] <= '9' && index < 100000000) {
        index = index * 10 + unsigned(name[end] - '0');
        ++end;
    }
    if (end == tilde + 1 || index == 0) return 0;
    const std::string candidate = ShortNameCandidate(longName, index);
    if (candidate.size() != name.size()) return 0;
    for (size_t i = 0; i < name.size(); ++i) {
        if (UpperAscii(candidate[i]) != UpperAscii(name[i])) return 0;
    }
    return index;
}

}  // namespace palomir
