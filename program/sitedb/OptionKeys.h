// The options by name, for editing them outside the options sheet (palomir-cli options show |
// set KEY VALUE): one key per field of the sheet's pages, with the page's limits. Values are
// texts: numbers in decimal, switches "on"/"off", time-outs in seconds (stored in
// milliseconds), transfer modes "ascii"/"binary"/"detect", SOCKS kinds "direct"/"sock4"/"sock5",
// the text-file extensions as a list separated by commas or spaces.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sitedb/SiteDatabase.h"

namespace palomir::sitedb {

struct OptionKey {
    std::string key;
    std::string label;  // the sheet's label of the field
    bool secret = false;  // a password: never shown, never taken from the command line
};

// Every key, in the order of the sheet's pages.
const std::vector<OptionKey>& AllOptionKeys();
const OptionKey* FindOptionKey(const std::string& key);

// The value of a key in the loaded settings of `database`; a secret shows as "(set)" or
// "(empty)". Nothing for an unknown key.
std::optional<std::string> OptionValueText(CSiteDatabase& database, const std::string& key);

// Changes one setting in memory; the message that says why a value is refused, or empty.
// Save with CSiteDatabase::SaveSettings.
std::string SetOptionValue(CSiteDatabase& database, const std::string& key, const std::string& value);

}  // namespace palomir::sitedb
