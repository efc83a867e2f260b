/*
 * Checks CExFileInfo records built from real paths in a temporary folder, and CExFileInfoArray,
 * which gathers such records by folder scan or by single file and keeps them in a chosen order.
 * The record tests compare path pieces, sizes, attribute bits and times with what the file system
 * reports. ScanTest builds one fixed tree, with a link that points back at its root, and checks
 * which records a scan adds and in what order. The sort tests pin down where equal records are
 * placed, and the last tests cover the root folder, subfolder names and sizes past 32 bits.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <set>

#include "support/TestSupport.h"
#include "tavrin/ExFileInfo.h"

namespace palomir::test {
namespace {

// Exposes the insertion step so that records with chosen values can be added.
class RecordArray : public CExFileInfoArray {
public:
    using CExFileInfoArray::AddFileInfo;
};

// Cuts the root prefix off every record path, so a record for root + "sub1/c.txt" yields
// "sub1/c.txt". It assumes each path begins with root, which holds for records from a scan of
// root.
std::vector<std::string> Paths(const CExFileInfoArray& array, const std::string& root) {
    std::vector<std::string> out;
    for (const auto& info : array) out.push_back(info.GetFilePath().substr(root.size()));
    return out;
}

// The cases trace how a name splits. The extension runs from the last dot, so "hello.tar.gz" gives
// title "hello.tar" and ".gz". ".profile" gives an empty title and is also marked 0x2, and "noext"
// has no extension. Files carry 0x20, and the 0444 file adds 0x1. The folder has 0x10 without
// 0x20, and the link reports its target's 10 bytes with 0x400 added.
TEST(FileInfo, RecordFromPath) {
    TempDir dir;
    WriteFile(dir / "hello.tar.gz", "0123456789");
    WriteFile(dir / ".profile", "x");
    WriteFile(dir / "noext", "");
    WriteFile(dir / "locked.txt", "abc");
    ASSERT_EQ(::chmod((dir / "locked.txt").c_str(), 0444), 0);
    ASSERT_EQ(::mkdir((dir / "folder.d").c_str(), 0755), 0);
    ASSERT_EQ(::symlink("hello.tar.gz", (dir / "link").c_str()), 0);
    ASSERT_EQ(::symlink("missing", (dir / "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);

    struct Case {
        std::string name;
        std::string title;
        std::string ext;
        uint64_t size;
        uint32_t attributes;
    };
    const Case cases[] = {
        {"hello.tar.gz", "hello.tar", ".gz", 10, 0x20},
        {".profile", "", ".profile", 1, 0x20 | 0x2},
        {"noext", "noext", "", 0, 0x20},
        {"locked.txt", "locked", ".txt", 3, 0x20 | 0x1},
        {"folder.d", "folder", ".d", 0, 0x10},
        {"link", "link", "", 10, 0x400 | 0x20},
        {"pipe", "pipe", "", 0, 0x4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CExFileInfo info;
        // Create takes the path and a user value that GetUserValue gives back unchanged.
        ASSERT_TRUE(info.Create(dir / c.name, 42));
        EXPECT_EQ(info.GetFilePath(), dir / c.name);
        // Paths here have no drive part, so the drive is empty while folder and root both equal
        // the containing folder.
        EXPECT_EQ(info.GetFileDrive(), "");
        EXPECT_EQ(info.GetFileDir(), dir.path());
        EXPECT_EQ(info.GetFileRoot(), dir.path());
        EXPECT_EQ(info.GetFileTitle(), c.title);
        EXPECT_EQ(info.GetFileExt(), c.ext);
        EXPECT_EQ(info.GetFileName(), c.name);
        EXPECT_EQ(info.GetLength64(), c.size);
        EXPECT_EQ(info.GetAttributes(), c.attributes);
        EXPECT_EQ(info.IsDirectory(), c.attributes & 0x10);
        EXPECT_EQ(info.IsReadOnly(), c.attributes & 0x1);
        EXPECT_EQ(info.IsHidden(), c.attributes & 0x2);
        EXPECT_EQ(info.IsArchived(), c.attributes & 0x20);
        EXPECT_EQ(info.GetUserValue(), 42);
        struct stat st;
        // stat follows links, so for "link" the record's write time must equal that of
        // hello.tar.gz.
        ASSERT_EQ(::stat((dir / c.name).c_str(), &st), 0);
        EXPECT_EQ(info.GetLastWriteTime(), st.st_mtime);
        // Creation time is only bounded above by the write time.
        EXPECT_LE(info.GetCreationTime(), st.st_mtime);
    }

    CExFileInfo info;
    // A dangling link still yields a record: Create succeeds on the link itself and sets 0x400
    // though the target is missing.
    ASSERT_TRUE(info.Create(dir / "dangling", 0));  // the link itself
    EXPECT_EQ(info.GetAttributes() & 0x400, 0x400u);

    CExFileInfo untouched;
    // A failed Create returns false and leaves the record in its default state, with attributes
    // all ones and an empty path.
    EXPECT_FALSE(untouched.Create(dir / "missing", 7));
    EXPECT_EQ(untouched.GetAttributes(), 0xFFFFFFFFu);
    EXPECT_EQ(untouched.GetFilePath(), "");
}

// root/ a.txt b.dat sub1/ (c.txt deep/ (d.txt)) sub2/ (e.txt loop -> ..)
class ScanTest : public ::testing::Test {
protected:
    // The "loop" link points at "..", which from sub2 is the root, so a scan that entered links to
    // folders would never end.
    void SetUp() override {
        WriteFile(dir_ / "a.txt", "a");
        WriteFile(dir_ / "b.dat", "bb");
        WriteFile(dir_ / "sub1/c.txt", "ccc");
        WriteFile(dir_ / "sub1/deep/d.txt", "dddd");
        WriteFile(dir_ / "sub2/e.txt", "eeeee");
        ASSERT_EQ(::symlink("..", (dir_ / "sub2/loop").c_str()), 0);
    }
    // Finds a path's position; on a miss it records a failure and returns paths.size().
    size_t IndexOf(const std::vector<std::string>& paths, const std::string& path) {
        const auto it = std::find(paths.begin(), paths.end(), path);
        EXPECT_NE(it, paths.end()) << path;
        return size_t(it - paths.begin());
    }
    TempDir dir_;
};

TEST_F(ScanTest, FoldersComeBeforeFilesAndSubtreesFollowTheirFolder) {
    CExFileInfoArray array;
    CExFileInfo::Counter found{0};
    // Arguments are folder, mask, recursion on, sort mode 0 (which appends), folder records on, no
    // abort flag, and a counter of found entries that is expected to end at the count added.
    const int added = array.AddDir(dir_.path(), "*", true, 0, true, nullptr, &found);
    const auto paths = Paths(array, dir_.path());
    // Folders sub1, sub1/deep, sub2 and the link sub2/loop; five files.
    ASSERT_EQ(added, 9) << ::testing::PrintToString(paths);
    EXPECT_EQ(found.load(), 9u);
    ASSERT_EQ(array.size(), 9u);

    // The root's own files come last; each folder's subtree right after the folder, its
    // subfolders' subtrees before its own files.
    EXPECT_EQ(std::set<std::string>(paths.end() - 2, paths.end()),
              (std::set<std::string>{"a.txt", "b.dat"}));
    // sub1's subtree is depth first: its subfolder deep and deep's file come before sub1's own
    // c.txt.
    const size_t sub1 = IndexOf(paths, "sub1");
    EXPECT_EQ(paths[sub1 + 1], "sub1/deep");
    EXPECT_EQ(paths[sub1 + 2], "sub1/deep/d.txt");
    EXPECT_EQ(paths[sub1 + 3], "sub1/c.txt");
    const size_t sub2 = IndexOf(paths, "sub2");
    // Only the set of sub2's next two entries is checked, so e.txt and the loop link may come in
    // either order.
    EXPECT_EQ(std::set<std::string>(paths.begin() + long(sub2) + 1, paths.begin() + long(sub2) + 3),
              (std::set<std::string>{"sub2/e.txt", "sub2/loop"}));
    // The link to a folder is listed but not entered.
    EXPECT_EQ(array[IndexOf(paths, "sub2/loop")].GetAttributes() & 0x410, 0x410u);
}

// Folder records ignore the mask: with "?.dat" the folders sub1 and sub2 are still added, while
// "*.*" without folder records yields only the two root files. Without recursion, sub1/deep and
// every file below the root are left out.
TEST_F(ScanTest, MaskRecursionAndFolderRecords) {
    struct Case {
        const char* mask;
        bool recurse;
        bool addDirs;
        std::set<std::string> expected;
    };
    const Case cases[] = {
        {"*.txt", true, false, {"a.txt", "sub1/c.txt", "sub1/deep/d.txt", "sub2/e.txt"}},
        {"*.*", false, false, {"a.txt", "b.dat"}},
        {"?.dat", false, true, {"b.dat", "sub1", "sub2"}},
        {"*", false, true, {"a.txt", "b.dat", "sub1", "sub2"}},
    };
    for (const auto& c : cases) {
        CExFileInfoArray array;
        const int added = array.AddDir(dir_.path(), c.mask, c.recurse, 0, c.addDirs);
        const auto paths = Paths(array, dir_.path());
        EXPECT_EQ(std::set<std::string>(paths.begin(), paths.end()), c.expected) << c.mask;
        // The return value is the number of records added.
        EXPECT_EQ(size_t(added), c.expected.size());
    }
    // A folder given without its trailing slash is scanned the same.
    CExFileInfoArray array;
    // Dropping the last character of dir_.path() removes its trailing slash. Mask "*" without
    // recursion or folder records still gives a.txt and b.dat.
    EXPECT_EQ(array.AddDir(dir_.path().substr(0, dir_.path().size() - 1), "*", false, 0, false), 2);
}

TEST_F(ScanTest, AbortStopsTheScan) {
    CExFileInfoArray array;
    // The flag is already set when the scan starts.
    const std::atomic<int> abort{1};
    // The first entry of the folder pass is handled, then the scan stops.
    EXPECT_LE(array.AddDir(dir_.path(), "*", true, 0, true, &abort), 4);
    EXPECT_LT(array.size(), 9u);
}

TEST(FileInfoArray, SortModesInsertBeforeEqualRecords) {
    TempDir dir;
    // Sizes with two pairs of equals.
    const std::map<std::string, size_t> sizes = {{"one", 3}, {"two", 1}, {"three", 2},
                                                 {"four", 2}, {"five", 5}, {"six", 1}};
    // Sizes in bytes: two and six are 1, three and four are 2, so each size mode meets two ties.
    for (const auto& [name, size] : sizes) WriteFile(dir / name, std::string(size, 'x'));

    CExFileInfoArray found;  // the order the file system returns them
    // Mode 0 appends in scan order, and that order is the reference for breaking ties.
    found.AddDir(dir.path(), "*", false, 0, false);
    std::vector<std::pair<uint64_t, size_t>> order;  // (size, found index)
    for (size_t i = 0; i < found.size(); ++i) order.emplace_back(found[i].GetLength64(), i);

    // Ascending: by size, equal sizes with the later found first; descending likewise.
    auto expect = [&](bool ascending) {
        auto sorted = order;
        // Ties put the higher found index first, because a new record is inserted before any equal
        // ones already held. Ascending, whichever of two and six was scanned later comes first.
        std::stable_sort(sorted.begin(), sorted.end(), [&](const auto& a, const auto& b) {
            if (a.first != b.first) return ascending ? a.first < b.first : a.first > b.first;
            return a.second > b.second;
        });
        std::vector<std::string> paths;
        for (const auto& [size, index] : sorted) paths.push_back(found[index].GetFilePath());
        return paths;
    };
    // Mode 2 sorts by size ascending, mode 3 descending.
    for (const long mode : {2L, 3L}) {
        CExFileInfoArray array;
        EXPECT_EQ(array.AddDir(dir.path(), "*", false, mode, false), 6);
        std::vector<std::string> paths;
        for (const auto& info : array) paths.push_back(info.GetFilePath());
        EXPECT_EQ(paths, expect(mode == 2)) << "mode " << mode;
    }

    // Paths compare as unsigned bytes, case-sensitive; equal paths go before earlier ones.
    RecordArray array;
    const std::vector<std::string> names = {"b", "B", "\xc3\xa4", "a", "z", "a"};
    for (const long mode : {4L, 5L}) {
        array.clear();
        for (size_t i = 0; i < names.size(); ++i) {
            ExFindData data;
            data.name = names[i];
            CExFileInfo info;
            // Each record sits under folder "/r/" and carries its position in names as user value,
            // so the result shows which "a" went where.
            info.Create(&data, "/r/", long(i));
            array.AddFileInfo(info, mode);
        }
        std::vector<std::string> got;
        for (const auto& info : array) got.push_back(info.GetFileName() + std::to_string(info.GetUserValue()));
        // Comparing bytes puts "B" (0x42) before "a", and the name whose first byte is above 0x7f
        // after "z". The later "a", value 5, goes before the earlier one, value 3, and descending
        // keeps a5 before a3 for the same reason.
        const std::vector<std::string> ascending = {"B1", "a5", "a3", "b0", "z4", "\xc3\xa4" "2"};
        const std::vector<std::string> descending = {"\xc3\xa4" "2", "z4", "b0", "a5", "a3", "B1"};
        EXPECT_EQ(got, mode == 4 ? ascending : descending) << "mode " << mode;
    }

    // Any other mode appends; AddFile returns the index or -1.
    CExFileInfoArray appended;
    // The default mode appends and returns the new index.
    EXPECT_EQ(appended.AddFile(dir / "five", 0), 0);
    EXPECT_EQ(appended.AddFile(dir / "two", 7), 1);
    // Mode 2 inserts by size instead of appending: the 1-byte file lands at index 0, ahead of the
    // equal record.
    EXPECT_EQ(appended.AddFile(dir / "two", 2), 0);
    // A missing file returns -1 and adds nothing, leaving three records.
    EXPECT_EQ(appended.AddFile(dir / "missing", 0), -1);
    EXPECT_EQ(appended.size(), 3u);
}

TEST(FileInfoArray, RootAndSubFolders) {
    CExFileInfoArray array;
    // SetRootDir trims spaces and tabs from both ends and adds one trailing slash unless present;
    // a blank string clears the root.
    array.SetRootDir("  /data/site \t");
    EXPECT_EQ(array.GetRootDir(), "/data/site/");
    array.SetRootDir("/data/site/");
    EXPECT_EQ(array.GetRootDir(), "/data/site/");
    array.SetRootDir("   ");
    EXPECT_EQ(array.GetRootDir(), "");

    array.SetRootDir("/data/site");
    struct Case {
        const char* path;
        const char* sub;
    };
    const Case cases[] = {
        {"/data/site/index.html", ""},
        {"/data/site/img/logo/a.png", "img/logo/"},
        {"/data/Site/img/a.png", "/data/Site/img/"},  // Linux paths differ by case
        {"/elsewhere/a", "/elsewhere/"},
    };
    // GetSubDir gives the record's folder relative to the root, and "" for the root itself. A
    // folder outside the root, including one differing only by case, comes back whole.
    for (const auto& c : cases) {
        ExFindData data;
        const std::string path = c.path;
        // Splits the path at its last slash into name and folder, the folder keeping its slash.
        data.name = path.substr(path.rfind('/') + 1);
        CExFileInfo info;
        info.Create(&data, path.substr(0, path.rfind('/') + 1), 0);
        EXPECT_EQ(array.GetSubDir(info), c.sub) << c.path;
    }
}

TEST(FileInfoArray, SizesOfFourGigabytesAndMoreAddUp) {
    TempDir dir;
    // 3 GiB, 5 GiB + 3 and 7 bytes; truncate sets each length without writing data.
    const uint64_t sizes[] = {3ULL << 30, (5ULL << 30) + 3, 7};
    const char* names[] = {"three-gib", "five-gib", "small"};
    for (int i = 0; i < 3; ++i) {
        WriteFile(dir / names[i], "");
        ASSERT_EQ(::truncate((dir / names[i]).c_str(), off_t(sizes[i])), 0);
    }
    CExFileInfoArray array;
    // Mode 2 orders them 7, 3 GiB, 5 GiB + 3.
    ASSERT_EQ(array.AddDir(dir.path(), "*", false, 2, false), 3);
    uint64_t total = 0;
    for (const auto& info : array) total += info.GetLength64();
    // 3 GiB + 5 GiB + 3 + 7 = 8 GiB + 10, which only adds up if GetLength64 keeps the high bits.
    EXPECT_EQ(total, (8ULL << 30) + 10);
    EXPECT_EQ(array[0].GetLength64(), 7u);
    EXPECT_EQ(array[2].GetLength64(), (5ULL << 30) + 3);
    // 5 GiB + 3 is 5·2^30 + 3; removing 2^32 = 4·2^30 leaves 2^30 + 3.
    EXPECT_EQ(array[2].GetLength(), (1u << 30) + 3);  // the low 32 bits
}

}  // namespace
}  // namespace palomir::test
