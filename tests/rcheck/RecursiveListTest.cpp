// The recursive download list of CRCheckThread against pyftpdlib, observed through a message
// window as the FTP view would.
#include <gtest/gtest.h>

#include <filesystem>

#include "FtpTestServers.h"
#include "WorkerWindow.h"
#include "ftp/RCheckThread.h"
#include "sync/WebSiteRecord.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;
using queue::TransferTask;

// Every test builds its own fixture: a pyftpdlib server holding "site/sel/sub/f1.txt",
// "site/sel/sub/f2.txt" and "site/other.txt", and a site record pointing at "/site". If the server
// does not start, the constructor returns early and ok stays false, so each test asserts ok before
// touching anything else.
struct ListFixture {
    ListFixture() : server(MakePyftpdlibServer()) {
        if (!server->Start()) return;
        WriteFile(server->root() + "site/sel/sub/f1.txt", "one");
        WriteFile(server->root() + "site/sel/sub/f2.txt", "two!");
        WriteFile(server->root() + "site/other.txt", "other");
        site.flags |= sync::kSiteSync | sync::kSitePassive;
        site.host = "127.0.0.1";
        site.port = server->port();
        site.user = RealFtpServer::kUser;
        site.password = RealFtpServer::kPassword;
        site.remoteRoot = "/site";
        // The body can read local here because all members, local included, are initialized before
        // the constructor body runs.
        site.localRoot = local;
        ok = true;
    }
    // items is one flat list: every name, then every mode, then every size. One folder gives
    // {"sel", "drwxr-xr-x", "0"}; two items give {"sel", "other.txt", "drwxr-xr-x", "-rw-r--r--",
    // "0", "5"}.
    std::unique_ptr<CRCheckThread> MakeListWorker(std::vector<std::string> items, int layout) {
        auto worker = std::make_unique<CRCheckThread>();
        worker->GetSession().SetTimeouts(5000, 5000, 5000, 3);
        worker->GetSession().SetReplyTimeout(10000);
        worker->SetSite(&site, &firewall);
        worker->SetNotifyWindow(&w.target, WorkerWindow::kMessage, true);
        worker->SetItems(std::move(items));
        // With an empty target folder the worker takes the site's local root;
        // AnEmptyLocalRootIsTheSitesAndAFailingFolderFailsTheWalk checks this through
        // GetLocalRoot.
        worker->SetTargetFolder("", "");
        worker->SetLayout(layout);
        return worker;
    }
    // Runs the walk job and waits for its last code.
    bool RunWalk(CRCheckThread& worker) {
        // Both must hold: the job has to start, and the walk-ended code has to arrive. The
        // walk-ended code is the last step the tests expect from a walk.
        return w.RunJob(worker, kRCheckJobWalk) && w.PumpUntilCode(kRCheckNotifyWalkEnded);
    }

    std::unique_ptr<RealFtpServer> server;
    TempDir temp;
    std::string local = temp / "downloads/";
    sync::WebSiteRecord site;
    FtpFirewallSettings firewall;
    WorkerWindow w;
    bool ok = false;
};

TEST(RecursiveList, ASelectedFolderYieldsOneEntryPerFile) {
    ListFixture f;
    ASSERT_TRUE(f.ok);
    auto worker = f.MakeListWorker({"sel", "drwxr-xr-x", "0"}, kLayoutFlat);
    ASSERT_TRUE(f.RunWalk(*worker));
    // Connect and login come first, and the login job ends. Then there is one entry-found code per
    // file under sel/sub (two here), then list-done, then walk-ended.
    EXPECT_EQ(f.w.Steps(), (std::vector<uint32_t>{kFtpNotifyConnecting, kFtpNotifyLoggedIn, kFtpNotifyJobEnded,
                                                  kRCheckNotifyEntryFound, kRCheckNotifyEntryFound,
                                                  kRCheckNotifyListDone, kRCheckNotifyWalkEnded}));
    auto entries = worker->TakeFoundEntries();
    ASSERT_EQ(entries.size(), 2u);
    // The entries are sorted by source so the comparisons below do not depend on the order the
    // server lists the files in.
    std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a->source < b->source; });
    const std::string base = "ftp://127.0.0.1:" + std::to_string(f.server->port()) + "/site/sel/sub/";
    EXPECT_EQ(entries[0]->source, base + "f1.txt");
    EXPECT_EQ(entries[1]->source, base + "f2.txt");
    for (const auto& entry : entries) {
        // FTP, download, own login, on the server; pyftpdlib restarts transfers.
        EXPECT_EQ(entry->flags, 0x2230u | queue::kTaskResumable);
        EXPECT_EQ(entry->state, queue::kTaskWaiting);
        EXPECT_EQ(entry->partCount, 1);
        EXPECT_EQ(entry->user, RealFtpServer::kUser);
        EXPECT_EQ(entry->password, RealFtpServer::kPassword);
        EXPECT_NE(entry->reserved1 | entry->reserved2, 0u);
    }
    // The sizes are the byte counts of "one" and "two!".
    EXPECT_EQ(entries[0]->size, 3u);
    EXPECT_EQ(entries[1]->size, 4u);
    // TakeFoundEntries hands the entries over and leaves the worker's list empty.
    EXPECT_TRUE(worker->GetFoundEntries().empty());

    // The logout job frees what was not taken.
    ASSERT_TRUE(f.RunWalk(*worker));
    EXPECT_EQ(worker->GetFoundEntries().size(), 2u);
    ASSERT_TRUE(f.w.RunJob(*worker, kFtpJobLogout));
    EXPECT_TRUE(worker->GetFoundEntries().empty());
}

TEST(RecursiveList, LayoutsPlaceTheDownloads) {
    ListFixture f;
    ASSERT_TRUE(f.ok);
    struct Case {
        int layout;
        const char* f1;
        const char* other;
    };
    const Case cases[] = {
        {kLayoutFlat, "f1.txt", "other.txt"},
        {kLayoutByHost, "127.0.0.1/f1.txt", "127.0.0.1/other.txt"},
        {kLayoutWholePath, "127.0.0.1/site/sel/sub/f1.txt", "127.0.0.1/site/other.txt"},
    };
    // Each layout gets a fresh worker on the same fixture. The two items give three files: f1.txt
    // and f2.txt under sel/sub, and other.txt.
    for (const Case& c : cases) {
        auto worker = f.MakeListWorker({"sel", "other.txt", "drwxr-xr-x", "-rw-r--r--", "0", "5"}, c.layout);
        ASSERT_TRUE(f.RunWalk(*worker)) << c.layout;
        std::map<std::string, std::string> targets;  // source name -> target
        for (const auto& entry : worker->GetFoundEntries())
            targets[entry->source.substr(entry->source.rfind('/') + 1)] = entry->target;
        // Three keys: f1.txt, f2.txt and other.txt. Each is keyed by the part of the source after
        // its last '/'.
        ASSERT_EQ(targets.size(), 3u) << c.layout;
        EXPECT_EQ(targets["f1.txt"], f.local + c.f1) << c.layout;
        EXPECT_EQ(targets["other.txt"], f.local + c.other) << c.layout;
        // Items are taken from the last to the first.
        EXPECT_EQ(worker->GetFoundEntries().front()->source.substr(worker->GetFoundEntries().front()->source.rfind('/') + 1),
                  "other.txt");
        // The size 5 matches both the item's size field and the five bytes of "other".
        EXPECT_EQ(worker->GetFoundEntries().front()->size, 5u);
    }
}

TEST(RecursiveList, AnEmptyLocalRootIsTheSitesAndAFailingFolderFailsTheWalk) {
    ListFixture f;
    ASSERT_TRUE(f.ok);
    // The "missing" folder does not exist on the server. The walk still ends with exactly one
    // list-done and one walk-ended, and finds no entries.
    auto worker = f.MakeListWorker({"missing", "drwxr-xr-x", "0", }, kLayoutFlat);
    ASSERT_TRUE(f.RunWalk(*worker));
    EXPECT_EQ(worker->GetLocalRoot(), f.local);
    EXPECT_TRUE(worker->GetFoundEntries().empty());
    EXPECT_EQ(f.w.CountOf(kRCheckNotifyListDone), 1);
    EXPECT_EQ(f.w.CountOf(kRCheckNotifyWalkEnded), 1);
}

}  // namespace
}  // namespace palomir::test
