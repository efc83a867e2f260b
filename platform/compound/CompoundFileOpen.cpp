// Opening, creating and committing a compound file; the header, DIFAT and FAT.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "CompoundFile.h"
#include "platform/LittleEndian.h"

namespace palomir::compound {
namespace {

// Opens a file and takes its lock without waiting. The lock is checked to belong to the file
// the path still names: a file replaced (renamed over) while we waited would otherwise be
// locked in its old, unlinked form.
int OpenLocked(FileSystem& files, const std::string& path, const OpenFlags& flags, LockKind lock,
               std::unique_ptr<FileHandle>* out) {
    // Up to five tries. Each try opens the path afresh, takes the lock without waiting, then
    // compares the handle's file identity with the identity the path names now. A mismatch, or the
    // path having vanished (ENOENT), means the file was replaced or removed, so the next try
    // starts. Any other error from the identity check is returned at once. After five mismatches
    // the result is EWOULDBLOCK, which IoFail reports as a share violation.
    for (int attempt = 0; attempt < 5; ++attempt) {
        std::unique_ptr<FileHandle> handle;
        if (int rc = files.Open(path, flags, &handle)) return rc;
        if (int rc = handle->TryLock(lock)) return rc;
        FileId held, named;
        if (int rc = handle->GetId(&held)) return rc;
        const int rc = files.GetId(path, &named);
        if (rc == 0 && held == named) {
            *out = std::move(handle);
            return 0;
        }
        if (rc && rc != ENOENT) return rc;
    }
    return EWOULDBLOCK;
}

// Keeps the path as given when it cannot be made absolute; lexically_normal drops . and .. parts
// without touching the disk.
std::string FullPathOf(const std::string& path) {
    std::error_code ec;
    auto full = std::filesystem::absolute(path, ec);
    return ec ? path : full.lexically_normal().string();
}

}  // namespace

// Any errno not listed becomes STG_E_WRITEFAULT, even when it came from a read.
HRESULT ResultFromErrno(int err) {
    switch (err) {
        case 0: return S_OK;
        case ENOENT: return STG_E_FILENOTFOUND;
        case ENOTDIR: return STG_E_PATHNOTFOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS: return STG_E_ACCESSDENIED;
        case EMFILE:
        case ENFILE: return STG_E_TOOMANYOPENFILES;
        case ENOSPC:
        case EDQUOT:
        case EFBIG: return STG_E_MEDIUMFULL;
        case ENOMEM: return STG_E_INSUFFICIENTMEMORY;
        case EWOULDBLOCK: return STG_E_SHAREVIOLATION;
        case EEXIST: return STG_E_FILEALREADYEXISTS;
        default: return STG_E_WRITEFAULT;
    }
}

CompoundFile::CompoundFile(FileSystem& files, std::string path, bool writable, const StorageOptions& options)
    : files_(files), path_(std::move(path)), writable_(writable), options_(options) {
    // With a caller's own file system the path is kept exactly as given rather than resolved
    // against the process's current folder.
    fullPath_ = options.fileSystem ? path_ : FullPathOf(path_);
}

CompoundFile::~CompoundFile() {
    // Commits only for a writable object that finished loading and has no failed commit behind it;
    // the result is dropped.
    if (loaded_ && writable_ && !broken_) Commit();
}

// Records the text in lastError_ and passes hr through, so callers can write return Fail(...).
HRESULT CompoundFile::Fail(HRESULT hr, std::string text) {
    lastError_ = std::move(text);
    return hr;
}

HRESULT CompoundFile::IoFail(int err, const char* what) {
    // A lock refused without waiting shows up as EWOULDBLOCK; it gets a fixed message instead of
    // strerror's text.
    if (err == EWOULDBLOCK) return Fail(STG_E_SHAREVIOLATION, "the file is in use (locked by another open)");
    return Fail(ResultFromErrno(err), std::string(what) + ": " + std::strerror(err));
}

HRESULT CompoundFile::Open(const std::string& path, DWORD mode, const StorageOptions& options,
                           std::shared_ptr<CompoundFile>* out, std::string* reason) {
    auto give = [&](HRESULT hr, const std::string& text) {
        if (reason) *reason = text;
        return hr;
    };
    // The low two bits hold the access mode; 3 is not a valid value, and STGM_CREATE is accepted
    // only by Create.
    const DWORD access = mode & 3;
    if (access == 3 || (mode & STGM_CREATE)) return give(STG_E_INVALIDFLAG, "invalid open mode");
    const bool write = access != STGM_READ;
    // Only a read-only open whose share mode lets others write (deny-write or deny-none) takes a
    // shared lock; every writer and every other share mode takes an exclusive one.
    const DWORD share = mode & 0x70;
    const bool shared = !write && (share == STGM_SHARE_DENY_WRITE || share == STGM_SHARE_DENY_NONE);
    FileSystem& files = options.fileSystem ? *options.fileSystem : PosixFileSystem();

    // Held in a unique_ptr until the open succeeds; on any failure the object is destroyed with
    // loaded_ still false, so its destructor commits nothing.
    std::unique_ptr<CompoundFile> file(new CompoundFile(files, path, write, options));
    OpenFlags flags;
    flags.write = write;
    std::unique_ptr<FileHandle> handle;
    if (int rc = OpenLocked(files, path, flags, shared ? LockKind::Shared : LockKind::Exclusive, &handle)) {
        const HRESULT hr = file->IoFail(rc, "cannot open the file");
        // The caller's reason gets the same text that IoFail stored in lastError_.
        return give(hr, file->lastError_);
    }
    if (HRESULT hr = file->Load(std::move(handle)); Failed(hr)) return give(hr, file->lastError_);
    *out = std::shared_ptr<CompoundFile>(file.release());
    return S_OK;
}

HRESULT CompoundFile::Create(const std::string& path, DWORD mode, const StorageOptions& options,
                             std::shared_ptr<CompoundFile>* out, std::string* reason) {
    auto give = [&](HRESULT hr, const std::string& text) {
        if (reason) *reason = text;
        return hr;
    };
    const DWORD access = mode & 3;
    // Creating needs write or read-write access; 3 is not a valid access value.
    if (access == STGM_READ || access == 3) return give(STG_E_INVALIDFLAG, "creating a file needs write access");
    if (options.sectorSize != 512 && options.sectorSize != 4096)
        return give(STG_E_INVALIDPARAMETER, "the sector size must be 512 or 4096");
    FileSystem& files = options.fileSystem ? *options.fileSystem : PosixFileSystem();
    std::unique_ptr<CompoundFile> file(new CompoundFile(files, path, true, options));
    auto fail = [&](int err, const char* what) { return give(file->IoFail(err, what), file->lastError_); };

    // An existing file is replaced as a whole: locked first (so that a file in use is refused),
    // brought to a consistent state (a leftover journal must not outlive it), then renamed over
    // by the new file, which is complete and synced before the rename.
    OpenFlags writeFlags;
    writeFlags.write = true;
    std::unique_ptr<Pager> old;
    FileId id;
    // A path whose identity can be read counts as existing; without STGM_CREATE it is refused.
    if (files.GetId(path, &id) == 0) {
        if (!(mode & STGM_CREATE)) return give(STG_E_FILEALREADYEXISTS, "the file already exists");
        std::unique_ptr<FileHandle> oldHandle;
        if (int rc = OpenLocked(files, path, writeFlags, LockKind::Exclusive, &oldHandle))
            return fail(rc, "cannot replace the file");
        // The old file is opened through a Pager only so that Recover can roll back its journal.
        // old keeps it locked until the new file has been renamed over it.
        old = std::make_unique<Pager>(files, std::move(oldHandle), path, true, 0, 0);
        if (int rc = old->Recover(nullptr)) return fail(rc, "cannot roll back the file's journal");
    } else if (int rc = files.Remove(JournalPathFor(path)); rc && rc != ENOENT) {
        return fail(rc, "cannot remove a stale journal");
    }

    // The process id and a per-process counter keep concurrent creates from choosing the same
    // temporary name, and the exclusive create flag refuses a name that exists anyway.
    static std::atomic<unsigned> counter{0};
    const std::string temp = path + ".new-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
    OpenFlags tempFlags;
    tempFlags.write = tempFlags.create = tempFlags.exclusive = true;
    std::unique_ptr<FileHandle> handle;
    if (int rc = files.Open(temp, tempFlags, &handle)) return fail(rc, "cannot create the file");
    const std::vector<uint8_t> image = EmptyFileImage(options.sectorSize);
    // Each step runs only when the previous one succeeded. The image is locked, written and synced
    // before the rename, so the path never names a partly written file; on any failure the
    // temporary file is removed.
    int rc = handle->TryLock(LockKind::Exclusive);
    if (!rc) rc = handle->WriteAt(0, image.data(), image.size());
    if (!rc) rc = handle->Sync();
    if (!rc) rc = files.Rename(temp, path);
    if (rc) {
        files.Remove(temp);
        return fail(rc, "cannot create the file");
    }
    // Syncs the folder so that the rename itself lasts.
    if (int r = files.SyncFolderOf(path)) return fail(r, "cannot sync the folder");
    // Releases the old file only after the new one has taken its name; Load then reuses the
    // handle, which is still locked, on the renamed file.
    old.reset();
    if (HRESULT hr = file->Load(std::move(handle)); Failed(hr)) return give(hr, file->lastError_);
    *out = std::shared_ptr<CompoundFile>(file.release());
    return S_OK;
}

// Produces three sector sizes of bytes: the header, one FAT sector and one directory sector. A
// 4096-byte sector size makes a version 4 header with a directory sector count of 1; 512 bytes
// makes version 3 with a count of 0.
std::vector<uint8_t> CompoundFile::EmptyFileImage(uint32_t sectorSize) {
    // Header, sector 0 = the FAT, sector 1 = the directory with the root entry.
    std::vector<uint8_t> image(size_t(sectorSize) * 3, 0);
    Header header;
    header.majorVersion = sectorSize == 4096 ? 4 : 3;
    header.sectorShift = sectorSize == 4096 ? 12 : 9;
    header.directorySectorCount = sectorSize == 4096 ? 1 : 0;
    header.fatSectorCount = 1;
    header.firstDirectorySector = 1;
    header.difat[0] = 0;
    header.Store(image.data());
    uint8_t* fat = image.data() + sectorSize;
    // Every FAT entry starts free; entry 0 then marks the FAT's own sector and entry 1 ends the
    // directory's one-sector chain.
    for (uint32_t i = 0; i < sectorSize / 4; ++i) StoreLE32(fat + 4 * i, kFreeSect);
    StoreLE32(fat, kFatSect);
    StoreLE32(fat + 4, kEndOfChain);
    uint8_t* dir = image.data() + 2 * size_t(sectorSize);
    DirEntry root;
    root.SetName(u"Root Entry");
    root.type = kTypeRoot;
    root.color = kBlack;
    root.start = kEndOfChain;
    root.Store(dir);
    // Fills the rest of the directory sector with free entries: 3 of them for 512-byte sectors, 31
    // for 4096-byte sectors.
    for (uint32_t i = 1; i < sectorSize / kDirEntrySize; ++i) DirEntry::Free().Store(dir + i * kDirEntrySize);
    return image;
}

HRESULT CompoundFile::Load(std::unique_ptr<FileHandle> handle) {
    pager_ = std::make_unique<Pager>(files_, std::move(handle), path_, writable_, options_.dirtyCacheLimit,
                                     options_.readCacheLimit);
    // Recovery runs before the header is read, so parsing sees the file with any interrupted
    // commit rolled back; notes about it go to openNote_.
    if (int rc = pager_->Recover(&openNote_)) return IoFail(rc, "cannot recover the file from its journal");
    if (pager_->size() < kHeaderFieldsSize)
        return Fail(STG_E_INVALIDHEADER, "not a compound file: shorter than a header");
    uint8_t raw[kHeaderFieldsSize];
    if (int rc = pager_->Read(0, raw, sizeof(raw))) return IoFail(rc, "cannot read the header");
    if (!header_.Load(raw)) return Fail(STG_E_INVALIDHEADER, "not a compound file: no signature");
    if (std::string problem = header_.GeometryProblem(); !problem.empty())
        return Fail(STG_E_INVALIDHEADER, "unsupported compound file: " + problem);
    sectorSize_ = header_.SectorSize();
    fatPerSector_ = sectorSize_ / 4;
    entriesPerSector_ = sectorSize_ / kDirEntrySize;
    // sectorShift − 7 is log2 of the entries per sector: shift 9 gives 2 (four entries per
    // 512-byte sector), shift 12 gives 5 (32 entries).
    entryShift_ = header_.sectorShift - 7;
    pager_->SetPageSize(sectorSize_);
    const uint64_t fileSize = pager_->size();
    // The header takes the first sector size, and (fileSize − 1) / sectorSize counts a partial
    // last sector as whole. Example: 1600 bytes with 512-byte sectors gives 1599 / 512 = 3
    // sectors, and a file of exactly 512 bytes gives 0.
    sectorCount_ = fileSize > sectorSize_ ? (fileSize - 1) / sectorSize_ : 0;  // a short last sector counts
    // Caps the count so that every sector number in range stays at or below kMaxRegSect.
    if (sectorCount_ > uint64_t(kMaxRegSect) + 1) sectorCount_ = uint64_t(kMaxRegSect) + 1;
    // The FAT must come first, because the directory chain is walked through it; entry 0 is then
    // read to confirm that it is the root.
    if (HRESULT hr = LoadFat(); Failed(hr)) return hr;
    if (HRESULT hr = LoadDirectoryChain(); Failed(hr)) return hr;
    const DirEntry* root = nullptr;
    if (HRESULT hr = GetEntry(0, &root); Failed(hr)) return hr;
    if (root->type != kTypeRoot) return Corrupt("entry 0 is not the root entry");
    loaded_ = true;
    return S_OK;
}

HRESULT CompoundFile::ReadSector(uint32_t sector, uint8_t* data) {
    if (int rc = pager_->Read(SectorOffset(sector), data, sectorSize_)) return IoFail(rc, "cannot read the file");
    return S_OK;
}

void CompoundFile::MarkMeta(const std::vector<uint32_t>& sectors) {
    for (uint32_t s : sectors) {
        // Grows the flags to at least sectorCount_ at once, so later marks rarely resize; IsMeta
        // treats numbers past the end as not meta.
        if (s >= metaSectors_.size()) metaSectors_.resize(std::max<uint64_t>(sectorCount_, s + 1), 0);
        metaSectors_[s] = 1;
    }
}

HRESULT CompoundFile::LoadFat() {
    const uint32_t count = header_.fatSectorCount;
    if (count == 0) return Corrupt("the header lists no FAT sector");
    if (count > sectorCount_)
        return Corrupt("the header lists " + std::to_string(count) + " FAT sectors but the file holds " +
                       std::to_string(sectorCount_) + " sectors");
    // seen marks each sector used as FAT or DIFAT. A sector listed twice, or a DIFAT chain that
    // loops or runs into a FAT sector, is caught this way. seen has sectorCount_ slots, so each
    // range check must come before the lookup.
    std::vector<uint8_t> seen(sectorCount_, 0);
    auto take = [&](uint32_t sector) -> HRESULT {
        if (sector >= sectorCount_)
            return Corrupt("FAT sector number " + std::to_string(sector) + " is outside the file");
        if (seen[sector]) return Corrupt("sector " + std::to_string(sector) + " is listed twice in the DIFAT");
        seen[sector] = 1;
        fatSectors_.push_back(sector);
        return S_OK;
    };
    fatSectors_.reserve(count);
    // The header supplies the first kHeaderDifatSlots FAT sector numbers. Each DIFAT sector adds
    // fatPerSector_ − 1 more (127 for 512-byte sectors), and its last slot names the next DIFAT
    // sector.
    for (uint32_t i = 0; i < count && i < kHeaderDifatSlots; ++i) {
        if (HRESULT hr = take(header_.difat[i]); Failed(hr)) return hr;
    }
    std::vector<uint8_t> sector(sectorSize_);
    uint32_t next = header_.firstDifatSector;
    while (fatSectors_.size() < count) {
        if (next >= sectorCount_) return Corrupt("the DIFAT chain ends before all FAT sectors are listed");
        if (seen[next]) return Corrupt("the DIFAT chain loops or overlaps the FAT at sector " + std::to_string(next));
        seen[next] = 1;
        difatSectors_.push_back(next);
        if (HRESULT hr = ReadSector(next, sector.data()); Failed(hr)) return hr;
        // Stops at count, so the unused slots of the last DIFAT sector are never read as sector
        // numbers.
        for (uint32_t k = 0; k + 1 < fatPerSector_ && fatSectors_.size() < count; ++k) {
            if (HRESULT hr = take(LoadLE32(sector.data() + 4 * k)); Failed(hr)) return hr;
        }
        next = LoadLE32(sector.data() + 4 * (fatPerSector_ - 1));
    }
    fat_.SetEntriesPerSector(fatPerSector_);
    // Every FAT sector is read up front. Reset leaves all changed flags clear, so nothing is
    // written back until Set touches an entry.
    fat_.Reset(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (HRESULT hr = ReadSector(fatSectors_[i], sector.data()); Failed(hr)) return hr;
        fat_.LoadSector(i, sector.data());
    }
    MarkMeta(fatSectors_);
    MarkMeta(difatSectors_);
    return S_OK;
}

HRESULT CompoundFile::WalkFatChain(uint32_t start, uint64_t limit, const char* what, std::vector<uint32_t>* chain) {
    chain->clear();
    uint32_t cur = start;
    while (cur != kEndOfChain) {
        // With a limit, the links past it are not followed, so a broken tail beyond the size does
        // not fail the walk.
        if (limit && chain->size() == limit) {
            // Links past the size are ignored; a loop within the size is still an error.
            if (HasRepeats(*chain, sectorCount_)) return Corrupt(std::string("the ") + what + " chain loops");
            return S_OK;
        }
        if (cur >= sectorCount_ || cur >= fat_.size()) {
            // Picks the reason from the bad value: the free marker, a reserved value above
            // kMaxRegSect, or a regular number past the file or the FAT.
            const char* why = cur == kFreeSect  ? " runs into a free sector"
                              : cur > kMaxRegSect ? " holds a reserved sector value"
                                                  : " leaves the file";
            return Corrupt(std::string("the ") + what + " chain" + why + " (at link " + std::to_string(chain->size()) +
                           ")");
        }
        chain->push_back(cur);
        // A chain longer than the file's sector count must visit some sector twice; this also ends
        // loops when there is no limit.
        if (chain->size() > sectorCount_) return Corrupt(std::string("the ") + what + " chain loops");
        cur = fat_[cur];
    }
    if (limit && chain->size() < limit)
        return Corrupt(std::string("the ") + what + " chain is shorter than its size (" + std::to_string(chain->size()) +
                       " of " + std::to_string(limit) + " sectors)");
    return S_OK;
}

// Up to 64 units are sorted on the stack and adjacent equal values are looked for. Larger chains
// use a bitmap of size range, where a unit at or above range also counts as a repeat.
bool HasRepeats(const std::vector<uint32_t>& units, uint64_t range) {
    if (units.size() <= 64) {
        uint32_t sorted[64];
        std::copy(units.begin(), units.end(), sorted);
        std::sort(sorted, sorted + units.size());
        return std::adjacent_find(sorted, sorted + units.size()) != sorted + units.size();
    }
    std::vector<bool> seen(range, false);
    for (uint32_t unit : units) {
        if (unit >= range || seen[unit]) return true;
        seen[unit] = true;
    }
    return false;
}

HRESULT CompoundFile::LoadDirectoryChain() {
    if (HRESULT hr = WalkFatChain(header_.firstDirectorySector, 0, "directory", &dirSectors_); Failed(hr)) return hr;
    // The directory must hold at least the root, and its entry count must stay within the regular
    // SID values.
    if (dirSectors_.empty()) return Corrupt("the directory is empty");
    if (uint64_t(dirSectors_.size()) * entriesPerSector_ > uint64_t(kMaxRegSect))
        return Corrupt("the directory is too large");
    for (uint32_t s : dirSectors_) {
        // At this point only FAT and DIFAT sectors are marked, so this rejects a directory that
        // shares their sectors.
        if (IsMeta(s)) return Corrupt("the directory chain runs through the FAT or DIFAT");
    }
    MarkMeta(dirSectors_);
    // Each block stays null until that directory sector is first loaded; nothing is dirty yet.
    dirBlocks_.resize(dirSectors_.size());
    dirDirty_.assign(dirSectors_.size(), 0);
    return S_OK;
}

// Writes through the pager in a fixed order: dirty directory sectors, changed FAT and mini FAT
// sectors, then the DIFAT and the header when they changed. A failed write sets broken_, and later
// commits refuse to run.
HRESULT CompoundFile::EncodeMetadata() {
    std::vector<uint8_t> buffer(sectorSize_);
    auto put = [&](uint32_t sector) -> HRESULT {
        if (int rc = pager_->Write(SectorOffset(sector), buffer.data(), sectorSize_)) {
            broken_ = true;
            return IoFail(rc, "cannot write the file");
        }
        return S_OK;
    };
    for (size_t i = 0; i < dirSectors_.size(); ++i) {
        if (!dirDirty_[i]) continue;
        // A dirty directory sector is re-encoded whole from its slots.
        for (uint32_t k = 0; k < entriesPerSector_; ++k)
            dirBlocks_[i][k].entry.Store(buffer.data() + k * kDirEntrySize);
        if (HRESULT hr = put(dirSectors_[i]); Failed(hr)) return hr;
        dirDirty_[i] = 0;
    }
    for (size_t i = 0; i < fatSectors_.size(); ++i) {
        if (!fat_.TakeChangedSector(i, buffer.data())) continue;
        if (HRESULT hr = put(fatSectors_[i]); Failed(hr)) return hr;
    }
    for (size_t i = 0; i < miniFatSectors_.size(); ++i) {
        if (!miniFat_.TakeChangedSector(i, buffer.data())) continue;
        if (HRESULT hr = put(miniFatSectors_[i]); Failed(hr)) return hr;
    }
    if (difatDirty_) {
        // Header slots past the last FAT sector are written as free.
        for (uint32_t i = 0; i < kHeaderDifatSlots; ++i) header_.difat[i] = i < fatSectors_.size() ? fatSectors_[i] : kFreeSect;
        size_t next = kHeaderDifatSlots;
        for (size_t d = 0; d < difatSectors_.size(); ++d) {
            // Uses the layout that LoadFat reads: fatPerSector_ − 1 FAT sector numbers, padded
            // with free, then a link to the next DIFAT sector or end of chain on the last one.
            for (uint32_t k = 0; k + 1 < fatPerSector_; ++k, ++next)
                StoreLE32(buffer.data() + 4 * k, next < fatSectors_.size() ? fatSectors_[next] : kFreeSect);
            StoreLE32(buffer.data() + 4 * (fatPerSector_ - 1),
                      d + 1 < difatSectors_.size() ? difatSectors_[d + 1] : kEndOfChain);
            if (HRESULT hr = put(difatSectors_[d]); Failed(hr)) return hr;
        }
        // The header's counts and first DIFAT sector are updated to match the lists, and the
        // header is marked for writing.
        header_.fatSectorCount = uint32_t(fatSectors_.size());
        header_.firstDifatSector = difatSectors_.empty() ? kEndOfChain : difatSectors_[0];
        header_.difatSectorCount = uint32_t(difatSectors_.size());
        difatDirty_ = false;
        headerDirty_ = true;
    }
    if (headerDirty_) {
        // Zeroes the buffer so that the bytes after the header fields in sector 0 are zero.
        std::fill(buffer.begin(), buffer.end(), 0);
        header_.Store(buffer.data());
        if (int rc = pager_->Write(0, buffer.data(), sectorSize_)) {
            broken_ = true;
            return IoFail(rc, "cannot write the file");
        }
        headerDirty_ = false;
    }
    // Extends the file to cover every counted sector, including ones that were never written, such
    // as a skipped range-lock sector.
    const uint64_t length = (sectorCount_ + 1) * sectorSize_;
    if (length > pager_->size()) pager_->Resize(length);
    return S_OK;
}

// A read-only file commits as a no-op. RebuildTrees runs before encoding so that the entries it
// changes are among those written. A failed pager commit marks the object broken, and each later
// call returns STG_E_REVERTED.
HRESULT CompoundFile::Commit() {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return S_OK;
    RebuildTrees();
    if (HRESULT hr = EncodeMetadata(); Failed(hr)) return hr;
    if (int rc = pager_->Commit()) {
        broken_ = true;
        return IoFail(rc, "cannot commit the changes");
    }
    return S_OK;
}

CompoundFile::Usage CompoundFile::GetUsage() {
    Usage usage;
    usage.sectors = sectorCount_;
    // Counts free entries only below both the file's sector count and the FAT's size.
    for (uint64_t i = 0; i < sectorCount_ && i < fat_.size(); ++i) usage.freeSectors += fat_[i] == kFreeSect;
    usage.directoryEntries = uint64_t(dirSectors_.size()) * entriesPerSector_;
    // May load the mini FAT chain as a side effect, but not its sectors. If loading fails,
    // miniSectors stays 0, and otherwise it is the number of mini FAT entry slots.
    if (miniFatLoaded_ || Succeeded(LoadMiniFat())) usage.miniSectors = miniFat_.size();
    return usage;
}

}  // namespace palomir::compound
