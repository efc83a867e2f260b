/*
 * Formats activity-log entries for the terminal as one row per entry, with line breaks flattened
 * so an entry's text stays on one line.
 */
#include "LogLines.h"

#include <cstdlib>

namespace palomir::cli {

std::string OneLine(const std::string& text) {
    std::string line;
    for (char c : text) {
        if (c == '\r') continue;
        // "a\r\nb" becomes "a | b": the '\r' is dropped and the '\n' is replaced.
        if (c == '\n') line += " | ";
        else line += c;
    }
    return line;
}

void PrintLogRow(FILE* out, const std::string& time, const std::string& code, const std::string& message) {
    // The code is right-aligned in four columns. A code text that does not start with a number
    // prints as 0.
    std::fprintf(out, "%s  %4d  %s\n", time.c_str(), std::atoi(code.c_str()), OneLine(message).c_str());
}

void PrintLogEntry(FILE* out, const app::LogEntry& entry) {
    char time[16];
    std::snprintf(time, sizeof time, "%02u:%02u:%02u", entry.time.wHour, entry.time.wMinute, entry.time.wSecond);
    PrintLogRow(out, time, std::to_string(entry.code), entry.message);
    // Sixteen spaces is the width of "HH:MM:SS", two spaces, the four-column code and two more
    // spaces, so the extra text lines up under the message.
    if (!entry.extra.empty()) std::fprintf(out, "                %s\n", OneLine(entry.extra).c_str());
}

}  // namespace palomir::cli
