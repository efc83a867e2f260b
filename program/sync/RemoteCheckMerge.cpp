/*
 * Merges one remote check into the site's sync database and then reconciles it. The walking
 * worker's folder chain is mirrored in levels_, one Level per remote folder, each holding the
 * storage that stands for it and the element name chosen for every remote entry. MergeFile writes
 * the server's facts into the chosen record and notes its path key in seen_. Reconcile, run only
 * after a complete walk, uses seen_ to strip or destroy the records the walk missed and recounts
 * the site's categories. Open must come first and Close last; Close commits everything at once.
 */
#include "sync/RemoteCheckMerge.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>

#include "platform/compound/ElementName.h"
#include "sync/ElementNaming.h"
#include "sync/LocalFolder.h"
#include "sync/StorageErrorText.h"
#include "sync/SyncFolderView.h"
#include "sync/SyncRecordStream.h"

namespace palomir::sync {

using namespace compound;

namespace {

constexpr DWORD kOpenMode = 0x12;
constexpr DWORD kCreateMode = 0x1012;
// Generated names tried for one long name before the file is skipped.
constexpr unsigned kMaxGeneratedNames = 1000;

// Day is only checked against 31, whatever the month; a listing time that fails this check never
// counts as later.
bool ValidTime(const SYSTEMTIME& t) {
    return t.wYear >= 1601 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 && t.wDay <= 31 && t.wHour < 24 &&
           t.wMinute < 60 && t.wSecond < 60;
}

// The element's type in a storage: STGTY_STREAM, STGTY_STORAGE, or 0 when there is none.
int TypeOf(const std::vector<STATSTG>& elements, const std::string& name) {
    // Names are compared by their ElementNameKey, not byte for byte, so two spellings with the
    // same key find each other. A linear scan that returns the type of the first match.
    const std::string key = ElementNameKey(name);
    for (const STATSTG& element : elements) {
        if (ElementNameKey(element.name) == key) return element.type;
    }
    return 0;
}

}  // namespace

bool RemoteTimeIsLater(const SYSTEMTIME& remote, const FILETIME& localWrite) {
    if (!ValidTime(remote)) return false;
    // The zoneless listing time is read both as UTC and as local time, and the earlier result is
    // kept. Example: at UTC+8 a listing of 12:00 gives 12:00Z as UTC and 04:00Z as local, so the
    // server copy is later only if the local write is before 04:00Z.
    const time_t asUtc = UtcSystemTimeToUnix(remote);
    const time_t asLocal = LocalSystemTimeToUnix(remote);
    const int64_t earliest = std::min<int64_t>(asUtc, asLocal);
    // Seconds times 10^7 gives FILETIME's 100-ns ticks, and kFileTimeUnixEpoch shifts them onto
    // FILETIME's origin. A negative result lies before that origin and is never later.
    const int64_t earliestTicks = earliest * 10000000 + int64_t(kFileTimeUnixEpoch);
    if (earliestTicks < 0) return false;
    return uint64_t(earliestTicks) > FileTimeToTicks(localWrite);
}

struct CRemoteCheckMerge::Choice {
    std::string element;     // the element name, or empty when generated at first use
    bool keepsLongName = false;
    bool generated = false;  // a long-named file known only on the server
    bool skip = false;
};

struct CRemoteCheckMerge::Level {
    std::string remoteName;   // the folder's name on the server; empty for the remote root
    std::string elementPath;  // its storage path ("A\B\"; "" for the root)
    std::string localPath;    // the local folder, ending with "/"
    RefPtr<IStorage> storage;  // null when no storage can stand for the folder
    IStorage* root = nullptr;  // the root level's storage (not owned)
    std::map<std::string, Choice> choices;  // by remote name
    std::set<std::string> taken;             // element keys chosen in this folder

    // The root level borrows the database's root storage; every other level uses its own storage,
    // which is null when none could be opened or created.
    IStorage* Storage() const { return root ? root : storage.get(); }
};

CRemoteCheckMerge::CRemoteCheckMerge(std::string localRoot, std::string databasePath)
    : localRoot_(std::move(localRoot)), databasePath_(std::move(databasePath)) {}

CRemoteCheckMerge::~CRemoteCheckMerge() { Close(); }

void CRemoteCheckMerge::Fail(const std::string& text) { lastError_ = text; }

sitedb::DataFileOpen CRemoteCheckMerge::Open() {
    // Per-check state is reset here, so one object can run another check after a Close.
    levels_.clear();
    seen_.clear();
    sameFiles_ = 0;
    lastError_.clear();
    return sitedb::OpenOrCreateDataFile(file_, databasePath_);
}

bool CRemoteCheckMerge::Close() {
    // The level storages are released before the root storage is committed and the file is closed.
    levels_.clear();
    if (!file_.IsOpen()) return true;
    IStorage* root = file_.GetRootStorage();
    const HRESULT hr = root ? root->Commit(STGC_DEFAULT) : STG_E_INVALIDPOINTER;
    if (Failed(hr)) Fail(StorageErrorText(hr, ElementKind::Storage, root ? root->LastErrorText() : std::string()) +
                         "\r\n" + databasePath_);
    file_.Close();
    return Succeeded(hr);
}

// ---- Names ----

void CRemoteCheckMerge::ChooseNames(Level& level, const RemoteWalkLevel& walk) {
    std::vector<LocalEntry> local;
    int error = 0;
    // A listing error is ignored, and the folder is then treated as having no local entries.
    ListLocalFolder(level.localPath, local, error);
    auto isLocal = [&local](const std::string& name) {
        return std::any_of(local.begin(), local.end(), [&](const LocalEntry& entry) { return entry.name == name; });
    };
    // A long-named folder known only on the server gets its local folder now, so that it is
    // named as the scan will name it.
    for (const FtpItemRecord& item : walk.items) {
        // Only server-only folders whose names exceed kMaxPlainElementUnits get a local folder.
        // SIZE_MAX marks a name whose length cannot be measured, and such folders are passed over.
        // If mkdir fails, the folder stays server-only.
        if (!item.isFolder || isLocal(item.name)) continue;
        const size_t units = compound::NameLengthInUnits(item.name);
        if (units == SIZE_MAX || units <= kMaxPlainElementUnits) continue;
        if (::mkdir((level.localPath + item.name).c_str(), 0777) == 0) local.push_back({item.name, true, {}, 0});
    }

    std::vector<NamingEntry> naming;
    naming.reserve(local.size() + walk.items.size());
    // Local entries come first, so they are named exactly as the local scan names them.
    // Server-only items are appended after them. indexOf maps each walk item to its naming slot.
    // Example: local [a, b] with walk [b, c] gives naming [a, b, c] and indexOf [1, 2].
    for (const LocalEntry& entry : local) naming.push_back({entry.name, entry.isFolder});
    const size_t localCount = naming.size();
    std::vector<size_t> indexOf(walk.items.size());
    for (size_t i = 0; i < walk.items.size(); ++i) {
        const auto found = std::find_if(naming.begin(), naming.begin() + ptrdiff_t(localCount),
                                        [&](const NamingEntry& entry) { return entry.name == walk.items[i].name; });
        if (found != naming.begin() + ptrdiff_t(localCount)) {
            indexOf[i] = size_t(found - naming.begin());
            continue;
        }
        indexOf[i] = naming.size();
        naming.push_back({walk.items[i].name, walk.items[i].isFolder != 0});
    }

    std::vector<STATSTG> elements;
    IStorage* storage = level.Storage();
    if (storage) storage->EnumElements(&elements);
    const std::vector<ElementChoice> chosen =
        ChooseElementNames(naming, ExistingOf(elements), storage ? ReaderOf(storage) : LongNameReader());
    for (const ElementChoice& choice : chosen) {
        // taken holds the keys of every valid element chosen in the folder, local-only entries
        // included. GeneratedElement relies on this so that a generated name cannot collide with
        // any entry here.
        if (!choice.invalidName) level.taken.insert(ElementNameKey(choice.element));
    }
    for (size_t i = 0; i < walk.items.size(); ++i) {
        const ElementChoice& choice = chosen[indexOf[i]];
        Choice& out = level.choices[walk.items[i].name];
        out.skip = choice.invalidName;
        out.element = choice.element;
        out.keepsLongName = choice.keepsLongName;
        // A long-named file known only on the server, without a record of its own yet.
        if (!out.skip && !walk.items[i].isFolder && indexOf[i] >= localCount && choice.keepsLongName &&
            TypeOf(elements, choice.element) != STGTY_STREAM) {
            out.generated = true;
            out.element.clear();
        }
    }
}

std::string CRemoteCheckMerge::GeneratedElement(Level& level, const std::string& longName) {
    IStorage* storage = level.Storage();
    // Counter values 0 to 999 are tried. A name whose stream holds a record under this very long
    // name is reused, so repeated checks keep a single record. A stream belonging to another long
    // name, or one that cannot be read, is stepped over.
    for (unsigned counter = 0; counter < kMaxGeneratedNames; ++counter) {
        const std::string element = GeneratedElementName(longName, counter);
        // An empty generated name means no name can be formed for this long name, so the search
        // stops at once.
        if (element.empty()) return {};
        SyncFileRecord record;
        std::string stored;
        RefPtr<IStream> stream;
        if (Succeeded(storage->OpenStream(element, kOpenMode, stream.Put()))) {
            if (ReadRecordStream(stream.get(), record, stored) && stored == longName) return element;
            continue;
        }
        std::vector<STATSTG> elements;
        storage->EnumElements(&elements);
        // Free: neither an element of the storage nor the name of another entry of the folder.
        if (TypeOf(elements, element) == 0 && !level.taken.count(ElementNameKey(element))) {
            level.taken.insert(ElementNameKey(element));
            return element;
        }
    }
    return {};
}

// ---- Levels ----

std::unique_ptr<CRemoteCheckMerge::Level> CRemoteCheckMerge::MakeLevel(const Level* parent,
                                                                        const RemoteWalkLevel& walk) {
    auto level = std::make_unique<Level>();
    level->remoteName = walk.folder;
    if (!parent) {
        level->localPath = localRoot_;
        // The root level maps to the local root and to the database's root storage; it needs no
        // element of its own.
        level->root = file_.GetRootStorage();
    } else {
        level->localPath = parent->localPath + walk.folder + "/";
        const auto choice = parent->choices.find(walk.folder);
        IStorage* above = parent->Storage();
        // Without a parent storage, or with a skipped or not-yet-named choice, the level keeps no
        // storage. Every file under such a level is then skipped.
        if (above && choice != parent->choices.end() && !choice->second.skip && !choice->second.element.empty()) {
            const std::string& element = choice->second.element;
            level->elementPath = parent->elementPath + element + "\\";
            HRESULT hr = above->OpenStorage(element, kOpenMode, level->storage.Put());
            if (Failed(hr)) {
                std::vector<STATSTG> elements;
                above->EnumElements(&elements);
                // A stream of that name is a local file's record: no storage takes its place.
                if (TypeOf(elements, element) == 0) hr = above->CreateStorage(element, kCreateMode, level->storage.Put());
                // The storage is reset on failure, so Storage() returns null rather than a
                // half-opened pointer.
                if (Failed(hr)) level->storage.Reset();
            }
        }
    }
    // Names are chosen even when the storage is null, so the choices map is always filled for the
    // walk's items.
    ChooseNames(*level, walk);
    return level;
}

bool CRemoteCheckMerge::EnterLevels(const std::vector<RemoteWalkLevel>& levels) {
    if (!file_.IsOpen() || levels.empty()) return false;
    // Keep the levels that still match the walk's folders, then add the new ones.
    size_t keep = 0;
    // Index 0 is always kept, because the root level does not depend on a folder name. Deeper
    // levels are kept while their remote names match the walk. Example: existing [root, A, B]
    // against walk [root, A, C] keeps 2, drops B and makes C under A. Kept levels keep the choices
    // and taken sets they were made with.
    while (keep < levels_.size() && keep < levels.size() &&
           (keep == 0 || levels_[keep]->remoteName == levels[keep].folder))
        ++keep;
    while (levels_.size() > keep) levels_.pop_back();
    for (size_t i = levels_.size(); i < levels.size(); ++i)
        levels_.push_back(MakeLevel(i == 0 ? nullptr : levels_.back().get(), levels[i]));
    return true;
}

// ---- Merging one file ----

MergeResult CRemoteCheckMerge::MergeFile(const std::vector<RemoteWalkLevel>& levels) {
    if (!EnterLevels(levels)) {
        // The walk levels can only fail to be entered when the database is closed or the level
        // list is empty.
        Fail("无法打开文件: \r\n" + databasePath_);
        return MergeResult::Failed;
    }
    const RemoteWalkLevel& walk = levels.back();
    // A current index past the end of the items means there is no file to merge.
    if (walk.current >= walk.items.size()) return MergeResult::Skipped;
    const FtpItemRecord& item = walk.items[walk.current];
    Level& level = *levels_.back();
    IStorage* storage = level.Storage();
    const auto found = level.choices.find(item.name);
    if (!storage || found == level.choices.end() || found->second.skip) return MergeResult::Skipped;
    Choice& choice = found->second;
    // A generated name is searched for once and then stored in the choice. If none can be formed,
    // the file is skipped just below, and the search runs again on the file's next merge.
    if (choice.generated && choice.element.empty()) choice.element = GeneratedElement(level, item.name);
    if (choice.element.empty()) return MergeResult::Skipped;
    const std::string longName = choice.keepsLongName ? item.name : std::string();

    SyncFileRecord record = MakeScanRecord();
    RefPtr<IStream> stream;
    bool existed = false;
    if (Succeeded(storage->OpenStream(choice.element, kOpenMode, stream.Put()))) {
        std::string stored;
        existed = ReadRecordStream(stream.get(), record, stored);
        // An unreadable record is replaced by a fresh scan record and rewritten, and it does not
        // count as existing.
        if (!existed) record = MakeScanRecord();
    } else {
        std::vector<STATSTG> elements;
        storage->EnumElements(&elements);
        // A folder's storage of that name: the file cannot have a record beside it.
        if (TypeOf(elements, choice.element) != 0) return MergeResult::Skipped;
        if (HRESULT hr = storage->CreateStream(choice.element, kCreateMode, stream.Put()); Failed(hr)) {
            Fail(StorageErrorText(hr, ElementKind::Stream, storage->LastErrorText()) + "\r\n" + item.name);
            return MergeResult::Failed;
        }
    }

    record.syncTime = item.modified;
    record.SetRemoteSize(item.Size());
    record.state |= kStateRemotePresent;
    record.SetRemoteMode(item.mode);
    record.remoteTime = LocalNow();
    bool same = false;
    // A record is cleared of dirty only when it already existed, the local file is present, the
    // server time is later under both readings, and the remote size is at least the local size. A
    // smaller remote copy stays due.
    if (existed && (record.state & kStateLocalPresent) && RemoteTimeIsLater(item.modified, record.localWriteTime) &&
        item.Size() >= record.Size()) {
        record.state &= ~kStateDirty;
        same = true;
    }
    if (HRESULT hr = WriteRecordStream(stream.get(), record, longName); Failed(hr)) {
        Fail(StorageErrorText(hr, ElementKind::Stream, storage->LastErrorText()) + "\r\n" + item.name);
        return MergeResult::Failed;
    }
    // The key combines the level's element path with the element name. This lets Reconcile tell
    // apart records with the same name in different folders.
    seen_.insert(ElementNameKey(level.elementPath + choice.element));
    if (same) ++sameFiles_;
    return same ? MergeResult::Same : MergeResult::Recorded;
}

// ---- After the walk ----

bool CRemoteCheckMerge::Reconcile(WebSiteRecord& site) {
    // Clearing the levels releases their storages before the database is walked through folder
    // views.
    levels_.clear();
    if (!file_.IsOpen()) {
        Fail("无法打开文件: \r\n" + databasePath_);
        return false;
    }
    // The counters are zeroed and then rebuilt only from the records ReconcileFolder reaches. An
    // early failure leaves them partly counted.
    site.localOnlyCount = site.modifiedCount = site.remoteOnlyCount = 0;
    site.localOnlyBytes = site.modifiedBytes = site.remoteOnlyBytes = 0;
    CSyncFolderView root(file_.GetRootStorage(), localRoot_, "");
    return ReconcileFolder(root, site);
}

bool CRemoteCheckMerge::ReconcileFolder(CSyncFolderView& view, WebSiteRecord& site) {
    IStorage* storage = view.Storage();
    // A folder that cannot be loaded is reported under STG_E_READFAULT, with the storage's own
    // error text appended.
    if (!view.Load()) {
        Fail(StorageErrorText(STG_E_READFAULT, ElementKind::Storage, storage->LastErrorText()) + "\r\n" +
             view.ElementPath());
        return false;
    }
    for (const STATSTG& element : view.Elements()) {
        if (element.type == STGTY_STORAGE) {
            // A child storage that yields no view is skipped, not treated as a failure.
            std::optional<CSyncFolderView> child = view.Child(element.name);
            if (child && !ReconcileFolder(*child, site)) return false;
            continue;
        }
        if (element.type != STGTY_STREAM) continue;
        RefPtr<IStream> stream;
        if (Failed(storage->OpenStream(element.name, kOpenMode, stream.Put()))) continue;
        SyncFileRecord record;
        std::string longName;
        // A record that cannot be read is left as it is.
        if (!ReadRecordStream(stream.get(), record, longName)) continue;
        if (!seen_.count(ElementNameKey(view.ElementPath() + element.name))) {
            const LocalEntry* entry = view.LocalEntryOf(element.name);
            // An unseen record is destroyed when it is not locally present, when its local entry
            // is missing, or when that entry is now a folder.
            if (!(record.state & kStateLocalPresent) || !entry || entry->isFolder) {
                // The open stream is released before DestroyElement removes the element it reads.
                stream.Reset();
                if (HRESULT hr = storage->DestroyElement(element.name); Failed(hr)) {
                    Fail(StorageErrorText(hr, ElementKind::Stream, storage->LastErrorText()) + "\r\n" + element.name);
                    return false;
                }
                continue;
            }
            if (record.state & kStateRemotePresent) {
                record.state &= ~kStateRemotePresent;
                // The record is rewritten only when its remotePresent bit actually changed. The
                // long name is kept only when the record says it has one.
                if (HRESULT hr = WriteRecordStream(stream.get(), record, record.longNameLen ? longName : std::string());
                    Failed(hr)) {
                    Fail(StorageErrorText(hr, ElementKind::Stream, storage->LastErrorText()) + "\r\n" + element.name);
                    return false;
                }
            }
        }
        // Every readable record left in place is counted, seen or not. Unreadable records are
        // never counted.
        switch (CategoryOf(record.state)) {
        case SyncCategory::LocalOnly:
            ++site.localOnlyCount;
            site.localOnlyBytes += record.Size();
            break;
        case SyncCategory::Modified:
            ++site.modifiedCount;
            site.modifiedBytes += record.Size();
            break;
        case SyncCategory::RemoteOnly:
            ++site.remoteOnlyCount;
            // For a server-only record, the remote size is used; a remote size of zero falls back
            // to the local size.
            site.remoteOnlyBytes += record.RemoteSize() != 0 ? record.RemoteSize() : record.Size();
            break;
        case SyncCategory::InStep:
            break;
        }
    }
    return true;
}

}  // namespace palomir::sync
