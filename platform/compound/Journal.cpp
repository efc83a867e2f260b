// Crash safety of compound files: a rollback journal.
//
// Changes to an open compound file collect as changed pages (the header and the sectors) in
// memory. A commit (IStorage::Commit, or the release of the file's last object) makes them
// part of the file in one atomic step:
//
//   1. The original bytes of every page about to be overwritten, and the file's length before
//      the transaction, are written to the journal FILE-journal beside the file (for
//      "AppLog.ldt": "AppLog.ldt-journal"). Pages beyond the original end need no copy.
//   2. The journal is synced (fdatasync), and on its first sync its folder too, so that the
//      journal is on disk before any page of the file changes.
//   3. The changed pages are written in place, the file gets its new length, the file is synced.
//   4. The journal is removed. THIS IS THE COMMIT POINT: with the journal gone the new state is
//      the file's state; while it exists, the old state is. The folder is synced afterwards so
//      that the commit itself is durable.
//
// A transaction too large for memory spills: steps 1 to 3 run early for the pages collected so
// far (without syncing the file), the journal stays, and later pages are journaled the same
// way; each page is journaled once per transaction, with its bytes from before the transaction.
//
// Replay on open: an open that finds a valid journal knows that a commit was interrupted. An
// open for writing (which holds the exclusive lock) copies every journaled page back, cuts the
// file to its original length, syncs it and removes the journal: the file is exactly as it
// was before the interrupted commit. An open for reading never writes: it reads the journaled
// pages from the journal instead of the file and treats the file as its original length.
//
// Journal layout (little-endian): a 64-byte header
//     0  8  magic "CFBJRNL1"
//     8  4  page size
//    12  4  zero
//    16  8  length of the file before the transaction
//    24  8  nonce, random per journal
//    32  8  checksum of bytes 0-31
// followed by records of 16 + page-size bytes:
//     0  8  page index (page 0 is the header sector, page n + 1 sector n)
//     8  8  checksum of the page index, the page bytes and the nonce
//    16  .. the page's original bytes
// A record whose checksum fails ends the journal: it was never synced, so no page it would
// restore was overwritten (step 2 precedes step 3). A journal whose header is incomplete or
// fails its checksum was never synced either and protects nothing; it is removed.
#include "Journal.h"

#include <cerrno>
#include <cstring>
#include <random>

#include "platform/LittleEndian.h"

namespace palomir::compound {
namespace {

constexpr char kMagic[8] = {'C', 'F', 'B', 'J', 'R', 'N', 'L', '1'};
constexpr size_t kHeaderSize = 64;
constexpr size_t kRecordHead = 16;
constexpr size_t kFlushSize = size_t(1) << 20;

// A fast 64-bit checksum of a byte range, chained through `seed`.
uint64_t Checksum(const uint8_t* data, size_t size, uint64_t seed) {
    uint64_t h = seed ^ 0x9E3779B97F4A7C15ULL;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        h = (h ^ LoadLE64(data + i)) * 0xFF51AFD7ED558CCDULL;
        h ^= h >> 32;
    }
    for (; i < size; ++i) h = (h ^ data[i]) * 0x100000001B3ULL;
    h ^= h >> 29;
    h *= 0xC4CEB9FE1A85EC53ULL;
    return h ^ (h >> 32);
}

uint64_t RecordChecksum(uint64_t pageIndex, const uint8_t* page, uint32_t pageSize, uint64_t nonce) {
    uint8_t index[8];
    StoreLE64(index, pageIndex);
    return Checksum(page, pageSize, Checksum(index, 8, nonce));
}

}  // namespace

std::string JournalPathFor(const std::string& filePath) { return filePath + "-journal"; }

JournalWriter::JournalWriter(FileSystem& files, std::string path, uint32_t pageSize)
    : files_(files), path_(std::move(path)), pageSize_(pageSize) {}

JournalWriter::~JournalWriter() = default;

int JournalWriter::Begin(uint64_t originalSize) {
    OpenFlags flags;
    flags.write = flags.create = flags.truncate = true;
    if (int rc = files_.Open(path_, flags, &handle_)) return rc;
    std::random_device random;
    nonce_ = (uint64_t(random()) << 32) ^ random();
    uint8_t header[kHeaderSize] = {};
    std::memcpy(header, kMagic, 8);
    StoreLE32(header + 8, pageSize_);
    StoreLE64(header + 16, originalSize);
    StoreLE64(header + 24, nonce_);
    StoreLE64(header + 32, Checksum(header, 32, 0));
    buffer_.assign(header, header + kHeaderSize);
    writeOffset_ = 0;
    folderSynced_ = false;
    return 0;
}

int JournalWriter::Append(uint64_t pageIndex, const uint8_t* original) {
    const size_t at = buffer_.size();
    buffer_.resize(at + kRecordHead + pageSize_);
    StoreLE64(buffer_.data() + at, pageIndex);
    StoreLE64(buffer_.data() + at + 8, RecordChecksum(pageIndex, original, pageSize_, nonce_));
    std::memcpy(buffer_.data() + at + kRecordHead, original, pageSize_);
    return buffer_.size() >= kFlushSize ? Flush() : 0;
}

int JournalWriter::Flush() {
    if (buffer_.empty()) return 0;
    if (int rc = handle_->WriteAt(writeOffset_, buffer_.data(), buffer_.size())) return rc;
    writeOffset_ += buffer_.size();
    buffer_.clear();
    return 0;
}

int JournalWriter::Sync() {
    if (int rc = Flush()) return rc;
    if (int rc = handle_->Sync()) return rc;
    if (!folderSynced_) {
        if (int rc = files_.SyncFolderOf(path_)) return rc;
        folderSynced_ = true;
    }
    return 0;
}

int JournalWriter::Finish() {
    handle_.reset();
    buffer_.clear();
    if (int rc = files_.Remove(path_); rc && rc != ENOENT) return rc;
    return files_.SyncFolderOf(path_);
}

void JournalWriter::Abandon() {
    handle_.reset();
    buffer_.clear();
}

int ReadJournal(FileSystem& files, const std::string& path, JournalImage* image, std::unique_ptr<FileHandle>* handle) {
    std::unique_ptr<FileHandle> journal;
    if (int rc = files.Open(path, OpenFlags{}, &journal)) return rc;
    uint64_t size = 0;
    if (int rc = journal->GetSize(&size)) return rc;
    uint8_t header[kHeaderSize];
    size_t got = 0;
    if (int rc = journal->ReadAt(0, header, kHeaderSize, &got)) return rc;
    if (got < kHeaderSize || std::memcmp(header, kMagic, 8) != 0 || LoadLE64(header + 32) != Checksum(header, 32, 0))
        return EINVAL;
    image->pageSize = LoadLE32(header + 8);
    image->originalSize = LoadLE64(header + 16);
    const uint64_t nonce = LoadLE64(header + 24);
    if (image->pageSize != 512 && image->pageSize != 4096) return EINVAL;
    image->pages.clear();
    std::vector<uint8_t> record(kRecordHead + image->pageSize);
    for (uint64_t at = kHeaderSize; at + record.size() <= size; at += record.size()) {
        if (int rc = journal->ReadAt(at, record.data(), record.size(), &got)) return rc;
        if (got < record.size()) break;
        const uint64_t pageIndex = LoadLE64(record.data());
        if (LoadLE64(record.data() + 8) !=
            RecordChecksum(pageIndex, record.data() + kRecordHead, image->pageSize, nonce))
            break;
        image->pages.emplace_back(pageIndex, at + kRecordHead);
    }
    *handle = std::move(journal);
    return 0;
}

int RollBack(FileHandle& file, FileHandle& journal, const JournalImage& image) {
    std::vector<uint8_t> page(image.pageSize);
    for (const auto& [pageIndex, offset] : image.pages) {
        size_t got = 0;
        if (int rc = journal.ReadAt(offset, page.data(), page.size(), &got)) return rc;
        if (got < page.size()) return EIO;
        const uint64_t at = pageIndex * image.pageSize;
        if (at >= image.originalSize) continue;  // never part of the original file
        const size_t length = size_t(std::min<uint64_t>(image.pageSize, image.originalSize - at));
        if (int rc = file.WriteAt(at, page.data(), length)) return rc;
    }
    if (int rc = file.Truncate(image.originalSize)) return rc;
    return file.Sync();
}

}  // namespace palomir::compound
