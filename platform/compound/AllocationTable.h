// One allocation table of a compound file in memory, the FAT or the mini FAT: its entries,
// which of its sectors changed since the last commit, and where the search for a free entry
// starts (no free entry lies below it).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace palomir::compound {

class AllocationTable {
public:
    void SetEntriesPerSector(uint32_t entries) { perSector_ = entries; }
    // `sectors` table sectors, every entry free, nothing changed.
    void Reset(size_t sectors);
    // One more table sector, all free, marked changed.
    void AppendSector();
    // Decodes one table sector (not marked changed).
    void LoadSector(size_t index, const uint8_t* bytes);
    // Encodes a changed table sector and marks it unchanged; false when it had not changed.
    bool TakeChangedSector(size_t index, uint8_t* bytes);

    uint64_t size() const { return entries_.size(); }
    size_t sectors() const { return changed_.size(); }
    uint32_t operator[](uint64_t index) const { return entries_[size_t(index)]; }
    void Set(uint64_t index, uint32_t value);
    void Free(const std::vector<uint32_t>& chain);

    // The lowest free entry below `limit` (other than `skip`), or UINT64_MAX when there is none.
    uint64_t FindFree(uint64_t limit, uint64_t skip = UINT64_MAX);
    void ResetHint() { hint_ = 0; }

private:
    uint32_t perSector_ = 128;
    std::vector<uint32_t> entries_;
    std::vector<uint8_t> changed_;  // per table sector
    uint64_t hint_ = 0;
};

}  // namespace palomir::compound
