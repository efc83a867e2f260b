/*
 * Carries out the sync-mark commands. MarkSyncFiles finds the site, its local root and its sync
 * database, then opens the folder's view. With no names it marks every record below the folder
 * through MarkFolder, which recurses into child storages; otherwise it marks each named entry,
 * counts the records marked and collects the names that have no element. MarkRecord reads one
 * record stream, applies ApplySyncMark and writes the record back over the same stream. The view
 * is released before the root commits and the database closes.
 */
#include "app/SyncMarks.h"

#include "sitedb/DataFiles.h"
#include "sync/SyncFolderView.h"
#include "sync/SyncRecordStream.h"
#include "tavrin/ExStorage.h"

namespace palomir::app {

using namespace compound;

namespace {

constexpr DWORD kOpenMode = 0x12;

// Marks one record; false when it could not be read or written.
bool MarkRecord(const sync::CSyncFolderView& view, const std::string& element, SyncMark mark) {
    RefPtr<IStream> stream;
    if (Failed(view.Storage()->OpenStream(element, kOpenMode, stream.Put()))) return false;
    sync::SyncFileRecord record;
    std::string longName;
    if (!sync::ReadRecordStream(stream.get(), record, longName)) return false;
    const sync::LocalEntry* local = view.LocalEntryOf(element);
    // Only a file passes its local entry, so a folder entry or a file with no local copy keeps its
    // recorded time and size.
    ApplySyncMark(record, mark, local && !local->isFolder ? local : nullptr);
    return Succeeded(sync::WriteRecordInPlace(stream.get(), record));
}

// Every record below a folder, depth first.
int MarkFolder(sync::CSyncFolderView& view, SyncMark mark) {
    // A folder whose view cannot load adds no marks, so an unreadable subtree is skipped without a
    // message.
    if (!view.Load()) return 0;
    int marked = 0;
    for (const STATSTG& element : view.Elements()) {
        if (element.type == STGTY_STREAM) {
            // The bool result adds 1 for a marked record and 0 for one that could not be read or
            // written.
            marked += MarkRecord(view, element.name, mark);
        } else if (element.type == STGTY_STORAGE) {
            // A child storage that cannot be opened is skipped rather than counted as missing.
            if (std::optional<sync::CSyncFolderView> child = view.Child(element.name)) marked += MarkFolder(*child, mark);
        }
    }
    return marked;
}

}  // namespace

void ApplySyncMark(sync::SyncFileRecord& record, SyncMark mark, const sync::LocalEntry* localFile) {
    // An unsynced mark only sets the dirty bit and leaves the presence bits, time and size alone.
    if (mark == SyncMark::Unsynced) {
        record.state |= sync::kStateDirty;
        return;
    }
    record.state &= ~sync::kStateDirty;
    // For example, a record with dirty and local-present set becomes clean with both local and
    // remote present.
    record.state |= sync::kStateLocalPresent | sync::kStateRemotePresent;
    if (localFile) {
        record.localWriteTime = localFile->writeTime;
        record.SetSize(localFile->size);
    }
}

MarkResult MarkSyncFiles(sitedb::CSiteDatabase& sites, const std::string& treePath, const std::string& folder,
                         const std::vector<std::string>& names, SyncMark mark) {
    MarkResult result;
    UserPorts& ports = sites.Ports();
    const sync::WebSiteRecord* site = sites.LoadSite(sitedb::SiteKind::Sync, treePath);
    if (!site || !site->IsSyncSite()) {
        ports.MessageBox("请选择一个站点", MB_OK | MB_ICONWARNING);
        return result;
    }
    const std::string localRoot = sync::LocalRootFolder(*site);
    if (localRoot.empty()) {
        ports.MessageBox(sync::kNoLocalRootText, MB_OK | MB_ICONWARNING);
        return result;
    }
    const std::string path = sites.SyncDatabasePathOf(*site);
    tavrin::CExStorage database;
    if (!database.OpenSSFile(path, tavrin::kStgModeOpen)) {
        ports.MessageBox(sitedb::CannotOpenText(path), MB_OK | MB_ICONERROR);
        return result;
    }
    std::optional<sync::CSyncFolderView> view = sync::OpenSyncFolder(database.GetRootStorage(), localRoot, folder);
    if (!view) {
        // When the folder cannot be opened, every requested name is reported missing, or the
        // folder itself when the whole folder was asked for; the commit below still runs.
        result.missing = names.empty() ? std::vector<std::string>{folder} : names;
    } else if (names.empty()) {
        result.marked = MarkFolder(*view, mark);
    } else {
        for (const std::string& name : names) {
            bool isStorage = false;
            // An empty element means the folder has no record of this name; isStorage separates a
            // subfolder from a file record.
            const std::string element = view->ElementOf(name, &isStorage);
            if (element.empty()) {
                result.missing.push_back(name);
            } else if (!isStorage) {
                result.marked += MarkRecord(*view, element, mark);
            } else if (std::optional<sync::CSyncFolderView> child = view->Child(element)) {
                result.marked += MarkFolder(*child, mark);
            }
        }
    }
    // The view holds storages of this database, so it is dropped before the root commits and the
    // file closes.
    view.reset();
    IStorage* root = database.GetRootStorage();
    result.done = Succeeded(root->Commit(STGC_DEFAULT));
    database.Close();
    // A failed commit shows the same cannot-open text. The list is refreshed either way.
    if (!result.done) ports.MessageBox(sitedb::CannotOpenText(path), MB_OK | MB_ICONERROR);
    ports.RefreshView(View::MainList);
    return result;
}

}  // namespace palomir::app
