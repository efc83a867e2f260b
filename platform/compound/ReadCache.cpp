// The pager's bounded read cache (design in ReadCache.h).
#include "ReadCache.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace palomir::compound {
namespace {

// Chunk memory given back by closed files, for the next open: a file opened again and again
// (once per finished transfer) would otherwise have its memory handed back to the system at
// every close and fault in afresh at every open. At most one cache's worth is kept.
class ChunkStock {
public:
    static ChunkStock& Instance() {
        static ChunkStock* stock = new ChunkStock;  // never destroyed: caches may close at exit
        return *stock;
    }

    std::unique_ptr<uint8_t[]> Take() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (!chunks_.empty()) {
                auto chunk = std::move(chunks_.back());
                chunks_.pop_back();
                return chunk;
            }
        }
        // Not zeroed: only known units are ever read, and untouched memory stays unused.
        return std::make_unique_for_overwrite<uint8_t[]>(ReadCache::kChunkSize);
    }

    void GiveBack(std::unique_ptr<uint8_t[]> chunk) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (chunks_.size() < kKept) chunks_.push_back(std::move(chunk));
    }

private:
    static constexpr size_t kKept = (size_t(2) << 20) / ReadCache::kChunkSize;
    std::mutex mutex_;
    std::vector<std::unique_ptr<uint8_t[]>> chunks_;
};

}  // namespace

ReadCache::ReadCache(size_t limitBytes) : slots_(limitBytes / kChunkSize) {}

ReadCache::~ReadCache() {
    for (Slot& slot : slots_) {
        if (slot.bytes) ChunkStock::Instance().GiveBack(std::move(slot.bytes));
    }
}

bool ReadCache::Knows(const Slot& slot, size_t firstUnit, size_t endUnit) {
    for (size_t unit = firstUnit; unit < endUnit; ++unit) {
        if (!(slot.known[unit / 64] >> (unit % 64) & 1)) return false;
    }
    return true;
}

void ReadCache::SetKnown(Slot& slot, size_t firstUnit, size_t endUnit, bool known) {
    for (size_t unit = firstUnit; unit < endUnit; ++unit) {
        const uint64_t bit = uint64_t(1) << (unit % 64);
        if (known) {
            slot.known[unit / 64] |= bit;
        } else {
            slot.known[unit / 64] &= ~bit;
        }
    }
}

ReadCache::Slot* ReadCache::Find(uint64_t chunk) {
    if (recent_ && recent_->chunk == chunk) return recent_;
    for (Slot& slot : slots_) {
        if (slot.chunk == chunk) return recent_ = &slot;
    }
    return nullptr;
}

ReadCache::Slot* ReadCache::Take(uint64_t chunk) {
    // An empty slot, else the one used longest ago.
    Slot* victim = &slots_.front();
    for (Slot& slot : slots_) {
        if (slot.chunk == UINT64_MAX) {
            victim = &slot;
            break;
        }
        if (slot.lastUse < victim->lastUse) victim = &slot;
    }
    if (!victim->bytes) victim->bytes = ChunkStock::Instance().Take();
    victim->chunk = chunk;
    std::fill(std::begin(victim->known), std::end(victim->known), 0);
    return recent_ = victim;
}

bool ReadCache::Lookup(uint64_t offset, uint8_t* data, size_t length) {
    if (slots_.empty() || length == 0) return false;
    Slot* slot = Find(offset / kChunkSize);
    if (!slot) return false;
    const size_t within = size_t(offset % kChunkSize);
    if (!Knows(*slot, within / kUnitSize, (within + length + kUnitSize - 1) / kUnitSize)) return false;
    std::memcpy(data, slot->bytes.get() + within, length);
    slot->lastUse = ++clock_;
    return true;
}

ReadCache::Fill ReadCache::PrepareFill(uint64_t offset, size_t length) {
    const uint64_t chunk = offset / kChunkSize;
    const uint64_t chunkStart = chunk * kChunkSize;
    Fill fill;
    if (Slot* slot = Find(chunk)) {
        // A second miss in this chunk: read all of it.
        fill.buffer = slot->bytes.get();
        fill.fileOffset = chunkStart;
        fill.fileLength = kChunkSize;
    } else {
        Slot* taken = Take(chunk);
        const size_t within = size_t(offset - chunkStart);
        const size_t first = within / kUnitSize * kUnitSize;
        const size_t end = std::min(kChunkSize, (within + length + kUnitSize - 1) / kUnitSize * kUnitSize);
        fill.buffer = taken->bytes.get() + first;
        fill.fileOffset = chunkStart + first;
        fill.fileLength = end - first;
    }
    return fill;
}

void ReadCache::Filled(const Fill& fill) {
    Slot* slot = Find(fill.fileOffset / kChunkSize);
    if (!slot) return;
    const size_t within = size_t(fill.fileOffset % kChunkSize);
    SetKnown(*slot, within / kUnitSize, (within + fill.fileLength) / kUnitSize, true);
    slot->lastUse = ++clock_;
}

template <class Visit>
void ReadCache::ForEachOverlap(uint64_t offset, uint64_t end, Visit visit) {
    for (Slot& slot : slots_) {
        if (slot.chunk == UINT64_MAX) continue;
        const uint64_t chunkStart = slot.chunk * kChunkSize;
        const uint64_t from = std::max(offset, chunkStart);
        const uint64_t to = std::min(end, chunkStart + kChunkSize);
        if (from < to) visit(slot, size_t(from - chunkStart), size_t(to - chunkStart));
    }
}

void ReadCache::Store(uint64_t offset, const uint8_t* data, size_t length) {
    if (length == 0) return;
    ForEachOverlap(offset, offset + length, [&](Slot& slot, size_t from, size_t to) {
        std::memcpy(slot.bytes.get() + from, data + (slot.chunk * kChunkSize + from - offset), to - from);
        // Units written whole are known now; a unit written in part keeps what it was.
        const size_t firstWhole = (from + kUnitSize - 1) / kUnitSize;
        const size_t endWhole = to / kUnitSize;
        if (firstWhole < endWhole) SetKnown(slot, firstWhole, endWhole, true);
    });
}

void ReadCache::Forget(uint64_t offset, uint64_t length) {
    const uint64_t end = length > UINT64_MAX - offset ? UINT64_MAX : offset + length;
    ForEachOverlap(offset, end, [](Slot& slot, size_t from, size_t to) {
        SetKnown(slot, from / kUnitSize, (to + kUnitSize - 1) / kUnitSize, false);
    });
}

void ReadCache::Clear() {
    for (Slot& slot : slots_) {
        slot.chunk = UINT64_MAX;
        std::fill(std::begin(slot.known), std::end(slot.known), 0);
    }
    recent_ = nullptr;
}

}  // namespace palomir::compound
