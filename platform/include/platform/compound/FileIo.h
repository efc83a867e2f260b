// The one door through which the compound-file engine reaches the file system.
//
// Every read, write, size change, sync, lock, rename and removal the engine performs goes
// through these two small interfaces, so that a test layer can stand in for the disk: keep,
// drop or tear the writes that were not yet synced when a simulated crash strikes, or serve a
// file from memory (the fuzzer). Results are errno values: 0 on success.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace palomir::compound {

// Identifies the file behind a path or an open handle (device and inode on Linux), so that a
// lock taken on a handle can be checked to still belong to the file the path names.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    bool operator==(const FileId&) const = default;
};

enum class LockKind { Shared, Exclusive };

class FileHandle {
public:
    virtual ~FileHandle() = default;

    // Reads up to `size` bytes at `offset`; `*got` is less than `size` only at the end of file.
    virtual int ReadAt(uint64_t offset, void* data, size_t size, size_t* got) = 0;
    // Writes all `size` bytes at `offset`, extending the file when needed.
    virtual int WriteAt(uint64_t offset, const void* data, size_t size) = 0;
    virtual int GetSize(uint64_t* size) = 0;
    virtual int Truncate(uint64_t size) = 0;
    // Makes every write so far durable (fdatasync).
    virtual int Sync() = 0;
    // Takes an advisory whole-file lock without waiting; EWOULDBLOCK when someone else holds
    // a conflicting one (another process, or another handle of this process).
    virtual int TryLock(LockKind kind) = 0;
    virtual int GetId(FileId* id) = 0;
};

struct OpenFlags {
    bool write = false;      // open for reading and writing (else read only)
    bool create = false;     // create the file when it does not exist
    bool exclusive = false;  // with create: fail with EEXIST when it exists
    bool truncate = false;   // empty an existing file
};

class FileSystem {
public:
    virtual ~FileSystem() = default;

    virtual int Open(const std::string& path, const OpenFlags& flags, std::unique_ptr<FileHandle>* out) = 0;
    // 0 when the path exists; ENOENT when it does not.
    virtual int GetId(const std::string& path, FileId* id) = 0;
    virtual int Remove(const std::string& path) = 0;
    // Atomically replaces `to` by `from`.
    virtual int Rename(const std::string& from, const std::string& to) = 0;
    // Makes the creation, removal and renaming of entries in the folder holding `path` durable.
    virtual int SyncFolderOf(const std::string& path) = 0;
};

// The real file system (POSIX calls, flock for locks).
FileSystem& PosixFileSystem();

// A file system held in memory: files are byte vectors, syncs do nothing, locks are per handle
// as with flock. Used to open compound files from bytes (the fuzzer) and in tests.
class MemoryFileSystem : public FileSystem {
public:
    MemoryFileSystem();
    ~MemoryFileSystem() override;

    // Puts a file in place (replacing one of that name).
    void SetFile(const std::string& path, std::string bytes);
    // The bytes of a file; empty when it does not exist.
    std::string GetFile(const std::string& path) const;
    bool HasFile(const std::string& path) const;

    int Open(const std::string& path, const OpenFlags& flags, std::unique_ptr<FileHandle>* out) override;
    int GetId(const std::string& path, FileId* id) override;
    int Remove(const std::string& path) override;
    int Rename(const std::string& from, const std::string& to) override;
    int SyncFolderOf(const std::string& path) override;

private:
    struct State;
    std::shared_ptr<State> state_;
};

}  // namespace palomir::compound
