// What the local scan hands to a sync run for every file that takes part in it: the fields of
// the file's transfer task as the sync run fills them when the file is queued.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemTime.h"
#include "sync/SyncFileRecord.h"
#include "sync/WebSiteRecord.h"

namespace palomir::sync {

struct SyncTaskSeed {
    FILETIME localWriteTime;  // the task's reserved1/reserved2
    uint64_t size = 0;        // the file size (the task keeps its low 32 bits)
    uint32_t flags = 0;       // 0x1210, 0x2210, 0x3210 or 0x2230
    uint32_t bytesDone = 0;   // the record's bytesDone, the first part's bytes done
    std::string target;       // "ftp://" + host + remote root + "/" + relative path + name
    std::string source;       // the local path (long names)
    std::string aux1;         // the folder's storage path in the database ("A\B\") when it
                              // differs from the local relative folder, else empty
    std::string aux2;         // the element name when it differs from the file name, else empty
};

// The remote address of a site's file: "ftp://" + host + the remote root (with a leading and
// without a trailing "/") + "/" + the local relative folder ("a/b/", "/"-separated) + name.
std::string SyncTaskUrl(const WebSiteRecord& site, const std::string& localRelative, const std::string& name);

// The task of a file whose record is `record`, stored as `element` in the storage at
// `storagePath` ("A\B\"); `localFolder` (ending with "/") is the file's local folder below
// `localRoot` and `name` its long name.
SyncTaskSeed MakeSyncTaskSeed(const WebSiteRecord& site, const SyncFileRecord& record, uint32_t flags,
                              const std::string& localRoot, const std::string& localFolder, const std::string& name,
                              const std::string& storagePath, const std::string& element);

// Where a sync task's file record lives in the sync database, when the task carries no aux1:
// the local file's folder below the site's local root (ending with "/") as a storage path
// ("A\B\", with a "\" after each folder), empty for a file in the root or outside it.
std::string StorageFolderBelowRoot(const std::string& localRoot, const std::string& localFile);

// The sync queue as the scan sees it.
class SyncTaskSink {
public:
    virtual ~SyncTaskSink() = default;
    virtual void AddSyncTask(const SyncTaskSeed& task) = 0;
};

}  // namespace palomir::sync
