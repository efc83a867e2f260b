// The four sync-mark commands on a site's sync database.
#include <gtest/gtest.h>

#include <filesystem>

#include "SyncTestSupport.h"
#include "app/SyncMarks.h"
#include "sitedb/SiteMaintenance.h"
#include "tavrin/ExStorage.h"

namespace palomir::test {
namespace {

using namespace sync;
using app::SyncMark;
using Kind = app::ScriptedUserPorts::CallKind;

// A record counts as in step when both presence bits are set and the dirty bit is clear. kDue is
// the same presence pair with dirty added, which is the state an Unsynced mark leaves on a file
// that exists on both sides.
constexpr uint32_t kInStep = kStateLocalPresent | kStateRemotePresent;
constexpr uint32_t kDue = kInStep | kStateDirty;

// Each fixture gets its own temp directory. The constructor creates the local root and opens the
// site database and the sync tree. Define must run before Mark, Refresh or StateOf, because those
// use treePath and the web.dat database that Define creates.
struct MarkFixture {
    MarkFixture() {
        std::filesystem::create_directories(local);
        EXPECT_TRUE(db.OpenSiteDatabase());
        EXPECT_TRUE(db.LoadSiteTree(sitedb::SiteKind::Sync));
    }
    bool Define() {
        sitedb::SiteSheet sheet = sitedb::NewSiteSheet(sitedb::SiteKind::Sync, db.Options());
        sheet.name = "web";
        sheet.host = "ftp.example.org";
        sheet.localRoot = local;
        // DefineNewSite writes the new site's tree path into treePath. It also runs the first
        // scan, which sets the states the tests start from. The sheet starts from the database's
        // options, so the fields not set here keep those defaults.
        return sitedb::DefineNewSite(db, &log, sheet, sitedb::SiteKind::Sync, &treePath);
    }
    bool Refresh() { return sitedb::RefreshSite(db, &log, treePath, ScanMode::Refresh, nullptr); }
    // data ends in '/', so the database file sits directly in the data folder and takes the site
    // name given in Define.
    std::string DatabasePath() { return data + "web.dat"; }
    // at() throws when the element is absent, so a missing record fails the test instead of
    // reading a default state.
    uint32_t StateOf(const std::string& element) { return ReadSyncDatabase(DatabasePath()).at(element).record.state; }
    // folder is relative to the site root, with "" meaning the root itself, and names are entries
    // inside that folder.
    app::MarkResult Mark(const std::string& folder, std::vector<std::string> names, SyncMark mark) {
        return app::MarkSyncFiles(db, treePath, folder, names, mark);
    }
    // Returns only the message-box texts raised since the previous call, then clears the recorded
    // calls. This keeps each check limited to the boxes its own step caused.
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts = ports.TextsOf(Kind::MessageBox);
        ports.ClearCalls();
        return texts;
    }

    // Members are built in declaration order, so temp exists before local and data are derived
    // from it, and ports and data exist before db is constructed from them.
    TempDir temp;
    std::string local = temp / "www/";
    std::string data = temp / "Data/";
    app::ScriptedUserPorts ports;
    CollectingLog log;
    sitedb::CSiteDatabase db{ports, data};
    std::string treePath;
};

TEST(SyncMarks, SyncedMarkOnAFolderPutsEveryFileInStep) {
    MarkFixture f;
    // The 100 pages plus docs/deeper/inner.html give 101 files below docs. The expected marked
    // count of 101 therefore counts files at every depth and no folders.
    for (int i = 0; i < 100; ++i) WriteFile(f.local + "docs/page" + std::to_string(i) + ".html", "x");
    WriteFile(f.local + "docs/deeper/inner.html", "inner");
    WriteFile(f.local + "other.html", "other");
    ASSERT_TRUE(f.Define());
    const app::MarkResult result = f.Mark("", {"docs"}, SyncMark::Synced);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.marked, 101);
    const DbTree tree = ReadSyncDatabase(f.DatabasePath());
    for (const auto& [path, entry] : tree) {
        // Storage entries are skipped, so only file records have their state checked.
        if (entry.storage) continue;
        // other.html lies outside docs, so it keeps the local-present-and-dirty state that the
        // define scan gave it.
        EXPECT_EQ(entry.record.state, path == "other.html" ? kStateLocalPresent | kStateDirty : kInStep) << path;
    }
    // A refresh finds nothing left to do below the folder.
    ASSERT_TRUE(f.Refresh());
    sync::WebSiteRecord* site = f.db.LoadSite(sitedb::SiteKind::Sync, f.treePath);
    // After the rescan, other.html is the only local-only file and nothing counts as modified, so
    // the Synced marks survived the refresh.
    EXPECT_EQ(site->localOnlyCount, 1u);
    EXPECT_EQ(site->modifiedCount, 0u);
    // Exactly one refresh of the main list is requested over the mark and the rescan together.
    EXPECT_EQ(f.ports.RefreshCount(app::View::MainList), 1u);
}

TEST(SyncMarks, UnsyncedMarkMakesAFileInStepDue) {
    MarkFixture f;
    WriteFile(f.local + "a.html", "a");
    WriteFile(f.local + "b.html", "b");
    ASSERT_TRUE(f.Define());
    ASSERT_TRUE(f.Mark("", {}, SyncMark::Synced).done);  // the tree's folder: the whole site
    EXPECT_EQ(f.StateOf("a.html"), kInStep);
    // Unsynced adds the dirty bit and keeps the presence bits, so a.html becomes kDue while its
    // neighbour b.html stays in step.
    EXPECT_EQ(f.Mark("", {"a.html"}, SyncMark::Unsynced).marked, 1);
    EXPECT_EQ(f.StateOf("a.html"), kDue);
    EXPECT_EQ(f.StateOf("b.html"), kInStep);
    // A dirty record present on both sides falls in the Modified category, and the site's modified
    // count after a refresh agrees with that: 1.
    EXPECT_EQ(CategoryOf(f.StateOf("a.html")), SyncCategory::Modified);
    ASSERT_TRUE(f.Refresh());
    EXPECT_EQ(f.db.LoadSite(sitedb::SiteKind::Sync, f.treePath)->modifiedCount, 1u);
}

TEST(SyncMarks, SyncedMarkTakesTheLocalFile) {
    MarkFixture f;
    // The test finds the record's key by matching entry.longName rather than assuming the key
    // equals the file name.
    const std::string longName = "a name longer than thirty characters.html";
    WriteFile(f.local + "sub/" + longName, "12345");
    SetWriteTime(f.local + "sub/" + longName, 1000000000);
    ASSERT_TRUE(f.Define());
    DbTree tree = ReadSyncDatabase(f.DatabasePath());
    std::string element;
    for (const auto& [path, entry] : tree)
        if (entry.longName == longName) element = path;
    ASSERT_FALSE(element.empty());
    // The local file changes after the scan; the synced mark takes its time and size.
    WriteFile(f.local + "sub/" + longName, "1234567");
    SetWriteTime(f.local + "sub/" + longName, 1100000000);
    EXPECT_EQ(f.Mark("sub/", {longName}, SyncMark::Synced).marked, 1);
    tree = ReadSyncDatabase(f.DatabasePath());
    const DbEntry& entry = tree.at(element);
    EXPECT_EQ(entry.record.state, kInStep);
    EXPECT_EQ(entry.record.Size(), 7u);
    // Both sides are compared as ticks so that each goes through the same time conversion.
    EXPECT_EQ(FileTimeToTicks(entry.record.localWriteTime), FileTimeToTicks(FileTimeFromTimespec({1100000000, 0})));
    EXPECT_EQ(entry.longName, longName);  // the long name after the record stays
    // And a refresh agrees: nothing changed.
    ASSERT_TRUE(f.Refresh());
    EXPECT_EQ(ReadSyncDatabase(f.DatabasePath()).at(element).record.state, kInStep);
}

TEST(SyncMarks, SyncedMarkOnAFileOnlyOnTheServerLastsUntilTheNextRefresh) {
    MarkFixture f;
    WriteFile(f.local + "gone.html", "g");
    ASSERT_TRUE(f.Define());
    // The record is forced to remote-present and dirty, and the local copy is then deleted, to
    // build a file that exists only on the server.
    SetRecordState(f.DatabasePath(), "gone.html", kStateRemotePresent | kStateDirty);
    std::filesystem::remove(f.local + "gone.html");
    EXPECT_EQ(f.Mark("", {"gone.html"}, SyncMark::Synced).marked, 1);
    // The Synced mark sets both presence bits without checking the disk. The refresh then sees no
    // local file and clears the local bit, leaving only the remote one.
    EXPECT_EQ(f.StateOf("gone.html"), kInStep);
    ASSERT_TRUE(f.Refresh());
    EXPECT_EQ(f.StateOf("gone.html") & (kStateLocalPresent | kStateRemotePresent), kStateRemotePresent);
}

TEST(SyncMarks, FailuresAndUnreadableRecords) {
    MarkFixture f;
    WriteFile(f.local + "a.html", "a");
    WriteFile(f.local + "b.html", "b");
    ASSERT_TRUE(f.Define());
    // Drains any boxes raised by Define so that the later comparisons see only their own messages.
    f.Boxes();

    // No site.
    EXPECT_FALSE(app::MarkSyncFiles(f.db, "My Webs\\none", "", {}, SyncMark::Synced).done);
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"请选择一个站点"});
    // The database held elsewhere: nothing is marked.
    {
        // While holder keeps web.dat open, Mark cannot open it. It returns not done and shows one
        // box with the path after a CRLF. Afterwards a.html still has its define-scan state, so
        // nothing was written.
        tavrin::CExStorage holder;
        ASSERT_TRUE(holder.OpenSSFile(f.DatabasePath()));
        EXPECT_FALSE(f.Mark("", {}, SyncMark::Synced).done);
        EXPECT_EQ(f.Boxes(), std::vector<std::string>{"无法打开文件: \r\n" + f.DatabasePath()});
    }
    EXPECT_EQ(f.StateOf("a.html"), kStateLocalPresent | kStateDirty);
    // A record cut short is skipped; the others are marked; unknown names are reported.
    {
        // A 5-byte stream named broken.html is written directly into the database, which is too
        // short to decode as a record.
        tavrin::CExStorage file;
        ASSERT_TRUE(file.OpenSSFile(f.DatabasePath()));
        ASSERT_TRUE(file.CreateStream("broken.html", "short", 5));
        file.Close();
    }
    // a.html and b.html are marked, broken.html is skipped without being counted, and missing.html
    // is returned in result.missing. The call still reports done.
    const app::MarkResult result = f.Mark("", {"a.html", "broken.html", "b.html", "missing.html"}, SyncMark::Synced);
    EXPECT_TRUE(result.done);
    EXPECT_EQ(result.marked, 2);
    EXPECT_EQ(result.missing, std::vector<std::string>{"missing.html"});
    EXPECT_EQ(f.StateOf("b.html"), kInStep);
    // A stream size of 5 shows that the skipped record was left exactly as it was.
    EXPECT_EQ(ReadSyncDatabase(f.DatabasePath()).at("broken.html").streamSize, 5u);
}

}  // namespace
}  // namespace palomir::test
