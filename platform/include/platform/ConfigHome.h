// Where the program keeps its settings that are not part of the site database:
// $XDG_CONFIG_HOME/palomir/ (default ~/.config/palomir/), with the profile file palomir.ini.
#pragma once

#include <string>

namespace palomir {

// The settings folder, ending with "/".
std::string ConfigFolder();

// The program's profile file: ConfigFolder() + "palomir.ini".
std::string ProfileFilePath();

}  // namespace palomir
