// The task list of a sync run built from the records of the site's sync database instead of a
// local scan: the selection command (the chosen files and folders, folders with everything in
// them) and a whole-site sync without a database refresh (the root). Every file met is sorted
// into its category by its state (only local 0x1210, only remote 0x2210, modified on both
// 0x3210), counted into the site's category counters (set to 0 first) and queued; files in step
// are skipped. A file stored under its short name is queued under its long name and skipped when
// the record has lost it.
#pragma once

#include <string>
#include <vector>

#include "sync/SyncTask.h"
#include "sync/WebSiteRecord.h"

namespace palomir::app {

struct SelectionWalk {
    bool opened = false;                 // the database could be opened
    std::vector<std::string> unknown;    // selected paths that name no file or folder in it
};

// Walks the records of the database file `databasePath` for `paths`: each a file or folder
// relative to the site's local root, "/"-separated; "" or "." stands for the whole root. Each
// file is queued once even when several paths reach it.
SelectionWalk QueueSelection(sync::WebSiteRecord& site, const std::string& databasePath,
                             const std::vector<std::string>& paths, sync::SyncTaskSink& queue);

}  // namespace palomir::app
