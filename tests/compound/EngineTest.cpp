// The compound-file engine through its storage and stream objects: what is written is read
// back after a reopen, the structure stays sound, names follow the format's rules, sharing
// is exclusive and reading never writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "CompoundTestSupport.h"
#include "platform/compound/CompoundInfo.h"
#include "platform/compound/FileIo.h"
#include "support/TestSupport.h"

namespace palomir::compound::test {
namespace {

using palomir::test::ChildProcess;
using palomir::test::FileExists;
using palomir::test::ReadFile;
using palomir::test::RunCommand;
using palomir::test::TempDir;
using palomir::test::WriteFile;

// Flags shared by the tests: read-write, read-only, and create-or-replace, each with exclusive
// sharing.
constexpr DWORD kOpen = STGM_READWRITE | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kRead = STGM_READ | STGM_SHARE_EXCLUSIVE;
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Keys are slash-separated paths; a true first field marks a storage, false a stream with the
// given bytes. The sizes sit on both sides of 64 and 4096, the format's mini-sector size and
// mini-stream cutoff, at the root and three storages deep. Every stream gets its own seed (1 for
// s1, 2 for Docs/Deeper/Deepest/d1, and so on), so streams whose data got swapped would not
// compare equal.
Tree MixedTree() {
    Tree tree;
    tree["empty"] = Node{false, ""};
    tree["Docs"] = Node{true, {}};
    tree["Docs/Deeper"] = Node{true, {}};
    tree["Docs/Deeper/Deepest"] = Node{true, {}};
    const size_t sizes[] = {1, 63, 64, 65, 104, 4095, 4096, 4097, 10000, 100000};
    uint32_t seed = 1;
    for (size_t size : sizes) {
        tree["s" + std::to_string(size)] = Node{false, Pattern(size, seed++)};
        tree["Docs/Deeper/Deepest/d" + std::to_string(size)] = Node{false, Pattern(size, seed++)};
    }
    tree["Docs/站点数据"] = Node{false, Pattern(300, 99)};
    return tree;
}

// Runs once per sector size; 512-byte sectors give a version 3 file and 4096-byte sectors a
// version 4 file.
TEST(CompoundEngine, WrittenTreeReadsBackAfterReopen) {
    for (uint32_t sectorSize : {512u, 4096u}) {
        TempDir dir;
        const std::string path = dir / "tree.cfb";
        const Tree tree = MixedTree();
        {
            StorageOptions options;
            options.sectorSize = sectorSize;
            RefPtr<IStorage> root = CreateFileOrDie(path, options);
            WriteTree(root.get(), tree);
        }
        // Closing the root committed the tree, and a finished commit leaves no journal behind.
        EXPECT_FALSE(FileExists(path + "-journal"));
        RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
        EXPECT_EQ(ReadTree(root.get()), tree) << "sector size " << sectorSize;
        EXPECT_TRUE(CheckProblems(root.get()).empty());
        CompoundFileInfo info;
        ASSERT_EQ(GetCompoundFileInfo(root.get(), &info), S_OK);
        EXPECT_EQ(info.sectorSize, sectorSize);
        EXPECT_EQ(info.majorVersion, sectorSize == 512 ? 3 : 4);
    }
}

// A fresh file is three 512-byte blocks, 1536 bytes: the header, then two sectors, with the
// directory in the second one at byte 1024.
TEST(CompoundEngine, NewFileHasTheFormatsMinimalLayout) {
    TempDir dir;
    const std::string path = dir / "new.cfb";
    CreateFileOrDie(path);
    const std::string bytes = ReadFile(path);
    ASSERT_EQ(bytes.size(), 1536u);
    EXPECT_EQ(bytes.substr(0, 8), std::string("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8));
    EXPECT_EQ(uint8_t(bytes[0x1A]), 3);  // major version
    // The root entry "Root Entry", name length 22, type 5.
    EXPECT_EQ(bytes.substr(1024, 4), std::string("R\0o\0", 4));
    // "Root Entry" is 10 characters plus a terminating NUL, stored as UTF-16: 11 × 2 = 22 bytes.
    EXPECT_EQ(uint8_t(bytes[1024 + 0x40]), 22);
    EXPECT_EQ(uint8_t(bytes[1024 + 0x42]), 5);
}

// One SetSize case: the stream is written with from bytes, then resized to to bytes.
struct Resize {
    size_t from;
    size_t to;
};

// The cases cross the 4096-byte cutoff in both directions, grow from and shrink to zero, and
// change size within one side. The whole set is checked only after a reopen, so the result comes
// from disk.
TEST(CompoundEngine, ResizeKeepsBytesAndZeroesGrowthAcrossTheCutoff) {
    const Resize cases[] = {{100, 5000}, {5000, 100}, {4095, 4096}, {4096, 4095}, {0, 4096}, {4096, 0},
                            {8192, 4097}, {64, 0},    {3000, 3100}, {3100, 3000}, {1, 100000}, {100000, 1},
                            {600, 601},  {20000, 9000}};
    TempDir dir;
    const std::string path = dir / "resize.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        int n = 0;
        for (const Resize& c : cases) {
            // n is incremented before Pattern reads it, so case i uses seed i + 1; the read-back
            // loop repeats the same order to rebuild the same data.
            const std::string name = "r" + std::to_string(n++);
            PutStream(root.get(), name, Pattern(c.from, uint32_t(n)));
            RefPtr<IStream> stream;
            ASSERT_EQ(root->OpenStream(name, kOpen, stream.Put()), S_OK);
            ASSERT_EQ(stream->SetSize(c.to), S_OK) << c.from << " -> " << c.to;
        }
    }
    RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
    int n = 0;
    for (const Resize& c : cases) {
        const std::string name = "r" + std::to_string(n++);
        // The surviving prefix is min(from, to) bytes and the rest is zeros, e.g. 100 -> 5000
        // gives 100 pattern bytes followed by 4900 zeros.
        std::string expected = Pattern(c.from, uint32_t(n)).substr(0, std::min(c.from, c.to));
        expected.resize(c.to, '\0');
        EXPECT_EQ(GetStreamBytes(root.get(), name), expected) << c.from << " -> " << c.to;
    }
    // Comparing against an empty vector prints any problem texts when the check fails.
    EXPECT_EQ(CheckProblems(root.get()), std::vector<std::string>{});
}

// Seeking to 5000 and writing 2 bytes makes the stream 5002 bytes: "abc", 4997 zeros, then "xy",
// which also moves it past the 4096-byte cutoff.
TEST(CompoundEngine, WritePastTheEndFillsTheGapWithZeros) {
    TempDir dir;
    RefPtr<IStorage> root = CreateFileOrDie(dir / "gap.cfb");
    PutStream(root.get(), "s", "abc");
    RefPtr<IStream> stream;
    ASSERT_EQ(root->OpenStream("s", kOpen, stream.Put()), S_OK);
    ASSERT_EQ(stream->Seek(5000, STREAM_SEEK_SET, nullptr), S_OK);
    ASSERT_EQ(stream->Write("xy", 2, nullptr), S_OK);
    std::string expected = "abc";
    expected.resize(5000, '\0');
    expected += "xy";
    EXPECT_EQ(GetStreamBytes(root.get(), "s"), expected);
}

TEST(CompoundEngine, NamesFollowTheFormatsRules) {
    TempDir dir;
    RefPtr<IStorage> root = CreateFileOrDie(dir / "names.cfb");
    const char* invalid[] = {"", "a/b", "a\\b", "a:b", "a!b", "abcdefghijklmnopqrstuvwxyz123456"};
    for (const char* name : invalid) {
        RefPtr<IStream> stream;
        EXPECT_EQ(root->CreateStream(name, kCreate, stream.Put()), STG_E_INVALIDNAME) << name;
        RefPtr<IStorage> storage;
        EXPECT_EQ(root->CreateStorage(name, kCreate, storage.Put()), STG_E_INVALIDNAME) << name;
    }
    // A leading control byte, non-ASCII letters, spaces and ~ are all allowed.
    const char* valid[] = {"abcdefghijklmnopqrstuvwxyz12345", "\x05SummaryInformation", "站点 数据.txt", "a b~c"};
    for (const char* name : valid) {
        RefPtr<IStream> stream;
        EXPECT_EQ(root->CreateStream(name, kCreate, stream.Put()), S_OK) << name;
    }
    // Matching ignores case, with the format's upper-case mapping beyond ASCII.
    PutStream(root.get(), "Hello", "1");
    EXPECT_EQ(GetStreamBytes(root.get(), "HELLO"), "1");
    RefPtr<IStream> clash;
    // These flags have no STGM_CREATE, so a name that matches an existing one ignoring case is
    // refused rather than replaced.
    EXPECT_EQ(root->CreateStream("hello", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, clash.Put()), STG_E_FILEALREADYEXISTS);
    PutStream(root.get(), "ｆｕｌｌ σ", "2");
    EXPECT_EQ(GetStreamBytes(root.get(), "ＦＵＬＬ Σ"), "2");
    // A storage and a stream share one name space.
    RefPtr<IStorage> storage;
    // Creating a storage named like an existing stream, ignoring case, is refused too.
    EXPECT_EQ(root->CreateStorage("HELLO", STGM_READWRITE | STGM_SHARE_EXCLUSIVE, storage.Put()), STG_E_FILEALREADYEXISTS);
}

TEST(CompoundEngine, EnumerationFollowsTheFormatsNameOrder) {
    TempDir dir;
    RefPtr<IStorage> root = CreateFileOrDie(dir / "order.cfb");
    // Each stream holds its own name as its content.
    for (const char* name : {"_a", "Zz", "ab", "b", "[x", "AA"}) PutStream(root.get(), name, name);
    std::vector<STATSTG> elements;
    ASSERT_EQ(root->EnumElements(&elements), S_OK);
    std::vector<std::string> names;
    for (const auto& e : elements) names.push_back(e.name);
    // Shorter names first; equal lengths by upper case, so "[" and "_" come after letters.
    EXPECT_EQ(names, (std::vector<std::string>{"b", "AA", "ab", "Zz", "[x", "_a"}));
}

// 3001 is prime and 7919 is not a multiple of it, so i * 7919 % 3001 gives 3000 distinct names in
// scrambled order. Destroying every third i removes 1000 of them and leaves 2000, so the tree goes
// through many insertions and removals before the check and the reopen.
TEST(CompoundEngine, LargeStoragesKeepValidBalancedTrees) {
    TempDir dir;
    const std::string path = dir / "wide.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        RefPtr<IStorage> wide;
        ASSERT_EQ(root->CreateStorage("wide", kCreate, wide.Put()), S_OK);
        for (int i = 0; i < 3000; ++i) PutStream(wide.get(), "f" + std::to_string(i * 7919 % 3001), "x");
        for (int i = 0; i < 3000; i += 3) ASSERT_EQ(wide->DestroyElement("f" + std::to_string(i * 7919 % 3001)), S_OK);
    }
    RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
    EXPECT_EQ(CheckProblems(root.get()), std::vector<std::string>{});
    RefPtr<IStorage> wide;
    ASSERT_EQ(root->OpenStorage("wide", kRead, wide.Put()), S_OK);
    std::vector<STATSTG> elements;
    ASSERT_EQ(wide->EnumElements(&elements), S_OK);
    EXPECT_EQ(elements.size(), 2000u);
}

// The folder holds 40 streams of 10000 bytes and 40 of 500 bytes, below the cutoff. Destroying it
// frees both kinds of space, and the same sizes written again at the root must fit in that space,
// so the file does not grow.
TEST(CompoundEngine, DestroyFreesSpaceThatLaterStreamsReuse) {
    TempDir dir;
    const std::string path = dir / "reuse.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        RefPtr<IStorage> folder;
        ASSERT_EQ(root->CreateStorage("folder", kCreate, folder.Put()), S_OK);
        for (int i = 0; i < 40; ++i) PutStream(folder.get(), "big" + std::to_string(i), Pattern(10000, i));
        for (int i = 0; i < 40; ++i) PutStream(folder.get(), "small" + std::to_string(i), Pattern(500, i));
    }
    const size_t before = ReadFile(path).size();
    {
        RefPtr<IStorage> root = OpenFileOrDie(path, kOpen);
        ASSERT_EQ(root->DestroyElement("folder"), S_OK);
        RefPtr<IStream> stale;
        // After DestroyElement the name no longer resolves.
        EXPECT_EQ(root->OpenStream("folder", kRead, stale.Put()), STG_E_FILENOTFOUND);
        for (int i = 0; i < 40; ++i) PutStream(root.get(), "again" + std::to_string(i), Pattern(10000, i + 100));
        for (int i = 0; i < 40; ++i) PutStream(root.get(), "tiny" + std::to_string(i), Pattern(500, i + 100));
    }
    EXPECT_EQ(ReadFile(path).size(), before);
    EXPECT_EQ(CheckFile(path), std::vector<std::string>{});
}

// A target name that matches another element ignoring case is refused with STG_E_ACCESSDENIED. A
// change of case only is accepted and stored. After the reopen "Alpha" comes first among Alpha,
// delta, gamma and zeta-long-name, by length and then by upper case.
TEST(CompoundEngine, RenameMovesTheElementAndRefusesClashes) {
    TempDir dir;
    const std::string path = dir / "rename.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        for (const char* name : {"alpha", "beta", "gamma", "delta"}) PutStream(root.get(), name, name);
        EXPECT_EQ(root->RenameElement("beta", "zeta-long-name"), S_OK);
        EXPECT_EQ(root->RenameElement("gamma", "ALPHA"), STG_E_ACCESSDENIED);
        EXPECT_EQ(root->RenameElement("missing", "x"), STG_E_FILENOTFOUND);
        EXPECT_EQ(root->RenameElement("delta", "de!ta"), STG_E_INVALIDNAME);
        EXPECT_EQ(root->RenameElement("alpha", "Alpha"), S_OK);  // a change of case only
    }
    RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
    EXPECT_EQ(GetStreamBytes(root.get(), "zeta-long-name"), "beta");
    RefPtr<IStream> old;
    EXPECT_EQ(root->OpenStream("beta", kRead, old.Put()), STG_E_FILENOTFOUND);
    std::vector<STATSTG> elements;
    ASSERT_EQ(root->EnumElements(&elements), S_OK);
    ASSERT_EQ(elements.size(), 4u);
    EXPECT_EQ(elements[0].name, "Alpha");
    EXPECT_TRUE(CheckProblems(root.get()).empty());
}

// A stream object still open on an element that is destroyed fails every read and write with
// STG_E_REVERTED, and it does not touch the element that is created after it.
TEST(CompoundEngine, ObjectsOfADestroyedElementAreReverted) {
    TempDir dir;
    RefPtr<IStorage> root = CreateFileOrDie(dir / "revert.cfb");
    PutStream(root.get(), "s", "data");
    RefPtr<IStream> stream;
    ASSERT_EQ(root->OpenStream("s", kOpen, stream.Put()), S_OK);
    ASSERT_EQ(root->DestroyElement("s"), S_OK);
    PutStream(root.get(), "t", "other");  // may reuse the same directory entry
    char byte;
    EXPECT_EQ(stream->Read(&byte, 1, nullptr), STG_E_REVERTED);
    EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_REVERTED);
    EXPECT_EQ(GetStreamBytes(root.get(), "t"), "other");
}

// The FILETIME values are given as low then high part. The access time is passed as null and not
// checked. The stream's times are accepted but read back as zero. "s" sorts before "folder" by
// length, so the storage is element 1.
TEST(CompoundEngine, StorageTimesAreKeptStreamTimesIgnored) {
    TempDir dir;
    const std::string path = dir / "times.cfb";
    const FILETIME created{0x11111111, 0x01D00000}, modified{0x22222222, 0x01D10000};
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        RefPtr<IStorage> folder;
        ASSERT_EQ(root->CreateStorage("folder", kCreate, folder.Put()), S_OK);
        PutStream(root.get(), "s", "x");
        EXPECT_EQ(root->SetElementTimes("folder", &created, nullptr, &modified), S_OK);
        EXPECT_EQ(root->SetElementTimes("s", &created, nullptr, &modified), S_OK);
        EXPECT_EQ(root->SetElementTimes("missing", &created, nullptr, &modified), STG_E_FILENOTFOUND);
    }
    RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
    std::vector<STATSTG> elements;
    ASSERT_EQ(root->EnumElements(&elements), S_OK);
    ASSERT_EQ(elements.size(), 2u);
    EXPECT_EQ(elements[0].name, "s");
    EXPECT_EQ(elements[0].mtime, FILETIME{});
    EXPECT_EQ(elements[1].ctime, created);
    EXPECT_EQ(elements[1].mtime, modified);
}

// Inside the process, a second open in either mode, or a create, on the held path is a share
// violation.
TEST(CompoundEngine, ExclusiveSharingLocksAgainstThisAndOtherProcesses) {
    TempDir dir;
    const std::string path = dir / "locked.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        RefPtr<IStorage> second;
        EXPECT_EQ(StgOpenStorage(path, kOpen, second.Put()), STG_E_SHAREVIOLATION);
        EXPECT_EQ(StgOpenStorage(path, kRead, second.Put()), STG_E_SHAREVIOLATION);
        EXPECT_EQ(StgCreateDocfile(path, kCreate, second.Put()), STG_E_SHAREVIOLATION);
        // flock(1) from another process cannot take the lock either.
        EXPECT_EQ(RunCommand({"flock", "-n", "-E", "99", path, "true"}).exitCode, 99);
    }
    EXPECT_EQ(RunCommand({"flock", "-n", "-E", "99", path, "true"}).exitCode, 0);
    // The child takes the lock and prints "ready"; waiting for that line ensures the lock is held
    // before the open is tried. Killing the child releases the lock, so the next open succeeds.
    ChildProcess holder;
    ASSERT_TRUE(holder.Start({palomir::test::PythonPath(), "-c",
                              "import fcntl, sys, time\n"
                              "f = open(sys.argv[1], 'rb')\n"
                              "fcntl.flock(f, fcntl.LOCK_EX)\n"
                              "print('ready', flush=True)\n"
                              "time.sleep(60)\n",
                              path}));
    std::string line;
    ASSERT_TRUE(holder.ReadLine(line));
    RefPtr<IStorage> root;
    EXPECT_EQ(StgOpenStorage(path, kOpen, root.Put()), STG_E_SHAREVIOLATION);
    holder.Signal(SIGKILL);
    holder.Wait();
    EXPECT_EQ(StgOpenStorage(path, kOpen, root.Put()), S_OK);
}

// With the file made read-only, every change through a read-mode root fails with
// STG_E_ACCESSDENIED, Commit still returns S_OK, and the bytes stay identical.
TEST(CompoundEngine, ReadAccessNeverWrites) {
    TempDir dir;
    const std::string path = dir / "readonly.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        WriteTree(root.get(), MixedTree());
    }
    const std::string before = ReadFile(path);
    ASSERT_EQ(::chmod(path.c_str(), 0444), 0);
    {
        RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
        EXPECT_EQ(ReadTree(root.get()), MixedTree());
        RefPtr<IStream> stream;
        EXPECT_EQ(root->CreateStream("new", kCreate, stream.Put()), STG_E_ACCESSDENIED);
        EXPECT_EQ(root->OpenStream("s104", kOpen, stream.Put()), STG_E_ACCESSDENIED);
        ASSERT_EQ(root->OpenStream("s104", kRead, stream.Put()), S_OK);
        EXPECT_EQ(stream->Write("x", 1, nullptr), STG_E_ACCESSDENIED);
        EXPECT_EQ(root->DestroyElement("s104"), STG_E_ACCESSDENIED);
        EXPECT_EQ(root->Commit(STGC_DEFAULT), S_OK);
    }
    EXPECT_EQ(ReadFile(path), before);
    RefPtr<IStorage> root;
    // A privileged user is not bound by the mode bits, so read-write opening succeeds only when
    // the effective user ID is 0.
    EXPECT_EQ(StgOpenStorage(path, kOpen, root.Put()), geteuid() == 0 ? S_OK : STG_E_ACCESSDENIED);
}

// Without STGM_CREATE an existing file is refused. STGM_CREATE with read-only access is an invalid
// flag combination. CreateFileOrDie replaces the file with an empty one. Opening a path that does
// not exist reports STG_E_FILENOTFOUND.
TEST(CompoundEngine, CreateRefusesOrReplacesAnExistingFile) {
    TempDir dir;
    const std::string path = dir / "exists.cfb";
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        PutStream(root.get(), "old", "x");
    }
    RefPtr<IStorage> root;
    EXPECT_EQ(StgCreateDocfile(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, root.Put()), STG_E_FILEALREADYEXISTS);
    EXPECT_EQ(StgCreateDocfile(path, STGM_CREATE | STGM_READ | STGM_SHARE_EXCLUSIVE, root.Put()), STG_E_INVALIDFLAG);
    root = CreateFileOrDie(path);
    std::vector<STATSTG> elements;
    ASSERT_EQ(root->EnumElements(&elements), S_OK);
    EXPECT_TRUE(elements.empty());
    EXPECT_EQ(StgOpenStorage(dir / "missing.cfb", kOpen, root.Put()), STG_E_FILENOTFOUND);
}

// One file is long but lacks the signature; the other is only the signature's first four bytes.
// Both fail with STG_E_INVALIDHEADER, give a reason, and are not recognised as storage files.
TEST(CompoundEngine, OpeningSomethingElseFailsWithAReason) {
    TempDir dir;
    WriteFile(dir / "text.cfb", std::string(2000, 'x'));
    WriteFile(dir / "short.cfb", "\xD0\xCF\x11\xE0");
    for (const char* name : {"text.cfb", "short.cfb"}) {
        RefPtr<IStorage> root;
        std::string reason;
        EXPECT_EQ(StgOpenStorage(dir / name, kOpen, root.Put(), {}, &reason), STG_E_INVALIDHEADER) << name;
        EXPECT_NE(reason.find("not a compound file"), std::string::npos) << reason;
        EXPECT_FALSE(StgIsStorageFile(dir / name));
    }
}

TEST(CompoundEngine, LargeFilesUseTheDifat) {
    // More than 109 FAT sectors (over 7 MB at 512-byte sectors), grown in steps.
    TempDir dir;
    const std::string path = dir / "large.cfb";
    // 9 MiB at 512-byte sectors is 18432 sectors. At 128 FAT entries per sector that takes 144 FAT
    // sectors, more than the 109 the header can list.
    const std::string big = Pattern(9u << 20, 7);
    {
        RefPtr<IStorage> root = CreateFileOrDie(path);
        RefPtr<IStream> stream;
        ASSERT_EQ(root->CreateStream("big", kCreate, stream.Put()), S_OK);
        // 300000-byte chunks: 31 full writes and a final one of 137184 bytes, so the FAT grows
        // many times while the stream is open.
        for (size_t at = 0; at < big.size(); at += 300000) {
            const size_t n = std::min<size_t>(300000, big.size() - at);
            ASSERT_EQ(stream->Write(big.data() + at, ULONG(n), nullptr), S_OK);
        }
        PutStream(root.get(), "after", "tail");
    }
    RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
    EXPECT_EQ(GetStreamBytes(root.get(), "big"), big);
    EXPECT_EQ(GetStreamBytes(root.get(), "after"), "tail");
    EXPECT_EQ(CheckProblems(root.get()), std::vector<std::string>{});
    const std::string bytes = ReadFile(path);
    EXPECT_GT(uint8_t(bytes[0x48]), 0);  // DIFAT sectors in use
}

// A 16 KiB dirty cache forces the replacement of s100000 with 300000 bytes to reach the file
// before the commit.
TEST(CompoundEngine, LargeTransactionsSpillAndStillCommitAtomically) {
    TempDir dir;
    const std::string path = dir / "spill.cfb";
    StorageOptions options;
    options.dirtyCacheLimit = 16 << 10;
    {
        RefPtr<IStorage> root = CreateFileOrDie(path, options);
        WriteTree(root.get(), MixedTree());
    }
    {
        RefPtr<IStorage> root = OpenFileOrDie(path, kOpen, options);
        PutStream(root.get(), "s100000", Pattern(300000, 5));
        EXPECT_TRUE(FileExists(path + "-journal"));  // pages went to the file ahead of the commit
        // What the file holds now on disk, as another reader would see it after a crash:
        // the state before the transaction.
        TempDir copy;
        WriteFile(copy / "c.cfb", ReadFile(path));
        WriteFile(copy / "c.cfb-journal", ReadFile(path + "-journal"));
        // Opening the copied file together with its journal yields the tree as it was before the
        // transaction.
        RefPtr<IStorage> old = OpenFileOrDie(copy / "c.cfb", kRead);
        EXPECT_EQ(ReadTree(old.get()), MixedTree());
    }
    // Closing the root in the scope above committed the transaction and removed the journal.
    EXPECT_FALSE(FileExists(path + "-journal"));
    Tree expected = MixedTree();
    expected["s100000"].bytes = Pattern(300000, 5);
    RefPtr<IStorage> root = OpenFileOrDie(path, kRead);
    EXPECT_EQ(ReadTree(root.get()), expected);
    EXPECT_TRUE(CheckProblems(root.get()).empty());
}

// Commit with the file still open makes "first" reach the disk; the copy of the main file taken
// after that sees only the committed state.
TEST(CompoundEngine, CommitMakesChangesDurableWhileTheFileStaysOpen) {
    TempDir dir;
    const std::string path = dir / "commit.cfb";
    RefPtr<IStorage> root = CreateFileOrDie(path);
    PutStream(root.get(), "first", "1");
    ASSERT_EQ(root->Commit(STGC_OVERWRITE), S_OK);
    PutStream(root.get(), "second", "2");  // not committed
    TempDir copy;
    WriteFile(copy / "c.cfb", ReadFile(path));
    RefPtr<IStorage> seen = OpenFileOrDie(copy / "c.cfb", kRead);
    Tree expected;
    expected["first"] = Node{false, "1"};
    EXPECT_EQ(ReadTree(seen.get()), expected);
}

// With options.fileSystem set, the name is resolved through the MemoryFileSystem object, and
// StgIsStorageFile is handed the same object.
TEST(CompoundEngine, MemoryFileSystemServesFilesFromBytes) {
    MemoryFileSystem files;
    StorageOptions options;
    options.fileSystem = &files;
    {
        RefPtr<IStorage> root = CreateFileOrDie("mem.cfb", options);
        WriteTree(root.get(), MixedTree());
    }
    RefPtr<IStorage> root = OpenFileOrDie("mem.cfb", kRead, options);
    EXPECT_EQ(ReadTree(root.get()), MixedTree());
    EXPECT_TRUE(StgIsStorageFile("mem.cfb", &files));
}

}  // namespace
}  // namespace palomir::compound::test
