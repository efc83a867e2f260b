// A bounded cache of a compound file's bytes for the pager (Pager.cpp): a fixed number of
// chunks of 64 KiB, each aligned to its size and knowing which of its 512-byte units hold
// the file's bytes.
//
// It mirrors the file: the pager stores into it every range it writes to the file and makes
// it forget what a truncation or a roll-back changes, so a unit the cache knows always holds
// what the file holds there (bytes past the end of the file count as zero, as the pager reads
// them). The open file is locked against other writers, so nothing else changes it.
//
// Read-ahead: a chunk enters the cache with just the units one read needed; a second miss in
// the same chunk reads the whole chunk in one call. Reads that stay close together (a
// storage's directory entries, its streams' records) then cost one call per chunk, while
// scattered single sectors (the FAT's sectors, one per 64 KiB of file) are not inflated to
// whole chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace palomir::compound {

class ReadCache {
public:
    static constexpr size_t kUnitSize = 512;
    static constexpr size_t kChunkSize = size_t(64) << 10;

    // Room for `limitBytes` / kChunkSize chunks; fewer than one disables the cache. Chunk
    // memory is taken when a chunk is first used, and kept for the next cache when this one
    // goes (up to 2 MiB in the process).
    explicit ReadCache(size_t limitBytes);
    ~ReadCache();

    bool enabled() const { return !slots_.empty(); }

    // Copies [offset, offset + length) into `data` when the cache knows every byte of it.
    // The range must lie in one chunk.
    bool Lookup(uint64_t offset, uint8_t* data, size_t length);

    // Where the file's bytes must be read to answer a miss of [offset, offset + length)
    // (within one chunk): the range `fileOffset`, `fileLength`, to be read into `buffer`.
    // The caller reads it and calls Filled, or Forget on that range when the read failed.
    struct Fill {
        uint8_t* buffer = nullptr;
        uint64_t fileOffset = 0;
        size_t fileLength = 0;
    };
    Fill PrepareFill(uint64_t offset, size_t length);
    void Filled(const Fill& fill);

    // The file's bytes [offset, offset + length) were just written: chunks that hold any of
    // them take the new bytes (a unit written only in part stays as known as it was).
    void Store(uint64_t offset, const uint8_t* data, size_t length);
    // The file's bytes in [offset, offset + length) are unknown now.
    void Forget(uint64_t offset, uint64_t length);
    // The file was cut (or may have been cut) to `size` bytes: forgets every unit reaching
    // past it.
    void ForgetFrom(uint64_t size) { Forget(size, UINT64_MAX - size); }
    void Clear();

    ReadCache(const ReadCache&) = delete;
    ReadCache& operator=(const ReadCache&) = delete;

private:
    static constexpr size_t kUnitsPerChunk = kChunkSize / kUnitSize;
    static constexpr size_t kWords = (kUnitsPerChunk + 63) / 64;

    struct Slot {
        uint64_t chunk = UINT64_MAX;  // chunk index; UINT64_MAX: empty
        uint64_t lastUse = 0;
        uint64_t known[kWords] = {};  // a bit per unit
        std::unique_ptr<uint8_t[]> bytes;
    };

    Slot* Find(uint64_t chunk);
    Slot* Take(uint64_t chunk);
    static bool Knows(const Slot& slot, size_t firstUnit, size_t endUnit);
    static void SetKnown(Slot& slot, size_t firstUnit, size_t endUnit, bool known);
    // Calls visit(slot, from, to) for every cached chunk that [offset, end) overlaps, with the
    // overlap as offsets within the chunk.
    template <class Visit>
    void ForEachOverlap(uint64_t offset, uint64_t end, Visit visit);

    std::vector<Slot> slots_;
    Slot* recent_ = nullptr;
    uint64_t clock_ = 0;
};

}  // namespace palomir::compound
