// The sync run of the main window against real FTP servers on loopback.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>

#include "SyncRunFixture.h"
#include "app/LogCodes.h"
#include "sitedb/SiteMaintenance.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;
using app::SyncChoices;
using app::SyncRunResult;

// A write time that differs from every earlier one of the test.
void Touch(const std::string& path, int64_t& clock) { SetWriteTime(path, clock += 100); }

const char* kWeb = "web";

// A few hundred files in nested folders, of assorted sizes, with the names that need care: a
// blank, a name longer than 30 characters (stored under its short name), non-ASCII.
void WriteSampleTree(SyncRunFixture& f, const std::string& site, int folders, int perFolder) {
    for (int a = 0; a < folders; ++a) {
        for (int i = 0; i < perFolder; ++i) {
            const std::string folder = "dir" + std::to_string(a) + (i % 2 ? "/sub" + std::to_string(i % 3) + "/" : "/");
            const size_t size = size_t((a * 7919 + i * 104729) % 20000);
            if (i % 4 == 0) {
                // A page: text lines, sent in text mode.
                std::string page;
                while (page.size() < size) page += "<p>line " + std::to_string(page.size()) + " of a page</p>\n";
                f.WriteLocal(site, folder + "file" + std::to_string(i) + ".html", page);
            } else {
                f.WriteLocal(site, folder + "file" + std::to_string(i) + ".bin", PatternBytes(size, unsigned(a * 100 + i)));
            }
        }
    }
    f.WriteLocal(site, "index.html", "<html>\n<body>home</body>\n</html>\n");
    f.WriteLocal(site, "empty.txt", "");
    f.WriteLocal(site, "with blank.css", "body { margin: 0 }\n");
    f.WriteLocal(site, "a name longer than thirty characters.html", "<p>long</p>\n");
    f.WriteLocal(site, "文档/说明.html", "<p>说明</p>\n");
}

TEST(SyncRun, NestedTreeThenNothingThenExactlyTheChanges) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    WriteSampleTree(f, kWeb, 10, 30);
    ASSERT_FALSE(f.DefineSite(kWeb, "/www").empty());
    const FileTree local = ReadTree(f.LocalRoot(kWeb));
    ASSERT_EQ(local.size(), 305u);

    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::AllSynced);
    EXPECT_EQ(TreeDifferences(local, ReadTree(f.ServerFolder("/www"))), std::vector<std::string>{});
    uint64_t bytes = 0;
    for (const auto& [path, content] : local) bytes += content.size();
    EXPECT_TRUE(f.Logged(app::kLogSyncStarting, app::PrepareToSyncText(kWeb, 305, bytes)));
    EXPECT_TRUE(f.Logged(app::kLogSyncDone, "成功同步 web !"));
    for (const auto& [path, entry] : f.Records(kWeb)) {
        if (entry.storage) continue;
        EXPECT_EQ(entry.record.state, sync::kStateLocalPresent | sync::kStateRemotePresent) << path;
        EXPECT_EQ(entry.record.bytesDone, 0u) << path;
    }
    const sync::WebSiteRecord* site = f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\web");
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->syncedFiles, 305u);
    EXPECT_EQ(site->syncedBytes, bytes);
    EXPECT_EQ(site->running, 0u);
    EXPECT_EQ(f.Run().RunningTransfers(), -305);

    // Nothing changed: no connection at all.
    f.MarkServerLog();
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::NothingToSync);
    EXPECT_EQ(f.Messages().back(), "本地文件没有改变，无需同步");
    EXPECT_EQ(f.ServerConnections(), 0);

    // Three files touched, two added, one deleted: exactly those go (the deletion with the
    // choice that deletes files found only on the server).
    int64_t clock = 1700000000;
    for (const char* path : {"dir1/file0.html", "dir2/sub1/file1.bin", "index.html"}) {
        f.WriteLocal(kWeb, path, std::string("changed ") + path);
        Touch(f.LocalRoot(kWeb) + path, clock);
    }
    f.WriteLocal(kWeb, "dir3/new one.html", "<p>new</p>\n");
    f.WriteLocal(kWeb, "added/deep/more.bin", PatternBytes(70000, 9));
    fs::remove(f.LocalRoot(kWeb) + "dir4/file2.bin");
    f.MarkServerLog();
    EXPECT_EQ(f.SyncSite(kWeb, SyncChoices{0, 1, 0}), SyncRunResult::AllSynced);
    const auto stored = f.CommandsStartingWith("STOR ");
    EXPECT_EQ(std::multiset<std::string>(stored.begin(), stored.end()),
              (std::multiset<std::string>{"STOR file0.html", "STOR file1.bin", "STOR index.html", "STOR new one.html",
                                          "STOR more.bin"}));
    EXPECT_EQ(f.CommandsStartingWith("DELE "), (std::vector<std::string>{"DELE file2.bin"}));
    EXPECT_EQ(TreeDifferences(ReadTree(f.LocalRoot(kWeb)), ReadTree(f.ServerFolder("/www"))), std::vector<std::string>{});
    EXPECT_EQ(f.Records(kWeb).count("dir4\\file2.bin"), 0u);
    // Choices given for one run are not the site's standing choices.
    EXPECT_EQ(f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\web")->remoteOnlyAction,
              sync::kRemoteOnlyIgnore);
}

enum class Category { LocalOnly, RemoteOnly, Modified };
enum class RecordAfter { InStep, Absent, LocalOnlyDue, RemoteOnly, ModifiedDue };

constexpr const char* kLocalV1 = "local one\n";
constexpr const char* kLocalV2 = "local two, changed\n";
constexpr const char* kServerCopy = "the server's own copy\n";

// One file of the given category in a fresh site: only local (never sent), only remote (sent,
// then deleted locally), modified on both sides (sent, then changed locally and on the server).
void MakeCategory(SyncRunFixture& f, const std::string& site, const std::string& remoteRoot, Category category,
                  int64_t& clock) {
    f.WriteLocal(site, "f.txt", kLocalV1);
    Touch(f.LocalRoot(site) + "f.txt", clock);
    ASSERT_FALSE(f.DefineSite(site, remoteRoot).empty());
    if (category == Category::LocalOnly) return;
    ASSERT_EQ(f.SyncSite(site), SyncRunResult::AllSynced);
    if (category == Category::RemoteOnly) {
        fs::remove(f.LocalRoot(site) + "f.txt");
        return;
    }
    f.WriteLocal(site, "f.txt", kLocalV2);
    Touch(f.LocalRoot(site) + "f.txt", clock);
    WriteFile(f.ServerFolder(remoteRoot) + "f.txt", kServerCopy);
}

TEST(SyncRun, EveryChoiceOfEveryCategory) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    const std::optional<std::string> none;
    const struct Case {
        Category category;
        SyncChoices choices;
        SyncRunResult result;
        std::optional<std::string> local;   // the local file afterwards (none: absent)
        std::optional<std::string> server;  // the server's copy afterwards
        RecordAfter record;
        bool connects;
    } cases[] = {
        {Category::LocalOnly, {0, 2, 2}, SyncRunResult::AllSynced, kLocalV1, kLocalV1, RecordAfter::InStep, true},
        {Category::LocalOnly, {1, 2, 2}, SyncRunResult::AllSynced, none, none, RecordAfter::Absent, false},
        {Category::LocalOnly, {2, 2, 2}, SyncRunResult::NothingToSync, kLocalV1, none, RecordAfter::LocalOnlyDue, false},
        {Category::RemoteOnly, {2, 0, 2}, SyncRunResult::AllSynced, kLocalV1, kLocalV1, RecordAfter::InStep, true},
        {Category::RemoteOnly, {2, 1, 2}, SyncRunResult::AllSynced, none, none, RecordAfter::Absent, true},
        {Category::RemoteOnly, {2, 2, 2}, SyncRunResult::NothingToSync, none, kLocalV1, RecordAfter::RemoteOnly, false},
        {Category::Modified, {2, 2, 0}, SyncRunResult::AllSynced, kLocalV2, kLocalV2, RecordAfter::InStep, true},
        {Category::Modified, {2, 2, 1}, SyncRunResult::AllSynced, kServerCopy, kServerCopy, RecordAfter::InStep, true},
        {Category::Modified, {2, 2, 2}, SyncRunResult::NothingToSync, kLocalV2, kServerCopy, RecordAfter::ModifiedDue,
         false},
        {Category::Modified, {2, 2, 3}, SyncRunResult::AllSynced, kLocalV2, none, RecordAfter::LocalOnlyDue, true},
        {Category::Modified, {2, 2, 4}, SyncRunResult::AllSynced, none, none, RecordAfter::Absent, true},
    };
    int64_t clock = 1600000000;
    int number = 0;
    for (const Case& c : cases) {
        const std::string site = "case" + std::to_string(++number);
        const std::string remoteRoot = "/" + site;
        SCOPED_TRACE(site);
        MakeCategory(f, site, remoteRoot, c.category, clock);
        f.MarkServerLog();
        f.ports.ClearCalls();
        EXPECT_EQ(f.SyncSite(site, c.choices), c.result);

        // The dialog showed the one file in its category.
        const auto dialogs = f.ports.CallsOf(app::ScriptedUserPorts::CallKind::SyncDialog);
        ASSERT_EQ(dialogs.size(), 1u);
        const app::SyncDialogState& shown = *dialogs[0].syncDialog;
        EXPECT_EQ(shown.localOnly.files, c.category == Category::LocalOnly ? 1u : 0u);
        EXPECT_EQ(shown.remoteOnly.files, c.category == Category::RemoteOnly ? 1u : 0u);
        EXPECT_EQ(shown.modified.files, c.category == Category::Modified ? 1u : 0u);

        const std::string localPath = f.LocalRoot(site) + "f.txt";
        const std::string serverPath = f.ServerFolder(remoteRoot) + "f.txt";
        EXPECT_EQ(FileExists(localPath) ? std::optional<std::string>(ReadFile(localPath)) : none, c.local);
        EXPECT_EQ(FileExists(serverPath) ? std::optional<std::string>(ReadFile(serverPath)) : none, c.server);
        const DbTree records = f.Records(site);
        const auto found = records.find("f.txt");
        const uint32_t both = sync::kStateLocalPresent | sync::kStateRemotePresent;
        switch (c.record) {
        case RecordAfter::Absent: EXPECT_EQ(found, records.end()); break;
        case RecordAfter::InStep:
            ASSERT_NE(found, records.end());
            EXPECT_EQ(found->second.record.state, both);
            break;
        case RecordAfter::LocalOnlyDue:
            ASSERT_NE(found, records.end());
            EXPECT_EQ(found->second.record.state & both, sync::kStateLocalPresent);
            EXPECT_NE(found->second.record.state & sync::kStateDirty, 0u);
            break;
        case RecordAfter::RemoteOnly:
            ASSERT_NE(found, records.end());
            EXPECT_EQ(found->second.record.state & both, sync::kStateRemotePresent);
            break;
        case RecordAfter::ModifiedDue:
            ASSERT_NE(found, records.end());
            EXPECT_EQ(found->second.record.state, both | sync::kStateDirty);
            break;
        }
        EXPECT_EQ(f.ServerConnections() > 0, c.connects);
        if (c.record == RecordAfter::InStep && c.category != Category::LocalOnly && c.local) {
            // A download takes the new file's time into the record: the next refresh finds it
            // in step.
            f.MarkServerLog();
            EXPECT_EQ(f.SyncSite(site, c.choices), SyncRunResult::NothingToSync);
        }
    }
}

// A local file that a delete choice would remove, edited after the scan: it stays, stays due,
// and the run does not count it as synchronised.
TEST(SyncRun, LocalFileEditedAfterTheScanIsNotDeleted) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    const struct {
        Category category;
        SyncChoices choices;
    } cases[] = {
        {Category::LocalOnly, {1, 2, 2}},
        {Category::Modified, {2, 2, 4}},
    };
    int64_t clock = 1500000000;
    int number = 0;
    for (const auto& c : cases) {
        const std::string site = "edit" + std::to_string(++number);
        SCOPED_TRACE(site);
        MakeCategory(f, site, "/" + site, c.category, clock);
        const std::string path = f.LocalRoot(site) + "f.txt";
        f.ports.onSyncDialog = [&](app::SyncDialogState&) {
            WriteFile(path, "edited meanwhile\n");
            Touch(path, clock);
        };
        f.MarkServerLog();
        EXPECT_EQ(f.SyncSite(site, c.choices), SyncRunResult::Failed);
        f.ports.onSyncDialog = nullptr;
        EXPECT_EQ(ReadFile(path), "edited meanwhile\n");
        EXPECT_TRUE(f.Logged(app::kLogTransferError, "Not deleted, changed since it was checked: " + path));
        EXPECT_TRUE(f.Logged(app::kLogSyncFailed, "同步 " + site + " 失败!"));
        EXPECT_EQ(f.ServerConnections(), 0);
        if (c.category == Category::Modified) EXPECT_EQ(ReadFile(f.ServerFolder("/" + site) + "f.txt"), kServerCopy);
        const DbTree records = f.Records(site);
        ASSERT_EQ(records.count("f.txt"), 1u);
        EXPECT_NE(records.at("f.txt").record.state & sync::kStateDirty, 0u);
    }
}

// A download that fails leaves the local file as it was, and no temporary file behind.
TEST(SyncRun, FailedDownloadLeavesTheLocalFileAlone) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    int64_t clock = 1200000000;
    MakeCategory(f, kWeb, "/www", Category::Modified, clock);
    // The server's copy is now a folder: RETR fails.
    const std::string serverCopy = f.ServerFolder("/www") + "f.txt";
    fs::remove(serverCopy);
    fs::create_directories(serverCopy + "/inside");
    EXPECT_EQ(f.SyncSite(kWeb, SyncChoices{2, 2, 1}), SyncRunResult::Failed);
    EXPECT_EQ(ReadFile(f.LocalRoot(kWeb) + "f.txt"), kLocalV2);
    EXPECT_FALSE(FileExists(f.LocalRoot(kWeb) + "f.txt.wtp"));
    EXPECT_NE(f.Records(kWeb).at("f.txt").record.state & sync::kStateDirty, 0u);
    EXPECT_EQ(f.Records(kWeb).at("f.txt").record.bytesDone, 0u);
}

// The site's statistics after a run: the previous run's duration is added to the time spent
// synchronising, and the files and bytes of this one to the totals.
TEST(SyncRun, SiteStatisticsFollowTheRuns) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    f.WriteLocal(kWeb, "a.html", "<p>a</p>\n");
    f.WriteLocal(kWeb, "b/c.bin", PatternBytes(12345));
    ASSERT_FALSE(f.DefineSite(kWeb, "/www").empty());
    sync::WebSiteRecord* site = f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\web");
    ASSERT_NE(site, nullptr);
    site->syncSeconds = 7;
    site->lastSyncStart = LocalSystemTime(time(nullptr) - 100);
    site->lastSyncEnd = LocalSystemTime(time(nullptr) - 10);
    const time_t before = time(nullptr);
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::AllSynced);
    // The record as stored, read back through a fresh cache.
    f.Frame().Sites().ClearSiteCache();
    site = f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\web");
    ASSERT_NE(site, nullptr);
    EXPECT_EQ(site->syncSeconds, 97u);
    EXPECT_GE(LocalSystemTimeToUnix(site->lastSyncStart), before);
    EXPECT_GE(LocalSystemTimeToUnix(site->lastSyncEnd), LocalSystemTimeToUnix(site->lastSyncStart));
    EXPECT_EQ(site->syncedFiles, 2u);
    EXPECT_EQ(site->syncedBytes, 9u + 12345u);
    EXPECT_EQ(site->localOnlyCount, 2u);
    EXPECT_EQ(site->running, 0u);
}

// Connections of a run: one per worker, each taking task after task.
std::map<int, int> StoresPerConnection(const SyncRunFixture& f) {
    std::map<int, int> stores;
    for (const auto& command : f.ServerLog()) {
        if (command.line.compare(0, 5, "USER ") == 0) stores.emplace(command.connection, 0);
        if (command.line.compare(0, 5, "STOR ") == 0) ++stores[command.connection];
    }
    return stores;
}

// A worker is started every 100 ms while tasks wait, up to the option's number. The server takes
// 0.3 s to confirm each upload, so tasks still wait at every start.
TEST(SyncRun, WorkersUpToTheOptionTakeTheTasksInTurn) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start(PyftpdlibOptions{{}, 0, {}, 0.3}));
    ASSERT_EQ(f.Options().DWord(sitedb::kOptMaxSyncQueues), 5u);
    for (const auto& [site, files] : {std::pair{"twelve", 12}, std::pair{"three", 3}}) {
        for (int i = 0; i < files; ++i) f.WriteLocal(site, "p" + std::to_string(i) + ".bin", PatternBytes(5000, unsigned(i)));
        ASSERT_FALSE(f.DefineSite(site, std::string("/") + site).empty());
        f.MarkServerLog();
        EXPECT_EQ(f.SyncSite(site), SyncRunResult::AllSynced);
        const std::map<int, int> stores = StoresPerConnection(f);
        EXPECT_EQ(int(stores.size()), std::min(files, 5)) << site;
        int total = 0;
        for (const auto& [connection, count] : stores) {
            EXPECT_GE(count, 1) << site << " connection " << connection;
            total += count;
        }
        EXPECT_EQ(total, files) << site;
        // Every worker logs in once and out once.
        EXPECT_EQ(f.CommandsStartingWith("PASS").size(), stores.size()) << site;
        EXPECT_EQ(f.CommandsStartingWith("QUIT").size(), stores.size()) << site;
        EXPECT_EQ(TreeDifferences(ReadTree(f.LocalRoot(site)), ReadTree(f.ServerFolder(std::string("/") + site))), std::vector<std::string>{});
    }
}

TEST(SyncRun, SecondSyncAsksBeforeStoppingTheRunningOne) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start(PyftpdlibOptions{{}, 100 * 1000, {}}));
    f.WriteLocal("slow", "big.bin", PatternBytes(600 * 1000));
    f.WriteLocal("quick", "small.txt", "small\n");
    ASSERT_FALSE(f.DefineSite("slow", "/slow").empty());
    ASSERT_FALSE(f.DefineSite("quick", "/quick").empty());
    app::SyncRequest slow{"My Webs\\slow", true, {}, {}};
    app::SyncRequest quick{"My Webs\\quick", true, {}, {}};
    ASSERT_TRUE(f.Run().SyncSite(slow));
    ASSERT_TRUE(f.Run().IsRunning());

    // Cancel leaves the running sync alone.
    f.ports.ClearCalls();
    f.ports.QueueAnswer(app::IDCANCEL);
    EXPECT_FALSE(f.Run().SyncSite(quick));
    ASSERT_FALSE(f.Messages().empty());
    EXPECT_EQ(f.Messages().front(), "您希望中断同步过程吗?");
    const auto asked = f.ports.CallsOf(app::ScriptedUserPorts::CallKind::MessageBox).front();
    EXPECT_EQ(asked.type & app::MB_TYPEMASK, app::MB_OKCANCEL);
    EXPECT_EQ(asked.type & app::MB_DEFMASK, app::MB_DEFBUTTON2);
    EXPECT_TRUE(f.Run().IsRunning());
    EXPECT_EQ(f.Run().Site().name, "slow");
    EXPECT_EQ(f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\slow")->running, 1u);

    // OK stops it and runs the new one.
    f.ports.QueueAnswer(app::IDOK);
    EXPECT_EQ(f.Sync(quick), SyncRunResult::AllSynced);
    EXPECT_TRUE(f.Logged(app::kLogSyncStopped, "同步 slow 已停止"));
    EXPECT_TRUE(f.Logged(app::kLogSyncDone, "成功同步 quick !"));
    EXPECT_EQ(f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\slow")->running, 0u);
    EXPECT_EQ(ReadFile(f.ServerFolder("/quick") + "small.txt"), "small\n");
    // The stopped file stays due.
    EXPECT_NE(f.Records("slow").at("big.bin").record.state & sync::kStateDirty, 0u);
}

TEST(SyncRun, PasswordAskedAndLoginGivenUpAfterTheOptionsAttempts) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    f.Options().SetDWord(sitedb::kOptMaxConnectAttempts, 2);
    f.WriteLocal("ask", "a.txt", "a\n");
    ASSERT_FALSE(f.DefineSite("ask", "/ask", false).empty());

    // Cancel at the prompt: no run.
    f.MarkServerLog();
    f.ports.QueueInput(std::nullopt);
    EXPECT_FALSE(f.Run().SyncSite({"My Webs\\ask", true, {}, {}}));
    EXPECT_EQ(f.Run().Result(), SyncRunResult::Refused);
    const auto prompts = f.ports.CallsOf(app::ScriptedUserPorts::CallKind::InputLine);
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].text, "请输入密码:");
    EXPECT_EQ(f.ServerConnections(), 0);

    // A wrong password: two logins, then the run gives up.
    f.ports.QueueInput("wrong");
    EXPECT_EQ(f.SyncSite("ask"), SyncRunResult::Failed);
    EXPECT_EQ(f.CommandsStartingWith("PASS").size(), 2u);
    EXPECT_TRUE(f.Logged(app::kLogLoginFailed, "登陆 ask 失败，断开连接..."));
    EXPECT_TRUE(f.Logged(app::kLogSyncFailed, "同步 ask 失败!"));
    EXPECT_TRUE(f.Logged(530, "Authentication failed."));
    EXPECT_FALSE(FileExists(f.ServerFolder("/ask") + "a.txt"));

    // The right one.
    f.ports.QueueInput(std::string(RealFtpServer::kPassword));
    EXPECT_EQ(f.SyncSite("ask"), SyncRunResult::AllSynced);
    EXPECT_EQ(ReadFile(f.ServerFolder("/ask") + "a.txt"), "a\n");
}

TEST(SyncRun, DroppedUploadStaysDueWithItsBytesAndResumes) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start(PyftpdlibOptions{{}, 0, "big.bin:1000000"}));
    const std::string content = PatternBytes(4 * 1000 * 1000 + 123);
    f.WriteLocal(kWeb, "data/big.bin", content);
    f.WriteLocal(kWeb, "small.html", "<p>small</p>\n");
    ASSERT_FALSE(f.DefineSite(kWeb, "/www").empty());

    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::SomeLeft);
    EXPECT_TRUE(f.Logged(app::kLogSyncDone, "同步 web 已结束，部分文件未被同步!"));
    bool errorLogged = false;
    for (const auto& [code, text] : f.LogLines()) errorLogged |= code == app::kLogTransferError;
    EXPECT_TRUE(errorLogged);
    const uint64_t held = fs::file_size(f.ServerFolder("/www") + "data/big.bin");
    EXPECT_GE(held, 1000000u);
    EXPECT_LT(held, content.size());
    const sync::SyncFileRecord record = f.Records(kWeb).at("data\\big.bin").record;
    EXPECT_NE(record.state & sync::kStateDirty, 0u);
    EXPECT_GE(record.bytesDone, held);  // what went out; the server holds what arrived
    ASSERT_EQ(f.Run().Queue().Count(), 1u);
    EXPECT_EQ(f.Run().Queue().Tasks().front().state, queue::kTaskStopped);

    // The next run goes on from what the server holds.
    f.MarkServerLog();
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::AllSynced);
    EXPECT_EQ(f.CommandsStartingWith("REST "), (std::vector<std::string>{"REST " + std::to_string(held)}));
    EXPECT_EQ(f.CommandsStartingWith("STOR "), (std::vector<std::string>{"STOR big.bin"}));
    EXPECT_TRUE(ReadFile(f.ServerFolder("/www") + "data/big.bin") == content);
    EXPECT_EQ(f.Records(kWeb).at("data\\big.bin").record.bytesDone, 0u);
}

TEST(SyncRun, SelectionSyncsOnlyTheChosenFilesAndFolders) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    for (const char* path : {"index.html", "about.html", "css/site.css", "css/print/print.css", "img/logo.bin"})
        f.WriteLocal(kWeb, path, std::string("content of ") + path);
    ASSERT_FALSE(f.DefineSite(kWeb, "/www").empty());
    f.MarkServerLog();
    app::SyncRequest request{"My Webs\\web", false, {"css", "index.html", "missing.html", "css/site.css"}, {}};
    EXPECT_EQ(f.Sync(request), SyncRunResult::AllSynced);
    EXPECT_EQ(f.Run().UnknownSelection(), (std::vector<std::string>{"missing.html"}));
    EXPECT_EQ(ReadTree(f.ServerFolder("/www")),
              (FileTree{{"index.html", "content of index.html"},
                        {"css/site.css", "content of css/site.css"},
                        {"css/print/print.css", "content of css/print/print.css"}}));
    EXPECT_EQ(f.CommandsStartingWith("STOR ").size(), 3u);  // each file once
}

TEST(SyncRun, WithoutRefreshTheRecordsTellWhatIsDue) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    f.WriteLocal(kWeb, "a.html", "one\n");
    ASSERT_FALSE(f.DefineSite(kWeb, "/www").empty());
    f.Options().SetFlag(sitedb::kOptGeneralFlags, sitedb::kRefreshOnSync, false);
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::AllSynced);
    EXPECT_EQ(ReadFile(f.ServerFolder("/www") + "a.html"), "one\n");

    // A change that no refresh has seen is not due yet...
    int64_t clock = 1400000000;
    f.WriteLocal(kWeb, "a.html", "two\n");
    Touch(f.LocalRoot(kWeb) + "a.html", clock);
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::NothingToSync);
    // ... and is, once a refresh has seen it.
    ASSERT_TRUE(sitedb::RefreshSite(f.Frame().Sites(), nullptr, "My Webs\\web", sync::ScanMode::Refresh, nullptr));
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::AllSynced);
    EXPECT_EQ(ReadFile(f.ServerFolder("/www") + "a.html"), "two\n");
}

TEST(SyncRun, SiteWithoutLocalRootIsRefusedBeforeAnyConnection) {
    // A record that lost its local root (written by another program, say) must never stand
    // for the whole file system, with or without the refresh before the run.
    for (const bool refresh : {true, false}) {
        SyncRunFixture f;
        ASSERT_TRUE(f.Start());
        f.WriteLocal(kWeb, "a.html", "one\n");
        const std::string treePath = f.DefineSite(kWeb, "/www");
        ASSERT_FALSE(treePath.empty());
        f.Options().SetFlag(sitedb::kOptGeneralFlags, sitedb::kRefreshOnSync, refresh);
        sync::WebSiteRecord* site = f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, treePath);
        ASSERT_TRUE(site);
        site->localRoot.clear();
        f.MarkServerLog();
        EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::Refused) << refresh;
        EXPECT_EQ(f.Messages().back(), "请输入本地目录名") << refresh;
        EXPECT_EQ(f.ServerConnections(), 0) << refresh;
    }
}

TEST(SyncRun, DialogCancelAndDialogChoices) {
    SyncRunFixture f;
    ASSERT_TRUE(f.Start());
    f.WriteLocal(kWeb, "a.html", "a\n");
    ASSERT_FALSE(f.DefineSite(kWeb, "/www").empty());

    f.MarkServerLog();
    f.ports.QueueSyncDialog(std::nullopt);
    EXPECT_FALSE(f.Run().SyncSite({"My Webs\\web", true, {}, {}}));
    EXPECT_EQ(f.Run().Result(), SyncRunResult::Refused);
    EXPECT_EQ(f.Run().Queue().Count(), 0u);
    EXPECT_EQ(f.ServerConnections(), 0);

    // All ignored in the dialog: the total is 0; the choices become the site's.
    f.ports.QueueSyncDialog(SyncChoices{2, 2, 2});
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::NothingToSync);
    EXPECT_EQ(f.Messages().back(), "本地文件没有改变，无需同步");
    EXPECT_EQ(f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\web")->localOnlyAction,
              sync::kLocalOnlyIgnore);

    // Without the confirmation option no dialog is shown and the standing choices apply.
    f.Options().SetFlag(sitedb::kOptPromptFlags, sitedb::kConfirmSync, false);
    f.ports.ClearCalls();
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::NothingToSync);
    EXPECT_TRUE(f.ports.CallsOf(app::ScriptedUserPorts::CallKind::SyncDialog).empty());
    f.Frame().Sites().LoadSite(sitedb::SiteKind::Sync, "My Webs\\web")->localOnlyAction = sync::kLocalOnlyUpload;
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::AllSynced);
}

// vsftpd, Debian's FTP server, with its own ideas of folders and replies.
TEST(SyncRun, NestedTreeToVsftpd) {
    auto server = MakeVsftpdServer();
    if (const std::string why = server->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    SyncRunFixture f;
    ASSERT_TRUE(f.Start(std::move(server)));
    // vsftpd stores a text-mode upload as it arrives (with CR LF): binary keeps the bytes.
    f.Options().SetByte(sitedb::kOptSyncTransferMode, sitedb::kTransferBinary);
    WriteSampleTree(f, kWeb, 4, 12);
    f.WriteLocal(kWeb, "big/large.bin", PatternBytes(3 * 1000 * 1000 + 5));
    ASSERT_FALSE(f.DefineSite(kWeb, "/www").empty());
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::AllSynced);
    EXPECT_EQ(TreeDifferences(ReadTree(f.LocalRoot(kWeb)), ReadTree(f.ServerFolder("/www"))), std::vector<std::string>{});

    // A change and a deletion reach the server.
    int64_t clock = 1300000000;
    f.WriteLocal(kWeb, "index.html", "<html>changed</html>\n");
    Touch(f.LocalRoot(kWeb) + "index.html", clock);
    fs::remove(f.LocalRoot(kWeb) + "dir1/file0.html");
    EXPECT_EQ(f.SyncSite(kWeb, SyncChoices{0, 1, 0}), SyncRunResult::AllSynced);
    EXPECT_EQ(TreeDifferences(ReadTree(f.LocalRoot(kWeb)), ReadTree(f.ServerFolder("/www"))), std::vector<std::string>{});
    EXPECT_EQ(f.SyncSite(kWeb), SyncRunResult::NothingToSync);
}

}  // namespace
}  // namespace palomir::test
