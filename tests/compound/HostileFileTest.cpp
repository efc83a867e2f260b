// Damaged and hostile files: each corruption makes the open, or the read that meets it, fail
// cleanly with a reason; nothing crashes or hangs, and the file is never written by the opener.
#include <gtest/gtest.h>

#include <functional>

#include "CompoundTestSupport.h"
#include "platform/LittleEndian.h"
#include "support/TestSupport.h"

namespace palomir::compound::test {
namespace {

using palomir::test::ReadFile;
using palomir::test::TempDir;
using palomir::test::WriteFile;

constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
// End-of-chain marker in the FAT; kNone is the free-sector value in the FAT and the "no entry"
// value for directory links.
constexpr uint32_t kEnd = 0xFFFFFFFE;
constexpr uint32_t kNone = 0xFFFFFFFF;

// A version 3 file read independently of the engine, so that tests can aim at its structures.
class Layout {
public:
    // Maps only the FAT sectors listed in the header's 109 slots, and follows the directory chain
    // from the header field at 0x30 through that FAT to the end marker. It is always built from an
    // undamaged sample, so the chain it follows ends.
    explicit Layout(std::string bytes) : bytes_(std::move(bytes)) {
        const uint32_t fatCount = Load32(0x2C);
        for (uint32_t i = 0; i < fatCount && i < 109; ++i) fatSectors_.push_back(Load32(0x4C + 4 * i));
        for (uint32_t s = Load32(0x30); s != kEnd; s = Fat(s)) dirSectors_.push_back(s);
    }

    std::string& bytes() { return bytes_; }
    uint32_t Load32(size_t at) const { return LoadLE32(reinterpret_cast<const uint8_t*>(bytes_.data()) + at); }
    void Store32(size_t at, uint32_t v) { StoreLE32(reinterpret_cast<uint8_t*>(bytes_.data()) + at, v); }
    // Sector n starts at (n + 1) × 512 because the 512-byte header comes first; for example,
    // sector 3 is at 2048. This holds only for 512-byte sectors.
    size_t SectorAt(uint32_t sector) const { return (size_t(sector) + 1) * 512; }
    // Each 512-byte FAT sector holds 128 entries; for example, sector 300 is found in FAT sector
    // index 2, slot 44.
    uint32_t Fat(uint32_t sector) const { return Load32(SectorAt(fatSectors_[sector / 128]) + 4 * (sector % 128)); }
    void SetFat(uint32_t sector, uint32_t v) { Store32(SectorAt(fatSectors_[sector / 128]) + 4 * (sector % 128), v); }
    // Four 128-byte entries per directory sector; for example, entry 9 is in directory sector
    // index 2, at offset 128.
    size_t EntryAt(uint32_t sid) const { return SectorAt(dirSectors_[sid / 4]) + 128 * (sid % 4); }
    // Rebuilds each name from the low byte of every UTF-16 unit up to the first zero unit, which
    // only works for ASCII names. After recording a test failure it returns 0, the root.
    uint32_t Sid(const std::string& ascii) const {
        for (uint32_t sid = 0; sid < dirSectors_.size() * 4; ++sid) {
            std::string name;
            for (size_t i = 0; i < 32 && bytes_[EntryAt(sid) + 2 * i]; ++i) name += bytes_[EntryAt(sid) + 2 * i];
            if (name == ascii) return sid;
        }
        ADD_FAILURE() << "no entry " << ascii;
        return 0;
    }
    // Directory entry fields.
    void SetLeft(uint32_t sid, uint32_t v) { Store32(EntryAt(sid) + 0x44, v); }
    void SetRight(uint32_t sid, uint32_t v) { Store32(EntryAt(sid) + 0x48, v); }
    void SetChild(uint32_t sid, uint32_t v) { Store32(EntryAt(sid) + 0x4C, v); }
    // Starting sector at 0x74; the size at 0x78 is split into low and high 32-bit halves by
    // SetSize.
    uint32_t Start(uint32_t sid) const { return Load32(EntryAt(sid) + 0x74); }
    void SetStart(uint32_t sid, uint32_t v) { Store32(EntryAt(sid) + 0x74, v); }
    void SetSize(uint32_t sid, uint32_t low, uint32_t high = 0) {
        Store32(EntryAt(sid) + 0x78, low);
        Store32(EntryAt(sid) + 0x7C, high);
    }
    uint32_t Root() const { return 0; }
    // First sector of the mini FAT from header field 0x3C; callers index only into that first
    // sector.
    uint32_t MiniFatStart() const { return Load32(0x3C); }

private:
    std::string bytes_;
    std::vector<uint32_t> fatSectors_;
    std::vector<uint32_t> dirSectors_;
};

// The sample: a regular stream, small streams in the mini stream, a storage with a child.
std::string SampleFile(const TempDir& dir) {
    const std::string path = dir / "sample.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        PutStream(root.get(), "big", Pattern(5000, 1));
        PutStream(root.get(), "filler", Pattern(100000, 5));
        PutStream(root.get(), "small", Pattern(100, 2));
        PutStream(root.get(), "small2", Pattern(200, 3));
        RefPtr<IStorage> folder;
        EXPECT_EQ(root->CreateStorage("dir", kCreate, folder.Put()), S_OK);
        PutStream(folder.get(), "inner", Pattern(300, 4));
    }
    return ReadFile(path);
}

// Opens, enumerates everything and reads every stream, without asserting; returns the first
// failure as "CODE: reason" ("" when everything worked).
std::string WalkAll(const std::string& path) {
    RefPtr<IStorage> root;
    std::string reason;
    if (HRESULT hr = StgOpenStorage(path, kRead, root.Put(), {}, &reason); Failed(hr))
        return "open " + ResultName(hr) + ": " + reason;
    std::vector<RefPtr<IStorage>> pending{root};
    while (!pending.empty()) {
        RefPtr<IStorage> storage = pending.back();
        pending.pop_back();
        std::vector<STATSTG> elements;
        if (HRESULT hr = storage->EnumElements(&elements); Failed(hr))
            return "enumerate " + ResultName(hr) + ": " + storage->LastErrorText();
        for (const STATSTG& element : elements) {
            if (element.type == STGTY_STORAGE) {
                RefPtr<IStorage> child;
                if (HRESULT hr = storage->OpenStorage(element.name, kRead, child.Put()); Failed(hr))
                    return "open storage " + ResultName(hr) + ": " + storage->LastErrorText();
                pending.push_back(child);
                continue;
            }
            RefPtr<IStream> stream;
            if (HRESULT hr = storage->OpenStream(element.name, kRead, stream.Put()); Failed(hr))
                return "open stream " + ResultName(hr) + ": " + storage->LastErrorText();
            std::string buffer(65536, '\0');
            ULONG got = 0;
            // Reads until a short read; a stream whose size is an exact multiple of 65536 ends
            // with a read of zero bytes.
            do {
                if (HRESULT hr = stream->Read(buffer.data(), ULONG(buffer.size()), &got); Failed(hr))
                    return "read " + ResultName(hr) + ": " + storage->LastErrorText();
            } while (got == buffer.size());
        }
    }
    return "";
}

struct Damage {
    const char* what;
    std::function<void(Layout&)> apply;
    const char* expected;  // a part of the failure text; "" when the file must read fine
};

TEST(CompoundHostileFiles, DamageMakesTheOpenOrTheReadFailWithAReason) {
    // Each case changes one structure in a copy of the sample. The FAT loop links big's third
    // sector back to its first, which relies on big's sectors being contiguous. Cutting 100 bytes
    // off the last sector and writing garbage into the high size word of a version 3 entry must
    // both still read fine.
    const Damage cases[] = {
        {"FAT chain loops", [](Layout& f) { f.SetFat(f.Start(f.Sid("big")) + 2, f.Start(f.Sid("big"))); },
         "read STG_E_DOCFILECORRUPT: stream \"big\" (entry 1): the stream chain loops"},
        {"FAT chain runs into a free sector", [](Layout& f) { f.SetFat(f.Start(f.Sid("big")), kNone); },
         "runs into a free sector"},
        {"stream starts outside the file", [](Layout& f) { f.SetStart(f.Sid("big"), 0x00FFFFF0); }, "leaves the file"},
        {"stream larger than the file", [](Layout& f) { f.SetSize(f.Sid("big"), 0x7FFFFFFF); }, "larger than the file"},
        {"v3 size with garbage high bits", [](Layout& f) { f.SetSize(f.Sid("big"), 5000, 0xDEADBEEF); }, ""},
        {"mini chain loops", [](Layout& f) {
             // small2 is 200 bytes, four 64-byte mini sectors, assumed here to be contiguous from
             // its start.
             const uint32_t first = f.Start(f.Sid("small2"));
             // The mini FAT entry of its second mini sector points back to the first, so the chain
             // loops after two steps.
             f.Store32(f.SectorAt(f.MiniFatStart()) + 4 * (first + 1), first);
         }, "a mini chain loops"},
        {"mini chain leaves the mini stream", [](Layout& f) { f.SetStart(f.Sid("small"), 5000); },
         "leaves the mini stream"},
        {"directory chain loops", [](Layout& f) { f.SetFat(f.Load32(0x30), f.Load32(0x30)); },
         "open STG_E_DOCFILECORRUPT: the directory chain loops"},
        {"directory cycle back to the root", [](Layout& f) { f.SetChild(f.Sid("dir"), 0); }, "reached twice"},
        {"storage is its own child", [](Layout& f) { f.SetChild(f.Sid("dir"), f.Sid("dir")); }, "reached twice"},
        {"sibling outside the directory", [](Layout& f) { f.SetLeft(f.Sid("small"), 99999); }, "outside the directory"},
        {"sibling is a free entry", [](Layout& f) { f.SetRight(f.Sid("inner"), 7); }, "not a storage or stream"},
        {"duplicate names", [](Layout& f) {
             const size_t at = f.EntryAt(f.Sid("small2"));
             // Zeroing byte 10 ends the name after five units, turning "small2" into "small".
             f.bytes()[at + 10] = 0;
             // Clears the four bytes just before the name-length field, the last two units of the
             // 64-byte name area.
             f.Store32(at + 0x40 - 4, 0);
             // The length field counts bytes including the terminator: (5 + 1) × 2 = 12.
             f.bytes()[at + 0x40] = 12;  // "small" in 5 units + terminator
         }, "are named \"small\""},
        {"name length field malformed", [](Layout& f) { f.bytes()[f.EntryAt(f.Sid("inner")) + 0x40] = 7; },
         "malformed name"},
        {"entry 0 is not the root", [](Layout& f) { f.bytes()[f.EntryAt(0) + 0x42] = 1; }, "not the root entry"},
        {"no signature", [](Layout& f) { f.bytes()[0] = 'X'; }, "open STG_E_INVALIDHEADER: not a compound file"},
        {"unsupported sector shift", [](Layout& f) { f.bytes()[0x1E] = 10; }, "unsupported version 3 with sector shift 10"},
        {"FAT sector count beyond the file", [](Layout& f) { f.Store32(0x2C, 100000); }, "FAT sectors but the file holds"},
        {"FAT sector outside the file", [](Layout& f) { f.Store32(0x4C, 0x00FFFFFF); }, "is outside the file"},
        {"FAT listed twice", [](Layout& f) {
             // Claims two FAT sectors, and the second header slot repeats the first slot's sector.
             f.Store32(0x2C, 2);
             f.Store32(0x50, f.Load32(0x4C));
         }, "listed twice"},
        {"DIFAT chain leaves the file", [](Layout& f) {
             // 110 FAT sectors is one more than the header's 109 slots hold, so the DIFAT chain
             // starting at header field 0x44 must list the last one.
             f.Store32(0x2C, 110);
             // Slots 1 to 108 get the sector numbers 1 to 108, so the header's list looks complete
             // and the open reaches the DIFAT chain.
             for (int i = 1; i < 109; ++i) f.Store32(0x4C + 4 * i, uint32_t(i));
             f.Store32(0x44, 0x00FFFFFF);
         }, "the DIFAT chain ends before all FAT sectors are listed"},
        {"last sector cut short", [](Layout& f) { f.bytes().resize(f.bytes().size() - 100); }, ""},
    };
    TempDir dir;
    const std::string sample = SampleFile(dir);
    // The undamaged sample must read cleanly, so each failure below comes from its damage.
    ASSERT_EQ(WalkAll(dir / "sample.cfb"), "");
    for (const Damage& damage : cases) {
        // Every case starts from a fresh copy of the sample bytes.
        Layout layout(sample);
        damage.apply(layout);
        const std::string path = dir / "damaged.cfb";
        WriteFile(path, layout.bytes());
        const std::string failure = WalkAll(path);
        if (std::string(damage.expected).empty()) {
            EXPECT_EQ(failure, "") << damage.what;
        } else {
            EXPECT_NE(failure.find(damage.expected), std::string::npos) << damage.what << ": got \"" << failure << "\"";
        }
        // The file is opened read-only and must come back byte for byte as written.
        EXPECT_TRUE(ReadFile(path) == layout.bytes()) << damage.what << ": the reader changed the file";
    }
}

TEST(CompoundHostileFiles, DamagedFilesAreNotChanged) {
    // Two streams share a sector: nothing may be allocated or freed in such a file.
    TempDir dir;
    Layout layout(SampleFile(dir));
    // small now starts at small2's first mini sector, so one mini sector belongs to two streams.
    layout.SetStart(layout.Sid("small"), layout.Start(layout.Sid("small2")));
    const std::string path = dir / "shared.cfb";
    WriteFile(path, layout.bytes());
    {
        // The read-write open itself still succeeds; only the operations below that allocate or
        // free space are refused.
        RefPtr<IStorage> root = OpenFileOrDie(path, kOpen);
        ASSERT_TRUE(root);
        RefPtr<IStream> stream;
        EXPECT_EQ(root->CreateStream("new", kCreate, stream.Put()), STG_E_DOCFILECORRUPT);
        EXPECT_NE(root->LastErrorText().find("belongs to both"), std::string::npos) << root->LastErrorText();
        EXPECT_EQ(root->DestroyElement("big"), STG_E_DOCFILECORRUPT);
        // Opening an existing stream allocates nothing, so it works; growing the stream by SetSize
        // does not.
        ASSERT_EQ(root->OpenStream("big", kOpen, stream.Put()), S_OK);
        EXPECT_EQ(stream->SetSize(100000), STG_E_DOCFILECORRUPT);
        std::vector<std::string> problems = CheckProblems(root.get());
        EXPECT_FALSE(problems.empty());
    }
    // After the root is released at the end of the block, the file must still match the damaged
    // bytes exactly.
    EXPECT_TRUE(ReadFile(path) == layout.bytes());
}

TEST(CompoundHostileFiles, ForeignTreeShapesAreAcceptedAndRebuiltWhenChanged) {
    // All siblings in one right-leaning, all-black chain, as libgsf writes them: readable; the
    // strict check notes the shape, and changing the storage rebuilds it.
    TempDir dir;
    const std::string path = dir / "chain.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        for (const char* name : {"a", "b", "c", "d", "e"}) PutStream(root.get(), name, name);
    }
    Layout layout(ReadFile(path));
    const char* order[] = {"a", "b", "c", "d", "e"};
    // The root's child becomes "a", and each entry's right link points to the next name, with all
    // left links cleared.
    layout.SetChild(0, layout.Sid("a"));
    for (int i = 0; i < 5; ++i) {
        const uint32_t sid = layout.Sid(order[i]);
        layout.SetLeft(sid, kNone);
        layout.SetRight(sid, i + 1 < 5 ? layout.Sid(order[i + 1]) : kNone);
        // Byte 0x43 is the entry's colour, and 1 marks it black.
        layout.bytes()[layout.EntryAt(sid) + 0x43] = 1;
    }
    WriteFile(path, layout.bytes());
    EXPECT_EQ(WalkAll(path), "");
    EXPECT_FALSE(CheckFile(path).empty());
    {
        RefPtr<IStorage> root = OpenFileOrDie(path, kOpen);
        // Adding one stream through a read-write open is enough to rebuild the storage's tree,
        // after which the strict check is empty.
        PutStream(root.get(), "f", "f");
    }
    EXPECT_EQ(CheckFile(path), std::vector<std::string>{});
}

}  // namespace
}  // namespace palomir::compound::test
