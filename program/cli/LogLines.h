// How palomir-cli prints an activity-log entry: "HH:MM:SS  CODE  message", with line breaks of
// the message shown as " | ".
#pragma once

#include <cstdio>
#include <string>

#include "app/LogEntry.h"

namespace palomir::cli {

// A text on one output line: line breaks shown as " | ", carriage returns dropped.
std::string OneLine(const std::string& text);

// The entry's line (and, for a second text, an indented line below it).
void PrintLogEntry(FILE* out, const app::LogEntry& entry);

// The line of an entry given by the texts of its log-list row.
void PrintLogRow(FILE* out, const std::string& time, const std::string& code, const std::string& message);

}  // namespace palomir::cli
