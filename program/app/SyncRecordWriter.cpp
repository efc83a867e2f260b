/*
 * Flush applies the pending record updates to a sync database in a single open, in queue order,
 * then closes the file and clears the queue. If the file cannot be opened, it returns false and
 * the updates stay pending. Apply destroys a record deleted on both sides. Otherwise it decodes
 * the stream, stamps times and progress, settles a finished transfer's state, and writes the
 * stream back, updating the site's counters as it goes.
 */
#include "app/SyncRecordWriter.h"

#include <sys/stat.h>

#include <array>
#include <limits>

#include "queue/TransferTask.h"
#include "sync/SyncFileRecord.h"
#include "tavrin/ExStorage.h"

namespace palomir::app {

namespace {

// A record and the longest long name a record carries, with room to spare.
constexpr size_t kRecordReadSize = sync::kSyncFileRecordSize + 4096;

void Apply(tavrin::CExStorage& file, sync::WebSiteRecord& site, const RecordUpdate& update) {
    // An update whose folder cannot be located is dropped without touching the site's counters.
    if (!file.LocateStorage(update.folder, false)) return;
    constexpr uint32_t kBothDeleted = queue::kTaskDeleteRemote | queue::kTaskDeleteLocal;
    if ((update.flags & kBothDeleted) == kBothDeleted) {
        // A record removed on both sides counts as a synced file.
        ++site.syncedFiles;
        file.DestroyElement(update.element);
        return;
    }
    std::array<uint8_t, kRecordReadSize> buffer;
    ULONG got = 0;
    // An unreadable or undecodable stream leaves the record and counters unchanged.
    if (!file.GetStream(update.element, buffer.data(), ULONG(buffer.size()), &got)) return;
    std::string longName;
    std::optional<sync::SyncFileRecord> decoded = sync::DecodeSyncFileStream(buffer.data(), got, &longName);
    if (!decoded) return;
    sync::SyncFileRecord& record = *decoded;

    if (update.flags & queue::kTaskDeleteRemote) record.state &= ~sync::kStateRemotePresent;
    const SYSTEMTIME now = LocalNow();
    record.remoteTime = now;
    record.syncTime = now;
    // Progress beyond 32 bits is clamped, e.g. 5,000,000,000 bytes becomes 4,294,967,295.
    record.bytesDone = uint32_t(std::min<uint64_t>(update.bytesDone, std::numeric_limits<uint32_t>::max()));
    site.lastSyncEnd = now;
    if (update.finished) {
        ++site.syncedFiles;
        site.syncedBytes += update.size;
        // A finished transfer clears its progress, so the next run does not resume it.
        record.bytesDone = 0;
        if (update.flags & queue::kTaskDownload) {
            struct stat st {};
            // If stat fails, the record keeps its old local time and size.
            if (::stat(update.localFile.c_str(), &st) == 0) {
                record.localWriteTime = FileTimeFromTimespec(st.st_mtim);
                record.SetSize(uint64_t(st.st_size));
            }
        }
        record.state &= ~sync::kStateDirty;
        record.state |= sync::kStateLocalPresent | sync::kStateRemotePresent;
    }
    // The long name is written back only when the record says it carries one.
    const std::vector<uint8_t> bytes = sync::EncodeSyncFileStream(record, record.longNameLen ? longName : std::string());
    file.SetStream(update.element, bytes.data(), ULONG(bytes.size()), 0, true);
}

}  // namespace

bool CSyncRecordWriter::Flush(sync::WebSiteRecord& site) {
    // With nothing pending, the database is not opened at all.
    if (pending_.empty()) return true;
    tavrin::CExStorage file;
    if (!file.OpenSSFile(path_, tavrin::kStgModeOpen)) return false;
    for (const RecordUpdate& update : pending_) Apply(file, site, update);
    file.Close();
    pending_.clear();
    return true;
}

}  // namespace palomir::app
