// palomir-cli sync: flags, confirmation, exit status, the log, and runs cut off by SIGINT and by
// SIGKILL, against pyftpdlib on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <sstream>
#include <thread>

#include "SyncRunFixture.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each CLI run gets the site password from the environment by default.
const std::vector<std::string> kPasswordEnv = {"PALOMIR_SITE_PASSWORD=secret"};

// Each instance owns a temporary folder holding the server log, the local site folder and the CLI
// home, and runs its own pyftpdlib server.
class CliSite {
public:
    explicit CliSite(PyftpdlibOptions options = {}) {
        options.logFile = temp_ / "server.log";
        server_ = MakePyftpdlibServer(options);
        // The start result is kept, not asserted, and each test checks Started() itself.
        started_ = server_->Start();
        fs::create_directories(Local());
    }
    bool Started() const { return started_; }
    std::string Local() const { return temp_ / "site/"; }
    std::string Home() const { return temp_ / "home/"; }
    // The server's "www/" folder is the remote root that Define registers as "/www".
    std::string Remote() const { return server_->root() + "www/"; }
    std::string DataFile(const std::string& name) const { return temp_ / ("home/Data/" + name); }

    // Prefixing --home keeps the site list, data files and log inside this test's temporary
    // folder.
    CommandResult Cli(std::vector<std::string> args, const std::vector<std::string>& env = kPasswordEnv) const {
        std::vector<std::string> argv = {CliPath(), "--home", Home()};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, {}, true, env);
    }
    // The full argv, with the program path and --yes, for starting a sync as a separate child
    // process that can be signalled.
    std::vector<std::string> SyncArgv(std::vector<std::string> extra = {}) const {
        std::vector<std::string> argv = {CliPath(), "--home", Home(), "sync", "web", "--yes"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return argv;
    }
    bool Define() const {
        const CommandResult added = Cli({"site", "add", "--name", "web", "--host", "127.0.0.1", "--port",
                                         std::to_string(server_->port()), "--user", RealFtpServer::kUser, "--passive",
                                         "--local-root", Local(), "--remote-root", "/www"});
        EXPECT_EQ(added.exitCode, 0) << added.output;
        return added.exitCode == 0;
    }
    // Lines of the server log holding `text`.
    int ServerLogCount(const std::string& text) const {
        std::istringstream in(ReadFile(temp_ / "server.log"));
        int count = 0;
        // A line counts once, however many times the text appears in it.
        for (std::string line; std::getline(in, line);) count += line.find(text) != std::string::npos;
        return count;
    }
    std::vector<std::string> ServerLogLines(const std::string& text) const {
        std::istringstream in(ReadFile(temp_ / "server.log"));
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) {
            // The line is kept from the first occurrence of the text, so it can be compared
            // without the server's log prefix.
            if (line.find(text) != std::string::npos) lines.push_back(line.substr(line.find(text)));
        }
        return lines;
    }
    // Waits until the server has `count` lines holding `text`.
    bool WaitForServerLog(const std::string& text, int count) const {
        // Polls every 20 ms and gives up after 20 s.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (ServerLogCount(text) < count) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(20ms);
        }
        return true;
    }

private:
    TempDir temp_;
    std::unique_ptr<RealFtpServer> server_;
    bool started_ = false;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SyncCli, SyncsConfirmsAndReportsByExitStatus) {
    CliSite site;
    ASSERT_TRUE(site.Started());
    WriteFile(site.Local() + "index.html", "<html>home</html>\n");
    WriteFile(site.Local() + "css/site.css", "body { color: black }\n");
    WriteFile(site.Local() + "img/logo.bin", PatternBytes(50000));
    // The three files hold 18 + 22 + 50000 = 50,040 bytes, the total in the confirmation and
    // prepare lines.
    ASSERT_TRUE(site.Define());

    // Not a terminal and no --yes: the dialog is shown and confirmed by its default button.
    const CommandResult first = site.Cli({"sync", "web"});
    EXPECT_EQ(first.exitCode, 0) << first.output;
    EXPECT_TRUE(Contains(first.output, "[同步站点]")) << first.output;
    EXPECT_TRUE(Contains(first.output, "同步数量: 3 Files, 50,040 Bytes")) << first.output;
    EXPECT_TRUE(Contains(first.output, "(default; no terminal to ask)")) << first.output;
    EXPECT_TRUE(Contains(first.output, "  1001  web prepare to sync 3 files, 50,040 bytes\n")) << first.output;
    EXPECT_TRUE(Contains(first.output, "done     upload  css/site.css  (22 bytes)\n")) << first.output;
    EXPECT_TRUE(Contains(first.output, "  1002  成功同步 web !\n")) << first.output;
    // No difference between the local and remote trees means every file was uploaded with the same
    // content.
    EXPECT_EQ(TreeDifferences(ReadTree(site.Local()), ReadTree(site.Remote())), std::vector<std::string>{});

    // Nothing changed locally, so the second run reports that there is nothing to sync and still
    // exits 0.
    const CommandResult again = site.Cli({"sync", "web", "--yes"});
    EXPECT_EQ(again.exitCode, 0) << again.output;
    EXPECT_TRUE(Contains(again.output, "本地文件没有改变，无需同步")) << again.output;

    // The kept entries are in the activity log.
    const CommandResult log = site.Cli({"log"});
    EXPECT_EQ(log.exitCode, 0);
    EXPECT_TRUE(Contains(log.output, "  1002  成功同步 web !\n")) << log.output;

    // A file the server refuses (its folder is a file there): the run ends with files left.
    WriteFile(site.Local() + "blocked/page.html", "<p>blocked</p>\n");
    WriteFile(site.Remote() + "blocked", "a file, not a folder");
    WriteFile(site.Local() + "fine.html", "<p>fine</p>\n");
    const CommandResult partly = site.Cli({"sync", "web", "--yes"});
    // Exit status 1 marks a run that ended with files left. The other file is still uploaded.
    EXPECT_EQ(partly.exitCode, 1) << partly.output;
    EXPECT_TRUE(Contains(partly.output, "  1002  同步 web 已结束，部分文件未被同步!\n")) << partly.output;
    EXPECT_TRUE(Contains(partly.output, "failed   upload  blocked/page.html")) << partly.output;
    EXPECT_EQ(ReadFile(site.Remote() + "fine.html"), "<p>fine</p>\n");
}

TEST(SyncCli, FlagsChooseForOneRunAndBadInputIsRefused) {
    CliSite site;
    ASSERT_TRUE(site.Started());
    WriteFile(site.Local() + "keep.html", "<p>keep</p>\n");
    WriteFile(site.Local() + "gone.html", "<p>gone</p>\n");
    ASSERT_TRUE(site.Define());
    // The first sync puts both files on the server, so removing gone.html locally leaves it there
    // alone.
    ASSERT_EQ(site.Cli({"sync", "web", "--yes"}).exitCode, 0);
    fs::remove(site.Local() + "gone.html");

    // The site's standing choice ignores files found only on the server ...
    CommandResult run = site.Cli({"sync", "web", "--yes"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "本地文件没有改变，无需同步")) << run.output;
    EXPECT_TRUE(FileExists(site.Remote() + "gone.html"));
    // ... a flag deletes them, for this run.
    run = site.Cli({"sync", "web", "--yes", "--remote-only", "delete"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(Contains(run.output, "done     delete  gone.html")) << run.output;
    EXPECT_FALSE(FileExists(site.Remote() + "gone.html"));
    // The site's own choice is as it was.
    fs::remove(site.Local() + "keep.html");
    run = site.Cli({"sync", "web", "--yes"});
    EXPECT_TRUE(Contains(run.output, "本地文件没有改变，无需同步")) << run.output;
    EXPECT_TRUE(FileExists(site.Remote() + "keep.html"));

    // Usage errors exit with 2, and an unknown site exits with 1, each with its message.
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* says;
    } refused[] = {
        {{"sync"}, 2, "usage: palomir-cli sync SITE"},
        {{"sync", "web", "--modified", "sideways"}, 2,
         "--modified takes upload, download, ignore, delete-remote or delete-both, not sideways"},
        {{"sync", "web", "--local-only"}, 2, "--local-only needs a value"},
        {{"sync", "nosuchsite", "--yes"}, 1, "请选择一个站点"},
        {{"sync", "web", "/somewhere/else.html", "--yes"}, 2, "is not inside the site's local folder"},
    };
    for (const auto& c : refused) {
        const CommandResult result = site.Cli(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
        EXPECT_TRUE(Contains(result.output, c.says)) << result.output;
    }
    // A selection naming nothing: reported, and nothing to do.
    const CommandResult unknown = site.Cli({"sync", "web", "missing.html", "--yes"});
    EXPECT_TRUE(Contains(unknown.output, "missing.html is not in the site's sync database")) << unknown.output;
}

TEST(SyncCli, InterruptedRunKeepsItsBytesAndTheNextResumes) {
    // The 3,000,007-byte file gives the SIGINT, sent 700 ms after the server logs its STOR, an
    // upload still in progress to cut.
    CliSite site(PyftpdlibOptions{{}, 1000 * 1000, {}});
    ASSERT_TRUE(site.Started());
    const std::string content = PatternBytes(3 * 1000 * 1000 + 7);
    WriteFile(site.Local() + "media/big.bin", content);
    ASSERT_TRUE(site.Define());

    ChildProcess sync;
    ASSERT_TRUE(sync.Start(site.SyncArgv(), kPasswordEnv));
    ASSERT_TRUE(site.WaitForServerLog("STOR big.bin", 1));
    std::this_thread::sleep_for(700ms);
    sync.Signal(SIGINT);
    std::string output, line;
    while (sync.ReadLine(line, 20s)) output += line + "\n";
    EXPECT_EQ(sync.Wait(), 1) << output;
    EXPECT_TRUE(Contains(output, "stopping the sync")) << output;
    EXPECT_TRUE(Contains(output, "  1003  同步 web 失败!\n")) << output;
    const uint64_t held = fs::file_size(site.Remote() + "media/big.bin");
    EXPECT_GT(held, 0u);
    // The interrupted run leaves a partial file: more than zero bytes, fewer than the whole.
    EXPECT_LT(held, content.size());

    const CommandResult resumed = site.Cli({"sync", "web", "--yes"});
    EXPECT_EQ(resumed.exitCode, 0) << resumed.output;
    // The next run's last REST names exactly the bytes already held, so it resumes from there
    // instead of starting over.
    EXPECT_EQ(site.ServerLogLines("REST ").back(), "REST " + std::to_string(held));
    EXPECT_TRUE(ReadFile(site.Remote() + "media/big.bin") == content);
}

TEST(SyncCli, KilledRunIsCompletedByTheNextAndEveryDataFileOpens) {
    // The server confirms each upload 0.25 s late: the run is still busy when it is killed.
    CliSite site(PyftpdlibOptions{{}, 0, {}, 0.25});
    ASSERT_TRUE(site.Started());
    // Eight 300,000-byte files spread over part0..part2 by i % 3, plus 20 small pages below, give
    // a run long enough to kill partway.
    for (int i = 0; i < 8; ++i) WriteFile(site.Local() + "part" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".bin", PatternBytes(300 * 1000, unsigned(i)));
    for (int i = 0; i < 20; ++i) WriteFile(site.Local() + "pages/p" + std::to_string(i) + ".html", "<p>" + std::to_string(i) + "</p>\n");
    ASSERT_TRUE(site.Define());

    ChildProcess sync;
    ASSERT_TRUE(sync.Start(site.SyncArgv(), kPasswordEnv));
    // SIGKILL after the seventh STOR gives the process no chance to finish or save, which the tree
    // difference check below confirms.
    ASSERT_TRUE(site.WaitForServerLog("STOR ", 7));
    sync.Signal(SIGKILL);
    sync.Wait();
    EXPECT_NE(TreeDifferences(ReadTree(site.Local()), ReadTree(site.Remote())), std::vector<std::string>{});

    const CommandResult next = site.Cli({"sync", "web", "--yes"});
    EXPECT_EQ(next.exitCode, 0) << next.output;
    EXPECT_EQ(TreeDifferences(ReadTree(site.Local()), ReadTree(site.Remote())), std::vector<std::string>{});
    // A third run finding nothing to do shows the database the recovering run wrote matches the
    // server.
    EXPECT_TRUE(Contains(site.Cli({"sync", "web", "--yes"}).output, "本地文件没有改变，无需同步"));
    // Each data file must pass the dump check after the kill and the recovery.
    for (const char* file : {"Palomir.sdt", "web.dat", "AppLog.ldt"}) {
        const CommandResult check = site.Cli({"dump", site.DataFile(file), "--check"});
        EXPECT_EQ(check.exitCode, 0) << file << "\n" << check.output;
        EXPECT_TRUE(Contains(check.output, "check: the file is sound")) << file << "\n" << check.output;
    }
}

}  // namespace
}  // namespace palomir::test
