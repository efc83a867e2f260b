// Writing the results of a sync run's tasks into the site's sync database (UpdateFileRecord).
//
// Every finished task (and, every 10 seconds, the progress of a running one) changes one file
// record and the site's statistics. Opening, committing and closing the compound file for each
// would cost several disk syncs per file, far more than sending a small file; so the changes
// collect here and are written together, in their order, by one open / commit / close of the
// database (Flush), which the run calls a few times a second, at its end, and wherever a change
// must be on disk at once. A run killed between two flushes loses at most the changes since the
// last one: those files stay due and are sent again by the next run, which is harmless.
//
// What one change does to the record (the file's element in the storage of its folder):
//   - both copies deleted (0x40 and 0x80): the site's synced files + 1, the record destroyed;
//   - else the record is read (a record that cannot be read is left alone), remotePresent is
//     cleared for a server delete (0x40), remoteTime and syncTime become now, bytesDone the
//     task's bytes done, and the site's lastSyncEnd now;
//   - a finished transfer moreover adds 1 to the synced files and the size to the synced bytes,
//     sets bytesDone to 0, takes the local file's write time and size for a download (0x20),
//     clears dirty and sets localPresent and remotePresent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/SystemTime.h"
#include "sync/WebSiteRecord.h"

namespace palomir::app {

struct RecordUpdate {
    std::string folder;     // the record's storage path ("A\B\", empty at the root)
    std::string element;    // its element name
    uint32_t flags = 0;     // the task's flags
    uint64_t bytesDone = 0; // the task's bytes done
    uint64_t size = 0;      // the file size
    bool finished = false;  // the transfer completed
    std::string localFile;  // the local path (a download takes its time and size from it)
};

class CSyncRecordWriter {
public:
    explicit CSyncRecordWriter(std::string databasePath) : path_(std::move(databasePath)) {}

    const std::string& DatabasePath() const { return path_; }
    void Add(RecordUpdate update) { pending_.push_back(std::move(update)); }
    size_t Pending() const { return pending_.size(); }
    // Drops the changes not written yet.
    void Discard() { pending_.clear(); }

    // Writes every pending change in one open / commit / close of the database, adding to the
    // site's statistics as it goes. False when the database cannot be opened (locked by another
    // process, say): the changes then stay pending for the next flush.
    bool Flush(sync::WebSiteRecord& site);

private:
    std::string path_;
    std::vector<RecordUpdate> pending_;
};

}  // namespace palomir::app
