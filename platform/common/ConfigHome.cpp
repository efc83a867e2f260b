#include "platform/ConfigHome.h"

#include <cstdlib>

namespace palomir {

std::string ConfigFolder() {
    // The base directory specification asks to ignore relative paths in XDG_CONFIG_HOME.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/') {
        std::string folder = xdg;
        if (folder.back() != '/') folder += '/';
        return folder + "palomir/";
    }
    const char* home = std::getenv("HOME");
    std::string folder = home && *home ? home : ".";
    if (folder.back() != '/') folder += '/';
    return folder + ".config/palomir/";
}

std::string ProfileFilePath() { return ConfigFolder() + "palomir.ini"; }

}  // namespace palomir
