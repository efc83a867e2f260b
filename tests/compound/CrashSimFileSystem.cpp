/*
 * Simulates files as shared inodes held by name. Each inode keeps its durable bytes, its current
 * bytes and the list of changes made since its last sync. Handles apply every write and truncation
 * to the current bytes at once and also queue it as pending; Sync copies current to durable.
 * Folder operations change the live name map at once and queue a folder change, which SyncFolderOf
 * makes durable. Each sync counts toward the crash point; after it the calls that check the flag
 * fail with EIO, and DiskAfterCrash rebuilds names and bytes from the durable state plus some or
 * all pending changes.
 */
#include "CrashSimFileSystem.h"

#include <cerrno>
#include <cstring>
#include <random>

namespace palomir::compound::test {

// One file's data, shared by every handle and name that refers to it.
struct CrashSimFileSystem::Inode {
    struct Change {
        bool truncate = false;
        uint64_t offset = 0;  // write offset, or the new size
        std::string bytes;
    };
    // Taken from nextInode_ and reported in FileId, so a renamed file keeps its id.
    uint64_t number = 0;
    // The bytes as of the last Sync through any handle on this inode.
    std::string durable;
    // What handles read now, with every pending change already applied.
    std::string current;
    // The changes made since the last Sync, in order. DiskAfterCrash replays them over durable.
    std::vector<Change> pending;
    // The handle that last took the lock, cleared when that handle is destroyed. Every lock kind
    // takes it, so two handles never hold a lock at once.
    const void* exclusiveOwner = nullptr;

    // A truncate sets the size to offset, filling with zeros when it grows. A write first grows
    // data with zeros to cover its end, then overwrites. Example: "abc" with "XY" written at 5
    // becomes "abc\0\0XY".
    static void Apply(std::string& data, const Change& change) {
        if (change.truncate) {
            data.resize(size_t(change.offset), '\0');
            return;
        }
        if (data.size() < change.offset + change.bytes.size()) data.resize(size_t(change.offset + change.bytes.size()), '\0');
        data.replace(size_t(change.offset), change.bytes.size(), change.bytes);
    }
};

namespace {

using Inode = CrashSimFileSystem::Inode;

// One open of an inode. Several handles may share an inode and see each other's writes at once
// through current.
class SimHandle : public FileHandle {
public:
    SimHandle(CrashSimFileSystem& files, std::shared_ptr<Inode> inode, bool write)
        : files_(files), inode_(std::move(inode)), write_(write) {}
    ~SimHandle() override {
        if (inode_->exclusiveOwner == this) inode_->exclusiveOwner = nullptr;
    }

    // Reads current rather than durable, so unsynced writes are visible. A read at or past the end
    // gives 0 bytes and success; a read that crosses the end is shortened.
    int ReadAt(uint64_t offset, void* data, size_t size, size_t* got) override {
        *got = 0;
        if (files_.crashed()) return EIO;
        const std::string& bytes = inode_->current;
        if (offset >= bytes.size()) return 0;
        *got = size_t(std::min<uint64_t>(size, bytes.size() - offset));
        std::memcpy(data, bytes.data() + offset, *got);
        return 0;
    }
    // After the crash check, a read-only handle is refused with EBADF. Otherwise the write changes
    // current and is queued for a possible crash.
    int WriteAt(uint64_t offset, const void* data, size_t size) override {
        if (files_.crashed()) return EIO;
        if (!write_) return EBADF;
        Inode::Change change{false, offset, std::string(static_cast<const char*>(data), size)};
        Inode::Apply(inode_->current, change);
        inode_->pending.push_back(std::move(change));
        return 0;
    }
    int GetSize(uint64_t* size) override {
        if (files_.crashed()) return EIO;
        *size = inode_->current.size();
        return 0;
    }
    int Truncate(uint64_t size) override {
        if (files_.crashed()) return EIO;
        if (!write_) return EBADF;
        Inode::Change change{true, size, {}};
        Inode::Apply(inode_->current, change);
        inode_->pending.push_back(std::move(change));
        return 0;
    }
    // Counts as a sync point even on a read-only handle. It makes the whole inode durable,
    // including writes made through other handles. At the crash point it returns EIO without
    // copying, so those changes stay pending.
    int Sync() override {
        if (files_.ReachSyncPoint()) return EIO;
        inode_->durable = inode_->current;
        inode_->pending.clear();
        return 0;
    }
    // Any kind of lock is exclusive here, and taking it again on the same handle succeeds.
    int TryLock(LockKind) override {
        if (files_.crashed()) return EIO;
        if (inode_->exclusiveOwner && inode_->exclusiveOwner != this) return EWOULDBLOCK;
        inode_->exclusiveOwner = this;
        return 0;
    }
    // The first part is the same fixed value for every file. The second is the inode number, so
    // two names for one inode give equal ids.
    int GetId(FileId* id) override {
        *id = FileId{7, inode_->number};
        return 0;
    }

private:
    CrashSimFileSystem& files_;
    std::shared_ptr<Inode> inode_;
    bool write_;
};

}  // namespace

// Each initial file starts out durable, in both bytes and name, with nothing pending.
CrashSimFileSystem::CrashSimFileSystem(const Disk& initial) {
    for (const auto& [name, bytes] : initial) {
        auto inode = std::make_shared<Inode>();
        inode->number = nextInode_++;
        inode->durable = inode->current = bytes;
        names_[name] = inode;
    }
    durableNames_ = names_;
}

CrashSimFileSystem::~CrashSimFileSystem() = default;

// Counts this call as a sync point and starts the crash when the count reaches crashAt_. The count
// starts at 1, so a crashAt_ of 0 is never reached. Once crashed, the count stops growing.
bool CrashSimFileSystem::ReachSyncPoint() {
    if (crashed_) return true;
    if (++syncPoints_ == crashAt_) crashed_ = true;
    return crashed_;
}

// A missing name is created only with flags.create, as a new empty inode whose creation is a
// pending folder change. An existing name opened with create and exclusive gives EEXIST.
// Truncation on open goes through the handle, so it is pending like any other change.
int CrashSimFileSystem::Open(const std::string& path, const OpenFlags& flags, std::unique_ptr<FileHandle>* out) {
    if (crashed_) return EIO;
    auto it = names_.find(path);
    if (it == names_.end()) {
        if (!flags.create) return ENOENT;
        auto inode = std::make_shared<Inode>();
        inode->number = nextInode_++;
        it = names_.emplace(path, inode).first;
        pendingFolder_.push_back(FolderChange{FolderChange::Create, path, {}, inode});
    } else if (flags.create && flags.exclusive) {
        return EEXIST;
    }
    auto handle = std::make_unique<SimHandle>(*this, it->second, flags.write);
    if (flags.truncate && flags.write) handle->Truncate(0);
    *out = std::move(handle);
    return 0;
}

int CrashSimFileSystem::GetId(const std::string& path, FileId* id) {
    if (crashed_) return EIO;
    auto it = names_.find(path);
    if (it == names_.end()) return ENOENT;
    *id = FileId{7, it->second->number};
    return 0;
}

// Only the name goes; open handles and durableNames_ keep the inode alive through shared_ptr.
int CrashSimFileSystem::Remove(const std::string& path) {
    if (crashed_) return EIO;
    if (!names_.erase(path)) return ENOENT;
    pendingFolder_.push_back(FolderChange{FolderChange::Remove, path, {}, nullptr});
    return 0;
}

// Any file already at the target name is replaced in the live map. The inode is stored in the
// change so that DiskAfterCrash can still place it when from is missing from the names it
// rebuilds.
int CrashSimFileSystem::Rename(const std::string& from, const std::string& to) {
    if (crashed_) return EIO;
    auto it = names_.find(from);
    if (it == names_.end()) return ENOENT;
    auto inode = it->second;
    names_.erase(it);
    names_[to] = inode;
    pendingFolder_.push_back(FolderChange{FolderChange::Rename, from, to, inode});
    return 0;
}

// The path is ignored: one call makes every pending name change durable, in whatever folder.
int CrashSimFileSystem::SyncFolderOf(const std::string&) {
    if (ReachSyncPoint()) return EIO;
    durableNames_ = names_;
    pendingFolder_.clear();
    return 0;
}

// Starts from the durable names and replays the first keptChanges folder changes in order. Then it
// rebuilds each surviving name's bytes from the inode's durable data plus pending changes, chosen
// by fate. Under Tear with 3 pending folder changes, random() % 4 keeps 0 to 3 of them. The same
// seed and state give the same disk.
Disk CrashSimFileSystem::DiskAfterCrash(Fate fate, uint32_t seed) const {
    std::mt19937 random(seed);
    // Folder changes are kept in order up to some point (a journaling file system).
    size_t keptChanges = fate == Fate::Keep ? pendingFolder_.size()
                         : fate == Fate::Drop ? 0
                                              : size_t(random() % (pendingFolder_.size() + 1));
    std::map<std::string, std::shared_ptr<Inode>> names = durableNames_;
    for (size_t i = 0; i < keptChanges; ++i) {
        const FolderChange& change = pendingFolder_[i];
        switch (change.kind) {
            case FolderChange::Create: names[change.name] = change.inode; break;
            case FolderChange::Remove: names.erase(change.name); break;
            case FolderChange::Rename: {
                auto inode = names.count(change.name) ? names[change.name] : change.inode;
                names.erase(change.name);
                names[change.target] = inode;
                break;
            }
        }
    }
    // Data: each 512-byte piece of each pending write reaches the disk or not.
    Disk disk;
    for (const auto& [name, inode] : names) {
        // Pending changes are replayed in the order they were made, so a kept later change
        // overwrites a kept earlier one.
        std::string bytes = inode->durable;
        for (const Inode::Change& change : inode->pending) {
            if (fate == Fate::Drop) break;
            // Under Tear a truncation is kept or lost whole on one coin flip, while a write is
            // split into 512-byte pieces, each kept on its own flip. Example: a 1200-byte write at
            // offset 100 becomes pieces at 100, 612 and 1124 of 512, 512 and 176 bytes.
            if (fate == Fate::Keep || change.truncate) {
                if (fate == Fate::Keep || random() % 2) Inode::Apply(bytes, change);
                continue;
            }
            for (size_t at = 0; at < change.bytes.size(); at += 512) {
                if (random() % 2) continue;
                Inode::Apply(bytes, Inode::Change{false, change.offset + at, change.bytes.substr(at, 512)});
            }
        }
        disk[name] = std::move(bytes);
    }
    return disk;
}

}  // namespace palomir::compound::test
