// Stream contents: chains, reading, writing and resizing (including moves across the 4096-byte
// mini-stream cutoff, which decides where a stream lives by its size alone).
#include <cstring>

#include "CompoundFile.h"
#include "platform/compound/ElementName.h"

namespace palomir::compound {
namespace {

uint64_t Links(uint64_t size, uint64_t unit) { return (size + unit - 1) / unit; }

}  // namespace

// Walks exactly `links` mini-FAT steps from `start` and collects each mini sector index. Before it
// reads `miniFat_[cur]`, it loads the mini FAT sector that holds `cur` (`cur / fatPerSector_`).
// The walk fails as corrupt when an index reaches `limit`, and the message tells an early end of
// chain apart from leaving the mini stream.
HRESULT CompoundFile::WalkMiniChain(uint32_t start, uint64_t links, std::vector<uint32_t>* chain) {
    chain->clear();
    // A mini sector is usable only if the mini FAT has an entry for it and the root entry's size
    // covers it. For example, a root size of 640 allows mini sectors 0 to 9 even when the mini FAT
    // is longer.
    const uint64_t limit = std::min<uint64_t>(miniFat_.size(), Entry(0).size / kMiniSectorSize);
    uint32_t cur = start;
    for (uint64_t i = 0; i < links; ++i) {
        if (cur >= limit) {
            const char* why = cur == kEndOfChain ? " ends before the stream's size" : " leaves the mini stream";
            return Corrupt(std::string("a mini chain") + why + " (at link " + std::to_string(i) + ")");
        }
        chain->push_back(cur);
        if (HRESULT hr = ReadMiniFatSector(cur / fatPerSector_); Failed(hr)) return hr;
        cur = miniFat_[cur];
    }
    // The loop always stops after `links` steps, so a cycle cannot run forever; it shows up
    // instead as a repeated index in the collected chain.
    if (HasRepeats(*chain, limit)) return Corrupt("a mini chain loops");
    return S_OK;
}

// Returns a pointer to the cached chain and computes it on a miss. The pointer refers to the
// cache's own entry, so it is usable only while that entry stays cached. Clearing the cache or
// erasing this sid drops it.
HRESULT CompoundFile::GetChain(uint32_t sid, const Chain** out) {
    if (auto it = chainCache_.find(sid); it != chainCache_.end()) {
        *out = &it->second;
        return S_OK;
    }
    Chain chain;
    if (HRESULT hr = ComputeChain(sid, &chain); Failed(hr)) return hr;
    // Instead of evicting single chains, the whole cache is emptied once it holds 256. This bounds
    // memory, at the cost of recomputing chains afterwards.
    if (chainCache_.size() >= 256) chainCache_.clear();
    *out = &chainCache_.emplace(sid, std::move(chain)).first->second;
    return S_OK;
}

// Builds a stream's unit list from its directory entry. The size alone picks the kind: with a 4096
// cutoff, 4095 bytes is mini and 4096 is regular. An empty stream gets an empty list with `mini`
// true and touches no tables.
HRESULT CompoundFile::ComputeChain(uint32_t sid, Chain* out) {
    const DirEntry& entry = Entry(sid);
    Chain& chain = *out;
    chain.sectors.clear();
    chain.mini = entry.size < kMiniStreamCutoff;
    if (entry.size > 0 && chain.mini) {
        // The mini FAT and mini stream are loaded only when a non-empty small stream is met, and
        // before the walk that reads them.
        if (HRESULT hr = LoadMiniFat(); Failed(hr)) return hr;
        if (HRESULT hr = LoadMiniStream(); Failed(hr)) return hr;
        // The link count rounds up; for example, 200 bytes in 64-byte mini sectors needs 4 links.
        if (HRESULT hr = WalkMiniChain(entry.start, Links(entry.size, kMiniSectorSize), &chain.sectors); Failed(hr))
            return Fail(hr, "stream " + EntryLabel(sid) + ": " + lastError_);
    } else if (entry.size > 0) {
        const uint64_t links = Links(entry.size, sectorSize_);
        // A chain cannot need more sectors than the file has, so this check also bounds the walk's
        // work.
        if (links > sectorCount_) return Corrupt("stream " + EntryLabel(sid) + " is larger than the file");
        if (HRESULT hr = WalkFatChain(entry.start, links, "stream", &chain.sectors); Failed(hr))
            return Fail(hr, "stream " + EntryLabel(sid) + ": " + lastError_);
        // A stream whose chain includes any sector that `IsMeta` accepts is rejected as corrupt.
        for (uint32_t s : chain.sectors) {
            if (IsMeta(s)) return Corrupt("stream " + EntryLabel(sid) + " runs through the file's own tables");
        }
    }
    return S_OK;
}

// Each piece runs from the current position to the end of its unit or of the request. A piece's
// file position is its unit's offset plus `within`. Example with unit 512, offset 500 and length
// 30: 12 bytes go to link 0 at 500, then 18 bytes to link 1 at 0. If link 1's sector directly
// follows link 0's, both join one 30-byte run and one pager call moves them.
HRESULT CompoundFile::TransferBytes(const Chain& chain, uint64_t offset, uint8_t* data, size_t length, bool write) {
    const uint64_t unit = chain.mini ? kMiniSectorSize : sectorSize_;
    // Pieces that follow each other in the file are moved in one call.
    uint64_t runFile = 0;
    size_t runData = 0;
    size_t runLength = 0;
    auto flush = [&]() -> HRESULT {
        if (runLength == 0) return S_OK;
        const int rc = write ? pager_->Write(runFile, data + runData, runLength)
                             : pager_->Read(runFile, data + runData, runLength);
        runLength = 0;
        if (rc) {
            // A failed write sets `broken_`, so later reads, writes and resizes fail with
            // `STG_E_REVERTED`. A failed read leaves the file usable.
            if (write) broken_ = true;
            return IoFail(rc, write ? "cannot write the file" : "cannot read the file");
        }
        return S_OK;
    };
    size_t done = 0;
    while (done < length) {
        const uint64_t at = offset + done;
        const uint64_t link = at / unit;
        const uint64_t within = at % unit;
        const size_t n = size_t(std::min<uint64_t>(unit - within, length - done));
        // The chain length is checked for each piece, so a short chain can fail after earlier runs
        // were already written.
        if (link >= chain.sectors.size()) return Corrupt("a stream's chain is shorter than its size");
        const uint64_t fileOffset =
            (chain.mini ? MiniSectorOffset(chain.sectors[link]) : SectorOffset(chain.sectors[link])) + within;
        // A run stops growing once it reaches 1 MiB. The run that crosses the limit is not split,
        // so a run can exceed 1 MiB by less than one unit.
        if (runLength > 0 && runFile + runLength == fileOffset && runLength < (size_t(1) << 20)) {
            runLength += n;
        } else {
            if (HRESULT hr = flush(); Failed(hr)) return hr;
            runFile = fileOffset;
            runData = done;
            runLength = n;
        }
        done += n;
    }
    return flush();
}

// Reads are clipped to the stream's size. For example, size 100, offset 90 and length 50 gives n =
// 10. An offset at or past the end reads nothing and succeeds, and `*got` stays 0 on every
// failure.
HRESULT CompoundFile::ReadStream(uint32_t sid, uint64_t offset, void* data, size_t length, size_t* got) {
    *got = 0;
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    const DirEntry& entry = Entry(sid);
    if (offset >= entry.size || length == 0) return S_OK;
    const size_t n = size_t(std::min<uint64_t>(length, entry.size - offset));
    const Chain* chain = nullptr;
    // A cached chain is used whatever the stream's size. An uncached small stream's chain goes
    // into `readChain_`, which the next such read overwrites.
    if (auto it = chainCache_.find(sid); it != chainCache_.end()) {
        chain = &it->second;
    } else if (entry.size < kMiniStreamCutoff) {
        // A small stream's chain (at most 64 mini sectors) is walked again rather than kept:
        // most are read once (a record), and keeping each would cost more than the walk.
        if (HRESULT hr = ComputeChain(sid, &readChain_); Failed(hr)) return hr;
        chain = &readChain_;
    } else if (HRESULT hr = GetChain(sid, &chain); Failed(hr)) {
        return hr;
    }
    if (HRESULT hr = TransferBytes(*chain, offset, static_cast<uint8_t*>(data), n, false); Failed(hr)) return hr;
    *got = n;
    return S_OK;
}

// When the write ends past the stream's size, the stream grows first, so the chain covers the
// whole written range. A write inside the stream never shrinks it.
HRESULT CompoundFile::WriteStream(uint32_t sid, uint64_t offset, const void* data, size_t length) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    if (length == 0) return S_OK;
    const uint64_t end = offset + length;
    // Unsigned wrap-around: an offset near 2^64 plus the length can come out below the offset.
    if (end < offset) return Fail(STG_E_INVALIDPARAMETER, "write past the largest offset");
    if (end > Entry(sid).size) {
        if (HRESULT hr = SetStreamSize(sid, end); Failed(hr)) return hr;
    }
    const Chain* chain = nullptr;
    if (HRESULT hr = GetChain(sid, &chain); Failed(hr)) return hr;
    // `TransferBytes` takes one non-const pointer for both directions. With `write` set it only
    // passes `data` to `pager_->Write`.
    return TransferBytes(*chain, offset, static_cast<uint8_t*>(const_cast<void*>(data)), length, true);
}

// Writes zeros over stream bytes [from, to) through one buffer as large as the range; an empty or
// inverted range does nothing.
HRESULT CompoundFile::ZeroRange(const Chain& chain, uint64_t from, uint64_t to) {
    if (from >= to) return S_OK;
    std::vector<uint8_t> zeros(size_t(to - from), 0);
    return TransferBytes(chain, from, zeros.data(), zeros.size(), true);
}

HRESULT CompoundFile::ResizeChain(Chain& chain, uint32_t& start, uint64_t oldSize, uint64_t newSize) {
    const uint64_t unit = chain.mini ? kMiniSectorSize : sectorSize_;
    const uint64_t oldLinks = Links(oldSize, unit);
    const uint64_t newLinks = Links(newSize, unit);
    if (newLinks > oldLinks) {
        // The old last unit's slack becomes stream bytes: it must read as zero.
        if (HRESULT hr = ZeroRange(chain, oldSize, oldLinks * unit); Failed(hr)) return hr;
        while (chain.sectors.size() < newLinks) {
            uint32_t added = 0;
            HRESULT hr = chain.mini ? AllocateMiniSector(&added) : AllocateSector(&added);
            if (Failed(hr)) return hr;
            // The first unit of an empty chain becomes `start`; each later unit is linked from the
            // previous last unit.
            if (chain.sectors.empty()) {
                start = added;
            } else {
                (chain.mini ? miniFat_ : fat_).Set(chain.sectors.back(), added);
            }
            chain.sectors.push_back(added);
        }
        return S_OK;
    }
    if (newLinks < oldLinks) {
        // The dropped units are copied out before the resize, then freed. The new last unit is
        // terminated, or `start` becomes `kEndOfChain` when no units remain.
        const std::vector<uint32_t> tail(chain.sectors.begin() + long(newLinks), chain.sectors.end());
        chain.sectors.resize(size_t(newLinks));
        AllocationTable& table = chain.mini ? miniFat_ : fat_;
        table.Free(tail);
        // When the unit count is unchanged, only the final zeroing runs: with unit 64, 100 to 120
        // bytes zeroes 100 to 119. Shrinking 300 to 70 zeroes 70 to 127, which is capped at
        // newLinks * unit.
        if (!chain.sectors.empty()) table.Set(chain.sectors.back(), kEndOfChain);
        if (chain.sectors.empty()) start = kEndOfChain;
    }
    // Bytes between the two sizes inside the last unit read as zero (and leak nothing).
    return ZeroRange(chain, std::min(oldSize, newSize), std::min(std::max(oldSize, newSize), newLinks * unit));
}

HRESULT CompoundFile::SetStreamSize(uint32_t sid, uint64_t newSize) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    DirEntry& entry = Entry(sid);
    const uint64_t oldSize = entry.size;
    if (newSize == oldSize) return S_OK;
    // 0x80000000 bytes is the 2 GB named in the message.
    if (header_.majorVersion == 3 && newSize > 0x80000000ULL)
        return Fail(STG_E_MEDIUMFULL, "a stream of a version 3 file holds at most 2 GB");
    const bool oldMini = oldSize < kMiniStreamCutoff;
    const bool newMini = newSize < kMiniStreamCutoff;
    const uint64_t oldUnit = oldMini ? kMiniSectorSize : sectorSize_;
    const uint64_t newUnit = newMini ? kMiniSectorSize : sectorSize_;
    // A move happens only when there are bytes to carry. An empty stream simply takes its new kind
    // at the branch below.
    const bool moves = oldMini != newMini && oldSize > 0;
    // Preparation runs whenever units may be allocated or freed, before any table changes.
    if (moves || Links(oldSize, oldUnit) != Links(newSize, newUnit) || (oldMini != newMini)) {
        if (HRESULT hr = PrepareForAllocation(); Failed(hr)) return hr;
    }
    const Chain* cached = nullptr;
    if (HRESULT hr = GetChain(sid, &cached); Failed(hr)) return hr;
    // The chain is copied before the erase, because the erase drops the entry that `cached` points
    // to. The cache holds no entry for this sid until the finished chain is stored at the end.
    Chain chain = *cached;
    chainCache_.erase(sid);
    // For an empty stream the entry's `start` is ignored and the chain is treated as empty.
    uint32_t start = oldSize == 0 ? kEndOfChain : entry.start;
    if (moves) {
        // Crossing the cutoff: the bytes that stay move to the other kind of chain.
        std::vector<uint8_t> kept(size_t(std::min(oldSize, newSize)));
        if (HRESULT hr = TransferBytes(chain, 0, kept.data(), kept.size(), false); Failed(hr)) return hr;
        (chain.mini ? miniFat_ : fat_).Free(chain.sectors);
        chain.sectors.clear();
        chain.mini = newMini;
        start = kEndOfChain;
        // With oldSize 0, `ResizeChain` has no slack to zero and only allocates.
        if (HRESULT hr = ResizeChain(chain, start, 0, newSize); Failed(hr)) return hr;
        if (HRESULT hr = TransferBytes(chain, 0, kept.data(), kept.size(), true); Failed(hr)) return hr;
    } else {
        if (oldSize == 0) chain.mini = newMini;
        if (HRESULT hr = ResizeChain(chain, start, oldSize, newSize); Failed(hr)) return hr;
        // An emptied stream returns to mini, which matches what `ComputeChain` reports for size 0.
        if (newSize == 0) chain.mini = true;
    }
    DirEntry& updated = Entry(sid);
    updated.size = newSize;
    updated.start = newSize == 0 ? kEndOfChain : start;
    MarkEntryDirty(sid);
    // This insertion does not go through `GetChain`, so it is not counted against the 256-chain
    // limit.
    chainCache_[sid] = std::move(chain);
    return S_OK;
}

}  // namespace palomir::compound
