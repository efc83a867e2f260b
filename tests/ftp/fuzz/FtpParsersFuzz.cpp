// libFuzzer target: the parsers that read what FTP servers send (listing lines, reply texts).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "ftp/FtpListParser.h"
#include "ftp/FtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    palomir::SYSTEMTIME now;
    now.wYear = 2024;
    now.wMonth = 1;
    now.wDay = 1;

    palomir::FtpItemRecord item;
    palomir::ParseListLine(text, item, now);
    for (const std::string& line : palomir::SplitListingLines(text)) {
        palomir::FtpItemRecord entry;
        palomir::ParseListLine(line, entry, now);
    }

    const size_t length = palomir::FtpReplyLength(text);
    if (length > size || (length > 0 && text[length - 1] != '\n')) std::abort();
    const int code = palomir::FtpReplyCode(text);
    if (code < 0 || code > 999) std::abort();

    std::string host;
    uint16_t port = 0;
    if (palomir::ParsePasvReply(text, host, port) && (port == 0 || host.size() > 15)) std::abort();
    palomir::ParsePwdReply(text);
    uint64_t announced = 0;
    palomir::ParseRetrReplySize(text, announced);
    return 0;
}
