// Defining, deleting, finding and refreshing sites.
#include <gtest/gtest.h>

#include <filesystem>

#include "SyncTestSupport.h"
#include "sitedb/DataFiles.h"
#include "sitedb/SiteMaintenance.h"
#include "tavrin/ExStorage.h"

namespace palomir::test {
namespace {

using namespace sitedb;
using Kind = app::ScriptedUserPorts::CallKind;

struct Fixture {
    Fixture() {
        std::filesystem::create_directories(local);
        EXPECT_TRUE(db.OpenSiteDatabase());
        EXPECT_TRUE(db.LoadSiteTree(SiteKind::Sync));
        EXPECT_TRUE(db.LoadSiteTree(SiteKind::Ftp));
    }
    SiteSheet SyncSheet(const std::string& name) {
        SiteSheet sheet = NewSiteSheet(SiteKind::Sync, db.Options());
        sheet.name = name;
        sheet.host = "ftp.example.org";
        sheet.localRoot = local;
        return sheet;
    }
    std::vector<std::string> Boxes() {
        std::vector<std::string> texts;
        for (const auto& call : ports.CallsOf(Kind::MessageBox)) texts.push_back(call.text);
        ports.ClearCalls();
        return texts;
    }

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
    EXPECT_EQ(path, "My Webs\\web");
    EXPECT_TRUE(f.Boxes().empty());
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].text, "web contains 0 folders, 1 files, 5 bytes");
    const DbTree tree = ReadSyncDatabase(f.data + "web.dat");
    EXPECT_TRUE(tree.count("index.html"));
    const CSiteTree::Item* item = f.db.Tree(SiteKind::Sync).FindItem("My Webs\\web");
    ASSERT_TRUE(item);
    EXPECT_TRUE(item->databaseExists);

    // The counters of the build were saved with the site.
    f.db.ClearSiteCache();
    const sync::WebSiteRecord* site = f.db.LoadSite(SiteKind::Sync, "My Webs\\web");
    ASSERT_TRUE(site);
    EXPECT_EQ(site->fileCount, 1u);
    EXPECT_EQ(site->localOnlyCount, 1u);
    EXPECT_EQ(site->localRoot, f.local);
    EXPECT_EQ(site->remoteRoot, "/public_html");
}

TEST(SiteMaintenance, NamesAreUniqueInTheirTree) {
    Fixture f;
    SiteSheet first = f.SyncSheet("web");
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
        if (!c.accepted) EXPECT_EQ(boxes, std::vector<std::string>{SiteExistsText(c.name)}) << c.what;
    }
}

TEST(SiteMaintenance, FailedBuildRemovesTheNewSite) {
    Fixture f;
    SiteSheet sheet = f.SyncSheet("broken");
    sheet.localRoot = f.temp / "does-not-exist";
    EXPECT_FALSE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    const auto boxes = f.Boxes();
    ASSERT_FALSE(boxes.empty());
    EXPECT_EQ(boxes.back(), "写入站点信息时失败, \n请检查有关目录: " + f.temp / "does-not-exist/");
    EXPECT_FALSE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\broken"));
    EXPECT_FALSE(FileExists(f.data + "broken.dat"));
    f.db.ClearSiteCache();
    EXPECT_FALSE(f.db.LoadSite(SiteKind::Sync, "My Webs\\broken"));
}

TEST(SiteMaintenance, LeftoverDatabaseFileOfTheNameIsRebuilt) {
    Fixture f;
    WriteFile(f.local + "new.txt", "n");
    {
        tavrin::CExStorage leftover;
        ASSERT_TRUE(leftover.CreateSSFile(f.data + "web.dat", 0x1012));
        ASSERT_TRUE(leftover.CreateStream("stale", "x", 1));
    }
    SiteSheet sheet = f.SyncSheet("web");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    const DbTree tree = ReadSyncDatabase(f.data + "web.dat");
    EXPECT_EQ(tree.size(), 1u);
    EXPECT_TRUE(tree.count("new.txt"));
}

TEST(SiteMaintenance, DeleteAsksAndRemovesTheDatabase) {
    Fixture f;
    SiteSheet sheet = f.SyncSheet("web");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    f.ports.ClearCalls();

    f.ports.QueueAnswer(app::IDNO);
    EXPECT_FALSE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"您确认删除 web"});
    EXPECT_TRUE(FileExists(f.data + "web.dat"));

    f.db.LoadSite(SiteKind::Sync, "My Webs\\web")->running = 1;
    EXPECT_FALSE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"所选择的站点正在运行，\r\n不能被删除!"});
    f.db.LoadSite(SiteKind::Sync, "My Webs\\web")->running = 0;

    f.ports.QueueAnswer(app::IDYES);
    EXPECT_TRUE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    EXPECT_FALSE(FileExists(f.data + "web.dat"));
    EXPECT_FALSE(f.db.Tree(SiteKind::Sync).FindItem("My Webs\\web"));
    EXPECT_TRUE(f.db.Tree(SiteKind::Sync).FindItem("My Webs"));
    EXPECT_FALSE(f.db.LoadSite(SiteKind::Sync, "My Webs\\web"));

    f.Boxes();
    EXPECT_FALSE(DeleteSite(f.db, SiteKind::Sync, "My Webs\\web"));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"请选择一个站点"});
}

TEST(SiteMaintenance, FindAndRefresh) {
    Fixture f;
    SiteSheet sheet = f.SyncSheet("Debian");
    ASSERT_TRUE(DefineNewSite(f.db, &f.log, sheet, SiteKind::Sync));
    EXPECT_EQ(FindSites(f.db, "debian", true, true).size(), 2u) << "a sync site and a predefined FTP site";
    EXPECT_EQ(FindSites(f.db, "Debian", true, false).size(), 1u);
    ASSERT_EQ(FindSites(f.db, "Predefined Sites\\Software\\Linux\\Debian", true, true).size(), 1u);
    EXPECT_TRUE(FindSites(f.db, "Predefined Sites\\Software\\Linux", true, true).empty()) << "a folder";

    WriteFile(f.local + "a.txt", "a");
    CollectingQueue queue;
    sync::WebSiteRecord* site = nullptr;
    uint32_t checked = 0;
    f.log.entries.clear();
    ASSERT_TRUE(RefreshSite(f.db, &f.log, "My Webs\\Debian", sync::ScanMode::Refresh, &queue, &site, &checked));
    ASSERT_TRUE(site);
    EXPECT_EQ(checked, 1u);
    EXPECT_EQ(site->localOnlyCount, 1u);
    EXPECT_EQ(queue.tasks.size(), 1u);
    ASSERT_EQ(f.log.entries.size(), 1u);
    EXPECT_EQ(f.log.entries[0].code, 1000);
    EXPECT_FALSE(RefreshSite(f.db, &f.log, "Predefined Sites\\Software\\Linux\\Debian", sync::ScanMode::Refresh,
                             nullptr));
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"请选择一个站点"});
}

}  // namespace
}  // namespace palomir::test
