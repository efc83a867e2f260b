// Defining, deleting, finding and refreshing sites.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "SyncTestSupport.h"
#include "sitedb/DataFiles.h"
#include "sitedb/SiteMaintenance.h"
#include "sync/SiteStatistics.h"
#include "tavrin/ExStorage.h"

namespace palomir::test {
namespace {

using namespace sitedb;
using Kind = app::ScriptedUserPorts::CallKind;

// Tests defining, deleting, finding, renaming, editing and refreshing sites, and making tree
// folders, against a real site database in a temporary folder. The Fixture constructor opens the
// database and loads both site trees, so name checks that look into the trees work from the first
// call. Answers and input lines are queued on the scripted ports before a call. Boxes returns the
// message box texts shown since the last check and clears them. A sync site's file list lives in
// "<name>.dat" in the data folder, which ReadSyncDatabase reads back. CollectingLog and
// CollectingQueue capture the log entries and the tasks a build or refresh produces.
struct Fixture {
    Fixture() {
        // The constructor body runs after every field is built, so local and db are ready here.
        // The local root must exist before a sync sheet points a build at it.
        std::filesystem::create_directories(local);
        EXPECT_TRUE(db.OpenSiteDatabase());
        EXPECT_TRUE(db.LoadSiteTree(SiteKind::Sync));
        EXPECT_TRUE(db.LoadSiteTree(SiteKind::Ftp));
    }
    SiteSheet SyncSheet(const std::string& name) {
        // Starts from the defaults for a new sync site, so the category is "My Webs" unless a test
        // changes it.
        SiteSheet sheet = NewSiteSheet(SiteKind::Sync, db.Options());
        sheet.name = name;
        sheet.host = "ftp.example.org";
        sheet.localRoot = local;
        return sheet;
    }
    // Clearing after reading means each check sees only the boxes shown since the previous call.
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts = ports.TextsOf(Kind::MessageBox);
        ports.ClearCalls();
        return texts;
    }

    // Declaration order matters: local and data derive from temp, and db needs ports and data.
    TempDir temp;
    std::string local = temp / "www/";
    std::string data = temp / "Data/";
    app::ScriptedUserPorts ports;
    CollectingLog log;
    CSiteDatabase db{ports, data};
};

TEST(SiteMaintenance, NewSyncSiteGetsItsDatabase) {
    Fixture f;
    WriteFile(f.local + "index.html", "hello");
    SiteSheet sheet = f.SyncSheet("web");
    std::string path;
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync, &path));
    // With no category set, the site lands under the sheet's default sync category.
    EXPECT_EQ(path, "My Webs\\web");
    EXPECT_TRUE(f.Boxes().empty());
    ASSERT_EQ(f.log.entries.size(), 1u);
    // The build logs one summary: the single file holds "hello", which is 5 bytes.
    EXPECT_EQ(f.log.entries[0].text, "web contains 0 folders, 1 files, 5 bytes");
    // The sync database file is named after the site: "web" gives "web.dat".
    const DbTree tree = ReadSyncDatabase(f.data + "web.dat");
    EXPECT_TRUE(tree.count("index.html"));
    const CSiteTree::Item* item = f.db.Tree(SiteKind::Sync).FindItem("My Webs\\web");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->databaseExists);

    // The counters of the build were saved with the site.
    f.db.ClearSiteCache();
    // After the cache is cleared the record is read from the file, so these counters prove the
    // build saved them.
    const sync::WebSiteRecord* site = f.db.LoadSite(SiteKind::Sync, "My Webs\\web");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->fileCount, 1u);
    EXPECT_EQ(site->localOnlyCount, 1u);
    EXPECT_EQ(site->localRoot, f.local);
    // The default remote root from the new sheet.
    EXPECT_EQ(site->remoteRoot, "/public_html");
}

TEST(SiteMaintenance, NamesAreUniqueInTheirTree) {
    Fixture f;
    SiteSheet first = f.SyncSheet("web");
    // This first site stays, and every case below is checked against it. Accepted cases also stay
    // and are seen by the cases that follow.
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, first, SiteKind::Sync));
    struct Case {
        const char* what;
        std::string name;
        std::string category;
        SiteKind kind;
        bool accepted;
    };
    const Case cases[] = {
        {"same name, same folder", "web", "My Webs", SiteKind::Sync, false},
        {"same name, other folder: the sync database file would be shared", "WEB", "Other", SiteKind::Sync, false},
        {"a site named like a folder beside it", "Other", "", SiteKind::Sync, true},
        {"a plain FTP site may be named like a sync site", "web", "My Favorites", SiteKind::Ftp, true},
        {"a predefined name", "Debian", "My Favorites", SiteKind::Ftp, false},
        {"the name of a folder in the same folder", "Predefined Sites", "", SiteKind::Ftp, false},
    };
    for (const Case& c : cases) {
        SiteSheet sheet = f.SyncSheet(c.name);
        sheet.category = c.category;
        EXPECT_EQ(DefineNewSite(f.db, &f.log, sheet, c.kind), c.accepted) << c.what;
        const auto boxes = f.Boxes();
        // A refusal must show exactly one box, the text SiteExistsText builds for the name.
        if (!c.accepted) EXPECT_EQ(boxes, std::vector<std::string>{SiteExistsText(c.name)}) << c.what;
    }
}

TEST(SiteMaintenance, FailedBuildRemovesTheNewSite) {
    Fixture f;
    SiteSheet sheet = f.SyncSheet("broken");
    // The local root does not exist, so the build fails after the site was added.
    sheet.localRoot = f.temp / "does-not-exist";
    EXPECT_FALSE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    const auto boxes = f.Boxes();
    ASSERT_FALSE(boxes.empty());
    // The path in the box carries a trailing slash that the sheet value did not have.
    EXPECT_EQ(boxes.back(), "写入站点信息时失败, \n请检查有关目录: " + f.temp / "does-not-exist/");
    // A failed build undoes everything: the tree item, the .dat file and the stored record are all
    // gone.
    EXPECT_FALSE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\broken"));
    EXPECT_FALSE(FileExists(f.data + "broken.dat"));
    f.db.ClearSiteCache();
    EXPECT_FALSE(f.db.LoadSite(SiteKind::Sync, "My Webs\\broken"));
}

TEST(SiteMaintenance, LeftoverDatabaseFileOfTheNameIsRebuilt) {
    Fixture f;
    WriteFile(f.local + "new.txt", "n");
    {
        // The inner scope closes the leftover file before the define replaces it.
        tavrin::CExStorage leftover;
        ASSERT_TRUE(leftover.CreateSSFile(f.data + "web.dat", 0x1012));
        ASSERT_TRUE(leftover.CreateStream("stale", "x", 1));
    }
    SiteSheet sheet = f.SyncSheet("web");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    const DbTree tree = ReadSyncDatabase(f.data + "web.dat");
    // Only the freshly scanned file is there; the "stale" stream did not survive.
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_TRUE(tree.count("new.txt"));
}

TEST(SiteMaintenance, DeleteAsksAndRemovesTheDatabase) {
    Fixture f;
    SiteSheet sheet = f.SyncSheet("web");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    f.ports.ClearCalls();

    // The queued IDNO answers the confirmation, so nothing is deleted and the file stays.
    f.ports.QueueAnswer(app::IDNO);
    EXPECT_FALSE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"您确认删除 web"});
    EXPECT_TRUE(FileExists(f.data + "web.dat"));

    // LoadSite returns the cached record, so marking it running here is what DeleteSite sees.
    f.db.LoadSite(SiteKind::Sync, "My Webs\\web")->running = 1;
    EXPECT_FALSE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    // Only the running box is shown: a running site is refused before any confirmation is asked.
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"所选择的站点正在运行，\r\n不能被删除!"});
    f.db.LoadSite(SiteKind::Sync, "My Webs\\web")->running = 0;

    f.ports.QueueAnswer(app::IDYES);
    EXPECT_TRUE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    EXPECT_FALSE(FileExists(f.data + "web.dat"));
    EXPECT_FALSE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\web"));
    EXPECT_TRUE(f.db.Tree(SiteKind::Sync).FindItem("My Webs"));
    EXPECT_FALSE(f.db.LoadSite(SiteKind::Sync, "My Webs\\web"));

    // Discards the confirmation box of the successful delete.
    f.Boxes();
    EXPECT_FALSE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    // Once the site is gone, its path selects nothing.
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"请选择一个站点"});
}

TEST(SiteMaintenance, FindAndRefresh) {
    Fixture f;
    SiteSheet sheet = f.SyncSheet("Debian");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    // The lower-case "debian" matches both the new sync site and the predefined FTP site.
    EXPECT_EQ(FindSites(f.db, "debian", true, true).size(), 2u) << "a sync site and a predefined FTP site";
    EXPECT_EQ(FindSites(f.db, "Debian", true, false).size(), 1u);
    ASSERT_EQ(FindSites(f.db, "Predefined Sites\\Software\\Linux\\Debian", true, true).size(), 1u);
    // A folder path matches no site.
    EXPECT_TRUE(FindSites(f.db, "Predefined Sites\\Software\\Linux", true, true).empty()) << "a folder";

    WriteFile(f.local + "a.txt", "a");
    CollectingQueue queue;
    sync::WebSiteRecord* site = nullptr;
    uint32_t checked = 0;
    f.log.entries.clear();
    // The refresh scans the local root, where only a.txt exists: one item is checked, one task is
    // queued and one log entry is written.
    ASSERT_TRUE(RefreshSite(f.db, &f.log, "My Webs\\Debian", sync::ScanMode::Refresh, &queue, &site, &checked));
    ASSERT_TRUE(site);
    EXPECT_EQ(checked, 1u);
    EXPECT_EQ(site->localOnlyCount, 1u);
    EXPECT_EQ(queue.tasks.size(), 1u);
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].code, 1000);
    // A predefined FTP site cannot be refreshed, and the call shows the same box as for a missing
    // site.
    EXPECT_FALSE(RefreshSite(f.db, &f.log, "Predefined Sites\\Software\\Linux\\Debian", sync::ScanMode::Refresh,
                             nullptr));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"请选择一个站点"});
}

TEST(SiteMaintenance, RenameKeepsTheDatabaseAndChecksTheName) {
    Fixture f;
    WriteFile(f.local + "a.txt", "a");
    SiteSheet web = f.SyncSheet("web");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, web, SiteKind::Sync));
    SiteSheet other = f.SyncSheet("other");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, other, SiteKind::Sync));
    f.Boxes();
    const std::string thirty(30, 'n'), thirtyOne(31, 'n');
    struct Case {
        std::string name;
        std::string box;  // empty: accepted
    };
    // The cases run in order, and path only moves on when a rename is accepted. The rejected names
    // are over 30 characters, a name used in another case, and a slash; the 30-character name is
    // accepted.
    const Case cases[] = {
        {thirtyOne, "由于受Windows中OLE的限制，您最多可输入30个字符"},
        {"OTHER", SiteExistsText("OTHER")},
        {"a/b", "站点名不能包含下列字符: / \\ : !"},
        {thirty, ""},
    };
    std::string path = "My Webs\\web";
    for (const Case& c : cases) {
        std::string renamed;
        EXPECT_EQ(RenameSite(f.db, SiteKind::Sync, path, c.name, &renamed), c.box.empty()) << c.name;
        EXPECT_EQ(f.Boxes(), c.box.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.box}) << c.name;
        if (c.box.empty()) path = renamed;
    }
    EXPECT_EQ(path, "My Webs\\" + thirty);
    // The database file went with the name; the tree, the cache and the stored record follow.
    EXPECT_FALSE(FileExists(f.data + "web.dat"));
    EXPECT_TRUE(ReadSyncDatabase(f.data + thirty + ".dat").count("a.txt"));
    EXPECT_FALSE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\web"));
    ASSERT_TRUE(f.db.Tree(SiteKind::Sync).FindItem(path));
    EXPECT_TRUE(f.db.Tree(SiteKind::Sync).FindItem(path)->databaseExists);
    // Reloading the tree from the file shows that the rename was stored and not only kept in
    // memory.
    ASSERT_TRUE(f.db.LoadSiteTree(SiteKind::Sync));
    ASSERT_TRUE(f.db.LoadSite(SiteKind::Sync, path));
    EXPECT_EQ(f.db.LoadSite(SiteKind::Sync, path)->name, thirty);
    EXPECT_EQ(f.db.LoadSite(SiteKind::Sync, path)->fileCount, 1u);
    EXPECT_FALSE(f.db.LoadSite(SiteKind::Sync, "My Webs\\web"));
    // Unchanged or empty: nothing to do.
    EXPECT_FALSE(RenameSite(f.db, SiteKind::Sync, path, thirty));
    EXPECT_FALSE(RenameSite(f.db, SiteKind::Sync, path, "  "));
    EXPECT_TRUE(f.Boxes().empty());

    // The command asks for the new name; a stale database file of that name gives way.
    WriteFile(f.data + "fresh.dat", "stale");
    // The queued text answers the command's input line.
    f.ports.QueueInput(std::string("fresh"));
    ASSERT_TRUE(RenameSiteCommand(f.db, SiteKind::Sync, path, &path));
    const auto inputs = f.ports.CallsOf(Kind::InputLine);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].text, "重命名站点名 " + thirty + " 至:");
    EXPECT_EQ(inputs[0].defaultText, thirty);
    // The stale fresh.dat was replaced by the site's own database.
    EXPECT_TRUE(ReadSyncDatabase(f.data + "fresh.dat").count("a.txt"));
    f.ports.QueueInput(std::nullopt);
    // An input with no value makes the command return false, and the site keeps the name "fresh".
    EXPECT_FALSE(RenameSiteCommand(f.db, SiteKind::Sync, path));
    EXPECT_TRUE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\fresh"));
}

TEST(SiteMaintenance, EditSavesMovesRenamesAndRefreshes) {
    Fixture f;
    WriteFile(f.local + "a.txt", "a");
    SiteSheet first = f.SyncSheet("web");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, first, SiteKind::Sync));
    // Kept to check that moving the site keeps its creation time.
    const SYSTEMTIME created = f.db.LoadSite(SiteKind::Sync, "My Webs\\web")->created;
    f.log.entries.clear();

    // A new comment and port: saved in place, no refresh.
    SiteSheet sheet = SheetOfSite(*f.db.LoadSite(SiteKind::Sync, "My Webs\\web"), "My Webs", f.db.Options());
    // The sheet shows the placeholder instead of the stored password.
    EXPECT_EQ(sheet.password, kPasswordPlaceholder);
    sheet.comment = "hello";
    sheet.port = "2121";
    std::string path;
    ASSERT_TRUE(EditSite(f.db, &f.log, SiteKind::Sync, "My Webs\\web", sheet, &path));
    EXPECT_EQ(path, "My Webs\\web");
    // No log entry, so no refresh ran for a comment or port change.
    EXPECT_TRUE(f.log.entries.empty());
    f.db.ClearSiteCache();
    EXPECT_EQ(f.db.LoadSite(SiteKind::Sync, path)->comment, "hello");
    EXPECT_EQ(f.db.LoadSite(SiteKind::Sync, path)->port, 2121);

    // A new local root: the database is refreshed from it.
    const std::string other = f.temp / "other/";
    WriteFile(other + "b.txt", "bb");
    sheet = SheetOfSite(*f.db.LoadSite(SiteKind::Sync, path), "My Webs", f.db.Options());
    sheet.localRoot = other;
    ASSERT_TRUE(EditSite(f.db, &f.log, SiteKind::Sync, path, sheet, &path));
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].code, 1000);
    // The database now follows the new root: b.txt is in and a.txt is out.
    DbTree tree = ReadSyncDatabase(f.data + "web.dat");
    EXPECT_TRUE(tree.count("b.txt"));
    EXPECT_FALSE(tree.count("a.txt"));

    // A new name and a new category: renamed, moved, the creation time kept.
    sheet = SheetOfSite(*f.db.LoadSite(SiteKind::Sync, path), "My Webs", f.db.Options());
    sheet.name = "moved";
    sheet.category = "Work\\Sites";
    ASSERT_TRUE(EditSite(f.db, &f.log, SiteKind::Sync, path, sheet, &path));
    // The new path is built from the category and the name, and the database file follows the
    // name.
    EXPECT_EQ(path, "Work\\Sites\\moved");
    EXPECT_TRUE(FileExists(f.data + "moved.dat"));
    // Reloading the tree from the file drops any item kept only in memory.
    ASSERT_TRUE(f.db.LoadSiteTree(SiteKind::Sync));
    EXPECT_FALSE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\web"));
    EXPECT_FALSE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\moved"));
    const sync::WebSiteRecord* moved = f.db.LoadSite(SiteKind::Sync, path);
    ASSERT_TRUE(moved);
    EXPECT_EQ(moved->created, created);
    EXPECT_EQ(moved->comment, "hello");
    EXPECT_EQ(moved->localRoot, other);

    // Refusals leave the site as it is.
    SiteSheet blocker = f.SyncSheet("blocker");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, blocker, SiteKind::Sync));
    f.Boxes();
    struct Case {
        const char* what;
        std::function<void(SiteSheet&)> change;
        std::string box;
    };
    const Case cases[] = {
        {"no host", [](SiteSheet& s) { s.host = ""; }, "请输入主机地址"},
        {"no local root", [](SiteSheet& s) { s.localRoot = ""; }, "请输入本地目录名"},
        {"a name in use", [](SiteSheet& s) { s.name = "blocker"; }, SiteExistsText("blocker")},
        {"a bad port", [](SiteSheet& s) { s.port = "70000"; }, "请输入一个介于 1 和 65535 之间的整数。"},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh sheet of the stored site, so only one field is wrong at a
        // time.
        sheet = SheetOfSite(*f.db.LoadSite(SiteKind::Sync, path), "Work\\Sites", f.db.Options());
        c.change(sheet);
        EXPECT_FALSE(EditSite(f.db, &f.log, SiteKind::Sync, path, sheet)) << c.what;
        EXPECT_EQ(f.Boxes(), std::vector<std::string>{c.box}) << c.what;
        // After every refusal the stored site is still the one named "moved".
        EXPECT_EQ(f.db.LoadSite(SiteKind::Sync, path)->name, "moved") << c.what;
    }
}

TEST(SiteMaintenance, NewTreeFolderAndProperties) {
    Fixture f;
    // The trailing blanks are trimmed from the folder name.
    f.ports.QueueInput(std::string("Music  "));
    std::string folder;
    ASSERT_TRUE(NewTreeFolder(f.db, SiteKind::Ftp, "My Favorites", &folder));
    EXPECT_EQ(folder, "My Favorites\\Music");
    const auto inputs = f.ports.CallsOf(Kind::InputLine);
    ASSERT_EQ(inputs.size(), 1u);
    EXPECT_EQ(inputs[0].text, "新的分类");
    EXPECT_EQ(inputs[0].defaultText, "新的分类");
    // Stored in the site database: a reloaded tree has it.
    ASSERT_TRUE(f.db.LoadSiteTree(SiteKind::Ftp));
    ASSERT_TRUE(f.db.Tree(SiteKind::Ftp).FindItem(folder));

    f.ports.QueueInput(std::string("music"));
    // "music" clashes with "Music" ignoring case.
    EXPECT_FALSE(NewTreeFolder(f.db, SiteKind::Ftp, "My Favorites"));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"已存在同样的站点名!"});
    f.ports.QueueInput(std::nullopt);
    EXPECT_FALSE(NewTreeFolder(f.db, SiteKind::Ftp, "My Favorites"));
    f.ports.QueueInput(std::string("a!b"));
    EXPECT_FALSE(NewTreeFolder(f.db, SiteKind::Sync, ""));
    // One box covers two calls: an input with no value shows nothing, and "a!b" shows one refusal.
    EXPECT_EQ(f.Boxes().size(), 1u);

    SiteSheet sheet = f.SyncSheet("web");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    const auto lines = SiteProperties(f.db, SiteKind::Sync, "My Webs\\web");
    ASSERT_TRUE(lines);
    // The lines match what SitePropertiesLines builds from the loaded record.
    EXPECT_EQ(*lines, sync::SitePropertiesLines(*f.db.LoadSite(SiteKind::Sync, "My Webs\\web")));
    f.Boxes();
    // A missing site gives no lines, together with the select-a-site box.
    EXPECT_FALSE(SiteProperties(f.db, SiteKind::Sync, "My Webs\\none"));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"请选择一个站点"});
}

}  // namespace
}  // namespace palomir::test
