// The local scan: brings a sync site's sync database into line with its local folder.
//
// The database mirrors the local tree: a storage per folder, a stream per file holding its
// SyncFileRecord (ElementNaming.h says under which name). A scan runs in one of two modes:
// build (a new site: every storage and stream is created afresh) or refresh (each is opened,
// and created when missing). Every file is judged by its last-write time alone (the change
// rule below); changed files are counted in the site's counters and, when a sync queue is
// given, handed to it. Records of files that are gone locally are handled folder by folder
// from the folder's listing and its storage's elements: a record of a file the server has
// becomes "only on the server" (and is queued for download), any other is destroyed; a storage
// left empty whose local folder is gone is destroyed. A record is written only when the scan
// changes it, so a refresh of an unchanged tree reads the database and writes nothing.
//
// Messages, the wait cursor and the "Checked: %d" pane go through the user ports; the log entry
// (code 1000) through the log sink.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "app/LogCodes.h"
#include "app/LogSink.h"
#include "app/UserPorts.h"
#include "platform/compound/Storage.h"
#include "sync/SyncFileRecord.h"
#include "sync/SyncTask.h"
#include "sync/WebSiteRecord.h"

namespace palomir::sync {

enum class ScanMode { Build, Refresh };

// Log code of a finished database refresh.
inline constexpr int kLogDatabaseRefreshed = app::kLogCheckLocal;

// "%s contains %d folders, %d files, %s bytes".
std::string RefreshLogText(const WebSiteRecord& site);
// "Checked: %d".
std::string CheckedText(uint32_t checkedFiles);

// Change rule for a file whose record exists: whether the file counts as changed; `record` is
// updated as the rule says (taking the file's time and size when changed).
bool ApplyChangeRule(SyncFileRecord& record, const FILETIME& writeTime, uint64_t size);
// The rule for a file seen the first time: the new record.
SyncFileRecord NewFileRecord(const FILETIME& writeTime, uint64_t size);

struct ScanServices {
    app::UserPorts* ports = nullptr;
    app::LogSink* log = nullptr;   // may be null
    std::string dataFolder;        // ends with "/"
    // After a successful scan: refresh the site's entry in the site tree and save the site
    // record (update). May be empty.
    std::function<void(WebSiteRecord&)> siteRefreshed;
};

class CLocalScan {
public:
    explicit CLocalScan(ScanServices services);

    // One whole scan of site.localRoot in `mode`; every file found changed, and every file
    // found gone locally while the server has it, is handed to `syncQueue` when given.
    bool RefreshSiteDatabase(WebSiteRecord& site, ScanMode mode, SyncTaskSink* syncQueue);

    // The recursive worker: scans `localPath` (ending with "/") into `folder`, whose path in the
    // database is `relativePath` (element names, each followed by "\").
    bool ScanFolder(WebSiteRecord& site, const std::string& localPath, const std::string& relativePath,
                    compound::IStorage* folder, ScanMode mode, SyncTaskSink* syncQueue);

    // Files checked by the current or last scan.
    uint32_t CheckedFiles() const { return checkedFiles_; }

private:
    struct FolderContext;

    bool ScanFile(FolderContext& context, size_t index);
    bool ReconcileFolder(FolderContext& context);
    bool ReconcileGone(WebSiteRecord& site, compound::IStorage* folder, const std::string& localPath,
                       const std::string& relativePath, SyncTaskSink* syncQueue);
    void RecordGoneFile(WebSiteRecord& site, compound::IStorage* folder, const std::string& element,
                        const std::string& localPath, const std::string& relativePath, SyncTaskSink* syncQueue);
    void QueueTask(const WebSiteRecord& site, const SyncFileRecord& record, uint32_t flags,
                   const std::string& localFolder, const std::string& name, const std::string& relativePath,
                   const std::string& element, SyncTaskSink* syncQueue) const;
    void ShowError(const std::string& text);

    ScanServices services_;
    std::string localRoot_;  // of the running scan, ending with "/"
    uint32_t checkedFiles_ = 0;
};

}  // namespace palomir::sync
