// A file system held in memory, for opening compound files from bytes and for tests.
#include <cerrno>
#include <algorithm>
#include <cstring>
#include <map>
#include <set>

#include "platform/compound/FileIo.h"

namespace palomir::compound {

namespace {

// Bytes and lock state of one in-memory file. The file system's map and every handle opened on it
// share this object.
struct MemoryFile {
    std::string bytes;
    uint64_t inode = 0;
    // Handles holding a lock, by kind.
    std::set<const void*> sharedLocks;
    // The handle holding the exclusive lock, or nullptr.
    const void* exclusiveLock = nullptr;
};

// Keeps its MemoryFile alive even after Remove drops it from the map. The destructor releases
// whatever locks this handle holds.
class MemoryHandle : public FileHandle {
public:
    MemoryHandle(std::shared_ptr<MemoryFile> file, bool write) : file_(std::move(file)), write_(write) {}
    ~MemoryHandle() override {
        auto& f = Data();
        f.sharedLocks.erase(this);
        if (f.exclusiveLock == this) f.exclusiveLock = nullptr;
    }

    int ReadAt(uint64_t offset, void* data, size_t size, size_t* got) override {
        const std::string& bytes = Data().bytes;
        *got = 0;
        // A read at or past the end succeeds with got = 0. A read crossing the end returns only
        // the bytes that exist.
        if (offset >= bytes.size()) return 0;
        *got = size_t(std::min<uint64_t>(size, bytes.size() - offset));
        std::memcpy(data, bytes.data() + offset, *got);
        return 0;
    }
    int WriteAt(uint64_t offset, const void* data, size_t size) override {
        if (!write_) return EBADF;
        std::string& bytes = Data().bytes;
        // Writing past the end grows the file, and std::string::resize zero-fills any gap.
        if (offset + size > bytes.size()) bytes.resize(size_t(offset + size));
        std::memcpy(bytes.data() + offset, data, size);
        return 0;
    }
    int GetSize(uint64_t* size) override {
        *size = Data().bytes.size();
        return 0;
    }
    int Truncate(uint64_t size) override {
        if (!write_) return EBADF;
        Data().bytes.resize(size_t(size));
        return 0;
    }
    int Sync() override { return 0; }
    int TryLock(LockKind kind) override {
        auto& f = Data();
        if (kind == LockKind::Exclusive) {
            // Exclusive is granted only if no other handle holds it and no other handle holds
            // shared. With sharedLocks = {this}, size 1 equals count 1, so the lock upgrades and
            // this handle's shared lock is dropped.
            if ((f.exclusiveLock && f.exclusiveLock != this) || f.sharedLocks.size() > f.sharedLocks.count(this))
                return EWOULDBLOCK;
            f.sharedLocks.erase(this);
            f.exclusiveLock = this;
        } else {
            // Shared is refused only while another handle holds exclusive. Taking it downgrades
            // this handle's own exclusive lock.
            if (f.exclusiveLock && f.exclusiveLock != this) return EWOULDBLOCK;
            if (f.exclusiveLock == this) f.exclusiveLock = nullptr;
            f.sharedLocks.insert(this);
        }
        return 0;
    }
    int GetId(FileId* id) override {
        *id = FileId{1, Data().inode};
        return 0;
    }

private:
    MemoryFile& Data() { return *file_; }

    std::shared_ptr<MemoryFile> file_;
    bool write_;
};

}  // namespace

struct MemoryFileSystem::State {
    std::map<std::string, std::shared_ptr<MemoryFile>> files;
    uint64_t nextInode = 1;
};

MemoryFileSystem::MemoryFileSystem() : state_(std::make_shared<State>()) {}
MemoryFileSystem::~MemoryFileSystem() = default;

// Replaces any file at the path with a new object that gets a fresh inode. Handles still open on
// the old object keep its bytes.
void MemoryFileSystem::SetFile(const std::string& path, std::string bytes) {
    auto file = std::make_shared<MemoryFile>();
    file->bytes = std::move(bytes);
    file->inode = state_->nextInode++;
    state_->files[path] = file;
}

std::string MemoryFileSystem::GetFile(const std::string& path) const {
    auto it = state_->files.find(path);
    return it == state_->files.end() ? std::string() : it->second->bytes;
}

bool MemoryFileSystem::HasFile(const std::string& path) const { return state_->files.count(path) != 0; }

int MemoryFileSystem::Open(const std::string& path, const OpenFlags& flags, std::unique_ptr<FileHandle>* out) {
    auto it = state_->files.find(path);
    if (it == state_->files.end()) {
        // A missing file is created empty only when create is set.
        if (!flags.create) return ENOENT;
        SetFile(path, {});
        it = state_->files.find(path);
    } else if (flags.create && flags.exclusive) {
        return EEXIST;
    }
    // Truncation applies only to writable opens.
    if (flags.truncate && flags.write) it->second->bytes.clear();
    *out = std::make_unique<MemoryHandle>(it->second, flags.write);
    return 0;
}

int MemoryFileSystem::GetId(const std::string& path, FileId* id) {
    auto it = state_->files.find(path);
    if (it == state_->files.end()) return ENOENT;
    *id = FileId{1, it->second->inode};
    return 0;
}

// Drops only the map entry; open handles keep reading and writing the unlinked file.
int MemoryFileSystem::Remove(const std::string& path) { return state_->files.erase(path) ? 0 : ENOENT; }

int MemoryFileSystem::Rename(const std::string& from, const std::string& to) {
    auto it = state_->files.find(from);
    if (it == state_->files.end()) return ENOENT;
    auto file = it->second;
    state_->files.erase(it);
    // Any file already at the destination is replaced.
    state_->files[to] = file;
    return 0;
}

// Memory needs no syncing, so this and Sync always succeed.
int MemoryFileSystem::SyncFolderOf(const std::string&) { return 0; }

}  // namespace palomir::compound
