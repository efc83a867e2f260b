// A file system that can crash at a chosen sync point, for testing what a crash leaves on disk.
//
// It keeps, per file, the bytes made durable by the last Sync and the writes and truncations
// since; per folder, the names made durable by the last SyncFolderOf and the creations,
// removals and renames since. Every Sync and SyncFolderOf is a sync point; when the chosen one
// is reached the "machine stops": that call and every later call fail with EIO and change
// nothing. DiskAfterCrash then gives the files as a restart would find them, with the pending
// changes all kept, all dropped, or torn (data in 512-byte pieces each kept or lost at random,
// folder changes cut after a random number).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/compound/FileIo.h"

namespace palomir::compound::test {

using Disk = std::map<std::string, std::string>;

class CrashSimFileSystem : public FileSystem {
public:
    enum class Fate { Keep, Drop, Tear };

    explicit CrashSimFileSystem(const Disk& initial);
    ~CrashSimFileSystem() override;

    // Crashes when the n-th sync point (1-based) is reached; 0 never.
    void CrashAtSyncPoint(uint64_t n) { crashAt_ = n; }
    uint64_t syncPoints() const { return syncPoints_; }
    bool crashed() const { return crashed_; }

    Disk DiskAfterCrash(Fate fate, uint32_t seed) const;

    int Open(const std::string& path, const OpenFlags& flags, std::unique_ptr<FileHandle>* out) override;
    int GetId(const std::string& path, FileId* id) override;
    int Remove(const std::string& path) override;
    int Rename(const std::string& from, const std::string& to) override;
    int SyncFolderOf(const std::string& path) override;

    struct Inode;
    // True when this call is the crash point (or after it): the caller must fail with EIO.
    bool ReachSyncPoint();

private:
    struct FolderChange {
        enum Kind { Create, Remove, Rename } kind;
        std::string name;
        std::string target;
        std::shared_ptr<Inode> inode;
    };

    std::map<std::string, std::shared_ptr<Inode>> names_;         // as the process sees them
    std::map<std::string, std::shared_ptr<Inode>> durableNames_;  // as of the last folder sync
    std::vector<FolderChange> pendingFolder_;
    uint64_t nextInode_ = 1;
    uint64_t crashAt_ = 0;
    uint64_t syncPoints_ = 0;
    bool crashed_ = false;
};

}  // namespace palomir::compound::test
