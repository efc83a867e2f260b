// Encoding and decoding of the header and of directory entries.
#include "Format.h"

#include <cstring>

#include "platform/LittleEndian.h"

namespace palomir::compound {

// difat has no member initialiser, so every slot is set free here.
Header::Header() {
    for (auto& slot : difat) slot = kFreeSect;
}

void Header::Store(uint8_t* out) const {
    // Zeroing first leaves the reserved bytes 0x22-0x27 zero, since no member covers them.
    std::memset(out, 0, kHeaderFieldsSize);
    std::memcpy(out, kSignature, 8);
    std::memcpy(out + 0x08, clsid, 16);
    StoreLE16(out + 0x18, minorVersion);
    StoreLE16(out + 0x1A, majorVersion);
    StoreLE16(out + 0x1C, byteOrder);
    StoreLE16(out + 0x1E, sectorShift);
    StoreLE16(out + 0x20, miniSectorShift);
    StoreLE32(out + 0x28, directorySectorCount);
    StoreLE32(out + 0x2C, fatSectorCount);
    StoreLE32(out + 0x30, firstDirectorySector);
    StoreLE32(out + 0x34, transactionSignature);
    StoreLE32(out + 0x38, miniStreamCutoff);
    StoreLE32(out + 0x3C, firstMiniFatSector);
    StoreLE32(out + 0x40, miniFatSectorCount);
    StoreLE32(out + 0x44, firstDifatSector);
    StoreLE32(out + 0x48, difatSectorCount);
    // 109 slots of 4 bytes starting at 0x4C end exactly at 0x200, the 512-byte field area.
    for (uint32_t i = 0; i < kHeaderDifatSlots; ++i) StoreLE32(out + 0x4C + 4 * i, difat[i]);
}

bool Header::Load(const uint8_t* in) {
    // Only the signature is checked here; GeometryProblem judges the version and sizes separately.
    if (std::memcmp(in, kSignature, 8) != 0) return false;
    std::memcpy(clsid, in + 0x08, 16);
    minorVersion = LoadLE16(in + 0x18);
    majorVersion = LoadLE16(in + 0x1A);
    byteOrder = LoadLE16(in + 0x1C);
    sectorShift = LoadLE16(in + 0x1E);
    miniSectorShift = LoadLE16(in + 0x20);
    directorySectorCount = LoadLE32(in + 0x28);
    fatSectorCount = LoadLE32(in + 0x2C);
    firstDirectorySector = LoadLE32(in + 0x30);
    transactionSignature = LoadLE32(in + 0x34);
    miniStreamCutoff = LoadLE32(in + 0x38);
    firstMiniFatSector = LoadLE32(in + 0x3C);
    miniFatSectorCount = LoadLE32(in + 0x40);
    firstDifatSector = LoadLE32(in + 0x44);
    difatSectorCount = LoadLE32(in + 0x48);
    for (uint32_t i = 0; i < kHeaderDifatSlots; ++i) difat[i] = LoadLE32(in + 0x4C + 4 * i);
    return true;
}

std::string Header::GeometryProblem() const {
    if (byteOrder != 0xFFFE) return "the byte order mark is not 0xFFFE";
    // Only two pairings are accepted: version 3 with 512-byte sectors (shift 9) and version 4 with
    // 4096-byte sectors (shift 12).
    if (!((majorVersion == 3 && sectorShift == 9) || (majorVersion == 4 && sectorShift == 12)))
        return "unsupported version " + std::to_string(majorVersion) + " with sector shift " +
               std::to_string(sectorShift);
    if (miniSectorShift != 6) return "the mini sector shift is not 6";
    if (miniStreamCutoff != kMiniStreamCutoff) return "the mini stream cutoff is not 4096";
    return {};
}

void DirEntry::SetName(std::u16string_view n) {
    std::memset(name, 0, sizeof(name));
    // Longer names are cut to 31 units so that the name plus its terminator fits the 32-unit
    // field. Unused units stay zero.
    nameUnits = uint8_t(n.size() > 31 ? 31 : n.size());
    for (size_t i = 0; i < nameUnits; ++i) name[i] = n[i];
}

void DirEntry::Store(uint8_t* out) const {
    std::memset(out, 0, kDirEntrySize);
    for (size_t i = 0; i < nameUnits; ++i) StoreLE16(out + 2 * i, uint16_t(name[i]));
    // The stored length is in bytes and counts the terminator: a 5-unit name stores (5 + 1) * 2 =
    // 12. An unnamed entry stores 0.
    StoreLE16(out + 0x40, uint16_t(nameUnits ? (nameUnits + 1) * 2 : 0));
    out[0x42] = type;
    out[0x43] = color;
    StoreLE32(out + 0x44, left);
    StoreLE32(out + 0x48, right);
    StoreLE32(out + 0x4C, child);
    std::memcpy(out + 0x50, clsid, 16);
    StoreLE32(out + 0x60, stateBits);
    StoreLE64(out + 0x64, created);
    StoreLE64(out + 0x6C, modified);
    StoreLE32(out + 0x74, start);
    StoreLE64(out + 0x78, size);
}

bool DirEntry::Load(const uint8_t* in, bool version3) {
    type = in[0x42];
    color = in[0x43];
    left = LoadLE32(in + 0x44);
    right = LoadLE32(in + 0x48);
    child = LoadLE32(in + 0x4C);
    std::memcpy(clsid, in + 0x50, 16);
    stateBits = LoadLE32(in + 0x60);
    created = LoadLE64(in + 0x64);
    modified = LoadLE64(in + 0x6C);
    start = LoadLE32(in + 0x74);
    size = LoadLE64(in + 0x78);
    // A version 3 size is limited to 32 bits, so only the low half counts.
    if (version3) size &= 0xFFFFFFFFu;

    std::memset(name, 0, sizeof(name));
    nameUnits = 0;
    const uint16_t nameBytes = LoadLE16(in + 0x40);
    // A zero name length is valid only for a free entry.
    if (nameBytes == 0) return type == kTypeFree;
    // The length must be even and at most 64 bytes, which is 32 units including the terminator.
    if (nameBytes % 2 != 0 || nameBytes < 2 || nameBytes > 64) return false;
    // The name runs to its first NUL within the stated length.
    size_t units = 0;
    // Copies at most 31 units and stops at the first NUL. A stated length of 12 allows 6 units, so
    // "Book" followed by NUL yields 4. If the first unit is NUL, the result is zero units and
    // false.
    while (units < size_t(nameBytes / 2) && units < 31) {
        const char16_t unit = char16_t(LoadLE16(in + 2 * units));
        if (unit == 0) break;
        name[units++] = unit;
    }
    nameUnits = uint8_t(units);
    return units > 0;
}

}  // namespace palomir::compound
