// Allocation of sectors (FAT), mini sectors (mini FAT) and the growth of both tables.
#include "CompoundFile.h"

namespace palomir::compound {

HRESULT CompoundFile::PrepareForAllocation() {
    if (preparedForAllocation_) return S_OK;
    if (!damaged_.empty()) return Fail(STG_E_DOCFILECORRUPT, damaged_);
    // Handing out a sector that the FAT calls free but some chain still uses, or freeing a
    // sector two chains share, would destroy data: the whole file is checked once first.
    std::vector<std::string> problems;
    const HRESULT hr = CheckAll(&problems, false);
    if (Failed(hr) || !problems.empty()) {
        damaged_ = "the file is damaged and is left unchanged: " + (problems.empty() ? lastError_ : problems.front());
        return Fail(STG_E_DOCFILECORRUPT, damaged_);
    }
    // Other writers may leave the FAT's own sectors unmarked; mark them so that they are never
    // handed out.
    for (uint32_t s : fatSectors_) {
        if (s < fat_.size() && fat_[s] != kFatSect) fat_.Set(s, kFatSect);
    }
    for (uint32_t s : difatSectors_) {
        if (s < fat_.size() && fat_[s] != kDifSect) fat_.Set(s, kDifSect);
    }
    freeEntries_.clear();
    for (uint64_t sid = EntryCount(); sid-- > 0;) {
        if (Entry(uint32_t(sid)).type == kTypeFree && SlotOf(uint32_t(sid)).parent == kNoStream)
            freeEntries_.push_back(uint32_t(sid));
    }
    fat_.ResetHint();
    miniFat_.ResetHint();
    preparedForAllocation_ = true;
    return S_OK;
}

HRESULT CompoundFile::NextSectorIndex(uint32_t* sector) {
    uint64_t next = sectorCount_;
    if (header_.majorVersion == 4 && next == kRangeLockSectorV4) {
        lockSectorPending_ = true;
        ++next;
    }
    // A version 3 file stays below the range-lock sector (2 GB); no file passes MAXREGSECT.
    if ((header_.majorVersion == 3 && next >= kRangeLockSectorV3) || next > kMaxRegSect)
        return Fail(STG_E_MEDIUMFULL, "the compound file has reached its largest possible size");
    sectorCount_ = next + 1;
    *sector = uint32_t(next);
    return S_OK;
}

HRESULT CompoundFile::EnsureFatCovers(uint64_t sectors) {
    // A new FAT sector needs a FAT entry of its own and a DIFAT slot; past 109 FAT sectors the
    // DIFAT needs sectors too, which need FAT entries: grow until everything is covered.
    std::vector<std::pair<uint32_t, uint32_t>> marks;
    while (fat_.size() < std::max<uint64_t>(sectors, sectorCount_)) {
        uint32_t s = 0;
        if (HRESULT hr = NextSectorIndex(&s); Failed(hr)) {
            broken_ = true;
            return hr;
        }
        fatSectors_.push_back(s);
        fat_.AppendSector();
        marks.emplace_back(s, kFatSect);
        MarkMeta({s});
        difatDirty_ = true;
        if (fatSectors_.size() > kHeaderDifatSlots) {
            const size_t needed = (fatSectors_.size() - kHeaderDifatSlots + fatPerSector_ - 2) / (fatPerSector_ - 1);
            while (difatSectors_.size() < needed) {
                uint32_t d = 0;
                if (HRESULT hr = NextSectorIndex(&d); Failed(hr)) {
                    broken_ = true;
                    return hr;
                }
                difatSectors_.push_back(d);
                marks.emplace_back(d, kDifSect);
                MarkMeta({d});
            }
        }
    }
    for (const auto& [sector, value] : marks) fat_.Set(sector, value);
    if (lockSectorPending_) {
        fat_.Set(kRangeLockSectorV4, kEndOfChain);  // allocated, never part of a chain
        lockSectorPending_ = false;
    }
    return S_OK;
}

HRESULT CompoundFile::AppendSectorIndex(uint32_t* sector) {
    if (HRESULT hr = NextSectorIndex(sector); Failed(hr)) return hr;
    return EnsureFatCovers(sectorCount_);
}

HRESULT CompoundFile::AllocateSector(uint32_t* sector) {
    uint64_t found = fat_.FindFree(sectorCount_, header_.majorVersion == 4 ? kRangeLockSectorV4 : UINT64_MAX);
    if (found == UINT64_MAX) {
        uint32_t appended = 0;
        if (HRESULT hr = AppendSectorIndex(&appended); Failed(hr)) return hr;
        found = appended;
    }
    *sector = uint32_t(found);
    fat_.Set(*sector, kEndOfChain);
    // New sectors start zeroed, so that no stale bytes show through a stream's slack.
    static const std::vector<uint8_t> zeros(4096, 0);
    if (int rc = pager_->Write(SectorOffset(*sector), zeros.data(), sectorSize_)) {
        broken_ = true;
        return IoFail(rc, "cannot write the file");
    }
    return S_OK;
}

HRESULT CompoundFile::LoadMiniFat() {
    // The chain only; the sectors are read when a chain walk needs them.
    if (miniFatLoaded_) return S_OK;
    std::vector<uint32_t> chain;
    if (HRESULT hr = WalkFatChain(header_.firstMiniFatSector, 0, "mini FAT", &chain); Failed(hr)) return hr;
    for (uint32_t s : chain) {
        if (IsMeta(s)) return Corrupt("the mini FAT chain runs through other tables");
    }
    miniFat_.SetEntriesPerSector(fatPerSector_);
    miniFat_.Reset(chain.size());
    miniFatSectors_ = std::move(chain);
    miniFatRead_.assign(miniFatSectors_.size(), 0);
    MarkMeta(miniFatSectors_);
    miniFatLoaded_ = true;
    return S_OK;
}

HRESULT CompoundFile::ReadMiniFatSector(size_t index) {
    if (miniFatRead_[index]) return S_OK;
    uint8_t raw[kMaxSectorSize];
    if (HRESULT hr = ReadSector(miniFatSectors_[index], raw); Failed(hr)) return hr;
    miniFat_.LoadSector(index, raw);
    miniFatRead_[index] = 1;
    return S_OK;
}

HRESULT CompoundFile::ReadWholeMiniFat() {
    if (miniFatAllRead_) return S_OK;  // sectors added later are born read
    if (HRESULT hr = LoadMiniFat(); Failed(hr)) return hr;
    for (size_t i = 0; i < miniFatSectors_.size(); ++i) {
        if (HRESULT hr = ReadMiniFatSector(i); Failed(hr)) return hr;
    }
    miniFatAllRead_ = true;
    return S_OK;
}

HRESULT CompoundFile::LoadMiniStream() {
    if (miniStreamLoaded_) return S_OK;
    const DirEntry& root = Entry(0);
    std::vector<uint32_t> chain;
    if (root.size > 0) {
        if (HRESULT hr = WalkFatChain(root.start, 0, "mini stream", &chain); Failed(hr)) return hr;
        if (root.size > uint64_t(chain.size()) * sectorSize_) return Corrupt("the mini stream is longer than its chain");
        for (uint32_t s : chain) {
            if (IsMeta(s)) return Corrupt("the mini stream chain runs through other tables");
        }
    }
    miniStreamSectors_ = std::move(chain);
    MarkMeta(miniStreamSectors_);
    miniStreamLoaded_ = true;
    return S_OK;
}

uint64_t CompoundFile::MiniSectorOffset(uint32_t miniSector) const {
    const uint64_t at = uint64_t(miniSector) * kMiniSectorSize;
    return SectorOffset(miniStreamSectors_[size_t(at / sectorSize_)]) + at % sectorSize_;
}

HRESULT CompoundFile::AllocateMiniSector(uint32_t* miniSector) {
    if (HRESULT hr = ReadWholeMiniFat(); Failed(hr)) return hr;
    if (HRESULT hr = LoadMiniStream(); Failed(hr)) return hr;
    uint64_t found = miniFat_.FindFree(miniFat_.size());
    if (found == UINT64_MAX) {
        // One more mini FAT sector.
        uint32_t s = 0;
        if (HRESULT hr = AllocateSector(&s); Failed(hr)) return hr;
        if (miniFatSectors_.empty()) {
            header_.firstMiniFatSector = s;
        } else {
            fat_.Set(miniFatSectors_.back(), s);
        }
        found = miniFat_.size();
        miniFatSectors_.push_back(s);
        MarkMeta({s});
        miniFat_.AppendSector();
        miniFatRead_.push_back(1);
        header_.miniFatSectorCount = uint32_t(miniFatSectors_.size());
        headerDirty_ = true;
    }
    // The mini stream must reach the new mini sector.
    DirEntry& root = Entry(0);
    const uint64_t end = (found + 1) * kMiniSectorSize;
    while (uint64_t(miniStreamSectors_.size()) * sectorSize_ < end) {
        uint32_t s = 0;
        if (HRESULT hr = AllocateSector(&s); Failed(hr)) return hr;
        if (miniStreamSectors_.empty()) {
            root.start = s;
        } else {
            fat_.Set(miniStreamSectors_.back(), s);
        }
        miniStreamSectors_.push_back(s);
        MarkMeta({s});
        MarkEntryDirty(0);
    }
    if (root.size < end) {
        root.size = end;
        MarkEntryDirty(0);
    }
    *miniSector = uint32_t(found);
    miniFat_.Set(*miniSector, kEndOfChain);
    static const uint8_t zeros[kMiniSectorSize] = {};
    if (int rc = pager_->Write(MiniSectorOffset(*miniSector), zeros, kMiniSectorSize)) {
        broken_ = true;
        return IoFail(rc, "cannot write the file");
    }
    return S_OK;
}

}  // namespace palomir::compound
