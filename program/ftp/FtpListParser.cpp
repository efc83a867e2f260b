#include "ftp/FtpListParser.h"

#include <cstdint>
#include <string_view>

namespace palomir {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string_view TrimLeft(std::string_view s) {
    while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
    return s;
}

std::string_view TrimRight(std::string_view s) {
    while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
    return s;
}

// Takes the token up to the next blank from `rest` and trims what follows at the left, so that
// runs of blanks separate like one. False when no blank follows the token.
bool NextToken(std::string_view& rest, std::string_view& token) {
    const size_t blank = rest.find(' ');
    if (blank == std::string_view::npos) return false;
    token = rest.substr(0, blank);
    rest = TrimLeft(rest.substr(blank));
    return true;
}

// The leading decimal digits of `text` as a number (saturating); 0 when it starts otherwise.
uint64_t ParseDecimal(std::string_view text) {
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        const uint64_t digit = uint64_t(c - '0');
        if (value > (UINT64_MAX - digit) / 10) return UINT64_MAX;
        value = value * 10 + digit;
    }
    return value;
}

uint16_t ParseSmall(std::string_view text) {
    const uint64_t value = ParseDecimal(text);
    return value > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(value);
}

int32_t ParseInt32(std::string_view text) {
    const uint64_t value = ParseDecimal(text);
    return value > INT32_MAX ? INT32_MAX : int32_t(value);
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    return out;
}

bool EndsWithNoCase(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && Upper(text.substr(text.size() - suffix.size())) == suffix;
}

uint16_t MonthNumber(std::string_view token) {
    static const char* const names[] = {"FEB", "MAR", "APR", "MAY", "JUN", "JUL",
                                        "AUG", "SEP", "OCT", "NOV", "DEC"};
    const std::string upper = Upper(token);
    for (uint16_t i = 0; i < 11; ++i) {
        if (upper == names[i]) return uint16_t(i + 2);
    }
    return 1;  // "JAN" and anything unknown
}

// Unix long listing: mode, links, owner, group, size, month, day, year or time, name.
bool ParseUnixLine(std::string_view rest, std::string_view mode, FtpItemRecord& item, const SYSTEMTIME& now) {
    item.dotFlag = mode[0] == '.' ? 1 : 0;
    item.isFolder = (mode[0] == 'd' || mode[0] == 'l') ? 1 : 0;

    std::string_view links, owner, group, sizeOrMonth, month, day, yearOrTime;
    if (!NextToken(rest, links) || !NextToken(rest, owner) || !NextToken(rest, group) ||
        !NextToken(rest, sizeOrMonth)) {
        return false;
    }
    item.linkCount = ParseInt32(links);
    item.owner = std::string(owner);
    item.group = std::string(group);

    const uint64_t size = ParseDecimal(sizeOrMonth);
    if (size == 0 && sizeOrMonth != "0") {
        // No group column: the fourth column was the size and this one is the month.
        item.SetSize(ParseDecimal(group));
        month = sizeOrMonth;
    } else {
        item.SetSize(size);
        if (!NextToken(rest, month)) return false;
    }
    if (!NextToken(rest, day) || !NextToken(rest, yearOrTime)) return false;

    SYSTEMTIME& t = item.modified;
    t.wMonth = MonthNumber(month);
    t.wDay = ParseSmall(day);
    t.wDayOfWeek = now.wDayOfWeek;
    t.wSecond = 0;
    t.wMilliseconds = 0;
    const size_t colon = yearOrTime.find(':');
    if (colon != std::string_view::npos) {
        t.wHour = ParseSmall(yearOrTime.substr(0, colon));
        t.wMinute = ParseSmall(yearOrTime.substr(colon + 1));
        // A listing shows the time instead of the year for recent files; a date that would lie
        // more than a day ahead (clocks and time zones differ a little) is from last year.
        t.wYear = now.wYear;
        if (LocalSystemTimeToUnix(t) > LocalSystemTimeToUnix(now) + 86400) t.wYear = uint16_t(now.wYear - 1);
    } else {
        t.wYear = ParseSmall(yearOrTime);
        t.wHour = 0;
        t.wMinute = 0;
    }

    std::string_view name = rest;
    if (mode[0] == 'l') {
        const size_t arrow = name.find("->");
        if (arrow != std::string_view::npos) name = TrimRight(name.substr(0, arrow));
    }
    item.name = std::string(name);
    return true;
}

// DOS style: month-day-year, time (with AM/PM or 24-hour), "<DIR>" or size, name.
bool ParseDosLine(std::string_view rest, std::string_view date, FtpItemRecord& item) {
    const size_t firstDash = date.find('-');
    const size_t lastDash = date.rfind('-');
    if (firstDash == std::string_view::npos || firstDash == lastDash) return false;
    SYSTEMTIME& t = item.modified;
    t.wMonth = ParseSmall(date.substr(0, firstDash));
    t.wDay = ParseSmall(date.substr(firstDash + 1, lastDash - firstDash - 1));
    const uint64_t year = ParseDecimal(date.substr(lastDash + 1));
    if (year < 50) t.wYear = uint16_t(2000 + year);
    else if (year <= 100) t.wYear = uint16_t(1900 + year);
    else t.wYear = year > 0xFFFF ? uint16_t(0xFFFF) : uint16_t(year);

    std::string_view time, sizeOrDir;
    if (!NextToken(rest, time)) return false;
    uint16_t hour = 0, minute = 0;
    const size_t colon = time.find(':');
    if (colon != std::string_view::npos) {
        hour = ParseSmall(time.substr(0, colon));
        minute = ParseSmall(time.substr(colon + 1, 2));
    }
    if (EndsWithNoCase(time, "PM")) {
        if (hour >= 1 && hour <= 11) hour = uint16_t(hour + 12);
    } else if (EndsWithNoCase(time, "AM")) {
        if (hour == 12) hour = 0;  // 12:xx AM is just after midnight
    }
    t.wHour = hour;
    t.wMinute = minute;

    if (!NextToken(rest, sizeOrDir)) return false;
    if (Upper(sizeOrDir) == "<DIR>") {
        item.isFolder = 1;
        item.SetSize(0);
        item.mode = "d";
    } else {
        const uint64_t size = ParseDecimal(sizeOrDir);
        if (size == 0 && sizeOrDir != "0") return false;
        item.isFolder = 0;
        item.SetSize(size);
        item.mode = "-";
    }
    item.name = std::string(rest);
    return true;
}

}  // namespace

bool ParseListLine(const std::string& line, FtpItemRecord& item) { return ParseListLine(line, item, LocalNow()); }

bool ParseListLine(const std::string& line, FtpItemRecord& item, const SYSTEMTIME& now) {
    std::string_view rest = TrimRight(TrimLeft(line));
    if (rest.empty()) return false;
    // At least two blanks at different places: drops "total 12" and the like.
    const size_t firstBlank = rest.find(' ');
    if (firstBlank == std::string_view::npos || firstBlank == rest.rfind(' ')) return false;

    std::string_view first;
    if (!NextToken(rest, first)) return false;
    if (first.size() == 10) {
        item.mode = std::string(first);
        return ParseUnixLine(rest, first, item, now);
    }
    if (first.size() == 8) return ParseDosLine(rest, first, item);
    return false;
}

}  // namespace palomir

namespace palomir {

bool IsPlainEntryName(const std::string& name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::vector<std::string> SplitListingLines(const std::string& listing) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (;;) {
        const size_t end = listing.find('\n', start);
        if (end == std::string::npos) break;
        size_t stop = end;
        if (stop > start && listing[stop - 1] == '\r') --stop;
        lines.push_back(listing.substr(start, stop - start));
        start = end + 1;
    }
    return lines;
}

}  // namespace palomir
