/*
 * Carries out the site commands of the FTP and sync site trees (define, edit, rename, delete,
 * refresh, new folder, properties) on top of CSiteDatabase. Each command keeps the database
 * streams, the in-memory CSiteTree, the site cache and, for sync sites, the sync database file on
 * disk in step. Most commands fetch the site through LoadSite, warning when there is none, and
 * check names against the tree before anything is written. They then write the database, and only
 * after that succeeds do they update the tree item and cache entry and refresh the view. EditSite
 * builds on RenameSite and MoveSite, and a new sync site is built through RefreshSite and removed
 * again when the build fails.
 */
#include "sitedb/SiteMaintenance.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "sitedb/DataFiles.h"
#include "sitedb/SiteName.h"
#include "sync/ElementNaming.h"
#include "sync/SiteStatistics.h"

namespace palomir::sitedb {

using sync::WebSiteRecord;

namespace {

constexpr const char* kSelectSiteText = "请选择一个站点";
constexpr const char* kNewFolderText = "新的分类";

// Only trailing blanks are cut, so "abc \r\n" becomes "abc" while leading spaces are kept.
void TrimRight(std::string& text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
}

// An empty folder is the tree root, so the name stands alone: ("", "s") gives "s" and ("A\B", "s")
// gives "A\B\s".
std::string JoinTreePath(const std::string& folder, const std::string& name) {
    return folder.empty() ? name : folder + "\\" + name;
}

// The site at `treePath`, or null after "请选择一个站点".
WebSiteRecord* SelectedSite(CSiteDatabase& database, SiteKind kind, const std::string& treePath) {
    WebSiteRecord* site = database.LoadSite(kind, treePath);
    if (!site) database.Ports().MessageBox(kSelectSiteText, app::MB_OK | app::MB_ICONWARNING);
    return site;
}

// The tree item at `path` becomes the site `name` in `folder`; the path of the moved item.
std::string MoveTreeItem(CSiteTree& tree, const std::string& path, const std::string& folder, const std::string& name) {
    // The databaseExists flag is read before the item is removed, so the re-added site keeps it; a
    // missing item gives false.
    const CSiteTree::Item* item = tree.FindItem(path);
    const bool databaseExists = item && item->databaseExists;
    tree.RemoveItem(path);
    tree.AddSite(folder, name, databaseExists);
    return JoinTreePath(folder, name);
}

// The owner write bit is added before unlinking. Errors are ignored, so a missing file leaves
// nothing to do.
void RemoveSyncDatabase(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) == 0) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    ::unlink(path.c_str());
}

}  // namespace

// The fixed 256-byte buffer truncates a very long name rather than overflowing.
std::string SiteExistsText(const std::string& name) {
    char text[256];
    std::snprintf(text, sizeof text, "站点名 %s 已存在", name.c_str());
    return text;
}

// The name is compared with SameElementName against every site in the whole tree, whatever its
// folder, so site names are unique tree-wide. For example, a site "A\x" makes "x" taken in folder
// "B". The exact-path lookup afterwards also catches a folder item of that name in `folder`.
bool SiteNameTaken(const CSiteTree& tree, const std::string& folder, const std::string& name) {
    for (const std::string& path : tree.SitePaths()) {
        if (sync::SameElementName(SplitSitePath(path).second, name)) return true;
    }
    const std::string path = folder.empty() ? name : folder + "\\" + name;
    return tree.FindItem(path) != nullptr;
}

// A backslash means a full tree path, which is looked up exactly and counts only site items. A
// bare name is matched in every folder and can give several results. The sync tree is searched
// first, so its hits come first.
std::vector<SiteLocation> FindSites(CSiteDatabase& database, const std::string& nameOrPath, bool sync, bool ftp) {
    std::vector<SiteLocation> found;
    for (const SiteKind kind : {SiteKind::Sync, SiteKind::Ftp}) {
        if ((kind == SiteKind::Sync && !sync) || (kind == SiteKind::Ftp && !ftp)) continue;
        const CSiteTree& tree = database.Tree(kind);
        if (nameOrPath.find('\\') != std::string::npos) {
            if (const CSiteTree::Item* item = tree.FindItem(nameOrPath); item && item->isSite)
                found.push_back({kind, CSiteTree::PathOf(*item)});
            continue;
        }
        for (const std::string& path : tree.SitePaths()) {
            if (sync::SameElementName(SplitSitePath(path).second, nameOrPath)) found.push_back({kind, path});
        }
    }
    return found;
}

bool RefreshSite(CSiteDatabase& database, app::LogSink* log, const std::string& treePath, sync::ScanMode mode,
                 sync::SyncTaskSink* syncQueue, WebSiteRecord** siteOut, uint32_t* checkedFiles) {
    // Cleared first so a caller sees null on the refusal path.
    if (siteOut) *siteOut = nullptr;
    WebSiteRecord* site = database.LoadSite(SiteKind::Sync, treePath);
    // A record that is not a sync site is refused with the same message as a missing one.
    if (!site || !site->IsSyncSite()) {
        database.Ports().MessageBox(kSelectSiteText, app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    if (siteOut) *siteOut = site;
    const std::string folder = SplitSitePath(treePath).first;
    sync::ScanServices services;
    services.ports = &database.Ports();
    services.log = log;
    services.dataFolder = database.DataFolder();
    // Run when the scan reports a refreshed site. It marks the tree item as having its database
    // and saves only the fixed part of the record (withTexts false), leaving the stored texts
    // alone.
    services.siteRefreshed = [&database, &folder, &treePath](WebSiteRecord& refreshed) {
        if (CSiteTree::Item* item = database.Tree(SiteKind::Sync).FindItem(treePath)) item->databaseExists = true;
        database.Ports().RefreshView(app::View::SyncSiteTree);
        database.SaveSite(folder, refreshed, kSaveUpdateSite, false);
    };
    sync::CLocalScan scan(std::move(services));
    const bool ok = scan.RefreshSiteDatabase(*site, mode, syncQueue);
    // Reported even when the refresh failed.
    if (checkedFiles) *checkedFiles = scan.CheckedFiles();
    return ok;
}

bool DefineNewSite(CSiteDatabase& database, app::LogSink* log, SiteSheet& sheet, SiteKind kind,
                   std::string* treePathOut) {
    app::UserPorts& ports = database.Ports();
    WebSiteRecord site = sync::MakeSiteRecord();
    // A non-empty return from AcceptSiteSheet is the refusal text to show; otherwise the sheet has
    // been copied into `site`.
    if (std::string refused = AcceptSiteSheet(sheet, kind, database.Options(), site); !refused.empty()) {
        ports.MessageBox(refused, app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    CSiteTree& tree = database.Tree(kind);
    if (SiteNameTaken(tree, sheet.category, site.name)) {
        ports.MessageBox(SiteExistsText(site.name), app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    if (!database.SaveSite(sheet.category, site, kSaveNewSite, true)) {
        ports.MessageBox(CannotOpenText(database.DatabasePath()), app::MB_OK | app::MB_ICONERROR);
        return false;
    }
    const std::string treePath = sheet.category.empty() ? site.name : sheet.category + "\\" + site.name;
    // False because no sync database is built yet; RefreshSite's callback sets the flag once the
    // build succeeds.
    tree.AddSite(sheet.category, site.name, false);
    ports.RefreshView(kind == SiteKind::Sync ? app::View::SyncSiteTree : app::View::FtpSiteTree);
    // The cache holds the site as LoadSite gives it.
    WebSiteRecord cached = site;
    if (cached.flags & sync::kSiteAnonymous) {
        cached.user = database.Options().AnonymousUser();
        cached.password = database.Options().AnonymousPassword();
    }
    database.CacheSite(kind, treePath, cached);
    if (treePathOut) *treePathOut = treePath;
    // FTP sites have no local scan, so they are done here.
    if (kind != SiteKind::Sync) return true;

    // Build mode makes the site's sync database for the first time.
    if (RefreshSite(database, log, treePath, sync::ScanMode::Build, nullptr)) return true;
    // The build failed: the new site goes again.
    database.SaveSite(sheet.category, site, kDeleteSite, false);
    RemoveSyncDatabase(database.SyncDatabasePathOf(site));
    tree.RemoveItem(treePath);
    database.UncacheSite(kind, treePath);
    ports.RefreshView(app::View::SyncSiteTree);
    return false;
}

bool DeleteSite(CSiteDatabase& database, SiteKind kind, const std::string& treePath) {
    app::UserPorts& ports = database.Ports();
    WebSiteRecord* site = SelectedSite(database, kind, treePath);
    if (!site) return false;
    // A running site cannot be deleted.
    if (site->running) {
        ports.MessageBox("所选择的站点正在运行，\r\n不能被删除!", app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    if (ports.MessageBox("您确认删除 " + site->name, app::MB_YESNO | app::MB_ICONQUESTION) != app::IDYES) return false;
    // SaveSite takes a mutable record and stamps `modified`, so it is given a copy rather than the
    // cached record.
    WebSiteRecord doomed = *site;
    const std::string folder = SplitSitePath(treePath).first;
    // The site goes first: a sync database file left behind by a failed delete is harmless (a
    // new site of that name starts it afresh), a site without its file is not.
    if (!database.SaveSite(folder, doomed, kDeleteSite, false)) {
        ports.MessageBox(CannotOpenText(database.DatabasePath()), app::MB_OK | app::MB_ICONERROR);
        return false;
    }
    if (kind == SiteKind::Sync) RemoveSyncDatabase(database.SyncDatabasePathOf(doomed));
    database.Tree(kind).RemoveItem(treePath);
    database.UncacheSite(kind, treePath);
    ports.RefreshView(kind == SiteKind::Sync ? app::View::SyncSiteTree : app::View::FtpSiteTree);
    return true;
}

bool RenameSite(CSiteDatabase& database, SiteKind kind, const std::string& treePath, const std::string& requested,
                std::string* newTreePath) {
    app::UserPorts& ports = database.Ports();
    WebSiteRecord* site = SelectedSite(database, kind, treePath);
    if (!site) return false;
    // A blank name, or one identical to the current name, returns false without a message.
    std::string newName = requested;
    TrimRight(newName);
    if (newName.empty() || newName == site->name) return false;
    if (std::string refused = CheckSiteName(newName); !refused.empty()) {
        ports.MessageBox(refused, app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    const std::string folder = SplitSitePath(treePath).first;
    CSiteTree& tree = database.Tree(kind);
    // A name that differs in text but that SameElementName treats as the current one reaches this
    // check and is refused as taken, since the site itself matches.
    if (SiteNameTaken(tree, folder, newName)) {
        ports.MessageBox(SiteExistsText(newName), app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    WebSiteRecord renamed = *site;
    renamed.name = newName;
    const std::string oldFile = database.SyncDatabasePathOf(*site);
    const std::string newFile = database.SyncDatabasePathOf(renamed);
    // Only a sync site whose file exists moves it. Any file already at the new path is removed
    // first so the rename can take its place, and the move is undone below if the database step
    // fails.
    const bool moveFile = kind == SiteKind::Sync && PathExists(oldFile);
    if (moveFile) {
        RemoveSyncDatabase(newFile);
        ::rename(oldFile.c_str(), newFile.c_str());
    }
    // The stream is renamed first and then rewritten with its texts, because the name is also
    // stored inside the record.
    if (!database.RenameSiteStream(kind, folder, site->name, newName) ||
        !database.SaveSite(folder, renamed, kSaveUpdateSite, true)) {
        if (moveFile) ::rename(newFile.c_str(), oldFile.c_str());
        ports.MessageBox(CannotOpenText(database.DatabasePath()), app::MB_OK | app::MB_ICONERROR);
        return false;
    }
    // The tree item is re-added under the new name and the cache entry is re-keyed to the new
    // path.
    const std::string renamedPath = MoveTreeItem(tree, treePath, folder, newName);
    database.UncacheSite(kind, treePath);
    database.CacheSite(kind, renamedPath, renamed);
    ports.RefreshView(kind == SiteKind::Sync ? app::View::SyncSiteTree : app::View::FtpSiteTree);
    if (newTreePath) *newTreePath = renamedPath;
    return true;
}

bool RenameSiteCommand(CSiteDatabase& database, SiteKind kind, const std::string& treePath, std::string* newTreePath) {
    const WebSiteRecord* site = SelectedSite(database, kind, treePath);
    if (!site) return false;
    const std::string oldName = site->name;
    // The prompt is prefilled with the current name; cancelling returns false.
    const std::optional<std::string> newName =
        database.Ports().InputLine("重命名站点名 " + oldName + " 至:", oldName);
    if (!newName) return false;
    return RenameSite(database, kind, treePath, *newName, newTreePath);
}

bool EditSite(CSiteDatabase& database, app::LogSink* log, SiteKind kind, const std::string& treePath, SiteSheet& sheet,
              std::string* newTreePath) {
    app::UserPorts& ports = database.Ports();
    WebSiteRecord* site = SelectedSite(database, kind, treePath);
    if (!site) return false;
    // The sheet is applied to a copy, so a refusal leaves the cached record untouched.
    WebSiteRecord edited = *site;
    if (std::string refused = AcceptSiteSheet(sheet, kind, database.Options(), edited); !refused.empty()) {
        ports.MessageBox(refused, app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    CSiteTree& tree = database.Tree(kind);
    const std::string oldFolder = SplitSitePath(treePath).first;
    const std::string& newFolder = sheet.category;
    const bool nameChanged = edited.name != site->name;
    // Folders are compared through ElementNameKey, so spellings with the same key count as the
    // same folder.
    const bool folderChanged = sync::ElementNameKey(oldFolder) != sync::ElementNameKey(newFolder);
    const bool rootChanged = edited.localRoot != site->localRoot;
    // Checked before anything changes, so that a refusal leaves the site as it was.
    if (nameChanged && SiteNameTaken(tree, newFolder, edited.name)) {
        ports.MessageBox(SiteExistsText(edited.name), app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    // This check covers a folder change that keeps the name, which SiteNameTaken above did not
    // test; it looks for any item at the exact target path.
    if (folderChanged && tree.FindItem(JoinTreePath(newFolder, edited.name))) {
        ports.MessageBox(SiteExistsText(edited.name), app::MB_OK | app::MB_ICONWARNING);
        return false;
    }

    std::string path = treePath;
    // RenameSite shows its own messages and updates `path`. The rest of the edit is written
    // afterwards, so a failure here leaves the other edits unsaved.
    if (nameChanged && !RenameSite(database, kind, path, edited.name, &path)) return false;
    if (folderChanged) {
        // MoveSite writes `edited` in full into the new folder in one commit.
        if (!database.MoveSite(oldFolder, newFolder, edited)) {
            ports.MessageBox(CannotOpenText(database.DatabasePath()), app::MB_OK | app::MB_ICONERROR);
            return false;
        }
        database.UncacheSite(kind, path);
        path = MoveTreeItem(tree, path, newFolder, edited.name);
        database.CacheSite(kind, path, edited);
    } else {
        if (!database.SaveSite(newFolder, edited, kSaveUpdateSite, true)) {
            ports.MessageBox(CannotOpenText(database.DatabasePath()), app::MB_OK | app::MB_ICONERROR);
            return false;
        }
        // The cached record is overwritten in place, so the object LoadSite returns for this path
        // is still the same one after the edit.
        if (WebSiteRecord* held = database.LoadSite(kind, path)) CopySiteRecord(edited, *held);
    }
    ports.RefreshView(kind == SiteKind::Sync ? app::View::SyncSiteTree : app::View::FtpSiteTree);
    if (newTreePath) *newTreePath = path;
    // A changed local root triggers a rescan. Its result is ignored because the edit itself is
    // already saved.
    if (kind == SiteKind::Sync && rootChanged) RefreshSite(database, log, path, sync::ScanMode::Refresh, nullptr);
    return true;
}

bool NewTreeFolder(CSiteDatabase& database, SiteKind kind, const std::string& parentFolder, std::string* newFolder) {
    app::UserPorts& ports = database.Ports();
    std::optional<std::string> name = ports.InputLine(kNewFolderText, kNewFolderText);
    if (!name) return false;
    TrimRight(*name);
    if (name->empty()) return false;
    if (std::string refused = CheckFolderName(*name); !refused.empty()) {
        ports.MessageBox(refused, app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    // The parent path goes through NormalTreePath before the new name is joined to it.
    const std::string path = JoinTreePath(NormalTreePath(parentFolder), *name);
    CSiteTree& tree = database.Tree(kind);
    // Any item at that path blocks the name, whether it is a site or a folder.
    if (tree.FindItem(path)) {
        ports.MessageBox("已存在同样的站点名!", app::MB_OK | app::MB_ICONWARNING);
        return false;
    }
    if (!database.CreateFolder(kind, path)) {
        ports.MessageBox(CannotOpenText(database.DatabasePath()), app::MB_OK | app::MB_ICONERROR);
        return false;
    }
    // The tree folder is added only after its storage exists in the database.
    tree.FindOrCreateFolder(path);
    ports.RefreshView(kind == SiteKind::Sync ? app::View::SyncSiteTree : app::View::FtpSiteTree);
    if (newFolder) *newFolder = path;
    return true;
}

// Null when no site is selected (after the warning); otherwise the label and value lines that
// SitePropertiesLines builds from the record.
std::optional<std::vector<std::pair<std::string, std::string>>> SiteProperties(CSiteDatabase& database, SiteKind kind,
                                                                               const std::string& treePath) {
    const WebSiteRecord* site = SelectedSite(database, kind, treePath);
    if (!site) return std::nullopt;
    return sync::SitePropertiesLines(*site);
}

}  // namespace palomir::sitedb
