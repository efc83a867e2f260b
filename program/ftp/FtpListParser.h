// Parsing one line of an FTP LIST reply (Unix long listing or DOS style) into an FtpItemRecord.
#pragma once

#include <string>
#include <vector>

#include "ftp/FtpItemRecord.h"
#include "platform/SystemTime.h"

namespace palomir {

// True when the line is a file or folder entry; `item` is filled with what the line gives (a
// false result may leave it partly filled). Lines "." and ".." are entries: callers skip them.
// Dates without a year are placed in the current year, or in the year before when that would
// put them more than a day into the future.
bool ParseListLine(const std::string& line, FtpItemRecord& item);

// The same with the current local time given (for dates without a year and the day of week).
bool ParseListLine(const std::string& line, FtpItemRecord& item, const SYSTEMTIME& now);

}  // namespace palomir

namespace palomir {

// Whether a name from a listing names an entry of the listed folder itself: not empty, not "."
// or "..", and without a "/" that would lead elsewhere.
bool IsPlainEntryName(const std::string& name);

// The lines of a listing text: every line that ends in a line feed (CR LF or LF alone), without
// its line end. A last line without a line end may have been cut short and is left out.
std::vector<std::string> SplitListingLines(const std::string& listing);

}  // namespace palomir
