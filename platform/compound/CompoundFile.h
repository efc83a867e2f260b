// The compound-file engine: one open file, its allocation tables and its directory, with
// operations by directory entry number (SID). The storage and stream objects of Storage.h sit
// on top of it. Single-threaded: one thread at a time works on one file.
//
// Reading is lazy: an open reads the header, the DIFAT and the FAT; directory sectors, the
// mini FAT and stream chains are read when first needed, and each storage's children are
// indexed (by the format's name order) when the storage is first used. Every structure is
// checked as it is read, so a damaged or hostile file makes the operation that meets the
// damage fail with a reason instead of crashing or looping.
//
// Writing: overwriting bytes inside a stream's existing sectors touches nothing else. The first
// change that allocates, frees or links anything first checks the whole file (every chain ends,
// no sector or mini sector in two chains, the directory is a set of trees); a file that fails
// is never changed. Changes reach the disk atomically at Commit (Pager, Journal.cpp).
#pragma once

#include <cstdint>
#include <memory>
#include <memory_resource>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "AllocationTable.h"
#include "Format.h"
#include "Pager.h"
#include "platform/compound/Storage.h"

namespace palomir::compound {

class CompoundFile {
public:
    static HRESULT Open(const std::string& path, DWORD mode, const StorageOptions& options,
                        std::shared_ptr<CompoundFile>* out, std::string* reason);
    static HRESULT Create(const std::string& path, DWORD mode, const StorageOptions& options,
                          std::shared_ptr<CompoundFile>* out, std::string* reason);
    // Commits what is pending (errors are lost here; call Commit to see them) and closes.
    ~CompoundFile();

    bool writable() const { return writable_; }
    const std::string& fullPath() const { return fullPath_; }
    uint32_t sectorSize() const { return sectorSize_; }
    uint16_t majorVersion() const { return header_.majorVersion; }
    const std::string& lastError() const { return lastError_; }
    // Notes about the open (e.g. a rolled-back commit).
    const std::string& openNote() const { return openNote_; }

    // --- directory ---
    uint32_t Generation(uint32_t sid) const;
    HRESULT GetEntry(uint32_t sid, const DirEntry** entry);
    HRESULT FindChild(uint32_t storage, std::u16string_view name, uint32_t* sid);
    // The children in the format's name order.
    HRESULT ListChildren(uint32_t storage, std::vector<uint32_t>* sids);
    HRESULT CreateChild(uint32_t storage, std::u16string_view name, uint8_t type, bool replace, uint32_t* sid);
    HRESULT DestroyChild(uint32_t storage, std::u16string_view name);
    HRESULT RenameChild(uint32_t storage, std::u16string_view oldName, std::u16string_view newName);
    HRESULT SetTimes(uint32_t sid, const FILETIME* created, const FILETIME* modified);
    HRESULT SetClass(uint32_t sid, const uint8_t clsid[16]);
    HRESULT SetStateBits(uint32_t sid, uint32_t bits, uint32_t mask);

    // --- stream data ---
    HRESULT ReadStream(uint32_t sid, uint64_t offset, void* data, size_t length, size_t* got);
    HRESULT WriteStream(uint32_t sid, uint64_t offset, const void* data, size_t length);
    HRESULT SetStreamSize(uint32_t sid, uint64_t size);

    HRESULT Commit();

    // Checks the whole file: header, tables, every chain (ends, in range, no sector in two
    // chains), the directory trees (each entry reached once, valid kinds and names, no
    // duplicates, strict name order, red-black colours). Appends one line per problem.
    void CheckStructure(std::vector<std::string>* problems);

    // Allocation counts for inspection: sectors in the file and how many are free, directory
    // entry slots, mini sector slots.
    struct Usage {
        uint64_t sectors = 0;
        uint64_t freeSectors = 0;
        uint64_t directoryEntries = 0;
        uint64_t miniSectors = 0;
    };
    Usage GetUsage();

    CompoundFile(const CompoundFile&) = delete;
    CompoundFile& operator=(const CompoundFile&) = delete;

private:
    struct Chain {
        bool mini = false;
        std::vector<uint32_t> sectors;
    };
    // A directory entry with what the engine knows about it.
    struct Slot {
        DirEntry entry;
        uint32_t parent = kNoStream;  // the storage whose tree holds it; kNoStream: none yet
        uint32_t generation = 0;      // raised when the entry is destroyed, to revert open objects
    };
    struct NameLess {
        using is_transparent = void;
        const CompoundFile* file;
        bool operator()(uint32_t a, uint32_t b) const;
        bool operator()(uint32_t a, std::u16string_view b) const;
        bool operator()(std::u16string_view a, uint32_t b) const;
    };
    using ChildIndex = std::set<uint32_t, NameLess, std::pmr::polymorphic_allocator<uint32_t>>;

    CompoundFile(FileSystem& files, std::string path, bool writable, const StorageOptions& options);

    HRESULT Fail(HRESULT hr, std::string text);
    HRESULT Corrupt(std::string text) { return Fail(STG_E_DOCFILECORRUPT, std::move(text)); }
    HRESULT IoFail(int err, const char* what);

    // Opening (CompoundFileOpen.cpp).
    HRESULT Load(std::unique_ptr<FileHandle> handle);
    HRESULT LoadFat();
    HRESULT LoadDirectoryChain();
    static std::vector<uint8_t> EmptyFileImage(uint32_t sectorSize);

    // Raw sectors.
    uint64_t SectorOffset(uint32_t sector) const { return (uint64_t(sector) + 1) * sectorSize_; }
    HRESULT ReadSector(uint32_t sector, uint8_t* data);
    // Follows a FAT chain from `start` to its end (at most `limit` links when limit != 0).
    HRESULT WalkFatChain(uint32_t start, uint64_t limit, const char* what, std::vector<uint32_t>* chain);
    void MarkMeta(const std::vector<uint32_t>& sectors);
    bool IsMeta(uint32_t sector) const { return sector < metaSectors_.size() && metaSectors_[sector]; }

    // Directory (Directory.cpp).
    HRESULT LoadDirectorySector(uint32_t index);
    // Slots for one directory sector, default entries, from slotMemory_.
    Slot* NewSlotBlock();
    // An entry already loaded (through GetEntry).
    Slot& SlotOf(uint32_t sid) { return dirBlocks_[sid >> entryShift_][sid & (entriesPerSector_ - 1)]; }
    DirEntry& Entry(uint32_t sid) { return SlotOf(sid).entry; }
    uint64_t EntryCount() const { return uint64_t(dirSectors_.size()) * entriesPerSector_; }
    std::string EntryLabel(uint32_t sid);
    void MarkEntryDirty(uint32_t sid) { dirDirty_[sid >> entryShift_] = 1; }
    HRESULT EnsureIndex(uint32_t storage, ChildIndex** index);
    HRESULT AllocateEntry(uint32_t* sid);
    HRESULT DestroySubtree(uint32_t sid);
    void RebuildTrees();
    HRESULT ValidateNewName(std::u16string_view name);

    // Allocation (Allocation.cpp).
    HRESULT PrepareForAllocation();
    HRESULT NextSectorIndex(uint32_t* sector);
    HRESULT AppendSectorIndex(uint32_t* sector);
    HRESULT EnsureFatCovers(uint64_t sectors);
    HRESULT AllocateSector(uint32_t* sector);
    HRESULT LoadMiniFat();
    HRESULT ReadMiniFatSector(size_t index);
    HRESULT ReadWholeMiniFat();
    HRESULT LoadMiniStream();
    HRESULT AllocateMiniSector(uint32_t* miniSector);

    // Stream data (StreamIo.cpp).
    HRESULT GetChain(uint32_t sid, const Chain** chain);  // cached
    HRESULT ComputeChain(uint32_t sid, Chain* chain);
    HRESULT WalkMiniChain(uint32_t start, uint64_t links, std::vector<uint32_t>* chain);
    HRESULT TransferBytes(const Chain& chain, uint64_t offset, uint8_t* data, size_t length, bool write);
    HRESULT ResizeChain(Chain& chain, uint32_t& start, uint64_t oldSize, uint64_t newSize);
    HRESULT ZeroRange(const Chain& chain, uint64_t from, uint64_t to);
    uint64_t MiniSectorOffset(uint32_t miniSector) const;

    // The whole-file check (Validation.cpp). `strict` adds what matters to a consistency check
    // but not to the safety of writing: sibling order and colours, leaked sectors and entries,
    // header counts.
    HRESULT CheckAll(std::vector<std::string>* problems, bool strict);
    void CheckTreeShape(uint32_t storage, std::vector<std::string>* problems);

    // Commit (CompoundFileOpen.cpp).
    HRESULT EncodeMetadata();

    FileSystem& files_;
    std::string path_;
    std::string fullPath_;
    bool writable_;
    StorageOptions options_;
    std::unique_ptr<Pager> pager_;
    std::string lastError_;
    std::string openNote_;
    std::string damaged_;  // why the file must not be changed (empty: fine)
    bool broken_ = false;  // a commit failed half-way; the object is unusable
    bool loaded_ = false;  // the open completed

    Header header_;
    bool headerDirty_ = false;
    uint32_t sectorSize_ = 512;
    uint32_t fatPerSector_ = 128;
    uint32_t entriesPerSector_ = 4;  // a power of two
    uint32_t entryShift_ = 2;        // log2(entriesPerSector_)
    uint64_t sectorCount_ = 0;  // sectors the file holds (after the header)

    std::vector<uint32_t> fatSectors_;   // the DIFAT: FAT sector numbers in order
    std::vector<uint32_t> difatSectors_;
    bool difatDirty_ = false;
    AllocationTable fat_;
    std::vector<uint8_t> metaSectors_;

    bool miniFatLoaded_ = false;
    std::vector<uint32_t> miniFatSectors_;
    AllocationTable miniFat_;           // entries of sectors not yet read are placeholders
    std::vector<uint8_t> miniFatRead_;  // per mini FAT sector
    bool miniFatAllRead_ = false;
    bool miniStreamLoaded_ = false;
    std::vector<uint32_t> miniStreamSectors_;

    // Memory of the directory slots and of the index nodes, taken and given back in blocks of
    // tens of KiB: an open may load every entry of a large file, and an allocation (and a free
    // at the close) for each of them cost a good part of a walk through all of them. Slots
    // live until the close (NewSlotBlock); index nodes come and go, a pool reuses them.
    std::vector<std::unique_ptr<std::byte[]>> slotMemory_;
    std::byte* slotMemoryNext_ = nullptr;  // the unused rest of the last block
    size_t slotMemoryLeft_ = 0;
    std::pmr::unsynchronized_pool_resource indexMemory_{std::pmr::pool_options{1024, 64}};

    std::vector<uint32_t> dirSectors_;
    std::vector<Slot*> dirBlocks_;  // per directory sector, loaded on first use (null: not yet)
    std::vector<uint8_t> dirDirty_;
    std::unordered_map<uint32_t, std::unique_ptr<ChildIndex>> indexes_;
    std::unordered_set<uint32_t> treeDirty_;
    std::vector<uint32_t> freeEntries_;

    bool preparedForAllocation_ = false;
    bool lockSectorPending_ = false;  // the v4 range-lock sector was passed and must be marked
    std::unordered_map<uint32_t, Chain> chainCache_;
    Chain readChain_;  // a small stream's chain, walked for one read
};

// True when a chain of sectors (or mini sectors) below `range` names one twice.
bool HasRepeats(const std::vector<uint32_t>& units, uint64_t range);

// Maps an errno value to the storage result code the system's API would give.
HRESULT ResultFromErrno(int err);

}  // namespace palomir::compound
