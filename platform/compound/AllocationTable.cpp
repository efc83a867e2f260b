/*
 * Keeps all entries in one flat vector, perSector_ entries per table sector, with one changed flag
 * per sector: Set raises the flag and TakeChangedSector clears it while encoding. hint_ bounds
 * FindFree's search from below: Set lowers it when an entry under it is freed, and FindFree moves
 * it past each entry it returns.
 */
#include "AllocationTable.h"

#include "Format.h"
#include "platform/LittleEndian.h"

namespace palomir::compound {

void AllocationTable::Reset(size_t sectors) {
    entries_.assign(sectors * perSector_, kFreeSect);
    changed_.assign(sectors, 0);
    hint_ = 0;
}

void AllocationTable::AppendSector() {
    entries_.resize(entries_.size() + perSector_, kFreeSect);
    changed_.push_back(1);
}

void AllocationTable::LoadSector(size_t index, const uint8_t* bytes) {
    for (uint32_t k = 0; k < perSector_; ++k) entries_[index * perSector_ + k] = LoadLE32(bytes + 4 * k);
}

bool AllocationTable::TakeChangedSector(size_t index, uint8_t* bytes) {
    if (!changed_[index]) return false;
    for (uint32_t k = 0; k < perSector_; ++k) StoreLE32(bytes + 4 * k, entries_[index * perSector_ + k]);
    changed_[index] = 0;
    return true;
}

void AllocationTable::Set(uint64_t index, uint32_t value) {
    entries_[size_t(index)] = value;
    changed_[size_t(index / perSector_)] = 1;
    if (value == kFreeSect && index < hint_) hint_ = index;
}

void AllocationTable::Free(const std::vector<uint32_t>& chain) {
    for (uint32_t unit : chain) Set(unit, kFreeSect);
}

// Example: hint_ 5, limit 10, only entry 7 free: the call returns 7 and hint_ becomes 8. A skipped
// entry is passed over for good until the hint is lowered again, and a miss raises hint_ to limit.
uint64_t AllocationTable::FindFree(uint64_t limit, uint64_t skip) {
    limit = std::min<uint64_t>(limit, entries_.size());
    for (uint64_t i = hint_; i < limit; ++i) {
        if (entries_[size_t(i)] == kFreeSect && i != skip) {
            hint_ = i + 1;
            return i;
        }
    }
    hint_ = std::max(hint_, limit);
    return UINT64_MAX;
}

}  // namespace palomir::compound
