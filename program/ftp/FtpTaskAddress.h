// The parts of the remote address a queue entry carries: "ftp://host[:port]/folder/name", or
// the same without "ftp://".
#pragma once

#include <cstdint>
#include <string>

namespace palomir {

struct FtpTaskAddress {
    std::string host;
    int32_t port = 0;    // 0 when the address names none (FTP's 21)
    std::string folder;  // between the host and the name, without leading or trailing "/"
    std::string name;    // after the last "/"
};

// The host runs from after "//" (or from the start without "//") up to the next "/"; a ":" in it
// splits off the port (not a number from 1 to 65535: 0). The name is the text after the last "/"
// behind the host, the folder the text between. Without a "/" behind the host both are empty.
FtpTaskAddress ParseFtpTaskAddress(const std::string& address);

}  // namespace palomir
