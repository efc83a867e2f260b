// SyncFileRecord: the sync state of one local file of a sync site, stored as the 104-byte fixed
// part (byte for byte, unused bytes kept) in the file's stream of the site's sync database,
// followed by the long file name and a zero byte when the file is stored under a short name.
// The stream layout is encoded and decoded only by EncodeSyncFileStream / DecodeSyncFileStream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/SystemTime.h"

namespace palomir::sync {

inline constexpr size_t kSyncFileRecordSize = 104;

// State bits.
inline constexpr uint32_t kStateDirty = 0x0001;          // changed since last synchronised
inline constexpr uint32_t kStateLocalPresent = 0x1000;   // the file exists in the local tree
inline constexpr uint32_t kStateRemotePresent = 0x2000;  // the file exists on the server

// Initial flags of a file's transfer task by sync category: FTP entry (0x10), the task carries
// the login (0x200) and the record's presence bits.
inline constexpr uint32_t kTaskFlagsLocalOnly = 0x1210;
inline constexpr uint32_t kTaskFlagsRemoteOnly = 0x2210;
inline constexpr uint32_t kTaskFlagsModified = 0x3210;
// A file found gone locally by a refresh while the server has it: only remote, download.
inline constexpr uint32_t kTaskFlagsGoneLocally = 0x2230;

struct SyncFileRecord {
    FILETIME localWriteTime;  //  0: the local last-write time at the last scan or sync (UTC)
    SYSTEMTIME syncTime;      //  8: local time of the last successful transfer
    SYSTEMTIME remoteTime;    // 24
    SYSTEMTIME scanTime;      // 40
    uint32_t reserved56 = 0;
    uint32_t sizeHigh = 0;    // 60
    uint32_t sizeLow = 0;     // 64
    uint32_t reserved68 = 0;
    uint32_t remoteSize = 0;  // 72: size of the server's copy as a remote check saw it; 0 unknown
    uint32_t state = 0;       // 76
    uint32_t bytesDone = 0;   // 80: bytes of an unfinished transfer
    uint32_t longNameLen = 0; // 84: length of the long name kept after the record, or 0
    std::array<uint8_t, 16> unused88{};

    bool operator==(const SyncFileRecord&) const = default;

    uint64_t Size() const { return (uint64_t(sizeHigh) << 32) | sizeLow; }
    void SetSize(uint64_t size) {
        sizeHigh = uint32_t(size >> 32);
        sizeLow = uint32_t(size);
    }
};

// A record as a scan makes it for a file it sees first: write time 0, the three system times
// 1601-01-01 00:00:00 (the zero FILETIME converted), state 0x0001 (dirty), everything else 0.
SyncFileRecord MakeScanRecord();

// The stream of a file: the 104-byte record, then, when `longName` is not empty, the long name
// and a zero byte. longNameLen is written as the long name's length (0 without one).
std::vector<uint8_t> EncodeSyncFileStream(const SyncFileRecord& record, const std::string& longName);

// Reads a file's stream. `longName` receives the long name after the record (empty when
// longNameLen is 0, or when the stream is cut short before it). Nothing when the stream is
// shorter than the record.
std::optional<SyncFileRecord> DecodeSyncFileStream(const uint8_t* data, size_t size,
                                                   std::string* longName = nullptr);

// Sync categories by state.
enum class SyncCategory {
    InStep,      // both presence bits and dirty clear, or neither presence bit
    LocalOnly,   // localPresent without remotePresent (whatever dirty)
    RemoteOnly,  // remotePresent without localPresent
    Modified,    // both presence bits and dirty
};
SyncCategory CategoryOf(uint32_t state);
// The initial task flags of a category (0 for InStep).
uint32_t TaskFlagsOf(SyncCategory category);

// The status text of the lists: "需要同步", "仅在远地", "仅在本地", "正常"; empty for a record
// with neither presence bit, which is not listed.
std::string SyncStatusText(uint32_t state);

}  // namespace palomir::sync
