// Defining, deleting and refreshing sites: the steps around the site database and the local
// scan, with the messages the user sees (through the database's user ports).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/LogSink.h"
#include "sitedb/SiteDatabase.h"
#include "sitedb/SiteSheet.h"
#include "sync/LocalScan.h"
#include "sync/SyncTask.h"

namespace palomir::sitedb {

// "站点名 %s 已存在".
std::string SiteExistsText(const std::string& name);

// Whether a site of that name is anywhere in the tree (names are unique within a tree: a sync
// site's name also names its sync database file), or any item of that name is in `folder`.
bool SiteNameTaken(const CSiteTree& tree, const std::string& folder, const std::string& name);

struct SiteLocation {
    SiteKind kind;
    std::string treePath;
};
// The sites a user means by `nameOrPath`: a tree path ("My Webs\site") or a bare site name,
// looked up in the loaded trees of the given kinds (sync sites first).
std::vector<SiteLocation> FindSites(CSiteDatabase& database, const std::string& nameOrPath, bool sync, bool ftp);

// Defines a new site from the site sheet: the sheet's OK (AcceptSiteSheet), the name check, the
// save (action 101), the tree item and the cache entry; a sync site then gets its sync
// database, built by the local scan with its log line; when that build fails the site is
// removed again (action 32800, its sync database file deleted). Every refusal is shown through
// the ports. The new site's tree path goes to `treePath`.
bool DefineNewSite(CSiteDatabase& database, app::LogSink* log, SiteSheet& sheet, SiteKind kind,
                   std::string* treePath = nullptr);

// Deletes the site at `treePath` after asking "您确认删除 " + name: its stream (action 32800),
// its sync database file (made writable first; a file error is ignored), its tree item and its
// cache entry. A site whose sync is running is refused with
// "所选择的站点正在运行，\r\n不能被删除!"; an unknown one with "请选择一个站点".
bool DeleteSite(CSiteDatabase& database, SiteKind kind, const std::string& treePath);

// Renames the site at `treePath` to `newName`: an empty or unchanged name does nothing (false);
// a name the site database cannot hold is refused (more than 30 characters:
// "由于受Windows中OLE的限制，您最多可输入30个字符"), as is one already used ("站点名 %s 已存在").
// Otherwise a sync site's database file takes the new name (a file holding it is made writable
// and deleted first; a file error is ignored), the site's stream is renamed and rewritten, and the
// tree item and the cache follow. The new tree path goes to `newTreePath`.
bool RenameSite(CSiteDatabase& database, SiteKind kind, const std::string& treePath, const std::string& newName,
                std::string* newTreePath = nullptr);
// The command: asks "重命名站点名 %s 至:" with the old name, then RenameSite.
bool RenameSiteCommand(CSiteDatabase& database, SiteKind kind, const std::string& treePath,
                       std::string* newTreePath = nullptr);

// Edits the site at `treePath` from the site sheet (opened with SheetOfSite): the sheet's OK
// (AcceptSiteSheet, its refusals shown), a changed name renamed as RenameSite does, a changed
// category moving the site's stream and tree item to the new folder, otherwise the site saved
// (action 103); the cache entry takes the new definition. A sync site whose local root changed
// gets a database refresh. The site's tree path afterwards goes to `newTreePath`.
bool EditSite(CSiteDatabase& database, app::LogSink* log, SiteKind kind, const std::string& treePath, SiteSheet& sheet,
              std::string* newTreePath = nullptr);

// "创建一个新目录": asks "新的分类" (pre-filled with "新的分类") for a folder below `parentFolder`;
// a name the tree already has there shows "已存在同样的站点名!". Creates the tree item and its
// storage. The new folder's path goes to `newFolder`.
bool NewTreeFolder(CSiteDatabase& database, SiteKind kind, const std::string& parentFolder,
                   std::string* newFolder = nullptr);

// "站点属性" (the dialog's title) and its lines for the site at `treePath`; nothing (after
// "请选择一个站点") when there is no such site.
inline constexpr const char* kSitePropertiesTitle = "站点属性";
std::optional<std::vector<std::pair<std::string, std::string>>> SiteProperties(CSiteDatabase& database, SiteKind kind,
                                                                               const std::string& treePath);

// Runs the local scan of the sync site at `treePath` ("刷新同步站点数据库" in refresh mode, or a
// build); on success the site record is saved (update) and the tree item updated. Null `site`
// out when the site is unknown ("请选择一个站点").
bool RefreshSite(CSiteDatabase& database, app::LogSink* log, const std::string& treePath, sync::ScanMode mode,
                 sync::SyncTaskSink* syncQueue, sync::WebSiteRecord** site = nullptr,
                 uint32_t* checkedFiles = nullptr);

}  // namespace palomir::sitedb
