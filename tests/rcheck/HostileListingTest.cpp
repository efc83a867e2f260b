// A server whose listings name entries that would lead out of their folder: the remote check
// and the recursive list skip them, log them, and nothing is made outside the site's root.
#include <gtest/gtest.h>

#include <filesystem>

#include "RCheckFixture.h"
#include "WorkerWindow.h"
#include "ftp/RCheckThread.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;

// The scenario maps each remote folder to the raw listing the fake server returns. The site folder
// mixes dot entries, names that climb out through forward or backward slashes, a link, and two
// ordinary entries.
const char kHostileScenario[] = R"({
  "listings": {
    "site": "drwxr-xr-x   2 user group     0 Jan 01  2020 .\r\ndrwxr-xr-x   2 user group     0 Jan 01  2020 ..\r\n-rw-r--r--   1 user group     5 Jan 01  2020 ..\r\n-rw-r--r--   1 user group     5 Jan 01  2020 a/../../x\r\n-rw-r--r--   1 user group     5 Jan 01  2020 b\\..\\..\\y\r\ndrwxr-xr-x   2 user group     0 Jan 01  2020 evil/..\r\nlrwxrwxrwx   1 user group     1 Jan 01  2020 loop -> .\r\n-rw-r--r--   1 user group     5 Jan 01  2020 good.txt\r\ndrwxr-xr-x   2 user group     0 Jan 01  2020 sub\r\n",
    "site/sub": "-rw-r--r--   1 user group     5 Jan 01  2020 ../../escaped\r\n-rw-r--r--   1 user group     3 Jan 01  2020 inner.txt\r\n",
    "site/loop": "-rw-r--r--   1 user group     3 Jan 01  2020 looped.txt\r\n"
  }
})";

TEST(HostileListing, TheRemoteCheckSkipsAndLogsUnsafeNames) {
    RCheckFixture f(kHostileScenario);
    ASSERT_TRUE(f.ok());
    EXPECT_EQ(f.Check(), app::CRemoteCheck::Outcome::Done);
    const DbTree db = f.Db();
    std::vector<std::string> paths;
    for (const auto& [path, entry] : db) paths.push_back(path);
    // Only the plain file, the plain folder and the plain file inside it reach the database;
    // folder keys end with a backslash.
    EXPECT_EQ(paths, (std::vector<std::string>{"good.txt", "sub\\", "sub\\inner.txt"}));

    std::vector<std::string> skipped;
    const std::string logged = "3004 Skipped a remote entry with an unsafe name: ";
    for (const std::string& line : f.LogLines()) {
        // rfind at position 0 is a prefix test, and the text after the prefix is kept.
        if (line.rfind(logged, 0) == 0) skipped.push_back(line.substr(logged.size()));
    }
    // The listing names .. twice but it is logged once, and a name found in the subfolder is
    // logged with the folder in front.
    EXPECT_EQ(skipped, (std::vector<std::string>{"..", "a/../../x", "b\\..\\..\\y", "evil/..", "sub/../../escaped"}));
    // Only the two ordinary files count as checked.
    EXPECT_EQ(f.frame->RemoteCheck().FilesChecked(), 2);
    // Nothing outside the local root, and the link was not followed.
    for (const char* outside : {"x", "y", "escaped", "www/../x"}) EXPECT_FALSE(fs::exists(f.Temp() + outside)) << outside;
    EXPECT_FALSE(db.count("loop\\"));
    const std::vector<std::string> commands = f.fake->Commands();
    // The link entry is neither stored nor entered, so no CWD to it is sent.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "CWD loop"), 0);
}

TEST(HostileListing, TheRecursiveListSkipsUnsafeNames) {
    FakeFtpServer server(kHostileScenario);
    ASSERT_TRUE(server.ok());
    TempDir temp;
    sync::WebSiteRecord site = sync::MakeSiteRecord();
    site.host = "127.0.0.1";
    site.port = server.port();
    site.user = "user";
    site.password = "pass";
    site.remoteRoot = "/site";
    site.localRoot = temp / "down/";
    FtpFirewallSettings firewall;
    WorkerWindow w;
    CRCheckThread worker;
    worker.GetSession().SetTimeouts(5000, 5000, 5000, 3);
    worker.GetSession().SetFlag(kFtpPassive, true);
    worker.SetSite(&site, &firewall);
    worker.SetNotifyWindow(&w.target, WorkerWindow::kMessage, true);
    // The selection itself may carry such names too.
    worker.SetItems({"..", "sub", "good.txt", "-rw-r--r--", "drwxr-xr-x", "-rw-r--r--", "5", "0", "5"});
    worker.SetTargetFolder("", "");
    // With the whole-path layout, each target is the local root, then the host, then the remote
    // path, as the expected targets show.
    worker.SetLayout(kLayoutWholePath);
    ASSERT_TRUE(w.RunJob(worker, kRCheckJobWalk));
    ASSERT_TRUE(w.PumpUntilCode(kRCheckNotifyWalkEnded));
    std::vector<std::string> targets;
    for (const auto& entry : worker.GetFoundEntries()) targets.push_back(entry->target);
    // Sorting makes the comparison independent of the order in which the walk found the files.
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{site.localRoot + "127.0.0.1/site/good.txt",
                                                 site.localRoot + "127.0.0.1/site/sub/inner.txt"}));
    // The walk also records the subfolder's unsafe name with the folder in front.
    EXPECT_EQ(worker.GetSkippedNames(), (std::vector<std::string>{"..", "sub/../../escaped"}));
}

}  // namespace
}  // namespace palomir::test
