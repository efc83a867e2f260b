// The on-disk records of the Compound File Binary format: the header and the 128-byte
// directory entry, each encoded and decoded here and nowhere else, plus the format's constants.
#pragma once

#include <cstdint>
#include <string>

namespace palomir::compound {

inline constexpr uint32_t kMaxRegSect = 0xFFFFFFFA;
inline constexpr uint32_t kDifSect = 0xFFFFFFFC;
inline constexpr uint32_t kFatSect = 0xFFFFFFFD;
inline constexpr uint32_t kEndOfChain = 0xFFFFFFFE;
inline constexpr uint32_t kFreeSect = 0xFFFFFFFF;
inline constexpr uint32_t kNoStream = 0xFFFFFFFF;

inline constexpr uint32_t kMaxSectorSize = 4096;  // version 4; version 3 has 512
inline constexpr uint32_t kMiniSectorSize = 64;
inline constexpr uint64_t kMiniStreamCutoff = 4096;
inline constexpr uint32_t kDirEntrySize = 128;
inline constexpr uint32_t kHeaderDifatSlots = 109;
inline constexpr size_t kHeaderFieldsSize = 512;

// Sectors never handed out because they hold the bytes 0x7FFFFF00-0x7FFFFFFF, which the
// system's own implementation reserves for its byte-range locks.
inline constexpr uint32_t kRangeLockSectorV3 = 0x3FFFFE;
inline constexpr uint32_t kRangeLockSectorV4 = 0x7FFFE;

inline constexpr uint8_t kSignature[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};

enum EntryType : uint8_t {
    kTypeFree = 0,
    kTypeStorage = 1,
    kTypeStream = 2,
    kTypeRoot = 5,
};
enum EntryColor : uint8_t { kRed = 0, kBlack = 1 };

struct Header {
    uint8_t clsid[16] = {};
    uint16_t minorVersion = 0x3E;
    uint16_t majorVersion = 3;
    uint16_t byteOrder = 0xFFFE;
    uint16_t sectorShift = 9;
    uint16_t miniSectorShift = 6;
    uint32_t directorySectorCount = 0;
    uint32_t fatSectorCount = 0;
    uint32_t firstDirectorySector = kEndOfChain;
    uint32_t transactionSignature = 0;
    uint32_t miniStreamCutoff = uint32_t(kMiniStreamCutoff);
    uint32_t firstMiniFatSector = kEndOfChain;
    uint32_t miniFatSectorCount = 0;
    uint32_t firstDifatSector = kEndOfChain;
    uint32_t difatSectorCount = 0;
    uint32_t difat[kHeaderDifatSlots];

    Header();
    uint32_t SectorSize() const { return 1u << sectorShift; }
    // Fills the first 512 bytes of the header sector (the rest of a v4 header sector is zero).
    void Store(uint8_t* out) const;
    // Decodes 512 bytes; false when the signature is missing.
    bool Load(const uint8_t* in);
    // Why the geometry is unusable, or empty when it is fine.
    std::string GeometryProblem() const;
};

struct DirEntry {
    char16_t name[32] = {};
    uint8_t nameUnits = 0;  // code units, without the terminator
    uint8_t type = kTypeFree;
    uint8_t color = kRed;
    uint32_t left = kNoStream;
    uint32_t right = kNoStream;
    uint32_t child = kNoStream;
    uint8_t clsid[16] = {};
    uint32_t stateBits = 0;
    uint64_t created = 0;
    uint64_t modified = 0;
    uint32_t start = 0;
    uint64_t size = 0;

    std::u16string_view Name() const { return std::u16string_view(name, nameUnits); }
    void SetName(std::u16string_view n);
    bool IsStorage() const { return type == kTypeStorage || type == kTypeRoot; }
    bool IsStream() const { return type == kTypeStream; }

    void Store(uint8_t* out) const;
    // Decodes an entry. `version3` masks the high half of the size, which old writers left
    // uninitialised. Returns false when the name field is malformed (the entry is then kept
    // with an empty name and must not be used as a tree member).
    bool Load(const uint8_t* in, bool version3);
    // The free-entry pattern: all zero, links NOSTREAM.
    static DirEntry Free() { return DirEntry(); }
};

}  // namespace palomir::compound
