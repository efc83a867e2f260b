// Looking into an open compound file: its geometry and allocation, and a full consistency check.
#pragma once

#include <string>
#include <vector>

#include "platform/compound/Storage.h"

namespace palomir::compound {

struct CompoundFileInfo {
    uint16_t majorVersion = 0;
    uint32_t sectorSize = 0;
    uint64_t sectors = 0;           // sectors after the header
    uint64_t freeSectors = 0;
    uint64_t directoryEntries = 0;  // slots, used and free
    uint64_t miniSectors = 0;       // slots of the mini FAT, used and free
    std::string note;               // e.g. that an interrupted commit was rolled back on open
};

// `storage` is any storage of a file opened by this engine.
HRESULT GetCompoundFileInfo(IStorage* storage, CompoundFileInfo* info);

// Checks the whole file behind `storage`: every chain ends inside the file, no sector or mini
// sector belongs to two chains or is used while marked free, nothing is marked in use that
// belongs to nothing, every directory entry is reached once, names are valid and unique, and
// every sibling tree is in the format's name order with valid red-black colours. One line per
// problem; none for a sound file.
HRESULT CheckCompoundFile(IStorage* storage, std::vector<std::string>* problems);

}  // namespace palomir::compound
