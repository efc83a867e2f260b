// The four sync-mark commands: the user's corrections of which files of a sync site count as
// in step and which as due.
//
//   32819 "所选择的目录将不被同步"        synced mark, every file below the tree's folder
//   32820 "所选择的目录将被同步"          unsynced mark, every file below the tree's folder
//   32824 "所选择的文件或目录将不被同步"  synced mark, the sync list's selection (folders recursively)
//   32825 "所选择的文件或目录将被同步"    unsynced mark, the sync list's selection
//
// Each record is read, changed and its 104 bytes written back in place (the long name after it
// stays); a record that cannot be read is skipped.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sitedb/SiteDatabase.h"
#include "sync/LocalFolder.h"
#include "sync/SyncFileRecord.h"

namespace palomir::app {

enum class SyncMark {
    Synced,    // in step: dirty cleared, both presence bits set, the local file's time and size taken
    Unsynced,  // due: dirty set
};

inline constexpr uint32_t ID_MARK_TREE_FOLDER_SYNCED = 32819;
inline constexpr uint32_t ID_MARK_TREE_FOLDER_UNSYNCED = 32820;
inline constexpr uint32_t ID_MARK_SELECTION_SYNCED = 32824;
inline constexpr uint32_t ID_MARK_SELECTION_UNSYNCED = 32825;

// The tool tips of the folder commands.
inline constexpr const char* kSyncedMarkTip = "如果您确认该目录已被上载或不希望其被上载，可设置已同步标志";
inline constexpr const char* kUnsyncedMarkTip = "如果您确认该目录未被上载或希望其重新上载，可设置未同步标志";

// What a mark does to one record; `localFile` is the file's local entry when it exists.
void ApplySyncMark(sync::SyncFileRecord& record, SyncMark mark, const sync::LocalEntry* localFile);

struct MarkResult {
    bool done = false;                 // the database was opened and the marks written
    int marked = 0;                    // records marked
    std::vector<std::string> missing;  // names that are not in the folder's records
};

// Marks, in the sync database of the sync site at `treePath`, the entries `names` of the
// folder `folder` ("a/b/" in local names below the local root; "" for the root), folders with
// every file below them; with `names` empty, every file below the folder. "请选择一个站点" when
// the site is unknown, "无法打开文件: \r\n" + path when its database cannot be opened (nothing is
// marked then). The sync list is refreshed afterwards.
MarkResult MarkSyncFiles(sitedb::CSiteDatabase& sites, const std::string& treePath, const std::string& folder,
                         const std::vector<std::string>& names, SyncMark mark);

}  // namespace palomir::app
