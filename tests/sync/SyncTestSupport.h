// Helpers for the sync and site database tests: local trees with chosen write times, reading a
// sync database back, and collecting the scan's log entries and sync tasks.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "app/LogSink.h"
#include "app/ScriptedUserPorts.h"
#include "support/TestSupport.h"
#include "sync/LocalScan.h"
#include "sync/SyncFileRecord.h"
#include "sync/SyncTask.h"
#include "sync/WebSiteRecord.h"

namespace palomir::test {

// Sets a file's last-write time to `seconds` since 1970 plus `nanoseconds` (without following a
// link).
void SetWriteTime(const std::string& path, int64_t seconds, long nanoseconds = 0);

// What a sync database holds below its root: storages (paths ending with "\") and streams
// with their decoded records. Paths are element names joined by "\".
struct DbEntry {
    bool storage = false;
    sync::SyncFileRecord record;
    std::string longName;
    size_t streamSize = 0;

    bool operator==(const DbEntry&) const = default;
};
using DbTree = std::map<std::string, DbEntry>;
DbTree ReadSyncDatabase(const std::string& path);

// Sets the state bits of one record in a sync database (as a sync or a remote check would).
void SetRecordState(const std::string& databasePath, const std::string& elementPath, uint32_t state);

class CollectingLog : public app::LogSink {
public:
    struct Entry {
        int code;
        std::string text;
    };
    void AddLog(int code, const std::string& text) override { entries.push_back({code, text}); }
    std::vector<Entry> entries;
};

class CollectingQueue : public sync::SyncTaskSink {
public:
    void AddSyncTask(const sync::SyncTaskSeed& task) override { tasks.push_back(task); }
    std::vector<sync::SyncTaskSeed> tasks;
};

// A sync site over a local folder of a temporary folder, with its data folder beside it.
class ScanFixture {
public:
    ScanFixture();
    const std::string& Root() const { return root_; }   // the local root, ending with "/"
    const std::string& Data() const { return data_; }   // the data folder, ending with "/"
    std::string DatabasePath() const { return data_ + site.name + ".dat"; }
    // Writes a local file (relative to the root) with a write time.
    void Write(const std::string& relative, const std::string& bytes, int64_t seconds = 1000000000);
    // Runs one scan; the queue collects tasks when `queue` is true.
    bool Scan(sync::ScanMode mode, bool queue = false);

    sync::WebSiteRecord site;
    app::ScriptedUserPorts ports;
    CollectingLog log;
    CollectingQueue queue;
    int siteSaves = 0;

private:
    TempDir temp_;
    std::string root_;
    std::string data_;
};

}  // namespace palomir::test
