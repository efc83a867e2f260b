// Defining, deleting and refreshing sites: the steps around the site database and the local
// scan, with the messages the user sees (through the database's user ports).
#pragma once

#include <string>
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

// Runs the local scan of the sync site at `treePath` ("刷新同步站点数据库" in refresh mode, or a
// build); on success the site record is saved (update) and the tree item updated. Null `site`
// out when the site is unknown ("请选择一个站点").
bool RefreshSite(CSiteDatabase& database, app::LogSink* log, const std::string& treePath, sync::ScanMode mode,
                 sync::SyncTaskSink* syncQueue, sync::WebSiteRecord** site = nullptr,
                 uint32_t* checkedFiles = nullptr);

}  // namespace palomir::sitedb
