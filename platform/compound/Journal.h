// The rollback journal that makes every commit of a compound file atomic (design in
// Journal.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/compound/FileIo.h"

namespace palomir::compound {

// The journal's name beside the file it protects.
std::string JournalPathFor(const std::string& filePath);

// What a valid journal found on disk holds.
struct JournalImage {
    uint32_t pageSize = 0;
    uint64_t originalSize = 0;
    // (page index, offset of the page's original bytes in the journal), in journal order.
    std::vector<std::pair<uint64_t, uint64_t>> pages;
};

class JournalWriter {
public:
    JournalWriter(FileSystem& files, std::string path, uint32_t pageSize);
    ~JournalWriter();

    bool active() const { return handle_ != nullptr; }
    // Starts a journal for a file that is `originalSize` bytes long.
    int Begin(uint64_t originalSize);
    // Records the original bytes of one page (buffered until Sync).
    int Append(uint64_t pageIndex, const uint8_t* original);
    // Makes everything appended durable, and the journal's own entry in its folder on the
    // first call. No page of the file may be overwritten before this returned 0.
    int Sync();
    // Removes the journal: the commit point. Afterwards the folder is synced so that the
    // commit is durable too.
    int Finish();
    // Forgets the journal without removing it (after a failure; the next open replays it).
    void Abandon();

private:
    int Flush();

    FileSystem& files_;
    std::string path_;
    uint32_t pageSize_;
    std::unique_ptr<FileHandle> handle_;
    uint64_t nonce_ = 0;
    uint64_t writeOffset_ = 0;
    bool folderSynced_ = false;
    std::vector<uint8_t> buffer_;
};

// Reads the journal of a file. Returns 0 and fills `image` and `handle` for a valid journal,
// ENOENT when there is none, EINVAL when one exists but never became valid (it protects
// nothing and may be removed); other values are I/O errors.
int ReadJournal(FileSystem& files, const std::string& path, JournalImage* image, std::unique_ptr<FileHandle>* handle);

// Copies the journal's original pages back into the file, restores its length and syncs it.
// The caller removes the journal afterwards.
int RollBack(FileHandle& file, FileHandle& journal, const JournalImage& image);

}  // namespace palomir::compound
