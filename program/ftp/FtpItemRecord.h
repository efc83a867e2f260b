// One remote item: an entry of a folder listing, or the file an FTP session works on next
// (server host, remote folder, name, size, port).
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemTime.h"

namespace palomir {

struct FtpItemRecord {
    // The size in two 32-bit halves: size = sizeHigh x 2^32 + sizeLow.
    uint32_t sizeHigh = 0;
    uint32_t sizeLow = 0;
    std::string host;          // server host; empty in a listing entry
    std::string remoteFolder;  // relative folder, without leading or trailing "/"
    std::string systemText;    // the server's SYST answer
    std::string name;
    std::string mode;          // ten-character Unix mode, or "d" / "-" from a DOS listing
    std::string owner;
    std::string group;
    SYSTEMTIME modified;       // modification time (local)
    int32_t dotFlag = 0;       // the mode string began with "."
    int32_t resumeSupported = 0;
    int32_t isFolder = 0;      // folders and links
    int32_t linkCount = 0;
    int32_t port = 0;          // 0 means 21

    uint64_t Size() const { return (uint64_t(sizeHigh) << 32) | sizeLow; }
    void SetSize(uint64_t size) {
        sizeHigh = uint32_t(size >> 32);
        sizeLow = uint32_t(size);
    }
};

}  // namespace palomir
