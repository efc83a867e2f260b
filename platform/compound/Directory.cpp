// The directory: entries, each storage's index of children, and the sibling trees written back.
#include <algorithm>
#include <cstddef>
#include <ctime>
#include <memory>
#include <type_traits>

#include "CompoundFile.h"
#include "platform/compound/ElementName.h"

namespace palomir::compound {
namespace {

uint64_t NowFileTime() {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return FileTimeToTicks(FileTimeFromTimespec(now));
}

}  // namespace

// Orders child entries by name through CompareElementNames, so a ChildIndex keeps its sids sorted
// by entry name. The two mixed overloads let the index be searched with a bare name view, without
// first building an entry to compare against.
bool CompoundFile::NameLess::operator()(uint32_t a, uint32_t b) const {
    auto* self = const_cast<CompoundFile*>(file);
    return CompareElementNames(self->Entry(a).Name(), self->Entry(b).Name()) < 0;
}
bool CompoundFile::NameLess::operator()(uint32_t a, std::u16string_view b) const {
    return CompareElementNames(const_cast<CompoundFile*>(file)->Entry(a).Name(), b) < 0;
}
bool CompoundFile::NameLess::operator()(std::u16string_view a, uint32_t b) const {
    return CompareElementNames(a, const_cast<CompoundFile*>(file)->Entry(b).Name()) < 0;
}

// Finds the directory sector from the high bits of the sid and the slot within it from the low
// bits. For example, with entryShift_ 2 and 4 entries per sector, sid 9 is slot 1 of block 2. If
// that sector lies past the directory or has not been loaded yet, the result is 0.
uint32_t CompoundFile::Generation(uint32_t sid) const {
    const size_t block = sid >> entryShift_;
    if (block >= dirBlocks_.size() || !dirBlocks_[block]) return 0;
    return dirBlocks_[block][sid & (entriesPerSector_ - 1)].generation;
}

// Builds a readable name for error messages. Any sid other than 0 is read through Entry, so its
// directory sector must already be loaded.
std::string CompoundFile::EntryLabel(uint32_t sid) {
    if (sid == 0) return "the root storage";
    return "\"" + Utf16ToUtf8(Entry(sid).Name()) + "\" (entry " + std::to_string(sid) + ")";
}

// Hands out one directory sector's worth of slots from shared chunks of at least 64 KiB. When the
// current chunk cannot fit another block, a fresh chunk is started and the rest of the old one is
// left unused. Blocks are never released one by one, which is why Slot must be trivially
// destructible.
CompoundFile::Slot* CompoundFile::NewSlotBlock() {
    static_assert(std::is_trivially_destructible_v<Slot>, "slots are released with their memory");
    static_assert(alignof(Slot) <= __STDCPP_DEFAULT_NEW_ALIGNMENT__ && sizeof(Slot) % alignof(Slot) == 0);
    constexpr size_t kSlotMemoryBlock = size_t(64) << 10;
    const size_t bytes = sizeof(Slot) * entriesPerSector_;
    if (slotMemoryLeft_ < bytes) {
        const size_t size = std::max(kSlotMemoryBlock, bytes);
        slotMemory_.push_back(std::make_unique_for_overwrite<std::byte[]>(size));
        slotMemoryNext_ = slotMemory_.back().get();
        slotMemoryLeft_ = size;
    }
    auto* block = reinterpret_cast<Slot*>(slotMemoryNext_);
    slotMemoryNext_ += bytes;
    slotMemoryLeft_ -= bytes;
    std::uninitialized_default_construct_n(block, entriesPerSector_);
    return block;
}

// Decodes one directory sector into a slot block the first time it is needed; later calls return
// at once. If ReadSector fails, dirBlocks_[index] stays empty, so a later call tries the read
// again.
HRESULT CompoundFile::LoadDirectorySector(uint32_t index) {
    if (dirBlocks_[index]) return S_OK;
    uint8_t raw[kMaxSectorSize];
    if (HRESULT hr = ReadSector(dirSectors_[index], raw); Failed(hr)) return hr;
    Slot* block = NewSlotBlock();
    const bool version3 = header_.majorVersion == 3;
    for (uint32_t k = 0; k < entriesPerSector_; ++k) {
        // An entry with a malformed name keeps an empty one; it cannot join a tree.
        block[k].entry.Load(raw + k * kDirEntrySize, version3);
    }
    // Giving the root a parent makes the claim check in EnsureIndex reject any tree that links
    // back to entry 0.
    if (index == 0) block[0].parent = 0;  // the root belongs to no tree
    dirBlocks_[index] = block;
    return S_OK;
}

// Checks the sid against the directory size before the sector is loaded. The pointer it returns
// points into a slot block, and those blocks stay at the same address for the life of the file.
HRESULT CompoundFile::GetEntry(uint32_t sid, const DirEntry** entry) {
    if (sid >= EntryCount()) return Corrupt("entry " + std::to_string(sid) + " lies outside the directory");
    if (HRESULT hr = LoadDirectorySector(sid >> entryShift_); Failed(hr)) return hr;
    *entry = &Entry(sid);
    return S_OK;
}

// Builds the sorted child index of a storage once and caches it in indexes_; every later call is
// answered from that cache. The sibling tree is walked in order without recursion: the inner loop
// claims entries down the left links, then the top of pending is indexed and the walk moves to its
// right link.
HRESULT CompoundFile::EnsureIndex(uint32_t storage, ChildIndex** out) {
    if (auto it = indexes_.find(storage); it != indexes_.end()) {
        *out = it->second.get();
        return S_OK;
    }
    const DirEntry* self = nullptr;
    if (HRESULT hr = GetEntry(storage, &self); Failed(hr)) return hr;
    if (!self->IsStorage()) return Fail(STG_E_FILENOTFOUND, EntryLabel(storage) + " is not a storage");
    auto index = std::make_unique<ChildIndex>(NameLess{this}, &indexMemory_);
    std::vector<uint32_t> claimed;
    // If the walk fails, every entry it claimed is released. That way a later call, or another
    // storage, can walk those entries again, and the unfinished index is simply discarded.
    auto fail = [&](std::string text) {
        for (uint32_t sid : claimed) SlotOf(sid).parent = kNoStream;
        return Corrupt(std::move(text));
    };
    // Any tree shape is accepted (other writers leave chains, or trees out of order); each
    // entry may be reached once over the whole directory, which also stops cycles. The walk
    // goes in order, so a tree in the format's name order (as writers leave it) gives the
    // names sorted and each joins the index after a single comparison.
    std::vector<uint32_t> pending;  // claimed entries whose left subtree is being walked
    uint32_t next = self->child;
    while (next != kNoStream || !pending.empty()) {
        while (next != kNoStream) {
            const uint32_t sid = next;
            const DirEntry* entry = nullptr;
            // This range check comes before GetEntry so the error can name the tree that holds the
            // bad link.
            if (sid >= EntryCount())
                return fail("the tree of " + EntryLabel(storage) + " links to entry " + std::to_string(sid) +
                            " outside the directory");
            // Passes on GetEntry's own message as a corruption error, after undoing the claims
            // made so far.
            if (HRESULT hr = GetEntry(sid, &entry); Failed(hr)) return fail(lastError_);
            Slot& slot = SlotOf(sid);
            // A parent that is already set means this storage, another storage, or the root has
            // already claimed the entry.
            if (slot.parent != kNoStream)
                return fail("entry " + std::to_string(sid) +
                            " is reached twice in the directory (a cycle or a shared subtree)");
            if (entry->type != kTypeStorage && entry->type != kTypeStream)
                return fail("entry " + std::to_string(sid) + " in the tree of " + EntryLabel(storage) +
                            " is not a storage or stream");
            // LoadDirectorySector leaves a malformed name empty, so zero units marks that case.
            if (entry->nameUnits == 0) return fail("entry " + std::to_string(sid) + " has a malformed name");
            slot.parent = storage;
            claimed.push_back(sid);
            pending.push_back(sid);
            next = entry->left;
        }
        const uint32_t sid = pending.back();
        pending.pop_back();
        const size_t before = index->size();
        // Hinting at the end makes each insertion cheap when the names arrive in order. If the
        // size does not grow, the index already held an entry whose name compares equal.
        index->emplace_hint(index->end(), sid);
        if (index->size() == before)
            return fail("two elements of " + EntryLabel(storage) + " are named \"" + Utf16ToUtf8(Entry(sid).Name()) +
                        "\"");
        next = Entry(sid).right;
    }
    *out = index.get();
    // The index is cached only once the whole tree has been walked without error.
    indexes_.emplace(storage, std::move(index));
    return S_OK;
}

HRESULT CompoundFile::FindChild(uint32_t storage, std::u16string_view name, uint32_t* sid) {
    ChildIndex* index = nullptr;
    if (HRESULT hr = EnsureIndex(storage, &index); Failed(hr)) return hr;
    auto it = index->find(name);
    if (it == index->end()) return Fail(STG_E_FILENOTFOUND, "no element named \"" + Utf16ToUtf8(name) + "\"");
    *sid = *it;
    return S_OK;
}

HRESULT CompoundFile::ListChildren(uint32_t storage, std::vector<uint32_t>* sids) {
    ChildIndex* index = nullptr;
    if (HRESULT hr = EnsureIndex(storage, &index); Failed(hr)) return hr;
    sids->assign(index->begin(), index->end());
    return S_OK;
}

HRESULT CompoundFile::ValidateNewName(std::u16string_view name) {
    if (!IsValidElementName(name))
        return Fail(STG_E_INVALIDNAME, "invalid element name \"" + Utf16ToUtf8(name) +
                                           "\" (1 to 31 characters, none of / \\ : !)");
    return S_OK;
}

// Reuses a freed entry when one is on the list. Otherwise the directory grows by one sector: a new
// sector is allocated, linked after the last directory sector in the FAT, marked as metadata, and
// given a dirty slot block. Only headers with major version 4 record the directory sector count.
HRESULT CompoundFile::AllocateEntry(uint32_t* sid) {
    if (freeEntries_.empty()) {
        if (EntryCount() + entriesPerSector_ > uint64_t(kMaxRegSect)) return Fail(STG_E_MEDIUMFULL, "the directory is full");
        uint32_t sector = 0;
        if (HRESULT hr = AllocateSector(&sector); Failed(hr)) return hr;
        fat_.Set(dirSectors_.back(), sector);
        dirSectors_.push_back(sector);
        MarkMeta({sector});
        dirBlocks_.push_back(NewSlotBlock());
        dirDirty_.push_back(1);
        if (header_.majorVersion == 4) {
            header_.directorySectorCount = uint32_t(dirSectors_.size());
            headerDirty_ = true;
        }
        const uint32_t first = uint32_t(EntryCount() - entriesPerSector_);
        // The new sids are pushed from highest to lowest, so the lowest is handed out first. For
        // example, if the directory grows from 4 to 8 entries, the list gets 7, 6, 5, 4 and entry
        // 4 is used next.
        for (uint32_t k = entriesPerSector_; k-- > 0;) freeEntries_.push_back(first + k);
    }
    *sid = freeEntries_.back();
    freeEntries_.pop_back();
    return S_OK;
}

// Every check that can reject the call runs before PrepareForAllocation. With replace set, the
// element already holding the name is destroyed together with everything below it, and its freed
// entries can then be handed out again by AllocateEntry.
HRESULT CompoundFile::CreateChild(uint32_t storage, std::u16string_view name, uint8_t type, bool replace, uint32_t* sid) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    if (HRESULT hr = ValidateNewName(name); Failed(hr)) return hr;
    ChildIndex* index = nullptr;
    if (HRESULT hr = EnsureIndex(storage, &index); Failed(hr)) return hr;
    auto existing = index->find(name);
    if (existing != index->end() && !replace)
        return Fail(STG_E_FILEALREADYEXISTS, "an element named \"" + Utf16ToUtf8(name) + "\" already exists");
    if (HRESULT hr = PrepareForAllocation(); Failed(hr)) return hr;
    if (existing != index->end()) {
        if (HRESULT hr = DestroySubtree(*existing); Failed(hr)) return hr;
    }
    uint32_t created = 0;
    if (HRESULT hr = AllocateEntry(&created); Failed(hr)) return hr;
    Slot& slot = SlotOf(created);
    DirEntry entry;
    entry.SetName(name);
    entry.type = type;
    entry.color = kBlack;
    // A new stream starts with no sectors. Only storages get times, stamped with the current time.
    if (type == kTypeStream) {
        entry.start = kEndOfChain;
    } else {
        entry.created = entry.modified = NowFileTime();
    }
    slot.entry = entry;
    slot.parent = storage;
    // Bumping the generation means a value read earlier from Generation for this sid no longer
    // matches the new occupant.
    ++slot.generation;
    // The new entry's sibling links are set later by RebuildTrees, which treeDirty_ schedules for
    // this storage.
    index->insert(created);
    treeDirty_.insert(storage);
    MarkEntryDirty(created);
    *sid = created;
    return S_OK;
}

// Frees an element and everything below it. Storages are expanded breadth-first into doomed
// through their indexes. Then each stream's sectors are freed, the element is unlinked from its
// parent's index, and every collected entry is wiped and put back on the free list.
HRESULT CompoundFile::DestroySubtree(uint32_t sid) {
    // Everything below the element, collected first (the indexes were built by the whole-file
    // check that precedes any freeing).
    std::vector<uint32_t> doomed{sid};
    // The loop uses an index rather than an iterator because the insert below can reallocate
    // doomed while it is being walked.
    for (size_t i = 0; i < doomed.size(); ++i) {
        if (!Entry(doomed[i]).IsStorage()) continue;
        ChildIndex* index = nullptr;
        if (HRESULT hr = EnsureIndex(doomed[i], &index); Failed(hr)) return hr;
        doomed.insert(doomed.end(), index->begin(), index->end());
    }
    for (uint32_t x : doomed) {
        if (!Entry(x).IsStream()) continue;
        const Chain* chain = nullptr;
        if (HRESULT hr = GetChain(x, &chain); Failed(hr)) return hr;
        (chain->mini ? miniFat_ : fat_).Free(chain->sectors);
        chainCache_.erase(x);
    }
    const uint32_t parent = SlotOf(sid).parent;
    if (auto it = indexes_.find(parent); it != indexes_.end()) it->second->erase(sid);
    treeDirty_.insert(parent);
    for (uint32_t x : doomed) {
        // The indexes of destroyed storages, and any tree rebuilds pending for them, are dropped
        // because those entries no longer exist.
        indexes_.erase(x);
        treeDirty_.erase(x);
        Slot& slot = SlotOf(x);
        slot.entry = DirEntry::Free();
        // Clearing the parent lets the entry be claimed again when it is reused.
        slot.parent = kNoStream;
        ++slot.generation;
        MarkEntryDirty(x);
        freeEntries_.push_back(x);
    }
    return S_OK;
}

// The lookup comes before PrepareForAllocation, so a name that does not exist fails without
// touching allocation state.
HRESULT CompoundFile::DestroyChild(uint32_t storage, std::u16string_view name) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    uint32_t sid = 0;
    if (HRESULT hr = FindChild(storage, name, &sid); Failed(hr)) return hr;
    if (HRESULT hr = PrepareForAllocation(); Failed(hr)) return hr;
    return DestroySubtree(sid);
}

HRESULT CompoundFile::RenameChild(uint32_t storage, std::u16string_view oldName, std::u16string_view newName) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    uint32_t sid = 0;
    if (HRESULT hr = FindChild(storage, oldName, &sid); Failed(hr)) return hr;
    if (HRESULT hr = ValidateNewName(newName); Failed(hr)) return hr;
    // FindChild has just built this index, so at() finds it.
    ChildIndex* index = indexes_.at(storage).get();
    auto clash = index->find(newName);
    // A match on the entry itself is allowed, so a rename to a name that compares equal still goes
    // through.
    if (clash != index->end() && *clash != sid)
        return Fail(STG_E_ACCESSDENIED, "an element named \"" + Utf16ToUtf8(newName) + "\" already exists");
    // The entry leaves the index before its name changes and rejoins afterwards. Changing the name
    // while it is in the set would break the set's ordering.
    index->erase(sid);
    Entry(sid).SetName(newName);
    index->insert(sid);
    treeDirty_.insert(storage);
    MarkEntryDirty(sid);
    return S_OK;
}

// A null pointer leaves that time as it is. Calls for streams succeed without changing anything.
HRESULT CompoundFile::SetTimes(uint32_t sid, const FILETIME* created, const FILETIME* modified) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    DirEntry& entry = Entry(sid);
    if (!entry.IsStorage()) return S_OK;  // the format keeps no times for streams
    // The root's creation time must stay 0.
    if (created && entry.type != kTypeRoot) entry.created = FileTimeToTicks(*created);
    if (modified) entry.modified = FileTimeToTicks(*modified);
    MarkEntryDirty(sid);
    return S_OK;
}

HRESULT CompoundFile::SetClass(uint32_t sid, const uint8_t clsid[16]) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    DirEntry& entry = Entry(sid);
    std::copy(clsid, clsid + 16, entry.clsid);
    MarkEntryDirty(sid);
    return S_OK;
}

HRESULT CompoundFile::SetStateBits(uint32_t sid, uint32_t bits, uint32_t mask) {
    if (broken_) return Fail(STG_E_REVERTED, "an earlier write to the file failed; it must be opened again");
    if (!writable_) return Fail(STG_E_ACCESSDENIED, "the file is open for reading only");
    DirEntry& entry = Entry(sid);
    // Only the bits selected by mask change. For example, stateBits 1010 with bits 0101 and mask
    // 0011 gives 1001.
    entry.stateBits = (entry.stateBits & ~mask) | (bits & mask);
    MarkEntryDirty(sid);
    return S_OK;
}

// Writes new sibling links and colours for every storage whose children changed, then empties
// treeDirty_.
void CompoundFile::RebuildTrees() {
    // Each changed storage gets a balanced tree: its children in name order, split at the
    // median; the nodes on the deepest level red (unless that level is the top), all others
    // black. This is a valid red-black tree for every size, and lookups by other readers stay
    // logarithmic.
    for (uint32_t storage : treeDirty_) {
        auto it = indexes_.find(storage);
        // A storage without an index has no child list to rebuild from, so it is skipped.
        if (it == indexes_.end()) continue;
        const std::vector<uint32_t> sorted(it->second->begin(), it->second->end());
        int deepest = 0;
        while ((size_t(2) << deepest) <= sorted.size()) ++deepest;  // floor(log2(n))
        // The lambda recurses by receiving itself as an argument. Signed bounds let mid - 1 reach
        // -1 when lo is 0, which ends that branch.
        auto build = [&](auto&& self, int64_t lo, int64_t hi, int depth) -> uint32_t {
            if (lo > hi) return kNoStream;
            // Takes the lower median. For 5 children at positions 0 to 4, position 2 is the top, 0
            // and 3 sit below it, and 1 and 4 form the red depth-2 level.
            const int64_t mid = lo + (hi - lo) / 2;
            const uint32_t sid = sorted[size_t(mid)];
            const uint32_t left = self(self, lo, mid - 1, depth + 1);
            const uint32_t right = self(self, mid + 1, hi, depth + 1);
            const uint8_t color = (depth == deepest && deepest > 0) ? kRed : kBlack;
            DirEntry& entry = Entry(sid);
            // Entries whose links and colour are already right are not marked dirty.
            if (entry.left != left || entry.right != right || entry.color != color) {
                entry.left = left;
                entry.right = right;
                entry.color = color;
                MarkEntryDirty(sid);
            }
            return sid;
        };
        // A storage with no children gets kNoStream as its child.
        const uint32_t top = build(build, 0, int64_t(sorted.size()) - 1, 0);
        DirEntry& self = Entry(storage);
        if (self.child != top) {
            self.child = top;
            MarkEntryDirty(storage);
        }
    }
    treeDirty_.clear();
}

}  // namespace palomir::compound
