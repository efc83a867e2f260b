// What the local scan hands to a sync run for every file that takes part in it: the fields of
// the file's transfer task as the sync run fills them when the file is queued.
#pragma once

#include <cstdint>
#include <string>

#include "platform/SystemTime.h"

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

// The sync queue as the scan sees it.
class SyncTaskSink {
public:
    virtual ~SyncTaskSink() = default;
    virtual void AddSyncTask(const SyncTaskSeed& task) = 0;
};

}  // namespace palomir::sync
