// Page-level access with a transaction: changed pages in memory, committed through the journal.
#include "Pager.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace palomir::compound {
namespace {

// Runs of consecutive pages are coalesced into single writes, with a new batch started once one
// reaches 1 MiB.
constexpr size_t kWriteBatch = size_t(1) << 20;

// Calls piece(page, offset within the page, length, offset within the range) for each part of
// the byte range that lies in one page; stops at the first non-zero result.
template <class Piece>
int ForEachPage(uint64_t offset, size_t length, uint32_t pageSize, Piece piece) {
    // With offset 1000, length 100 and page size 512, piece is called as (1, 488, 24, 0) and then
    // (2, 0, 76, 24). A length of 0 calls nothing.
    size_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        const size_t within = size_t(at % pageSize);
        const size_t n = std::min<size_t>(pageSize - within, length - done);
        if (int rc = piece(at / pageSize, within, n, done)) return rc;
        done += n;
    }
    return 0;
}

}  // namespace

Pager::Pager(FileSystem& files, std::unique_ptr<FileHandle> file, std::string path, bool writable, size_t dirtyLimit,
             size_t readCacheLimit)
    : files_(files),
      file_(std::move(file)),
      path_(std::move(path)),
      writable_(writable),
      dirtyLimit_(dirtyLimit),
      cache_(readCacheLimit) {}

Pager::~Pager() = default;

// Runs at open. Both sizes start at the file's length. With no journal nothing changes. An invalid
// journal is removed if writable. A valid one is rolled back (writable) or overlaid for reads
// (read-only), and the sizes become its original length.
int Pager::Recover(std::string* note) {
    uint64_t fileSize = 0;
    if (int rc = file_->GetSize(&fileSize)) return rc;
    committedSize_ = size_ = fileSize;

    const std::string journalPath = JournalPathFor(path_);
    JournalImage image;
    std::unique_ptr<FileHandle> journal;
    const int rc = ReadJournal(files_, journalPath, &image, &journal);
    if (rc == ENOENT) return 0;
    if (rc == EINVAL) {
        // Never synced, so nothing was overwritten under its protection.
        if (writable_) files_.Remove(journalPath);
        return 0;
    }
    if (rc) return rc;
    if (writable_) {
        // Rollback rewrites pages, so cached bytes are dropped first.
        cache_.Clear();
        if (int r = RollBack(*file_, *journal, image)) return r;
        // The journal handle is closed before the journal file is removed.
        journal.reset();
        if (int r = files_.Remove(journalPath); r && r != ENOENT) return r;
        if (int r = files_.SyncFolderOf(journalPath)) return r;
        if (note) *note = "an interrupted commit was rolled back";
    } else {
        // The journal stays open, and each journaled page index maps to its bytes' offset in it;
        // ReadView reads through this map.
        overlay_ = std::move(journal);
        overlayPageSize_ = image.pageSize;
        for (const auto& [page, offset] : image.pages) overlayPages_.emplace(page, offset);
        if (note) *note = "an interrupted commit is pending roll-back; reading the state before it";
    }
    committedSize_ = size_ = image.originalSize;
    return 0;
}

// Must run before any Write, Commit or Discard. It sets the page size that Read and Write split
// ranges by and creates the journal writer that JournalOriginals dereferences.
void Pager::SetPageSize(uint32_t pageSize) {
    pageSize_ = pageSize;
    journal_ = std::make_unique<JournalWriter>(files_, JournalPathFor(path_), pageSize);
}

int Pager::ReadCommitted(uint64_t offset, uint8_t* data, size_t length) {
    constexpr size_t kChunk = ReadCache::kChunkSize;
    // The committed view (file plus spilled pages) is read through the cache in cache-chunk
    // pieces. Reads of a chunk or more, or with the cache disabled, bypass it.
    if (!cache_.enabled() || length >= kChunk) return ReadView(offset, data, length);
    return ForEachPage(offset, length, kChunk, [&](uint64_t, size_t, size_t n, size_t done) {
        const uint64_t at = offset + done;
        if (cache_.Lookup(at, data + done, n)) return 0;
        // On a miss the cache chooses the file range to load. A failed load is forgotten so that
        // no partly filled chunk stays cached.
        const ReadCache::Fill fill = cache_.PrepareFill(at, n);
        if (int rc = ReadView(fill.fileOffset, fill.buffer, fill.fileLength)) {
            cache_.Forget(fill.fileOffset, fill.fileLength);
            return rc;
        }
        cache_.Filled(fill);
        std::memcpy(data + done, fill.buffer + (at - fill.fileOffset), n);
        return 0;
    });
}

int Pager::ReadView(uint64_t offset, uint8_t* data, size_t length) {
    // The file holds the committed pages and those spilled so far. Read through a pending
    // journal, only its original length counts.
    const uint64_t limit = overlay_ ? committedSize_ : UINT64_MAX;
    size_t inFile = offset >= limit ? 0 : size_t(std::min<uint64_t>(length, limit - offset));
    std::memset(data + inFile, 0, length - inFile);
    if (inFile == 0) return 0;
    if (!overlay_) {
        size_t got = 0;
        if (int rc = file_->ReadAt(offset, data, inFile, &got)) return rc;
        // A short read at the end of the file is zero-filled.
        std::memset(data + got, 0, inFile - got);
        return 0;
    }
    // Read-only view through a pending journal: journaled pages come from the journal.
    return ForEachPage(offset, inFile, overlayPageSize_, [&](uint64_t page, size_t within, size_t n, size_t done) {
        size_t got = 0;
        auto it = overlayPages_.find(page);
        // A journaled page's offset points at its first byte, so within indexes into it like into
        // a file page.
        int rc = it != overlayPages_.end() ? overlay_->ReadAt(it->second + within, data + done, n, &got)
                                           : file_->ReadAt(offset + done, data + done, n, &got);
        if (rc == 0) std::memset(data + done + got, 0, n - got);
        return rc;
    });
}

int Pager::Read(uint64_t offset, void* out, size_t length) {
    auto* data = static_cast<uint8_t*>(out);
    // With nothing pending, the per-page dirty lookup is skipped.
    if (dirty_.empty()) return ReadCommitted(offset, data, length);
    return ForEachPage(offset, length, pageSize_, [&](uint64_t page, size_t within, size_t n, size_t done) {
        auto it = dirty_.find(page);
        if (it == dirty_.end()) return ReadCommitted(offset + done, data + done, n);
        std::memcpy(data + done, it->second.get() + within, n);
        return 0;
    });
}

// Returns the transaction's copy of a page, creating it from committed bytes on first touch. A
// write that covers the whole page skips that read. rc is set only on failure, when nullptr is
// returned.
uint8_t* Pager::DirtyPage(uint64_t pageIndex, bool willOverwriteAll, int* rc) {
    auto it = dirty_.find(pageIndex);
    if (it != dirty_.end()) return it->second.get();
    auto page = std::make_unique<uint8_t[]>(pageSize_);
    if (!willOverwriteAll) {
        *rc = ReadCommitted(pageIndex * pageSize_, page.get(), pageSize_);
        if (*rc) return nullptr;
    }
    return dirty_.emplace(pageIndex, std::move(page)).first->second.get();
}

int Pager::Write(uint64_t offset, const void* in, size_t length) {
    // Refused on a read-only pager and while reading through a pending journal.
    if (!writable_ || overlay_) return EBADF;
    const auto* data = static_cast<const uint8_t*>(in);
    const int rc = ForEachPage(offset, length, pageSize_, [&](uint64_t page, size_t within, size_t n, size_t done) {
        int failure = 0;
        uint8_t* target = DirtyPage(page, within == 0 && n == pageSize_, &failure);
        if (target) std::memcpy(target + within, data + done, n);
        return target ? 0 : failure;
    });
    if (rc) return rc;
    // The logical size only grows here; Commit cuts the file to it.
    size_ = std::max(size_, offset + length);
    // Past the dirty limit the changes go to disk early through the journal. If that fails, the
    // whole transaction is discarded and rolled back.
    if (dirty_.size() * pageSize_ > dirtyLimit_) {
        if (int rc = Spill()) {
            Discard();
            return rc;
        }
    }
    return 0;
}

// Begins the journal on first use with the committed length. It appends each page's
// pre-transaction bytes once and syncs before returning, so no page may be overwritten until this
// returns 0.
int Pager::JournalOriginals(const std::vector<uint64_t>& pages) {
    if (!journal_->active()) {
        if (int rc = journal_->Begin(committedSize_)) return rc;
    }
    // Rounds up: a committedSize of 1300 with 512-byte pages gives 3 pages.
    const uint64_t committedPages = (committedSize_ + pageSize_ - 1) / pageSize_;
    if (journaled_.size() < committedPages) journaled_.resize(committedPages, 0);
    std::vector<uint8_t> original(pageSize_);
    for (uint64_t page : pages) {
        // Pages past the committed end have no original bytes. journaled_ keeps a spilled page
        // from being journaled again with bytes that were already overwritten.
        if (page >= committedPages || journaled_[page]) continue;
        if (int rc = ReadCommitted(page * pageSize_, original.data(), pageSize_)) return rc;
        if (int rc = journal_->Append(page, original.data())) return rc;
        journaled_[page] = 1;
    }
    return journal_->Sync();
}

// Expects pages sorted and all present in dirty_. Each batch is one WriteAt, and its bytes then
// refresh the read cache.
int Pager::WritePages(const std::vector<uint64_t>& pages) {
    std::vector<uint8_t> batch;
    uint64_t batchStart = 0;
    auto flush = [&]() -> int {
        if (batch.empty()) return 0;
        const uint64_t at = batchStart * pageSize_;
        const int rc = file_->WriteAt(at, batch.data(), batch.size());
        if (rc == 0) {
            cache_.Store(at, batch.data(), batch.size());
        } else {
            cache_.Forget(at, batch.size());  // a failed write may have changed some of it
        }
        batch.clear();
        return rc;
    };
    for (size_t i = 0; i < pages.size(); ++i) {
        const uint64_t page = pages[i];
        // A batch that starts at page 7 and holds 2 pages continues with page 9. Page 11 flushes
        // it and starts a new batch.
        const bool continues = !batch.empty() && page == batchStart + batch.size() / pageSize_;
        if (!continues || batch.size() >= kWriteBatch) {
            if (int rc = flush()) return rc;
            batchStart = page;
        }
        const uint8_t* bytes = dirty_[page].get();
        batch.insert(batch.end(), bytes, bytes + pageSize_);
    }
    return flush();
}

int Pager::Spill() {
    std::vector<uint64_t> pages;
    pages.reserve(dirty_.size());
    for (const auto& entry : dirty_) pages.push_back(entry.first);
    std::sort(pages.begin(), pages.end());
    if (int rc = JournalOriginals(pages)) return rc;
    // Set before writing, since from here on the file may differ from its committed state.
    spilled_ = true;
    if (int rc = WritePages(pages)) return rc;
    dirty_.clear();
    return 0;
}

// Journals the originals (including pages a shrink loses), writes the dirty pages, sets the file
// length and syncs. Removing the journal is the commit point. Any failure discards the transaction
// and rolls the file back.
int Pager::Commit() {
    if (!HasChanges()) return 0;
    if (!writable_ || overlay_) return EBADF;
    std::vector<uint64_t> pages;
    pages.reserve(dirty_.size());
    for (const auto& entry : dirty_) pages.push_back(entry.first);
    std::sort(pages.begin(), pages.end());

    // Pages a shorter file loses need their originals in the journal as well.
    std::vector<uint64_t> toJournal = pages;
    // With committedSize 2048, size 1024 and 512-byte pages, pages 2 and 3 are journaled because
    // the truncation loses them.
    for (uint64_t page = size_ / pageSize_; page * pageSize_ < committedSize_; ++page) toJournal.push_back(page);

    int rc = JournalOriginals(toJournal);
    if (!rc) rc = WritePages(pages);
    uint64_t physical = 0;
    if (!rc) rc = file_->GetSize(&physical);
    if (!rc && physical != size_) {
        rc = file_->Truncate(size_);
        // Cached bytes past the new end would otherwise outlive the truncation.
        cache_.ForgetFrom(size_);
    }
    if (!rc) rc = file_->Sync();
    if (!rc) rc = journal_->Finish();
    if (rc) {
        Discard();
        return rc;
    }
    // The new state becomes the baseline that later transactions journal against.
    committedSize_ = size_;
    dirty_.clear();
    journaled_.clear();
    spilled_ = false;
    return 0;
}

// Drops unwritten changes. If a journal was begun by a spill or a failed commit, it rolls the file
// back from the synced records and removes the journal. If rollback fails, the journal stays for
// the next open. Returns the first error.
int Pager::Discard() {
    dirty_.clear();
    int result = 0;
    if (journal_ && journal_->active()) {
        // Closing the writer lets the journal be reread from disk, where only synced records pass
        // their checksums.
        journal_->Abandon();
        const std::string journalPath = JournalPathFor(path_);
        JournalImage image;
        std::unique_ptr<FileHandle> journal;
        const int rc = ReadJournal(files_, journalPath, &image, &journal);
        if (rc == 0) {
            result = RollBack(*file_, *journal, image);
            journal.reset();
        }
        // The file's pages were (or may have been) rewritten.
        cache_.Clear();
        // A journal that cannot be rolled back now stays for the next open.
        if (result == 0 && (rc == 0 || rc == EINVAL)) {
            files_.Remove(journalPath);
            files_.SyncFolderOf(journalPath);
        }
        if (rc && rc != EINVAL && rc != ENOENT) result = rc;
    }
    // The logical size returns to the committed length, undoing any growth from this transaction.
    size_ = committedSize_;
    journaled_.clear();
    spilled_ = false;
    return result;
}

}  // namespace palomir::compound
