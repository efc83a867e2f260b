/*
 * Checks that a listed name can safely be used as one path part, and replaces control bytes in a
 * name so the log can show it.
 */
#include "ftp/RemoteWalk.h"

#include "ftp/FtpListParser.h"

namespace palomir {

bool IsSafeRemoteName(const std::string& name) {
    return IsPlainEntryName(name) && name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

std::string PrintableName(const std::string& name) {
    std::string shown = name;
    for (char& c : shown) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
    }
    return shown;
}

}  // namespace palomir
