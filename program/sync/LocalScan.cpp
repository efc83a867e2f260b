/*
 * Rebuilds or refreshes a site's sync database, a compound file, from the local folder tree.
 * RefreshSiteDatabase checks the site, opens or creates the file, empties it for a build, resets
 * the site's counters, then has ScanFolder mirror each local folder as a storage and each file as
 * a record stream named by ChooseElementNames. ScanFile compares each file with its record through
 * ApplyChangeRule, rewrites records that change, updates the counts and queues sync tasks. In
 * Refresh mode, ReconcileFolder then deals with elements no local entry chose: gone files through
 * RecordGoneFile, and gone folders through ReconcileGone, which destroys storages left empty. Any
 * failure shows a message and returns false up the recursion before the root is committed.
 */
#include "sync/LocalScan.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <utility>

#include "sitedb/DataFiles.h"
#include "sitedb/SiteName.h"
#include "sync/ElementNaming.h"
#include "sync/LocalFolder.h"
#include "sync/SizeFormat.h"
#include "sync/StorageErrorText.h"
#include "sync/SyncRecordStream.h"
#include "tavrin/ExStorage.h"

namespace palomir::sync {

using namespace compound;

namespace {

constexpr DWORD kOpenMode = 0x12;
constexpr DWORD kCreateMode = 0x1012;

const char* const kWriteFailedText = "写入站点信息时失败, \n请检查有关目录: ";

// Shows the wait cursor for as long as the object lives, so every return path of a refresh hides
// it again.
class WaitCursor {
public:
    explicit WaitCursor(app::UserPorts* ports) : ports_(ports) {
        if (ports_) ports_->ShowWaitCursor();
    }
    ~WaitCursor() {
        if (ports_) ports_->HideWaitCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    app::UserPorts* ports_;
};

}  // namespace

std::string RefreshLogText(const WebSiteRecord& site) {
    char text[512];
    // Counts are printed as int, and the text is cut at 511 bytes by snprintf.
    std::snprintf(text, sizeof text, "%s contains %d folders, %d files, %s bytes", site.name.c_str(),
                  int(site.folderCount), int(site.fileCount), FormatCount64(int64_t(site.fileBytes)).c_str());
    return text;
}

std::string CheckedText(uint32_t checkedFiles) {
    char text[64];
    std::snprintf(text, sizeof text, "Checked: %d", int(checkedFiles));
    return text;
}

SyncFileRecord NewFileRecord(const FILETIME& writeTime, uint64_t size) {
    SyncFileRecord record = MakeScanRecord();
    // A new record is present only locally and due, so the first sync uploads it.
    record.state &= ~kStateRemotePresent;
    record.state |= kStateDirty | kStateLocalPresent;
    record.localWriteTime = writeTime;
    record.SetSize(size);
    return record;
}

bool ApplyChangeRule(SyncFileRecord& record, const FILETIME& writeTime, uint64_t size) {
    const bool local = (record.state & kStateLocalPresent) != 0;
    const bool remote = (record.state & kStateRemotePresent) != 0;
    bool changed;
    // Times are compared as tick counts. Any difference, earlier or later, makes the file due
    // again, and bytesDone restarts at zero so a partial transfer is not resumed.
    if (FileTimeToTicks(record.localWriteTime) != FileTimeToTicks(writeTime)) {
        record.state |= kStateDirty | kStateLocalPresent;
        record.bytesDone = 0;
        changed = true;
    } else if (local != remote) {
        // Only local: stays due for upload. Only remote: the file is back locally, so it is
        // present on both sides again and due.
        record.state |= kStateDirty | kStateLocalPresent;
        changed = true;
    } else {
        // Both present: changed exactly while still due; neither present: not taking part.
        changed = local && (record.state & kStateDirty);
    }
    // Time and size are taken only for a changed record, so an unchanged one compares equal to its
    // stored copy in ScanFile.
    if (changed) {
        record.localWriteTime = writeTime;
        record.SetSize(size);
    }
    return changed;
}

// Holds one ScanFolder call's state. The string members refer to the caller's arguments and live
// only for that call. `existing` stays empty in Build mode.
struct CLocalScan::FolderContext {
    WebSiteRecord& site;
    const std::string& localPath;
    const std::string& relativePath;
    IStorage* folder;
    ScanMode mode;
    SyncTaskSink* queue;
    std::vector<LocalEntry> entries;
    std::vector<ElementChoice> choices;
    std::vector<STATSTG> existing;
};

CLocalScan::CLocalScan(ScanServices services) : services_(std::move(services)) {}

void CLocalScan::ShowError(const std::string& text) {
    if (services_.ports) services_.ports->MessageBox(text, app::MB_OK | app::MB_ICONERROR);
}

bool CLocalScan::RefreshSiteDatabase(WebSiteRecord& site, ScanMode mode, SyncTaskSink* syncQueue) {
    WaitCursor wait(services_.ports);
    // Both a name refused by CheckSiteName and an empty name stop the refresh before any file is
    // touched.
    if (std::string refused = sitedb::CheckSiteName(site.name); !refused.empty() || site.name.empty()) {
        ShowError(refused.empty() ? "请输入站点名" : refused);
        return false;
    }
    if (LocalRootFolder(site).empty()) {
        ShowError(kNoLocalRootText);
        return false;
    }
    const std::string path = sitedb::SyncDatabasePath(services_.dataFolder, site.name);
    tavrin::CExStorage database;
    // The data folder is made before opening, so a first refresh can create the database file in
    // it.
    sitedb::MakeDataFolder(services_.dataFolder);
    switch (sitedb::OpenOrCreateDataFile(database, path)) {
    case sitedb::DataFileOpen::OpenFailed:
        ShowError(sitedb::CannotOpenText(path));
        return false;
    case sitedb::DataFileOpen::CreateFailed:
        ShowError(sitedb::CannotCreateText(path));
        return false;
    case sitedb::DataFileOpen::Opened:
    case sitedb::DataFileOpen::Created:
        break;
    }
    IStorage* root = database.GetRootStorage();
    if (mode == ScanMode::Build) {
        // A build starts from an empty database, whatever a file of that name held.
        std::vector<STATSTG> elements;
        if (Succeeded(root->EnumElements(&elements))) {
            // Elements are destroyed one by one and failures are ignored. The following scan
            // creates every element again in any case.
            for (const STATSTG& element : elements) root->DestroyElement(element.name);
        }
    }

    site.dbRefreshStart = LocalNow();
    // All counters restart at zero, because ScanFile, ScanFolder and RecordGoneFile only ever add
    // to them.
    site.folderCount = site.fileCount = 0;
    site.fileBytes = 0;
    site.localOnlyCount = site.modifiedCount = site.remoteOnlyCount = 0;
    site.localOnlyBytes = site.modifiedBytes = site.remoteOnlyBytes = 0;
    checkedFiles_ = 0;
    // Kept in a member because QueueTask passes it with every task of this refresh.
    localRoot_ = LocalRootFolder(site);

    // Scanning starts at the root storage with an empty relative path.
    if (!ScanFolder(site, localRoot_, "", root, mode, syncQueue)) {
        ShowError(kWriteFailedText + site.localRoot);
        database.Close();
        return false;
    }
    // Shows the final count, since ScanFile only updates the pane on every hundredth file.
    if (services_.ports) services_.ports->SetStatusPane(1, CheckedText(checkedFiles_));
    site.dbRefreshEnd = LocalNow();
    // The end time is set before the commit, which is the step that writes the database's changes.
    if (HRESULT hr = root->Commit(STGC_DEFAULT); Failed(hr)) {
        ShowError(StorageErrorText(hr, ElementKind::Storage, root->LastErrorText()) + "\r\n" + path);
        database.Close();
        return false;
    }
    database.Close();
    if (services_.siteRefreshed) services_.siteRefreshed(site);
    if (services_.log) services_.log->AddLog(kLogDatabaseRefreshed, RefreshLogText(site));
    return true;
}

bool CLocalScan::ScanFolder(WebSiteRecord& site, const std::string& localPath, const std::string& relativePath,
                            IStorage* folder, ScanMode mode, SyncTaskSink* syncQueue) {
    FolderContext context{site, localPath, relativePath, folder, mode, syncQueue, {}, {}, {}};
    int error = 0;
    if (!ListLocalFolder(localPath, context.entries, error)) {
        ShowError("无法读取目录: \r\n" + localPath + "\r\n" + std::strerror(error));
        return false;
    }
    // Only a refresh reads the current elements, so names and records can be reused. In Build mode
    // ChooseElementNames sees no existing elements and never calls the reader.
    if (mode == ScanMode::Refresh) {
        if (HRESULT hr = folder->EnumElements(&context.existing); Failed(hr)) {
            ShowError(StorageErrorText(hr, ElementKind::Storage, folder->LastErrorText()) + "\r\n" + relativePath);
            return false;
        }
    }

    std::vector<NamingEntry> naming;
    naming.reserve(context.entries.size());
    for (const LocalEntry& entry : context.entries) naming.push_back({entry.name, entry.isFolder});
    std::vector<ExistingElement> existing;
    existing.reserve(context.existing.size());
    for (const STATSTG& element : context.existing) existing.push_back({element.name, element.type == STGTY_STORAGE});
    // The reader returns nothing for an unreadable record, and an empty string for a record that
    // keeps no long name.
    context.choices = ChooseElementNames(naming, existing, [folder](const std::string& element) -> std::optional<std::string> {
        SyncFileRecord record;
        std::string longName;
        if (!ReadRecordElement(folder, element, record, longName)) return std::nullopt;
        return longName;
    });

    for (size_t i = 0; i < context.entries.size(); ++i) {
        const LocalEntry& entry = context.entries[i];
        const ElementChoice& choice = context.choices[i];
        const ElementKind kind = entry.isFolder ? ElementKind::Storage : ElementKind::Stream;
        // One unusable name aborts the whole scan, not just this entry.
        if (choice.invalidName) {
            ShowError(StorageErrorText(STG_E_INVALIDNAME, kind) + "\r\n" + entry.name);
            return false;
        }
        if (!entry.isFolder) {
            if (!ScanFile(context, i)) return false;
            continue;
        }
        RefPtr<IStorage> child;
        // The placeholder is a failure code, so in Build mode, or when opening fails in Refresh
        // mode, the storage is created.
        HRESULT hr = E_PENDING;
        if (mode == ScanMode::Refresh) hr = folder->OpenStorage(choice.element, kOpenMode, child.Put());
        if (mode == ScanMode::Build || Failed(hr)) hr = folder->CreateStorage(choice.element, kCreateMode, child.Put());
        if (Failed(hr)) {
            ShowError(StorageErrorText(hr, kind, folder->LastErrorText()) + "\r\n" + entry.name);
            return false;
        }
        // A folder is counted once its storage is open, before its contents are scanned.
        ++site.folderCount;
        // The local path is built from the real name and the relative path from the element name,
        // each with its own separator.
        if (!ScanFolder(site, localPath + entry.name + "/", relativePath + choice.element + "\\", child.get(), mode,
                        syncQueue))
            return false;
    }
    // Reconciliation runs after all children are scanned, and only on refresh, because a build
    // starts with no old elements.
    return mode == ScanMode::Build || ReconcileFolder(context);
}

bool CLocalScan::ScanFile(FolderContext& context, size_t index) {
    const LocalEntry& entry = context.entries[index];
    const ElementChoice& choice = context.choices[index];
    WebSiteRecord& site = context.site;
    // The counter counts every file checked, and the status pane is refreshed on each hundredth
    // one.
    if (++checkedFiles_ % 100 == 0 && services_.ports) services_.ports->SetStatusPane(1, CheckedText(checkedFiles_));

    // A long name is written only for files stored under a short name, and an empty one otherwise.
    const std::string longName = choice.keepsLongName ? entry.name : std::string();
    RefPtr<IStream> stream;
    SyncFileRecord record;
    std::string storedLongName;
    bool known = false;
    // A stream that opens but holds an unreadable record stays open, so the new record below
    // overwrites it instead of creating a stream.
    if (context.mode == ScanMode::Refresh &&
        Succeeded(context.folder->OpenStream(choice.element, kOpenMode, stream.Put()))) {
        known = ReadRecordStream(stream.get(), record, storedLongName);
    }
    // A copy from before the change rule, so the write below happens only when the rule or the
    // long name altered something.
    const SyncFileRecord stored = record;
    bool changed;
    if (known) {
        changed = ApplyChangeRule(record, entry.writeTime, entry.size);
    } else {
        record = NewFileRecord(entry.writeTime, entry.size);
        changed = true;
    }
    // Written only when the scan changed something: a file that stays due (only local, or due
    // on both sides) with the same time and size keeps its record as it is.
    record.longNameLen = uint32_t(longName.size());
    if (!known || !(record == stored) || storedLongName != longName) {
        record.scanTime = LocalNow();
        HRESULT hr = S_OK;
        // A stream is created only when none was opened, either in Build mode or when no record of
        // that name existed.
        if (!stream) hr = context.folder->CreateStream(choice.element, kCreateMode, stream.Put());
        if (Succeeded(hr)) hr = WriteRecordStream(stream.get(), record, longName);
        if (Failed(hr)) {
            ShowError(StorageErrorText(hr, ElementKind::Stream, context.folder->LastErrorText()) + "\r\n" + entry.name);
            return false;
        }
    }
    // Every listed file counts towards the site totals, changed or not.
    ++site.fileCount;
    site.fileBytes += entry.size;
    if (changed) {
        // The remote flag is read after the change rule: a file present on both sides counts as
        // modified, otherwise as local-only.
        const bool remote = (record.state & kStateRemotePresent) != 0;
        if (remote) {
            ++site.modifiedCount;
            site.modifiedBytes += entry.size;
        } else {
            ++site.localOnlyCount;
            site.localOnlyBytes += entry.size;
        }
        QueueTask(site, record, remote ? kTaskFlagsModified : kTaskFlagsLocalOnly, context.localPath, entry.name,
                  context.relativePath, choice.element, context.queue);
    }
    return true;
}

void CLocalScan::QueueTask(const WebSiteRecord& site, const SyncFileRecord& record, uint32_t flags,
                           const std::string& localFolder, const std::string& name, const std::string& relativePath,
                           const std::string& element, SyncTaskSink* syncQueue) const {
    // Without a queue the scan still updates the records and counts but queues nothing.
    if (!syncQueue) return;
    syncQueue->AddSyncTask(MakeSyncTaskSeed(site, record, flags, localRoot_, localFolder, name, relativePath, element));
}

bool CLocalScan::ReconcileFolder(FolderContext& context) {
    std::vector<std::string> seen;
    seen.reserve(context.choices.size());
    // Keys, not raw names, are compared, so an element chosen with different case still counts as
    // seen.
    for (const ElementChoice& choice : context.choices) seen.push_back(ElementNameKey(choice.element));
    std::sort(seen.begin(), seen.end());
    for (const STATSTG& element : context.existing) {
        if (std::binary_search(seen.begin(), seen.end(), ElementNameKey(element.name))) continue;
        if (element.type == STGTY_STREAM) {
            RecordGoneFile(context.site, context.folder, element.name, context.localPath, context.relativePath,
                           context.queue);
            continue;
        }
        // Only streams and storages are handled, and any other element type is left as it is.
        if (element.type != STGTY_STORAGE) continue;
        RefPtr<IStorage> child;
        if (Failed(context.folder->OpenStorage(element.name, kOpenMode, child.Put()))) continue;
        // A storage that cannot be opened, or that still holds records after reconciliation, is
        // kept.
        if (!ReconcileGone(context.site, child.get(), context.localPath + element.name + "/",
                           context.relativePath + element.name + "\\", context.queue))
            continue;
        // The child is released first, because its storage is destroyed while the reference would
        // otherwise still be held.
        child.Reset();
        context.folder->DestroyElement(element.name);
    }
    return true;
}

// Every record below a storage whose local folder is gone; true when the storage is left empty.
bool CLocalScan::ReconcileGone(WebSiteRecord& site, IStorage* folder, const std::string& localPath,
                               const std::string& relativePath, SyncTaskSink* syncQueue) {
    std::vector<STATSTG> elements;
    // A failed listing returns false, so the caller keeps the storage.
    if (Failed(folder->EnumElements(&elements))) return false;
    for (const STATSTG& element : elements) {
        if (element.type == STGTY_STREAM) {
            RecordGoneFile(site, folder, element.name, localPath, relativePath, syncQueue);
        } else if (element.type == STGTY_STORAGE) {
            RefPtr<IStorage> child;
            if (Failed(folder->OpenStorage(element.name, kOpenMode, child.Put()))) continue;
            const bool empty = ReconcileGone(site, child.get(), localPath + element.name + "/",
                                             relativePath + element.name + "\\", syncQueue);
            child.Reset();
            // Only a child storage that ended up empty is destroyed, so remote-only records keep
            // their storage.
            if (empty) folder->DestroyElement(element.name);
        }
    }
    // The storage is listed again, because records that stayed remote-only leave it non-empty.
    return Succeeded(folder->EnumElements(&elements)) && elements.empty();
}

// A record whose local file is gone: only on the server now when the server has it, else
// destroyed. A record that cannot be read is left alone.
void CLocalScan::RecordGoneFile(WebSiteRecord& site, IStorage* folder, const std::string& element,
                                const std::string& localPath, const std::string& relativePath,
                                SyncTaskSink* syncQueue) {
    RefPtr<IStream> stream;
    if (Failed(folder->OpenStream(element, kOpenMode, stream.Put()))) return;
    SyncFileRecord record;
    std::string longName;
    if (!ReadRecordStream(stream.get(), record, longName)) return;
    // A record the server does not have is destroyed, so nothing is queued or counted for it.
    if (!(record.state & kStateRemotePresent)) {
        stream.Reset();
        folder->DestroyElement(element);
        return;
    }
    // Rewritten only when the local flag is still set, so a record already remote-only is not
    // written again on every refresh.
    if (record.state & kStateLocalPresent) {
        record.state &= ~kStateLocalPresent;
        record.scanTime = LocalNow();
        // A failed rewrite leaves the record as it was; the next refresh tries again.
        WriteRecordStream(stream.get(), record, record.longNameLen ? longName : std::string());
    }
    ++site.remoteOnlyCount;
    site.remoteOnlyBytes += record.Size();
    // The task names the file by its kept long name when there is one, and by the element name
    // otherwise.
    const std::string name = longName.empty() ? element : longName;
    QueueTask(site, record, kTaskFlagsGoneLocally, localPath, name, relativePath, element, syncQueue);
}

}  // namespace palomir::sync
