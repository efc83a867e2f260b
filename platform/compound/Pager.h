// Page-level access to a compound file: reads see the transaction's changes, writes collect in
// memory until Commit writes them atomically through the rollback journal (Journal.cpp).
// Reads of the file go through a bounded read cache (ReadCache.h) that every write, truncation
// and roll-back of the file keeps exact.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Journal.h"
#include "ReadCache.h"
#include "platform/compound/FileIo.h"

namespace palomir::compound {

class Pager {
public:
    // `file` is open (and locked) for reading, or for writing when `writable`. `dirtyLimit`
    // bounds the changed pages held in memory, `readCacheLimit` the read cache.
    Pager(FileSystem& files, std::unique_ptr<FileHandle> file, std::string path, bool writable, size_t dirtyLimit,
          size_t readCacheLimit);
    ~Pager();

    // Deals with a journal left by an interrupted commit: rolls it back (writable) or reads
    // through it (read only). Call once, before reading anything.
    int Recover(std::string* note);
    // Page size of the file; set once the header was read (512 or 4096).
    void SetPageSize(uint32_t pageSize);
    uint32_t pageSize() const { return pageSize_; }

    // Length of the file as this transaction sees it.
    uint64_t size() const { return size_; }
    // Sets the length the file will have after the commit.
    void Resize(uint64_t size) { size_ = size; }

    // Reads bytes; bytes past the end read as zero.
    int Read(uint64_t offset, void* data, size_t length);
    int Write(uint64_t offset, const void* data, size_t length);

    bool HasChanges() const { return !dirty_.empty() || spilled_ || size_ != committedSize_; }
    int Commit();
    // Drops every change of the transaction, restoring the file when pages were spilled.
    int Discard();

private:
    uint8_t* DirtyPage(uint64_t pageIndex, bool willOverwriteAll, int* rc);
    // The file as the transaction started, with the pages spilled since: through the cache.
    int ReadCommitted(uint64_t offset, uint8_t* data, size_t length);
    // The same straight from the file (and a pending journal).
    int ReadView(uint64_t offset, uint8_t* data, size_t length);
    int JournalOriginals(const std::vector<uint64_t>& pages);
    int WritePages(const std::vector<uint64_t>& pages);
    int Spill();

    FileSystem& files_;
    std::unique_ptr<FileHandle> file_;
    std::string path_;
    bool writable_;
    size_t dirtyLimit_;
    uint32_t pageSize_ = 512;

    uint64_t committedSize_ = 0;  // the file's length at the start of the transaction
    uint64_t size_ = 0;
    std::unordered_map<uint64_t, std::unique_ptr<uint8_t[]>> dirty_;
    std::vector<uint8_t> journaled_;  // per page below committedSize_: original is in the journal
    bool spilled_ = false;
    std::unique_ptr<JournalWriter> journal_;
    ReadCache cache_;

    // A journal read through by a read-only open.
    std::unique_ptr<FileHandle> overlay_;
    uint32_t overlayPageSize_ = 0;
    std::unordered_map<uint64_t, uint64_t> overlayPages_;
};

}  // namespace palomir::compound
