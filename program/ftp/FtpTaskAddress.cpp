/*
 * Splits a remote address into host, port, folder and name by plain searches for "//", "/" and
 * ":"; nothing is decoded and the scheme is not checked.
 */
#include "ftp/FtpTaskAddress.h"

#include <charconv>

namespace palomir {

FtpTaskAddress ParseFtpTaskAddress(const std::string& address) {
    FtpTaskAddress parts;
    const size_t slashes = address.find("//");
    const size_t hostAt = slashes == std::string::npos ? 0 : slashes + 2;
    const size_t hostEnd = address.find('/', hostAt);
    parts.host = address.substr(hostAt, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostAt);

    const size_t colon = parts.host.find(':');
    if (colon != std::string::npos) {
        const std::string portText = parts.host.substr(colon + 1);
        parts.host.resize(colon);
        int32_t port = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
        // The whole port text must parse as a value in range: "2121" gives 2121, while "21x",
        // "70000" or an empty port leave 0.
        if (error == std::errc() && end == portText.data() + portText.size() && port >= 1 && port <= 65535) {
            parts.port = port;
        }
    }
    if (hostEnd == std::string::npos) return parts;

    const size_t lastSlash = address.rfind('/');
    parts.name = address.substr(lastSlash + 1);
    if (lastSlash > hostEnd) parts.folder = address.substr(hostEnd + 1, lastSlash - hostEnd - 1);
    return parts;
}

}  // namespace palomir
