/*
 * Checks whether text can be used as a site name, a site-tree folder name or a "\"-separated tree
 * path, and normalizes such paths. Each check returns an empty string on success or the message to
 * show. A site or folder name goes through CheckElementName, which refuses "." and "..", then
 * separators and control bytes, then text that is not well-formed UTF-8, then names longer than
 * kMaxSiteNameUnits UTF-16 units. CheckTreePath and NormalTreePath split a path the same way and
 * trim each piece on the right with TrimRight.
 */
#include "sitedb/SiteName.h"

#include <cstdint>
#include <cstdio>

namespace palomir::sitedb {

namespace {

// UTF-16 code units of a UTF-8 text; SIZE_MAX when it is not well-formed UTF-8.
size_t Utf16Units(std::string_view text) {
    // A one-, two- or three-byte character adds 1 unit and a four-byte character adds 2 (a
    // surrogate pair), so 30 three-byte characters (90 bytes) still fit the limit.
    size_t units = 0;
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        size_t length = 0;
        uint32_t cp = 0;
        if (c < 0x80) {
            length = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            length = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            length = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            length = 4;
            cp = c & 0x07;
        } else {
            return SIZE_MAX;
        }
        // A lead byte whose sequence runs past the end of the text is refused, not read beyond it.
        if (i + length > text.size()) return SIZE_MAX;
        for (size_t k = 1; k < length; ++k) {
            const auto cc = static_cast<unsigned char>(text[i + k]);
            if ((cc & 0xC0) != 0x80) return SIZE_MAX;
            cp = (cp << 6) | (cc & 0x3F);
        }
        const uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // The per-length minimum refuses overlong encodings, such as a two-byte form of an ASCII
        // character; surrogate code points and values above U+10FFFF are also refused.
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return SIZE_MAX;
        units += cp >= 0x10000 ? 2 : 1;
        i += length;
    }
    return units;
}

std::string CheckElementName(std::string_view name, const char* what) {
    if (name == "." || name == "..") return std::string(what) + "不能是 \".\" 或 \"..\"";
    for (const char c : name) {
        if (c == '/' || c == '\\' || c == ':' || c == '!')
            return std::string(what) + "不能包含下列字符: / \\ : !";
        // The cast keeps bytes of 0x80 and above, which are negative when char is signed, out of
        // the control-character test so multibyte characters pass.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::string(what) + "不能包含控制字符";
    }
    // The UTF-8 check runs only after the character checks, so a name holding both a "/" and a bad
    // byte gets the separator message.
    const size_t units = Utf16Units(name);
    if (units == SIZE_MAX) return std::string(what) + "不是有效的 UTF-8 文字";
    if (units > kMaxSiteNameUnits) return NameTooLongText();
    return {};
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string NameTooLongText() {
    char text[128];
    std::snprintf(text, sizeof text, "由于受Windows中OLE的限制，您最多可输入%d个字符", int(kMaxSiteNameUnits));
    return text;
}

std::string CheckSiteName(std::string_view name) {
    if (name.empty()) return {};
    return CheckElementName(name, "站点名");
}

std::string CheckFolderName(std::string_view name) {
    if (name.empty()) return {};
    return CheckElementName(name, "分类名");
}

std::string CheckTreePath(std::string_view path) {
    size_t start = 0;
    // Using "<=" makes an empty path, or one ending in "\", yield a final empty piece, which
    // CheckFolderName accepts.
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        // Only trailing spaces and tabs are removed, so "Music " is checked as "Music" while
        // leading spaces stay part of the name.
        const std::string_view piece = TrimRight(path.substr(start, end - start));
        if (std::string message = CheckFolderName(piece); !message.empty()) return message;
        start = end + 1;
    }
    return {};
}

std::string NormalTreePath(std::string_view path) {
    std::string out;
    size_t start = 0;
    while (start <= path.size()) {
        size_t end = path.find('\\', start);
        if (end == std::string_view::npos) end = path.size();
        // For example "\My Favorites \\Music\" gives the pieces "", "My Favorites", "", "Music",
        // "", and the result is "My Favorites\Music".
        const std::string_view piece = TrimRight(path.substr(start, end - start));
        if (!piece.empty()) {
            if (!out.empty()) out += '\\';
            out.append(piece);
        }
        start = end + 1;
    }
    return out;
}

}  // namespace palomir::sitedb
