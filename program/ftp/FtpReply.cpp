/*
 * Splits buffered control-connection bytes into whole replies and pulls values out of them,
 * reading only the string views it is given. FtpReplyLength and FtpReplyCode both skip leading
 * empty lines through SkipEmptyLines, so a reply's length counts those lines while its code is
 * read after them. The PASV and RETR readers search the whole reply text, while ParsePwdReply
 * reads only the first line after any empty ones.
 */
#include "ftp/FtpReply.h"

namespace palomir {

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithCode(std::string_view line) {
    return line.size() >= 3 && IsDigit(line[0]) && IsDigit(line[1]) && IsDigit(line[2]);
}

// Skips lines that hold nothing but CR LF.
size_t SkipEmptyLines(std::string_view text) {
    // A lone LF also counts as an empty line; a CR that is not followed by LF stops the skip.
    size_t pos = 0;
    for (;;) {
        if (pos < text.size() && text[pos] == '\n') {
            ++pos;
        } else if (pos + 1 < text.size() && text[pos] == '\r' && text[pos + 1] == '\n') {
            pos += 2;
        } else {
            return pos;
        }
    }
}

// Blanks are allowed around the digits and nothing else: " 12 " gives 12, while "", "  ", "1 2"
// and "1x" fail. Checking after each digit stops at 256, before the value can overflow.
bool ParseByte(std::string_view text, unsigned& value) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i == text.size()) return false;
    value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + unsigned(text[i] - '0');
        if (value > 255) return false;
    }
    while (i < text.size() && text[i] == ' ') ++i;
    return i == text.size();
}

}  // namespace

size_t FtpReplyLength(std::string_view buffered) {
    const size_t start = SkipEmptyLines(buffered);
    const size_t firstEnd = buffered.find('\n', start);
    if (firstEnd == std::string_view::npos) return 0;
    const std::string_view first = buffered.substr(start, firstEnd - start);
    // A first line not shaped "ddd-" ends at its own line feed, whatever it holds: "200 OK\r\n"
    // gives 8.
    if (!StartsWithCode(first) || first.size() < 4 || first[3] != '-') return firstEnd + 1;

    const std::string_view code = first.substr(0, 3);
    size_t lineStart = firstEnd + 1;
    for (;;) {
        const size_t lineEnd = buffered.find('\n', lineStart);
        // Returns 0 until the closing line has fully arrived, so the caller keeps buffering.
        if (lineEnd == std::string_view::npos) return 0;
        std::string_view line = buffered.substr(lineStart, lineEnd - lineStart);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // The closing line must repeat the code followed by a blank or nothing:
        // "220-Hi\r\n220-more\r\n220 Ready\r\n" ends only after its third line, and a line
        // starting "2201" does not close it.
        if (line.substr(0, 3) == code && (line.size() == 3 || line[3] == ' ')) return lineEnd + 1;
        lineStart = lineEnd + 1;
    }
}

int FtpReplyCode(std::string_view reply) {
    const std::string_view text = reply.substr(SkipEmptyLines(reply));
    if (!StartsWithCode(text)) return 0;
    return (text[0] - '0') * 100 + (text[1] - '0') * 10 + (text[2] - '0');
}

bool ParsePasvReply(std::string_view reply, std::string& host, uint16_t& port) {
    const size_t open = reply.find('(');
    const size_t close = reply.find(')');
    // A "(" at position 0 leaves no room for a code before it, and a ")" before the "(" is
    // rejected.
    if (open == std::string_view::npos || close == std::string_view::npos || open == 0 || close <= open) {
        return false;
    }
    std::string_view inner = reply.substr(open + 1, close - open - 1);
    unsigned numbers[6];
    for (int i = 0; i < 6; ++i) {
        const size_t comma = inner.find(',');
        const bool last = i == 5;
        if (last != (comma == std::string_view::npos)) return false;
        if (!ParseByte(last ? inner : inner.substr(0, comma), numbers[i])) return false;
        if (!last) inner.remove_prefix(comma + 1);
    }
    const unsigned portValue = numbers[4] * 256 + numbers[5];
    // Port 0 cannot be connected to, so it counts as missing.
    if (portValue == 0) return false;
    host = std::to_string(numbers[0]) + "." + std::to_string(numbers[1]) + "." + std::to_string(numbers[2]) + "." +
           std::to_string(numbers[3]);
    port = uint16_t(portValue);
    return true;
}

std::string ParsePwdReply(std::string_view reply) {
    const std::string_view text = reply.substr(SkipEmptyLines(reply));
    if (text.substr(0, 3) != "257") return {};
    std::string_view line = text.substr(0, text.find('\n'));
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // The search starts after the code, so the code's digits are never taken as folder text.
    const size_t quote = line.find('"', 3);
    std::string folder;
    if (quote == std::string_view::npos) {
        // Without quotes the first word is taken: "257 /home is current" gives "/home".
        std::string_view rest = line.substr(3);
        while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
        return std::string(rest.substr(0, rest.find(' ')));
    }
    for (size_t i = quote + 1; i < line.size(); ++i) {
        if (line[i] == '"') {
            // A doubled quote stands for one: "a""b" gives a"b. Without a closing quote the folder
            // runs to the end of the line.
            if (i + 1 < line.size() && line[i + 1] == '"') {
                folder += '"';
                ++i;
                continue;
            }
            break;
        }
        folder += line[i];
    }
    return folder;
}

bool ParseRetrReplySize(std::string_view reply, uint64_t& size) {
    const size_t open = reply.find('(');
    if (open == std::string_view::npos) return false;
    const size_t blank = reply.find(' ', open);
    if (blank == std::string_view::npos) return false;
    uint64_t value = 0;
    for (char c : reply.substr(open + 1, blank - open - 1)) {
        // Digits are read up to the first non-digit. The guard before each step fails instead of
        // wrapping past UINT64_MAX.
        if (!IsDigit(c)) break;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return false;
        value = value * 10 + digit;
    }
    size = value;
    return true;
}

}  // namespace palomir
