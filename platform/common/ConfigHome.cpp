#include "platform/ConfigHome.h"

#include <cstdlib>

#include "platform/DataHome.h"

namespace palomir {

std::string ConfigFolder() {
    // The base directory specification asks to ignore relative paths in XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        return WithTrailingSlash(xdg) + "palomir/";
    const char* home = std::getenv("HOME");
    return WithTrailingSlash(home && *home ? home : ".") + ".config/palomir/";
}

std::string ProfileFilePath() { return ConfigFolder() + "palomir.ini"; }

}  // namespace palomir
