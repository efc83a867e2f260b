// The local scan over small local trees: the change rule, counters, reconciliation, element
// names, links, progress, and the database files it refuses to wipe.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "SyncTestSupport.h"
#include "platform/ShortName.h"
#include "tavrin/ExStorage.h"

namespace palomir::test {
namespace {

using namespace sync;
using Kind = app::ScriptedUserPorts::CallKind;

// Both presence bits set: the state of a record after a sync, in step on both sides.
constexpr uint32_t kInStep = kStateLocalPresent | kStateRemotePresent;

// Builds a record time from Unix seconds, so 1000 and 2000 give two distinct stored times.
FILETIME FileTimeOf(int64_t seconds, long nanoseconds = 0) {
    return FileTimeFromTimespec(timespec{time_t(seconds), nanoseconds});
}

// The texts of the message boxes that the scripted ports recorded, in order.
std::vector<std::string> Messages(const app::ScriptedUserPorts& ports) {
    return ports.TextsOf(Kind::MessageBox);
}

// ApplyChangeRule takes the record, the write time just seen and the size just seen. A differing
// time always means changed, sets local presence and dirty, and resets bytesDone. With the same
// time, a record counts as changed when it is only local, only remote (it is back locally) or
// dirty on both sides. A clean in-step record, or one with no presence bits, stays unchanged.
TEST(ChangeRule, Table) {
    const FILETIME stored = FileTimeOf(1000);
    const FILETIME other = FileTimeOf(2000);
    struct Case {
        const char* situation;
        uint32_t state;
        FILETIME seen;
        bool changed;
        uint32_t after;
    };
    const Case cases[] = {
        {"time differs, in step", kInStep, other, true, kInStep | kStateDirty},
        {"time differs, only remote", kStateRemotePresent, other, true, kInStep | kStateDirty},
        {"time differs, neither presence bit", 0, other, true, kStateLocalPresent | kStateDirty},
        {"same time, only local", kStateLocalPresent, stored, true, kStateLocalPresent | kStateDirty},
        {"same time, only remote: back locally", kStateRemotePresent, stored, true, kInStep | kStateDirty},
        {"same time, both and dirty", kInStep | kStateDirty, stored, true, kInStep | kStateDirty},
        {"same time, both, clean", kInStep, stored, false, kInStep},
        {"same time, neither presence bit", 0, stored, false, 0},
        {"same time, neither but dirty", kStateDirty, stored, false, kStateDirty},
    };
    for (const Case& c : cases) {
        SyncFileRecord record;
        record.localWriteTime = stored;
        record.state = c.state;
        // bytesDone 77 and size 5 are markers that show which fields the rule rewrites. The size
        // seen is 9.
        record.bytesDone = 77;
        record.SetSize(5);
        EXPECT_EQ(ApplyChangeRule(record, c.seen, 9), c.changed) << c.situation;
        EXPECT_EQ(record.state, c.after) << c.situation;
        EXPECT_EQ(record.localWriteTime, c.changed ? c.seen : stored) << c.situation;
        EXPECT_EQ(record.Size(), c.changed ? 9u : 5u) << c.situation;
        // bytesDone resets only when the time differs, so "same time, only remote" is changed but
        // keeps 77.
        const bool timeDiffers = FileTimeToTicks(c.seen) != FileTimeToTicks(stored);
        EXPECT_EQ(record.bytesDone, timeDiffers ? 0u : 77u) << c.situation;
    }
    // A new local file starts as local-present and dirty.
    const SyncFileRecord fresh = NewFileRecord(other, 12);
    EXPECT_EQ(fresh.state, kStateLocalPresent | kStateDirty);
    EXPECT_EQ(fresh.localWriteTime, other);
    EXPECT_EQ(fresh.Size(), 12u);
}

TEST(LocalScan, UnchangedTreeTouchedFileAndTimeSetBack) {
    ScanFixture f;
    f.Write("index.html", "<html>");
    f.Write("css/site.css", "body{}");
    ASSERT_TRUE(f.Scan(ScanMode::Build));
    ASSERT_EQ(f.log.entries.size(), 1u);
    // The one log entry counts 1 folder (css; the root is not counted), 2 files and 12 bytes: 6
    // for "<html>" plus 6 for "body{}".
    EXPECT_EQ(f.log.entries[0].code, 1000);
    EXPECT_EQ(f.log.entries[0].text, "site contains 1 folders, 2 files, 12 bytes");
    EXPECT_EQ(f.site.localOnlyCount, 2u);
    EXPECT_EQ(f.site.localOnlyBytes, 12u);
    EXPECT_EQ(f.siteSaves, 1);

    // Still due for upload, and counted so, but nothing to write.
    std::string before = ReadFile(f.DatabasePath());
    ASSERT_TRUE(f.Scan(ScanMode::Refresh, true));
    EXPECT_EQ(f.site.localOnlyCount, 2u);
    EXPECT_EQ(f.queue.tasks.size(), 2u);
    // Per the table, an only-local record with the same time keeps its state and time. It is
    // queued again, but no stored byte changes.
    EXPECT_EQ(ReadFile(f.DatabasePath()), before);
    f.queue.tasks.clear();

    // As after a sync: every file in step on both sides.
    SetRecordState(f.DatabasePath(), "index.html", kInStep);
    // Database paths use backslashes, and folder records end with one ("dir\\").
    SetRecordState(f.DatabasePath(), "css\\site.css", kInStep);
    before = ReadFile(f.DatabasePath());
    ASSERT_TRUE(f.Scan(ScanMode::Refresh, true));
    // With every record clean and in step, the three due counters are zero, while fileCount and
    // fileBytes still count the whole tree.
    EXPECT_EQ(f.site.localOnlyCount + f.site.modifiedCount + f.site.remoteOnlyCount, 0u);
    EXPECT_TRUE(f.queue.tasks.empty());
    EXPECT_EQ(f.site.fileCount, 2u);
    EXPECT_EQ(f.site.fileBytes, 12u);
    for (const auto& [path, entry] : ReadSyncDatabase(f.DatabasePath())) {
        // Storage entries are folders and carry no record state to check.
        if (!entry.storage) EXPECT_EQ(entry.record.state, kInStep) << path;
    }
    EXPECT_EQ(ReadFile(f.DatabasePath()), before) << "an unchanged refresh writes nothing";

    // Touched without a change of content: changed.
    SetWriteTime(f.Root() + "index.html", 1000000000, 500);
    ASSERT_TRUE(f.Scan(ScanMode::Refresh, true));
    EXPECT_EQ(f.site.modifiedCount, 1u);
    EXPECT_EQ(f.site.modifiedBytes, 6u);
    ASSERT_EQ(f.queue.tasks.size(), 1u);
    EXPECT_EQ(f.queue.tasks[0].flags, kTaskFlagsModified);
    // The target is the site's remote address plus the local path with forward slashes.
    EXPECT_EQ(f.queue.tasks[0].target, "ftp://ftp.example.org/public_html/index.html");
    EXPECT_EQ(f.queue.tasks[0].source, f.Root() + "index.html");
    EXPECT_EQ(ReadSyncDatabase(f.DatabasePath())["index.html"].record.state, kInStep | kStateDirty);

    // In step again; new content but the write time set back to the stored value: unchanged.
    SetRecordState(f.DatabasePath(), "index.html", kInStep);
    // The content grows to 13 bytes, but the write time is set back to exactly the stored value,
    // so the clean in-step record stays unchanged. fileBytes is 13 plus 6 for css/site.css, which
    // gives 19.
    f.Write("index.html", "<html>changed", 1000000000);
    SetWriteTime(f.Root() + "index.html", 1000000000, 500);
    f.queue.tasks.clear();
    ASSERT_TRUE(f.Scan(ScanMode::Refresh, true));
    EXPECT_EQ(f.site.modifiedCount + f.site.localOnlyCount, 0u);
    EXPECT_TRUE(f.queue.tasks.empty());
    EXPECT_EQ(f.site.fileBytes, 19u) << "the counters see the current size";
}

TEST(LocalScan, FilesGoneLocally) {
    struct Case {
        const char* what;
        uint32_t state;      // of the record of the file that goes
        bool recordKept;
        uint32_t stateAfter;
        uint32_t remoteOnly;
    };
    // Each case sets this state on both gone files. Their bytes are 5 ("gone!") plus 1 ("g"),
    // which gives the 6 per remote-only case below.
    const Case cases[] = {
        {"only local: destroyed", kStateLocalPresent | kStateDirty, false, 0, 0},
        {"in step: only on the server now", kInStep, true, kStateRemotePresent, 1},
        {"due on both: only on the server now", kInStep | kStateDirty, true, kStateRemotePresent | kStateDirty, 1},
        {"already only remote: stays", kStateRemotePresent, true, kStateRemotePresent, 1},
        {"neither presence bit: destroyed", 0, false, 0, 0},
    };
    for (const Case& c : cases) {
        // A fresh fixture per case, so records from one case cannot leak into the next.
        ScanFixture f;
        f.Write("keep.txt", "k");
        f.Write("gone.txt", "gone!");
        f.Write("dir/deep/gone2.txt", "g");
        ASSERT_TRUE(f.Scan(ScanMode::Build)) << c.what;
        SetRecordState(f.DatabasePath(), "gone.txt", c.state);
        SetRecordState(f.DatabasePath(), "dir\\deep\\gone2.txt", c.state);
        std::filesystem::remove(f.Root() + "gone.txt");
        std::filesystem::remove_all(f.Root() + "dir");
        ASSERT_TRUE(f.Scan(ScanMode::Refresh, true)) << c.what;
        DbTree tree = ReadSyncDatabase(f.DatabasePath());
        EXPECT_TRUE(tree.count("keep.txt")) << c.what;
        EXPECT_EQ(tree.count("gone.txt") == 1, c.recordKept) << c.what;
        EXPECT_EQ(tree.count("dir\\deep\\gone2.txt") == 1, c.recordKept) << c.what;
        // The folder record "dir\\" is kept exactly when the records of the files inside it are
        // kept.
        EXPECT_EQ(tree.count("dir\\") == 1, c.recordKept) << c.what << ": an emptied folder of a gone folder goes";
        if (c.recordKept) EXPECT_EQ(tree["gone.txt"].record.state, c.stateAfter) << c.what;
        EXPECT_EQ(f.site.remoteOnlyCount, 2 * c.remoteOnly) << c.what;
        EXPECT_EQ(f.site.remoteOnlyBytes, 6 * c.remoteOnly) << c.what;
        // keep.txt is still only local and queues one task. Each gone file that stays on the
        // server adds one task.
        EXPECT_EQ(f.queue.tasks.size(), 1 + 2 * c.remoteOnly) << c.what << " (keep.txt is only local)";
        for (const SyncTaskSeed& task : f.queue.tasks) {
            if (task.flags == kTaskFlagsGoneLocally && task.source.find("gone2") != std::string::npos)
                EXPECT_EQ(task.target, "ftp://ftp.example.org/public_html/dir/deep/gone2.txt") << c.what;
        }
    }
}

// Covers the element naming rules through a whole scan: a 30-character name stays as it is, a
// 31-character name gets a short name that keeps its long name, and "!" is replaced.
TEST(LocalScan, ElementNamesOfTheTree) {
    ScanFixture f;
    const std::string name30 = "abcdefghijklmnopqrstuvwxyz.txt";
    const std::string name31 = "abcdefghijklmnopqrstuvwxyz1.txt";
    f.Write(name30, "30");
    f.Write(name31, "31");
    f.Write("a!b/x.txt", "x");
    f.Write("c!d/y.txt", "y");
    // The local folder c~d takes c~d, so c!d falls to c@d.
    f.Write("c~d/z.txt", "z");
    f.Write("Readme.txt", "upper");
    // "Readme.txt" sorts before "readme.txt" in byte order ('R' before 'r'), so it keeps the plain
    // name and the other gets a short name.
    f.Write("readme.txt", "lower");
    f.Write("time: 12:00.txt", "colon");
    std::filesystem::create_directories(f.Root() + "empty");
    ASSERT_TRUE(f.Scan(ScanMode::Build, true));
    EXPECT_TRUE(Messages(f.ports).empty());
    DbTree tree = ReadSyncDatabase(f.DatabasePath());

    EXPECT_EQ(tree[name30].record.longNameLen, 0u);
    const std::string short31 = ShortNameCandidate(name31, 1);
    ASSERT_TRUE(tree.count(short31));
    EXPECT_EQ(tree[short31].longName, name31);
    // The stream is 104 bytes plus the 31-byte long name plus 1.
    EXPECT_EQ(tree[short31].streamSize, 104u + 31 + 1);
    EXPECT_TRUE(tree.count("a~b\\x.txt"));
    EXPECT_TRUE(tree.count("c@d\\y.txt")) << "c~d is taken by a local folder";
    EXPECT_TRUE(tree.count("c~d\\z.txt"));
    EXPECT_TRUE(tree.count("empty\\"));
    ASSERT_TRUE(tree.count("Readme.txt"));
    const std::string shortLower = ShortNameCandidate("readme.txt", 1);
    ASSERT_TRUE(tree.count(shortLower)) << "two names differing in case keep two records";
    EXPECT_EQ(tree[shortLower].longName, "readme.txt");
    EXPECT_EQ(tree[shortLower].record.Size(), 5u);
    EXPECT_EQ(tree["Readme.txt"].record.Size(), 5u);
    const std::string shortColon = ShortNameCandidate("time: 12:00.txt", 1);
    EXPECT_EQ(tree[shortColon].longName, "time: 12:00.txt");
    // 8 files: name30, name31, x, y, z, both readme files and the colon name. 4 folders: a!b, c!d,
    // c~d and empty.
    EXPECT_EQ(f.site.fileCount, 8u);
    EXPECT_EQ(f.site.folderCount, 4u);

    // The tasks say where a record lives when its names differ from the local names.
    bool sawShort = false, sawBang = false;
    for (const SyncTaskSeed& task : f.queue.tasks) {
        if (task.source == f.Root() + name31) {
            // aux2 carries the short element name when a record's name differs from the local
            // name. aux1 carries the renamed element folder "a~b\\" of a file whose own name is
            // unchanged. The target keeps the local names, "!" included.
            EXPECT_EQ(task.aux2, short31);
            EXPECT_EQ(task.target, "ftp://ftp.example.org/public_html/" + name31);
            sawShort = true;
        }
        if (task.source == f.Root() + "a!b/x.txt") {
            EXPECT_EQ(task.aux1, "a~b\\");
            EXPECT_EQ(task.aux2, "");
            EXPECT_EQ(task.target, "ftp://ftp.example.org/public_html/a!b/x.txt");
            sawBang = true;
        }
    }
    EXPECT_TRUE(sawShort && sawBang);

    // A rescan finds every record again: their states survive and nothing is new.
    for (const auto& [path, entry] : tree) {
        if (!entry.storage) SetRecordState(f.DatabasePath(), path, kInStep);
    }
    f.Write("another file with a very long name.txt", "new");
    ASSERT_TRUE(f.Scan(ScanMode::Refresh));
    DbTree again = ReadSyncDatabase(f.DatabasePath());
    EXPECT_EQ(again.size(), tree.size() + 1);
    for (const auto& [path, entry] : tree) {
        ASSERT_TRUE(again.count(path)) << path;
        if (!entry.storage) EXPECT_EQ(again[path].record.state, kInStep) << path;
    }
    EXPECT_EQ(f.site.localOnlyCount, 1u);
    EXPECT_EQ(f.site.modifiedCount, 0u);
}

TEST(LocalScan, EmptyFolder) {
    ScanFixture f;
    ASSERT_TRUE(f.Scan(ScanMode::Build));
    EXPECT_EQ(f.site.folderCount, 0u);
    EXPECT_EQ(f.site.fileCount, 0u);
    ASSERT_EQ(f.log.entries.size(), 1u);
    // Even an empty tree writes the summary, shows "Checked: 0" and creates an empty database with
    // owner-only permissions.
    EXPECT_EQ(f.log.entries[0].text, "site contains 0 folders, 0 files, 0 bytes");
    EXPECT_EQ(f.ports.StatusPane(1), "Checked: 0");
    EXPECT_TRUE(ReadSyncDatabase(f.DatabasePath()).empty());
    struct stat st{};
    ASSERT_EQ(::stat(f.DatabasePath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the sync database is the owner's only";
}

TEST(LocalScan, SymbolicLinksAndSpecialFiles) {
    ScanFixture f;
    f.Write("real/file.txt", "12345");
    TempDir outside;
    WriteFile(outside / "target.txt", "outside!");
    // folder-link points back at real and real/loop points at its parent. Neither is recorded, so
    // the folder is scanned once.
    ASSERT_EQ(::symlink((f.Root() + "real").c_str(), (f.Root() + "folder-link").c_str()), 0);
    ASSERT_EQ(::symlink("..", (f.Root() + "real/loop").c_str()), 0);
    ASSERT_EQ(::symlink((outside / "target.txt").c_str(), (f.Root() + "file-link.txt").c_str()), 0);
    ASSERT_EQ(::symlink("nowhere", (f.Root() + "dangling").c_str()), 0);
    ASSERT_EQ(::mkfifo((f.Root() + "pipe").c_str(), 0600), 0);
    ASSERT_TRUE(f.Scan(ScanMode::Build));
    DbTree tree = ReadSyncDatabase(f.DatabasePath());
    // The dangling link and the FIFO are skipped too. The link to a file outside the tree is
    // recorded with its target's 8 bytes ("outside!").
    EXPECT_EQ(tree.size(), 3u) << "real\\, real\\file.txt and file-link.txt";
    EXPECT_TRUE(tree.count("real\\file.txt"));
    ASSERT_TRUE(tree.count("file-link.txt"));
    EXPECT_EQ(tree["file-link.txt"].record.Size(), 8u) << "a link to a file counts as its target";
    EXPECT_EQ(f.site.folderCount, 1u);
    EXPECT_EQ(f.site.fileCount, 2u);
}

TEST(LocalScan, CheckedCounterEveryHundredFiles) {
    ScanFixture f;
    for (int i = 0; i < 250; ++i) f.Write("f" + std::to_string(i), "");
    ASSERT_TRUE(f.Scan(ScanMode::Build));
    std::vector<std::string> shown;
    for (const auto& call : f.ports.CallsOf(Kind::SetStatusPane)) {
        EXPECT_EQ(call.pane, 1);
        shown.push_back(call.text);
    }
    // The counter in pane 1 updates at each hundredth file and once more with the final count: 250
    // files give 100, 200, 250.
    EXPECT_EQ(shown, (std::vector<std::string>{"Checked: 100", "Checked: 200", "Checked: 250"}));
    // Every ShowWaitCursor is balanced, so the depth is back to 0 after the scan.
    EXPECT_EQ(f.ports.WaitCursorDepth(), 0);
    EXPECT_FALSE(f.ports.CallsOf(Kind::ShowWaitCursor).empty());
}

TEST(LocalScan, SizesOfFourGibibytesAndMore) {
    ScanFixture f;
    f.Write("small", "abc");
    const std::string big = f.Root() + "big.iso";
    WriteFile(big, "");
    // A sparse file of 5 GiB plus 1 byte: 5·2^30+1 = 1·2^32 + 2^30 + 1, hence sizeHigh 1 and
    // sizeLow 2^30|1.
    std::filesystem::resize_file(big, (uint64_t(5) << 30) + 1);  // sparse
    ASSERT_TRUE(f.Scan(ScanMode::Build));
    EXPECT_EQ(f.site.fileBytes, (uint64_t(5) << 30) + 4);
    EXPECT_EQ(f.site.localOnlyBytes, (uint64_t(5) << 30) + 4);
    const SyncFileRecord record = ReadSyncDatabase(f.DatabasePath())["big.iso"].record;
    EXPECT_EQ(record.sizeHigh, 1u);
    EXPECT_EQ(record.sizeLow, 1u << 30 | 1);
    // 5,368,709,121 bytes plus 3 for "small" gives 5,368,709,124, shown with thousands separators.
    EXPECT_EQ(f.log.entries.at(0).text, "site contains 0 folders, 2 files, 5,368,709,124 bytes");
}

TEST(LocalScan, DatabaseThatCannotBeOpenedIsLeftAlone) {
    struct Case {
        const char* what;
        bool lockIt;           // held open by another user of the file
        std::string content;   // else: these bytes
    };
    const Case cases[] = {
        {"locked by another open", true, ""},
        {"not a compound file", false, "this is not a compound file, and it holds nothing we may lose"},
    };
    for (const Case& c : cases) {
        ScanFixture f;
        f.Write("a.txt", "a");
        tavrin::CExStorage holder;
        if (c.lockIt) {
            // A build first, so that a valid database exists to be held open.
            ASSERT_TRUE(f.Scan(ScanMode::Build));
            ASSERT_TRUE(holder.OpenSSFile(f.DatabasePath(), 0x12));
        } else {
            WriteFile(f.DatabasePath(), c.content);
        }
        const std::string before = ReadFile(f.DatabasePath());
        f.ports.ClearCalls();
        // In both cases the scan fails with a single message naming the database, and the file's
        // bytes stay as they were.
        EXPECT_FALSE(f.Scan(ScanMode::Refresh)) << c.what;
        EXPECT_EQ(Messages(f.ports), std::vector<std::string>{"无法打开文件: \r\n" + f.DatabasePath()}) << c.what;
        // The hold is released before reading back, so the comparison reads the bytes left in
        // place.
        holder.Close();
        EXPECT_EQ(ReadFile(f.DatabasePath()), before) << c.what;
    }
}

TEST(LocalScan, UnreadableLocalRootFailsTheScan) {
    ScanFixture f;
    f.site.localRoot = f.Root() + "missing/";
    EXPECT_FALSE(f.Scan(ScanMode::Refresh));
    const auto texts = Messages(f.ports);
    ASSERT_EQ(texts.size(), 2u);
    // rfind at position 0 is a prefix check, since the message may carry more text after the path.
    EXPECT_EQ(texts[0].rfind("无法读取目录: \r\n" + f.Root() + "missing/", 0), 0u) << texts[0];
    EXPECT_EQ(texts[1], "写入站点信息时失败, \n请检查有关目录: " + f.Root() + "missing/");
    // No site save and no log entry, so a failed scan leaves no summary behind.
    EXPECT_EQ(f.siteSaves, 0);
    EXPECT_TRUE(f.log.entries.empty());
}

TEST(LocalScan, BuildStartsFromAnEmptyDatabase) {
    ScanFixture f;
    f.Write("old.txt", "old");
    ASSERT_TRUE(f.Scan(ScanMode::Build));
    std::filesystem::remove(f.Root() + "old.txt");
    f.Write("new.txt", "new");
    // The stale in-step record of old.txt is not turned into a remote-only record: a build starts
    // from an empty database, so only new.txt remains.
    SetRecordState(f.DatabasePath(), "old.txt", kInStep);
    ASSERT_TRUE(f.Scan(ScanMode::Build));
    DbTree tree = ReadSyncDatabase(f.DatabasePath());
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_TRUE(tree.count("new.txt"));
}

TEST(LocalScan, UnsafeSiteNameIsRefusedBeforeAnyFile) {
    ScanFixture f;
    f.site.name = "../escape";
    EXPECT_FALSE(f.Scan(ScanMode::Build));
    EXPECT_EQ(Messages(f.ports).size(), 1u);
    // The database named after the site would land outside the data folder, so it is never created
    // there.
    EXPECT_FALSE(FileExists(f.Data() + "../escape.dat"));
}

TEST(LocalScan, SiteWithoutLocalRootIsRefusedNotScannedFromTheFileSystemRoot) {
    ScanFixture f;
    f.site.localRoot.clear();
    EXPECT_FALSE(f.Scan(ScanMode::Build));
    EXPECT_EQ(Messages(f.ports), std::vector<std::string>{"请输入本地目录名"});
    // Refused with one message before any scan: no database file appears and the counters stay at
    // zero.
    EXPECT_FALSE(FileExists(f.DatabasePath()));
    EXPECT_EQ(f.site.fileCount, 0u);
}

}  // namespace
}  // namespace palomir::test
