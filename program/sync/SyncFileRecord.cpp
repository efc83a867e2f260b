/*
 * Builds, encodes and decodes the per-file sync record of the sync database. It also derives the
 * record's sync category, its initial task flags and its list status text from the state bits.
 * Encoding and decoding use the same fixed offsets, and the stream form appends the long name and
 * a zero byte after the 104 bytes. CategoryOf, TaskFlagsOf's input and SyncStatusText depend only
 * on the two presence bits and the dirty bit.
 */
#include "sync/SyncFileRecord.h"

#include <algorithm>
#include <cstring>

#include "app/StringTable.h"
#include "platform/LittleEndian.h"

namespace palomir::sync {

SyncFileRecord MakeScanRecord() {
    SyncFileRecord record;
    const SYSTEMTIME zero = ZeroFileTimeSystemTime();
    record.syncTime = zero;
    record.remoteTime = zero;
    record.scanTime = zero;
    // Only the dirty bit is set and neither presence bit is. CategoryOf(0x0001) is therefore
    // InStep and SyncStatusText gives an empty text until a scan sets a presence bit.
    record.state = kStateDirty;
    return record;
}

std::string SyncFileRecord::RemoteModeText() const {
    size_t length = 0;
    while (length < remoteMode.size() && remoteMode[length] != '\0') ++length;
    return std::string(remoteMode.data(), length);
}

void SyncFileRecord::SetRemoteMode(const std::string& mode) {
    // Clearing first means a shorter new mode leaves none of the old characters behind. A mode
    // longer than 10 characters is cut to 10.
    remoteMode.fill('\0');
    std::memcpy(remoteMode.data(), mode.data(), std::min(mode.size(), remoteMode.size()));
}

std::array<uint8_t, kSyncFileRecordSize> EncodeSyncFileRecord(const SyncFileRecord& r) {
    // The fields written below cover bytes 0 to 103 without gaps: remoteMode takes 88–97 and
    // unused98 takes 98–103.
    std::array<uint8_t, kSyncFileRecordSize> out{};
    uint8_t* p = out.data();
    StoreFileTime(p + 0, r.localWriteTime);
    StoreSystemTime(p + 8, r.syncTime);
    StoreSystemTime(p + 24, r.remoteTime);
    StoreSystemTime(p + 40, r.scanTime);
    StoreLE32(p + 56, r.reserved56);
    StoreLE32(p + 60, r.sizeHigh);
    StoreLE32(p + 64, r.sizeLow);
    StoreLE32(p + 68, r.remoteSizeHigh);
    StoreLE32(p + 72, r.remoteSize);
    StoreLE32(p + 76, r.state);
    StoreLE32(p + 80, r.bytesDone);
    StoreLE32(p + 84, r.longNameLen);
    std::memcpy(p + 88, r.remoteMode.data(), r.remoteMode.size());
    std::memcpy(p + 98, r.unused98.data(), r.unused98.size());
    return out;
}

std::vector<uint8_t> EncodeSyncFileStream(const SyncFileRecord& r, const std::string& longName) {
    SyncFileRecord withLength = r;
    // longNameLen always comes from `longName`, whatever `r` holds. For example, "Report.docx"
    // gives longNameLen 11 and a stream of 104 + 11 + 1 = 116 bytes, while an empty name gives 0
    // and just the 104 bytes.
    withLength.longNameLen = uint32_t(longName.size());
    const auto fixed = EncodeSyncFileRecord(withLength);
    std::vector<uint8_t> out(fixed.begin(), fixed.end());
    if (!longName.empty()) {
        out.insert(out.end(), longName.begin(), longName.end());
        out.push_back(0);
    }
    return out;
}

std::optional<SyncFileRecord> DecodeSyncFileStream(const uint8_t* p, size_t size, std::string* longName) {
    // Cleared first, so a stream that is too short, or a name that is absent, leaves it empty.
    if (longName) longName->clear();
    if (size < kSyncFileRecordSize) return std::nullopt;
    SyncFileRecord r;
    r.localWriteTime = LoadFileTime(p + 0);
    r.syncTime = LoadSystemTime(p + 8);
    r.remoteTime = LoadSystemTime(p + 24);
    r.scanTime = LoadSystemTime(p + 40);
    r.reserved56 = LoadLE32(p + 56);
    r.sizeHigh = LoadLE32(p + 60);
    r.sizeLow = LoadLE32(p + 64);
    r.remoteSizeHigh = LoadLE32(p + 68);
    r.remoteSize = LoadLE32(p + 72);
    r.state = LoadLE32(p + 76);
    r.bytesDone = LoadLE32(p + 80);
    r.longNameLen = LoadLE32(p + 84);
    std::memcpy(r.remoteMode.data(), p + 88, r.remoteMode.size());
    std::memcpy(r.unused98.data(), p + 98, r.unused98.size());
    // The subtraction cannot wrap because size is at least 104 here. The name is taken only when
    // all longNameLen bytes are present, and its zero byte is neither required nor included. With
    // longNameLen 11 and size 110, only 6 bytes follow, so the record is returned without a name.
    if (longName && r.longNameLen != 0 && size - kSyncFileRecordSize >= r.longNameLen) {
        longName->assign(reinterpret_cast<const char*>(p + kSyncFileRecordSize), r.longNameLen);
    }
    return r;
}

// Examples: 0x1001 gives LocalOnly, 0x2000 gives RemoteOnly, 0x3001 gives Modified, and both
// 0x3000 and 0x0001 give InStep.
SyncCategory CategoryOf(uint32_t state) {
    const bool local = (state & kStateLocalPresent) != 0;
    const bool remote = (state & kStateRemotePresent) != 0;
    if (local && !remote) return SyncCategory::LocalOnly;
    if (remote && !local) return SyncCategory::RemoteOnly;
    if (local && remote && (state & kStateDirty)) return SyncCategory::Modified;
    return SyncCategory::InStep;
}

uint32_t TaskFlagsOf(SyncCategory category) {
    switch (category) {
    case SyncCategory::LocalOnly: return kTaskFlagsLocalOnly;
    case SyncCategory::RemoteOnly: return kTaskFlagsRemoteOnly;
    case SyncCategory::Modified: return kTaskFlagsModified;
    case SyncCategory::InStep: break;
    }
    return 0;
}

// Uses the same bit tests as CategoryOf, except that a record only on one side gets its text
// whatever its dirty bit.
std::string SyncStatusText(uint32_t state) {
    const bool local = (state & kStateLocalPresent) != 0;
    const bool remote = (state & kStateRemotePresent) != 0;
    if (local && remote) return app::LoadString((state & kStateDirty) ? app::IDS_SYNC_STATE_DUE : app::IDS_SYNC_STATE_IN_STEP);
    if (remote) return app::LoadString(app::IDS_SYNC_STATE_REMOTE_ONLY);
    if (local) return app::LoadString(app::IDS_SYNC_STATE_LOCAL_ONLY);
    return {};
}

}  // namespace palomir::sync
