/*
 * Builds sync tasks from the site's sync database file rather than a local scan: QueueSelection
 * opens the database, zeroes the site's category counters and hands each selected path to one
 * Walker. QueuePath follows a path's parts down the storage tree by local names, and QueueFolder
 * recurses through whatever it reaches. NameElements gives each storage level's elements their
 * local names, from each stream's record and, for storages, from the local folder's listing.
 * QueueFile counts and queues each file, and the Walker's set of queued keys, shared by all paths,
 * keeps a file from being queued twice.
 */
#include "app/SyncSelection.h"

#include <array>
#include <map>
#include <optional>
#include <set>

#include "sync/ElementNaming.h"
#include "sync/LocalFolder.h"
#include "sync/SyncFileRecord.h"
#include "tavrin/ExStorage.h"

namespace palomir::app {

using namespace compound;
using sync::SyncFileRecord;

namespace {

constexpr DWORD kReadMode = 0x10;
// Upper bound for the single Read of a record stream: the fixed record size plus 4096 bytes; only
// the bytes actually read are decoded.
constexpr size_t kRecordReadSize = sync::kSyncFileRecordSize + 4096;

// An element of a folder's storage with the local name it stands for.
struct NamedElement {
    std::string element;
    std::string localName;  // empty: a file whose long name is lost
    bool isStorage = false;
    SyncFileRecord record;  // streams
};

// Opens the stream and decodes its record from one Read; a failed open or read gives nothing,
// otherwise the result and longName come from DecodeSyncFileStream.
std::optional<SyncFileRecord> ReadRecord(IStorage* storage, const std::string& element, std::string& longName) {
    RefPtr<IStream> stream;
    if (Failed(storage->OpenStream(element, kReadMode, stream.Put()))) return std::nullopt;
    std::array<uint8_t, kRecordReadSize> buffer;
    ULONG got = 0;
    if (Failed(stream->Read(buffer.data(), ULONG(buffer.size()), &got))) return std::nullopt;
    return sync::DecodeSyncFileStream(buffer.data(), got, &longName);
}

// Streams whose record cannot be read are left out. Storages first take their element name as
// local name and are renamed below only when the level holds at least one storage and the local
// folder can be listed.
std::vector<NamedElement> NameElements(IStorage* storage, const std::string& localFolder) {
    std::vector<STATSTG> elements;
    if (Failed(storage->EnumElements(&elements))) return {};
    std::vector<NamedElement> named;
    std::vector<sync::ExistingElement> existing;
    bool anyStorage = false;
    for (const STATSTG& element : elements) {
        if (element.type == STGTY_STORAGE) {
            named.push_back({element.name, element.name, true, {}});
            existing.push_back({element.name, true});
            anyStorage = true;
        } else if (element.type == STGTY_STREAM) {
            std::string longName;
            const auto record = ReadRecord(storage, element.name, longName);
            if (!record) continue;
            std::string local = element.name;
            if (record->longNameLen != 0) local = longName;  // empty when the long name is lost
            named.push_back({element.name, local, false, *record});
            existing.push_back({element.name, false});
        }
    }
    // A folder with a long name is stored under a short one and keeps no long name: the local
    // folder's listing tells which local folder each storage stands for, by the scan's own rule.
    std::vector<sync::LocalEntry> entries;
    int error = 0;
    if (!anyStorage || !sync::ListLocalFolder(localFolder, entries, error)) return named;
    std::vector<sync::NamingEntry> naming;
    for (const sync::LocalEntry& entry : entries) naming.push_back({entry.name, entry.isFolder});
    // Choices are read by the same index as entries below, so each is taken to answer the local
    // entry at that position; the callback gives the long name read from a stream's record, or
    // nothing when that read fails.
    const std::vector<sync::ElementChoice> choices =
        sync::ChooseElementNames(naming, existing, [storage](const std::string& element) -> std::optional<std::string> {
            std::string longName;
            if (!ReadRecord(storage, element, longName)) return std::nullopt;
            return longName;
        });
    std::map<std::string, std::string> folderOf;  // element key -> local folder name
    for (size_t i = 0; i < entries.size(); ++i) {
        // Only folder entries with a valid choice are mapped, keyed by ElementNameKey so the
        // storage lookup below compares keys, not raw element names; an unmatched storage keeps
        // its element name.
        if (entries[i].isFolder && !choices[i].invalidName) folderOf[sync::ElementNameKey(choices[i].element)] = entries[i].name;
    }
    for (NamedElement& item : named) {
        if (!item.isStorage) continue;
        const auto found = folderOf.find(sync::ElementNameKey(item.element));
        if (found != folderOf.end()) item.localName = found->second;
    }
    return named;
}

class Walker {
public:
    Walker(sync::WebSiteRecord& site, sync::SyncTaskSink& queue) : site_(site), queue_(queue) {
        localRoot_ = sync::LocalRootFolder(site);
    }

    const std::string& LocalRoot() const { return localRoot_; }

    // An empty local name skips the file before it is counted. The key storagePath + element is
    // global to the walk, so a file reached by two paths, e.g. "docs" and "docs/a.txt", is counted
    // and queued once. Files in step return uncounted; other categories add one file and its
    // record size to their counters.
    void QueueFile(const NamedElement& file, const std::string& localFolder, const std::string& storagePath) {
        if (file.localName.empty()) return;
        if (!queued_.insert(storagePath + file.element).second) return;
        const sync::SyncCategory category = sync::CategoryOf(file.record.state);
        const uint64_t size = file.record.Size();
        switch (category) {
        case sync::SyncCategory::InStep: return;
        case sync::SyncCategory::LocalOnly:
            ++site_.localOnlyCount;
            site_.localOnlyBytes += size;
            break;
        case sync::SyncCategory::RemoteOnly:
            ++site_.remoteOnlyCount;
            site_.remoteOnlyBytes += size;
            break;
        case sync::SyncCategory::Modified:
            ++site_.modifiedCount;
            site_.modifiedBytes += size;
            break;
        }
        queue_.AddSyncTask(sync::MakeSyncTaskSeed(site_, file.record, sync::TaskFlagsOf(category), localRoot_,
                                                  localFolder, file.localName, storagePath, file.element));
    }

    // Depth first; the local path grows with "/" and the storage path with "\\" in step. A storage
    // that fails to open is skipped with everything in it.
    void QueueFolder(IStorage* storage, const std::string& localFolder, const std::string& storagePath) {
        for (const NamedElement& item : NameElements(storage, localFolder)) {
            if (!item.isStorage) {
                QueueFile(item, localFolder, storagePath);
                continue;
            }
            RefPtr<IStorage> child;
            if (Failed(storage->OpenStorage(item.element, kReadMode, child.Put()))) continue;
            QueueFolder(child.get(), localFolder + item.localName + "/", storagePath + item.element + "\\");
        }
    }

    // One selected path; false when it names nothing in the database.
    bool QueuePath(IStorage* root, const std::string& path) {
        std::vector<std::string> parts;
        // Splits on "/", dropping empty and "." parts: "a//./b/" gives a, b, while "" or "." gives
        // no part, so the whole root is queued. Any ".." rejects the path.
        for (size_t begin = 0; begin <= path.size();) {
            size_t end = path.find('/', begin);
            if (end == std::string::npos) end = path.size();
            const std::string part = path.substr(begin, end - begin);
            if (part == "..") return false;
            if (!part.empty() && part != ".") parts.push_back(part);
            begin = end + 1;
        }
        RefPtr<IStorage> current(root);
        root->AddRef();
        std::string localFolder = localRoot_, storagePath;
        for (size_t i = 0; i < parts.size(); ++i) {
            const bool last = i + 1 == parts.size();
            bool found = false;
            for (const NamedElement& item : NameElements(current.get(), localFolder)) {
                if (item.localName != parts[i]) continue;
                if (!item.isStorage) {
                    // A file named like a middle part is passed over, so a same-named storage at
                    // that level can still match.
                    if (!last) continue;
                    QueueFile(item, localFolder, storagePath);
                    return true;
                }
                RefPtr<IStorage> child;
                if (Failed(current->OpenStorage(item.element, kReadMode, child.Put()))) return false;
                current = std::move(child);
                localFolder += item.localName + "/";
                storagePath += item.element + "\\";
                found = true;
                break;
            }
            if (!found) return false;
        }
        // Reached when every part named a storage, or there were no parts: everything below is
        // queued.
        QueueFolder(current.get(), localFolder, storagePath);
        return true;
    }

private:
    sync::WebSiteRecord& site_;
    sync::SyncTaskSink& queue_;
    std::string localRoot_;
    std::set<std::string> queued_;
};

}  // namespace

SelectionWalk QueueSelection(sync::WebSiteRecord& site, const std::string& databasePath,
                             const std::vector<std::string>& paths, sync::SyncTaskSink& queue) {
    SelectionWalk walk;
    tavrin::CExStorage database;
    // When the database cannot be opened, opened stays false and the site's counters are left
    // untouched.
    if (!database.OpenSSFile(databasePath, tavrin::kStgModeOpen)) return walk;
    walk.opened = true;
    // Zeroed once before all paths, so the counters sum the whole selection.
    site.localOnlyCount = site.remoteOnlyCount = site.modifiedCount = 0;
    site.localOnlyBytes = site.remoteOnlyBytes = site.modifiedBytes = 0;
    Walker walker(site, queue);
    for (const std::string& path : paths) {
        // Each path starts again from the root storage; failures are collected without stopping
        // the other paths.
        if (!walker.QueuePath(database.GetRootStorage(), path)) walk.unknown.push_back(path);
    }
    database.Close();
    return walk;
}

}  // namespace palomir::app
