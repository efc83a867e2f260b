/*
 * Converts line ends between network ASCII and LF-only local text block by block, each direction
 * keeping one bool across calls.
 */
#include "ftp/FtpTextMode.h"

namespace palomir {

void NetworkToLocalText(const char* data, size_t size, bool& pendingCR, std::string& out, bool atEnd) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        if (pendingCR) {
            pendingCR = false;
            if (c != '\n') out += '\r';  // a CR on its own stays
        }
        if (c == '\r') {
            pendingCR = true;
            continue;
        }
        out += c;
    }
    if (atEnd && pendingCR) {
        out += '\r';
        pendingCR = false;
    }
}

void LocalToNetworkText(const char* data, size_t size, bool& lastWasCR, std::string& out) {
    for (size_t i = 0; i < size; ++i) {
        const char c = data[i];
        // An LF already after a CR, even one ending the previous block, passes unchanged, so CR LF
        // input never becomes CR CR LF.
        if (c == '\n' && !lastWasCR) out += '\r';
        out += c;
        lastWasCR = c == '\r';
    }
}

}  // namespace palomir
