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

// The 104-byte record. Who writes which field:
//
//   offset  field           local scan / sync run                remote check
//     0     localWriteTime  the local file's write time (UTC)    read: compared with the server's time
//     8     syncTime        sync run: time of the transfer       the server's modification time of the
//                                                                file as its listing gives it (server
//                                                                clock, no zone, minute precision)
//    24     remoteTime      sync run: time of the transfer       the time of the last check that saw
//                                                                the file on the server
//    40     scanTime        local scan: time of the last         never touched
//                           refresh that rewrote the record
//    60/64  sizeHigh/Low    the local file's size                read: compared with the server's size
//    68/72  remoteSizeHigh  never touched                        the size of the server's copy
//           remoteSize
//    88     remoteMode      never touched                        the first 10 characters of the
//                                                                listing's mode column ("-rw-r--r--")
//
// So the two passes never read each other's stamps: the local scan decides by localWriteTime
// and the folder listings alone, and the remote check by what its own walk saw, not by any
// stored time.
struct SyncFileRecord {
    FILETIME localWriteTime;  //  0: the local last-write time at the last scan or sync (UTC)
    SYSTEMTIME syncTime;      //  8: time of the last transfer, or the server's time of the file
    SYSTEMTIME remoteTime;    // 24: time of the last transfer or remote check that saw the file
    SYSTEMTIME scanTime;      // 40: time of the last refresh that rewrote the record
    uint32_t reserved56 = 0;
    uint32_t sizeHigh = 0;    // 60
    uint32_t sizeLow = 0;     // 64
    uint32_t remoteSizeHigh = 0;  // 68: high 32 bits of the server copy's size
    uint32_t remoteSize = 0;  // 72: size of the server's copy as a remote check saw it; 0 unknown
    uint32_t state = 0;       // 76
    uint32_t bytesDone = 0;   // 80: bytes of an unfinished transfer
    uint32_t longNameLen = 0; // 84: length of the long name kept after the record, or 0
    std::array<char, 10> remoteMode{};  // 88: the server listing's mode text, zero-padded
    std::array<uint8_t, 6> unused98{};

    bool operator==(const SyncFileRecord&) const = default;

    uint64_t Size() const { return (uint64_t(sizeHigh) << 32) | sizeLow; }
    void SetSize(uint64_t size) {
        sizeHigh = uint32_t(size >> 32);
        sizeLow = uint32_t(size);
    }
    uint64_t RemoteSize() const { return (uint64_t(remoteSizeHigh) << 32) | remoteSize; }
    void SetRemoteSize(uint64_t size) {
        remoteSizeHigh = uint32_t(size >> 32);
        remoteSize = uint32_t(size);
    }
    // The mode text as stored (up to 10 characters).
    std::string RemoteModeText() const;
    // Keeps the first 10 characters of `mode`, the rest of the field zero.
    void SetRemoteMode(const std::string& mode);
};

// A record as a scan makes it for a file it sees first: write time 0, the three system times
// 1601-01-01 00:00:00 (the zero FILETIME converted), state 0x0001 (dirty), everything else 0.
SyncFileRecord MakeScanRecord();

// The 104-byte record as stored, longNameLen as the record holds it.
std::array<uint8_t, kSyncFileRecordSize> EncodeSyncFileRecord(const SyncFileRecord& record);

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
