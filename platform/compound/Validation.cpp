// The whole-file check: before the first allocation of a writing session, and on request
// (tests, the inspector) with the stricter rules of a consistency check.
#include "CompoundFile.h"
#include "platform/compound/ElementName.h"

namespace palomir::compound {
namespace {

// Owners of sectors that are not streams.
constexpr uint32_t kOwnerNone = 0xFFFFFFFF;
// `OwnerName` prints these codes by name; any other owner value is printed as an entry number,
// which is how stream owners are recorded.
constexpr uint32_t kOwnerFat = 0xFFFFFFF0;
constexpr uint32_t kOwnerDifat = 0xFFFFFFF1;
constexpr uint32_t kOwnerDirectory = 0xFFFFFFF2;
constexpr uint32_t kOwnerMiniFat = 0xFFFFFFF3;
constexpr uint32_t kOwnerMiniStream = 0xFFFFFFF4;

std::string OwnerName(uint32_t owner) {
    switch (owner) {
        case kOwnerFat: return "the FAT";
        case kOwnerDifat: return "the DIFAT";
        case kOwnerDirectory: return "the directory";
        case kOwnerMiniFat: return "the mini FAT";
        case kOwnerMiniStream: return "the mini stream";
        default: return "entry " + std::to_string(owner);
    }
}

}  // namespace

// If `CheckAll` stops early on a load failure, its last error is appended, so the caller sees it
// alongside the problems already found.
void CompoundFile::CheckStructure(std::vector<std::string>* problems) {
    if (HRESULT hr = CheckAll(problems, true); Failed(hr)) problems->push_back(lastError_);
}

// Every directory sector, the whole mini FAT and the mini stream are loaded first, and a load
// failure returns at once. After that, problems with a single storage or stream are collected and
// the walk goes on. Non-strict runs report only double ownership and chain faults; strict runs add
// tree, leak and header checks.
HRESULT CompoundFile::CheckAll(std::vector<std::string>* problems, bool strict) {
    for (uint32_t i = 0; i < dirSectors_.size(); ++i) {
        if (HRESULT hr = LoadDirectorySector(i); Failed(hr)) return hr;
    }
    if (HRESULT hr = ReadWholeMiniFat(); Failed(hr)) return hr;
    if (HRESULT hr = LoadMiniStream(); Failed(hr)) return hr;

    std::vector<uint32_t> owner(sectorCount_, kOwnerNone);
    std::vector<uint32_t> miniOwner(miniFat_.size(), kOwnerNone);
    // The first claimant keeps a unit; a later claim is reported and does not change the map.
    // Units out of range are skipped.
    auto claim = [&](std::vector<uint32_t>& map, uint32_t unit, uint32_t who, const char* kind) {
        if (unit >= map.size()) return;  // range was checked when the chain was walked
        if (map[unit] != kOwnerNone) {
            problems->push_back(std::string(kind) + " " + std::to_string(unit) + " belongs to both " +
                                OwnerName(map[unit]) + " and " + OwnerName(who));
            return;
        }
        map[unit] = who;
    };
    // Table sectors are claimed before any stream, so a stream running through one is reported as
    // sharing it with that table.
    for (uint32_t s : fatSectors_) claim(owner, s, kOwnerFat, "sector");
    for (uint32_t s : difatSectors_) claim(owner, s, kOwnerDifat, "sector");
    for (uint32_t s : dirSectors_) claim(owner, s, kOwnerDirectory, "sector");
    for (uint32_t s : miniFatSectors_) claim(owner, s, kOwnerMiniFat, "sector");
    for (uint32_t s : miniStreamSectors_) claim(owner, s, kOwnerMiniStream, "sector");

    // Every storage reachable from the root, breadth first; each stream's chain claimed.
    std::vector<uint32_t> storages{0};
    // `storages` doubles as the queue, starting at root entry 0. A storage whose index cannot be
    // built is reported, and its children are skipped.
    for (size_t i = 0; i < storages.size(); ++i) {
        ChildIndex* index = nullptr;
        if (HRESULT hr = EnsureIndex(storages[i], &index); Failed(hr)) {
            problems->push_back(lastError_);
            continue;
        }
        if (strict) CheckTreeShape(storages[i], problems);
        for (uint32_t sid : *index) {
            const DirEntry& entry = Entry(sid);
            if (entry.IsStorage()) {
                storages.push_back(sid);
                continue;
            }
            Chain chain;
            // A stream whose chain cannot be computed is reported, and none of its units are
            // claimed.
            if (HRESULT hr = ComputeChain(sid, &chain); Failed(hr)) {
                problems->push_back(lastError_);
                continue;
            }
            for (uint32_t unit : chain.sectors) {
                // A used unit marked free is reported but still claimed, so a second user is also
                // caught.
                const bool markedFree = chain.mini ? miniFat_[unit] == kFreeSect : fat_[unit] == kFreeSect;
                if (markedFree) {
                    problems->push_back("stream " + EntryLabel(sid) + " uses " + (chain.mini ? "mini sector " : "sector ") +
                                        std::to_string(unit) + ", which is marked free");
                }
                claim(chain.mini ? miniOwner : owner, unit, sid, chain.mini ? "mini sector" : "sector");
            }
        }
    }
    if (!strict) return S_OK;

    const DirEntry& root = Entry(0);
    uint64_t leaked = 0, firstLeaked = 0;
    // A sector is leaked when its FAT entry is not free and nothing claimed it. The version 4
    // range-lock sector is exempt when it is marked end of chain. The count and the first leaked
    // index are reported.
    for (uint64_t s = 0; s < sectorCount_ && s < fat_.size(); ++s) {
        if (fat_[s] == kFreeSect || owner[s] != kOwnerNone) continue;
        if (header_.majorVersion == 4 && s == kRangeLockSectorV4 && fat_[s] == kEndOfChain) continue;
        if (leaked++ == 0) firstLeaked = s;
    }
    if (leaked)
        problems->push_back(std::to_string(leaked) + " sector(s) marked in use belong to nothing (first: " +
                            std::to_string(firstLeaked) + ")");
    uint64_t beyond = 0;
    // FAT entries for sector numbers at or past `sectorCount_` must all be free.
    for (uint64_t s = sectorCount_; s < fat_.size(); ++s) beyond += fat_[s] != kFreeSect;
    if (beyond) problems->push_back(std::to_string(beyond) + " FAT entries past the end of the file are not free");
    for (uint32_t s : fatSectors_) {
        if (fat_[s] != kFatSect) problems->push_back("FAT sector " + std::to_string(s) + " is not marked as such");
    }
    for (uint32_t s : difatSectors_) {
        if (fat_[s] != kDifSect) problems->push_back("DIFAT sector " + std::to_string(s) + " is not marked as such");
    }
    uint64_t miniLeaked = 0;
    // A mini sector is leaked when its mini FAT entry is not free and no stream claimed it.
    for (size_t m = 0; m < miniFat_.size(); ++m) miniLeaked += miniFat_[m] != kFreeSect && miniOwner[m] == kOwnerNone;
    if (miniLeaked) problems->push_back(std::to_string(miniLeaked) + " mini sector(s) marked in use belong to nothing");
    uint64_t orphans = 0;
    // The root, entry 0, is skipped; any other non-free entry whose slot has no parent counts as
    // an orphan.
    for (uint64_t sid = 1; sid < EntryCount(); ++sid) {
        orphans += Entry(uint32_t(sid)).type != kTypeFree && SlotOf(uint32_t(sid)).parent == kNoStream;
    }
    if (orphans) problems->push_back(std::to_string(orphans) + " directory entries belong to no storage");
    if (header_.majorVersion == 3 && header_.directorySectorCount != 0)
        problems->push_back("the directory sector count of a version 3 header is not 0");
    if (header_.majorVersion == 4 && header_.directorySectorCount != dirSectors_.size())
        problems->push_back("the header's directory sector count is wrong");
    if (header_.miniFatSectorCount != miniFatSectors_.size())
        problems->push_back("the header's mini FAT sector count is wrong");
    // The root's size is checked against the 64-byte mini sector unit.
    if (root.size % kMiniSectorSize != 0) problems->push_back("the mini stream size is not a multiple of 64");
    return S_OK;
}

// Checks one storage's child tree: the top is black, the names strictly increase in order, no red
// node has a red child, and black counts are equal.
void CompoundFile::CheckTreeShape(uint32_t storage, std::vector<std::string>* problems) {
    // The tree was walked once already (each entry reached once), so these walks end.
    const uint32_t top = Entry(storage).child;
    if (top == kNoStream) return;
    if (Entry(top).color != kBlack) problems->push_back("the top of the tree of " + EntryLabel(storage) + " is red");

    // Name order: in-order walk.
    std::vector<uint32_t> stack;
    uint32_t cur = top, previous = kNoStream;
    bool ordered = true;
    // This is an iterative in-order walk that stops at the first pair out of order.
    while ((!stack.empty() || cur != kNoStream) && ordered) {
        while (cur != kNoStream) {
            stack.push_back(cur);
            cur = Entry(cur).left;
        }
        cur = stack.back();
        stack.pop_back();
        // A result of zero also fails, so two children with equal names are reported.
        if (previous != kNoStream && CompareElementNames(Entry(previous).Name(), Entry(cur).Name()) >= 0) {
            problems->push_back("the children of " + EntryLabel(storage) + " are out of order (" + EntryLabel(previous) +
                                " before " + EntryLabel(cur) + ")");
            ordered = false;
        }
        previous = cur;
        cur = Entry(cur).right;
    }

    // Colours: no red node with a red child, and the same number of black nodes on every path.
    std::vector<std::pair<uint32_t, uint32_t>> pending{{top, 0}};
    int64_t blackHeight = -1;
    bool redRed = false, uneven = false;
    while (!pending.empty()) {
        const auto [sid, above] = pending.back();
        pending.pop_back();
        const DirEntry& entry = Entry(sid);
        // `blacks` counts the black nodes from the top down to and including this node.
        const uint32_t blacks = above + (entry.color == kBlack ? 1 : 0);
        for (uint32_t next : {entry.left, entry.right}) {
            // Each missing child ends a path. The first path's count sets `blackHeight`, and every
            // later path must match it. For example, a black top with two red children gives 1 on
            // all four paths.
            if (next == kNoStream) {
                if (blackHeight < 0) blackHeight = blacks;
                uneven |= blackHeight != int64_t(blacks);
                continue;
            }
            redRed |= entry.color == kRed && Entry(next).color == kRed;
            pending.emplace_back(next, blacks);
        }
    }
    if (redRed) problems->push_back("the tree of " + EntryLabel(storage) + " has a red node with a red child");
    if (uneven) problems->push_back("the tree of " + EntryLabel(storage) + " has paths with different black counts");
}

}  // namespace palomir::compound
