// CFtpThread against real FTP servers on loopback (pyftpdlib, vsftpd) and the scripted fake
// server, observed through the message window: the codes of each job in order, what the server
// ends up holding, and ending workers that are blocked in a report.
// Also built with ThreadSanitizer (worker_tsan_tests).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "FtpTestServers.h"
#include "WorkerWindow.h"
#include "ftp/FtpTaskAddress.h"
#include "ftp/FtpThread.h"
#include "queue/TransferTask.h"
#include "sync/WebSiteRecord.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Codes = std::vector<uint32_t>;

// Defaults for DownloadTask and MakeWorker: the login the loopback servers are set up to accept,
// so a test that wants a refused login passes its own password instead.
constexpr const char* kUser = RealFtpServer::kUser;
constexpr const char* kPassword = RealFtpServer::kPassword;

// Returns null both when the server reports a reason it cannot run and when it fails to start, so
// each caller can turn either case into a skip rather than a failure.
std::unique_ptr<RealFtpServer> StartPyftpdlib() {
    auto server = MakePyftpdlibServer();
    if (!server->Unavailable().empty() || !server->Start()) return nullptr;
    return server;
}

// A queue entry downloading a file of `size` bytes (a download moves the size it knows).
queue::TransferTask DownloadTask(uint16_t port, const std::string& remotePath, uint64_t size,
                                 const std::string& localPath, const std::string& user = kUser,
                                 const std::string& password = kPassword) {
    // The id is what GetEntryId reports back after the job, and kTaskOwnLogin goes with the user
    // and password set below, which later tests vary per task to force a fresh login.
    queue::TransferTask task = queue::MakeNewTransferTask();
    task.id = 41;
    task.flags = queue::kTaskFtp | queue::kTaskDownload | queue::kTaskOwnLogin;
    // The address carries the server's port, unlike the sync task further down, whose address
    // leaves it out and gets the port from the site.
    task.source = "ftp://127.0.0.1:" + std::to_string(port) + "/" + remotePath;
    task.target = localPath;
    task.user = user;
    task.password = password;
    task.partCount = 1;
    task.size = size;
    return task;
}

// ---- A live session, on pyftpdlib and vsftpd ----

struct ServerKind {
    // Printed by PrintTo and used as the instantiation's name suffix, so it must stay a valid test
    // name.
    const char* name;
    // Builds a server that may still be unavailable; the test checks Unavailable before Start.
    std::unique_ptr<RealFtpServer> (*make)();
};

// Without this, gtest would print the parameter as raw bytes in failure messages.
void PrintTo(const ServerKind& kind, std::ostream* out) { *out << kind.name; }

class FtpWorkerServerTest : public testing::TestWithParam<ServerKind> {};

TEST_P(FtpWorkerServerTest, ALiveSessionRunsTheNextJobWithoutALogin) {
    auto server = GetParam().make();
    // A server whose program is missing skips with its reason rather than failing.
    if (const std::string why = server->Unavailable(); !why.empty()) GTEST_SKIP() << why;
    ASSERT_TRUE(server->Start());
    const std::string content = PatternBytes(300000);
    WriteFile(server->root() + "site/a.txt", content);
    server->Adopt(server->root() + "site");
    TempDir local;

    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    // RunJob below is given GetJob, so the bits set here are the ones the worker runs.
    worker->SetJob(kFtpJobChangeFolder | kFtpJobTransfer);
    const queue::TransferTask first = DownloadTask(server->port(), "site/a.txt", content.size(), local / "first.txt");
    worker->SetTask(first, 0, 0);
    ASSERT_TRUE(w.RunJob(*worker, worker->GetJob()));
    // The whole sequence of codes the window saw for the first job, including the connection and
    // login steps.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 5, 7, 21}));
    EXPECT_GE(w.CountOf(kFtpNotifyBlockMoved), 1);
    EXPECT_GE(w.movedBytes, content.size()) << "the control connection's bytes count too";
    // EXPECT_TRUE on == keeps gtest from printing both 300000-byte strings when they differ.
    EXPECT_TRUE(ReadFile(local / "first.txt") == content);
    // Every report carries the worker's thread identifier.
    const uint32_t id = worker->GetID();
    // A zero id would make the sender check below pass on reports that carry no identifier.
    EXPECT_NE(id, 0u);
    for (uint32_t sender : w.senders) EXPECT_EQ(sender, id);
    // The last code is the transfer's own, not the final 21 that ends every job here.
    EXPECT_EQ(worker->GetLastCode(), 7);
    EXPECT_EQ(worker->GetEntryId(), 41u);
    EXPECT_EQ(worker->GetActivityStatus(), tavrin::AS_DONE);

    // The next entry on the same server goes out on the same connection: no login.
    worker->SetTask(DownloadTask(server->port(), "site/a.txt", content.size(), local / "second.txt"), 0, 0);
    // The task is replaced but the session stays connected from the first job.
    ASSERT_TRUE(w.RunJob(*worker, worker->GetJob()));
    // The codes before 5 are gone: the same connection is reused, so there is no connect or login
    // step.
    EXPECT_EQ(w.Steps(), (Codes{5, 7, 21}));
    EXPECT_TRUE(ReadFile(local / "second.txt") == content);
    // Login attempts stay at zero because no login was tried, let alone failed.
    EXPECT_EQ(worker->GetLoginAttempts(), 0);
}

// The name generator makes each instantiation show up as Pyftpdlib or Vsftpd.
INSTANTIATE_TEST_SUITE_P(Servers, FtpWorkerServerTest,
                         testing::Values(ServerKind{"Pyftpdlib", MakePyftpdlibServer},
                                         ServerKind{"Vsftpd", MakeVsftpdServer}),
                         [](const testing::TestParamInfo<ServerKind>& info) { return info.param.name; });

// ---- Connections and logins ----

TEST(FtpWorkerTest, AConnectionTheServerClosedIsLoggedInAgainBeforeTheJob) {
    // The server says "421 Timeout." and closes the connection after half a second idle.
    FakeFtpServer server(R"({"idle_timeout": 0.5, "home": "/srv"})");
    // ok is false when the fake server could not start, and nothing later makes sense without it.
    ASSERT_TRUE(server.ok());
    WorkerWindow w;
    auto worker = MakeWorker(w, server.port());
    // GetTarget returns a copy; the change only reaches the worker through SetTargetItem with the
    // login.
    FtpItemRecord item = worker->GetTarget();
    item.remoteFolder = "pub";
    worker->SetTargetItem(item, "u", "p");
    // Kept for the second run; the first job leaves out kFtpJobRawCommand, so it sends nothing and
    // its codes have no 10.
    worker->SetRawCommand("NOOP");
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobChangeFolder));
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 5, 21}));

    // 1.5 s is three times the half-second idle limit, so the server has closed the connection
    // before the next job starts.
    w.window.PumpFor(1500ms);
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobChangeFolder | kFtpJobRawCommand));
    // The job starts again from 1 and 3: the worker notices the closed connection and logs in
    // before changing folder and sending NOOP.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 5, 10, 21}));
    // The second login succeeded, so the attempt count is back at zero.
    EXPECT_EQ(worker->GetLoginAttempts(), 0);
    size_t logins = 0;
    for (const std::string& command : server.Commands()) logins += command == "USER u";
    // One USER for the first job and one for the re-login.
    EXPECT_EQ(logins, 2u);
}

TEST(FtpWorkerTest, AnotherUserForcesAFreshLoginOnTheSameHost) {
    FakeFtpServer server(R"({"files": {"a.txt": {"text": "hello"}}})");
    ASSERT_TRUE(server.ok());
    TempDir local;
    WorkerWindow w;
    // The worker starts out logged in as the first user; each run's task then names the user it
    // wants.
    auto worker = MakeWorker(w, server.port(), "alice", "pw");
    worker->SetJob(kFtpJobChangeFolder | kFtpJobTransfer);

    const struct {
        const char* user;
        Codes steps;
    } runs[] = {
        {"alice", {1, 3, 5, 7, 21}},
        {"bob", {1, 3, 5, 7, 21}},  // same host, other user: log out and in again
        {"bob", {5, 7, 21}},
    };
    int n = 0;
    for (const auto& run : runs) {
        SCOPED_TRACE(n);
        const std::string target = local / ("a" + std::to_string(n++) + ".txt");
        // The same password for both users, so only the user name differs between the runs.
        worker->SetTask(DownloadTask(server.port(), "a.txt", 5, target, run.user, "pw"), 0, 0);
        ASSERT_TRUE(w.RunJob(*worker, worker->GetJob()));
        EXPECT_EQ(w.Steps(), run.steps);
        EXPECT_EQ(ReadFile(target), "hello");
    }
    std::vector<std::string> logins;
    for (const std::string& command : server.Commands()) {
        // rfind with position 0 tests for a prefix, so only USER lines and QUIT are kept.
        if (command.rfind("USER ", 0) == 0 || command == "QUIT") logins.push_back(command);
    }
    // Exactly one QUIT, between the two users: the third run sent neither QUIT nor USER.
    EXPECT_EQ(logins, (std::vector<std::string>{"USER alice", "QUIT", "USER bob"}));
}

TEST(FtpWorkerTest, AFailedLoginEndsTheJobAndCountsTheAttempts) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    WorkerWindow w;
    // A wrong password makes every login fail, whatever the job asks for.
    auto worker = MakeWorker(w, server->port(), kUser, "wrong");
    for (int attempt = 1; attempt <= 2; ++attempt) {
        ASSERT_TRUE(w.RunJob(*worker, kFtpJobChangeFolder | kFtpJobList));
        // The list step never runs; the job ends right after the failed login with 2.
        EXPECT_EQ(w.Steps(), (Codes{1, 2, 21}));
        EXPECT_EQ(worker->GetLastCode(), 2);
        // Failures add up across jobs, one per run.
        EXPECT_EQ(worker->GetLoginAttempts(), attempt);
    }
    FtpItemRecord item = worker->GetTarget();
    // The same target with the right password; the next success resets the count below.
    worker->SetTargetItem(item, kUser, kPassword);
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobChangeFolder));
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 5, 21}));
    EXPECT_EQ(worker->GetLoginAttempts(), 0);
}

// ---- Site sync ----

TEST(FtpWorkerTest, ASyncUploadTakesTheSitesLoginPortAndFolders) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    TempDir local;
    const std::string content = PatternBytes(70000, 3);
    // Only the local side has www/sub; the server starts without web/sub.
    WriteFile(local / "www/sub/b.txt", content);

    sync::WebSiteRecord site;
    site.host = "127.0.0.1";
    site.port = server->port();
    site.user = kUser;
    site.password = kPassword;
    // The trailing slash matters: the worker takes the relative folder from the part of the source
    // past this root.
    site.localRoot = local / "www/";
    site.remoteRoot = "/web";
    site.flags |= sync::kSitePassive;
    const FtpFirewallSettings firewall;

    // A sync task as the scan queues it: the address names the site's host without its port,
    // the login comes from the site.
    queue::TransferTask task = queue::MakeNewTransferTask();
    // Copied as the scan queues it; the same value appears in the task-preparation test below.
    task.flags = 0x1210;
    // No port and no user here: both come from the site set on the worker.
    task.target = "ftp://127.0.0.1/web/sub/b.txt";
    task.source = local / "www/sub/b.txt";
    task.size = content.size();
    task.password = site.password;

    WorkerWindow w;
    CFtpThread worker;
    worker.GetSession().SetTimeouts(5000, 5000, 5000, 3);
    worker.GetSession().SetFlag(kFtpTempFile, false);
    // Needed because web/sub does not exist on the server yet.
    worker.GetSession().SetFlag(kFtpCreateFolders, true);
    worker.SetJob(kFtpJobChangeFolder | kFtpJobTransfer);
    // The worker keeps these pointers, so site and firewall must outlive the job.
    worker.SetSite(&site, &firewall);
    // The last argument is passed as true here as in every other worker these tests build.
    worker.SetNotifyWindow(&w.target, WorkerWindow::kMessage, true);
    worker.SetTask(task, 0, 0);
    ASSERT_TRUE(w.RunJob(worker, worker.GetJob()));
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 5, 7, 21}));
    // The upload landed under the site's remote root, at the source's path relative to the local
    // root.
    EXPECT_TRUE(ReadFile(server->root() + "web/sub/b.txt") == content);
    // Worked through: the source is www/sub/b.txt under the local root www/, leaving sub with a
    // backslash separator and trailing backslash, and b.txt as the name.
    EXPECT_EQ(worker.GetRelativeFolder(), "sub\\");
    EXPECT_EQ(worker.GetRelativeName(), "b.txt");
}

// ---- Rename and delete ----

TEST(FtpWorkerTest, ARefusedRenameIsReportedAndTheNextItemStillRenamed) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    WriteFile(server->root() + "one.txt", "1");
    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    // Three groups of two: the old names, then the new names (missing.txt to x.txt, one.txt to
    // two.txt), then a type marker for each item.
    worker->SetItems({"missing.txt", "one.txt", "x.txt", "two.txt", "-", "-"});
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobRename));
    // 11 goes with the refused rename of missing.txt and 12 with the one that went through; the
    // job still ends with 21.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 11, 12, 21}));
    // Both items count as handled, the refused one included.
    EXPECT_EQ(worker->GetItemsDone(), 2);
    EXPECT_FALSE(FileExists(server->root() + "one.txt"));
    EXPECT_EQ(ReadFile(server->root() + "two.txt"), "1");
}

TEST(FtpWorkerTest, DeleteTakesAGoneItemAsDeletedAndRemovesALinkNotWhatItPointsTo) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    const std::string root = server->root();
    WriteFile(root + "present.txt", "p");
    WriteFile(root + "dir/inner/f.txt", "f");
    WriteFile(root + "keep/precious.txt", "keep me");
    // A link inside the server root pointing at keep; deleting it must not reach keep's contents.
    ASSERT_EQ(::symlink((root + "keep").c_str(), (root + "link").c_str()), 0);

    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    // Four names, four empty second fields and four type markers, where d marks the folder and l
    // the link.
    worker->SetItems({"gone.txt", "present.txt", "dir", "link", "", "", "", "", "-", "-", "d", "l"});
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobDelete));
    // gone.txt is answered 550: already gone counts as deleted.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 16, 16, 16, 16, 21}));
    // All four count, gone.txt included.
    EXPECT_EQ(worker->GetItemsDone(), 4);
    EXPECT_FALSE(FileExists(root + "present.txt"));
    // The folder goes together with its nested inner/f.txt.
    EXPECT_FALSE(fs::exists(root + "dir"));
    EXPECT_FALSE(fs::is_symlink(root + "link"));
    EXPECT_EQ(ReadFile(root + "keep/precious.txt"), "keep me");
}

TEST(FtpWorkerTest, ItemNamesThatLeadOutOfTheFolderAreRefusedUnsent) {
    FakeFtpServer server("{}");
    ASSERT_TRUE(server.ok());
    WorkerWindow w;
    auto worker = MakeWorker(w, server.port());
    // Five names with empty second fields. The first four either lead out of the folder or are
    // empty, and only ok is a plain name.
    worker->SetItems({"../x", "a/b", "..", "", "ok", "", "", "", "", "", "-", "d", "d", "-", "-"});
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobDelete));
    // 15 for each of the four refused names, then one 16 for ok.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 15, 15, 15, 15, 16, 21}));
    std::vector<std::string> sent;
    for (const std::string& command : server.Commands()) {
        // Any deletion or folder step would show up as one of these three commands.
        if (command.rfind("DELE", 0) == 0 || command.rfind("CWD", 0) == 0 || command.rfind("RMD", 0) == 0)
            sent.push_back(command);
    }
    // Only ok reached the server: the refused names are never sent, not even as CWD or RMD for the
    // two marked d.
    EXPECT_EQ(sent, (std::vector<std::string>{"DELE ok"}));
}

// ---- Raw commands ----

TEST(FtpWorkerTest, ARawCommandIsDoneWhenAnsweredWhateverTheAnswer) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    const struct {
        const char* command;
        uint32_t code;
        int reply;
    } cases[] = {
        {"MKD made", kFtpNotifyMkdDone, 257},
        {"MKD made", kFtpNotifyMkdDone, 550},  // exists already: answered, so done
        {"NOOP", kFtpNotifyCommandDone, 200},
        {"BOGUS", kFtpNotifyCommandDone, 500},
    };
    // Each command runs as a job of its own on the one worker and session.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        worker->SetRawCommand(c.command);
        ASSERT_TRUE(w.RunJob(*worker, kFtpJobRawCommand));
        // The code just before the final 21 is the command's own result.
        EXPECT_EQ(w.Steps().at(w.Steps().size() - 2), c.code);
        // The server's numeric reply is kept whether it meant success or refusal.
        EXPECT_EQ(worker->GetReplyCode(), c.reply);
    }
    // The first MKD created the folder; the second one's 550 came from it already existing.
    EXPECT_TRUE(fs::is_directory(server->root() + "made"));
}

// ---- The probe ----

TEST(FtpWorkerTest, TheProbeReadsTheSystemTheRestartAnswerAndTheSize) {
    const struct {
        const char* scenario;
        int resumable;
    } cases[] = {
        {R"({"files": {"big.bin": {"repeat": "x", "count": 5000}}})", 1},
        {R"({"files": {"big.bin": {"repeat": "x", "count": 5000}}, "rest_reply": "502 No restarts."})", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.scenario);
        FakeFtpServer server(c.scenario);
        ASSERT_TRUE(server.ok());
        WorkerWindow w;
        auto worker = MakeWorker(w, server.port());
        FtpItemRecord item = worker->GetTarget();
        item.name = "big.bin";
        // The probe needs a named file for its size and download steps.
        worker->SetTargetItem(item, "anonymous", "razir@");
        ASSERT_TRUE(w.RunJob(*worker, kFtpJobProbe));
        EXPECT_EQ(w.Steps(), (Codes{1, 3, 17, 21}));
        EXPECT_EQ(worker->GetTarget().systemText, "UNIX Type: L8");
        // Follows the REST reply: 1 when the server accepted it, 0 after 502.
        EXPECT_EQ(worker->GetTarget().resumeSupported, c.resumable);
        // 5000 is the repeat count the scenario gives big.bin.
        EXPECT_EQ(worker->GetTarget().Size(), 5000u);
        // The result text starts with the REST reply, so its first three characters give the code.
        EXPECT_EQ(worker->GetResultText().substr(0, 3), c.resumable ? "350" : "502");
        std::vector<std::string> probe;
        for (const std::string& command : server.Commands()) {
            if (command == "SYST" || command.rfind("REST", 0) == 0 || command.rfind("RETR", 0) == 0)
                probe.push_back(command);
        }
        // The probe tries a restart at 100, resets to 0 and starts the download in both cases; a
        // refused REST does not stop the RETR.
        EXPECT_EQ(probe, (std::vector<std::string>{"SYST", "REST 100", "REST 0", "RETR big.bin"}));
    }
}

TEST(FtpWorkerTest, TheProbeFindsARealServerResumable) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    WriteFile(server->root() + "f.bin", PatternBytes(1000));
    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    FtpItemRecord item = worker->GetTarget();
    item.name = "f.bin";
    worker->SetTargetItem(item, kUser, kPassword);
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobProbe));
    EXPECT_EQ(worker->GetTarget().systemText, "UNIX Type: L8");
    // On failure the result text shows which reply the server gave.
    EXPECT_EQ(worker->GetTarget().resumeSupported, 1) << worker->GetResultText();
    EXPECT_EQ(w.Steps().back(), 21u);
}

TEST(FtpWorkerTest, AFailedFolderChangeSkipsTheFolderStepsButNotTheProbe) {
    FakeFtpServer server(R"({"missing_folders": ["nope"], "files": {"f": {"text": "x"}}})");
    ASSERT_TRUE(server.ok());
    WorkerWindow w;
    auto worker = MakeWorker(w, server.port());
    FtpItemRecord item = worker->GetTarget();
    item.remoteFolder = "nope";
    item.name = "f";
    worker->SetTargetItem(item, "u", "p");
    worker->SetRawCommand("NOOP");
    // Asks for every step at once, so the expected codes show which ones survive the failed CWD.
    ASSERT_TRUE(w.RunJob(*worker, kFtpJobChangeFolder | kFtpJobList | kFtpJobTransfer | kFtpJobRawCommand |
                                      kFtpJobDelete | kFtpJobProbe));
    // 4 follows the refused folder change; list, transfer, raw command and delete all leave no
    // code, and the probe still runs and reports 18.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 4, 18, 21}));
}

// ---- Cancelling, logging out, stopping, ending ----

TEST(FtpWorkerTest, CancellingMidTransferEndsTheJobWithItsCodes) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    // 8 MiB in 64 KiB blocks is 128 blocks, far more than the one report the cancel needs.
    const std::string content = PatternBytes(8 << 20, 5);
    WriteFile(server->root() + "big.bin", content);
    TempDir local;
    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    worker->GetSession().SetBlockSize(64 * 1024);
    worker->SetJob(kFtpJobChangeFolder | kFtpJobTransfer);
    worker->SetTask(DownloadTask(server->port(), "big.bin", 8 << 20, local / "big.bin"), 0, 0);
    // The window cancels while it handles the first block report: the worker waits in it.
    w.onCode = [&](uint32_t code) {
        // The count check makes Cancel happen at the first block report only. It runs on the
        // window thread while the worker waits for that report.
        if (code == kFtpNotifyBlockMoved && w.CountOf(kFtpNotifyBlockMoved) == 1) worker->Cancel();
    };
    ASSERT_TRUE(w.RunJob(*worker, worker->GetJob()));
    // Cancelling ends the job normally with 6 and then 21, not with the thread ending.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 5, 6, 21}));
    EXPECT_EQ(worker->GetLastCode(), 6);

    // The worker is usable again: the next job logs in anew and completes.
    w.onCode = nullptr;
    // The same task runs again from the start, logs in anew and overwrites the partial file.
    ASSERT_TRUE(w.RunJob(*worker, worker->GetJob()));
    EXPECT_EQ(w.Steps().back(), 21u);
    EXPECT_EQ(worker->GetLastCode(), 7);
    EXPECT_TRUE(ReadFile(local / "big.bin") == content);
}

TEST(FtpWorkerTest, TheLogoutJobAndTheStopCommandLogOutWith28) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    // Job 0 only connects and logs in.
    ASSERT_TRUE(w.RunJob(*worker, 0));
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 21}));
    EXPECT_TRUE(worker->GetSession().IsLoggedIn());

    ASSERT_TRUE(w.RunJob(*worker, kFtpJobLogout));
    // Logging out is the job's only report, with no 1 or 21 around it.
    EXPECT_EQ(w.Steps(), (Codes{28}));
    EXPECT_FALSE(worker->GetSession().IsLoggedIn());
    // The logout ends the session, not the worker thread.
    EXPECT_TRUE(worker->IsAlive());
    EXPECT_EQ(worker->GetActivityStatus(), tavrin::AS_DONE);

    ASSERT_TRUE(w.RunJob(*worker, 0));
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 21}));

    // Stop without waiting on the window thread, then wait while serving the reports.
    w.codes.clear();
    uint32_t exitCode = 0;
    // With a zero wait the worker is still running, so Stop returns false and reports kStillActive
    // as the exit code.
    EXPECT_FALSE(worker->Stop(exitCode, 0));
    EXPECT_EQ(exitCode, tavrin::kStillActive);
    // The worker's logout report needs the window to be served while it ends, so the wait pumps
    // messages rather than blocking.
    ASSERT_EQ(w.window.WaitFor([&] { return !worker->IsAlive(); }, 30s), app::WaitResult::Done);
    EXPECT_EQ(w.codes, (Codes{28}));
    // A worker ended by Stop exits with 0.
    EXPECT_EQ(worker->GetExitCode(), 0u);
    EXPECT_FALSE(worker->GetSession().IsLoggedIn());
}

TEST(FtpWorkerTest, DestroyingAWorkerBlockedInAReportDoesNotWaitForTheWindow) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    worker->SetJob(kFtpJobChangeFolder | kFtpJobList);
    worker->Start();
    // Code 1 is posted, code 3 sent: once both are queued the worker blocks in the send, and
    // this thread, the window thread, does not serve it.
    const auto end = std::chrono::steady_clock::now() + 30s;
    while (w.window.QueuedCount() < 2 && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(w.window.QueuedCount(), 2u);
    // Runs the destructor on the window thread while the worker is blocked sending to it; if it
    // waited for the window this line would never return.
    worker.reset();  // ends the thread: must not wait for the window thread

    w.window.PumpFor(50ms);
    // The posted 1 still arrives; the sent 3 was cut off with the thread.
    EXPECT_EQ(w.codes, (Codes{1})) << "the cut-off report and the rest of the job never arrive";
}

TEST(FtpWorkerTest, StoppingAWorkerInTheMiddleOfATransferEndsIt) {
    auto server = StartPyftpdlib();
    if (!server) GTEST_SKIP() << "pyftpdlib could not be started";
    WriteFile(server->root() + "big.bin", PatternBytes(8 << 20, 7));
    TempDir local;
    WorkerWindow w;
    auto worker = MakeWorker(w, server->port());
    worker->GetSession().SetBlockSize(64 * 1024);
    worker->SetTask(DownloadTask(server->port(), "big.bin", 8 << 20, local / "big.bin"), 0, 0);
    // At the first block the window cancels and asks the worker to stop: it finishes the job
    // with its codes, then logs out on the stop command.
    w.onCode = [&](uint32_t code) {
        if (code == kFtpNotifyBlockMoved && w.CountOf(kFtpNotifyBlockMoved) == 1) {
            worker->Cancel();
            uint32_t exitCode = 0;
            // Called on the window thread from inside a report. A zero wait is needed, since
            // waiting here would keep the worker blocked in that report.
            worker->Stop(exitCode, 0);
        }
    };
    worker->SetJob(kFtpJobChangeFolder | kFtpJobTransfer);
    worker->Start();
    ASSERT_EQ(w.window.PumpUntil([&] { return !worker->IsAlive(); }, 30s), app::WaitResult::Done);
    // The cancelled job ends with its usual codes first, and only then does the stop command log
    // out with 28.
    EXPECT_EQ(w.Steps(), (Codes{1, 3, 5, 6, 21, 28}));
}

// ---- Preparing a job ----

TEST(FtpWorkerTest, ATaskBecomesATransferOrADeleteOfItsRemoteFile) {
    TempDir local;
    CFtpThread worker;
    // Includes the raw-command bit so the check below shows what SetTask changes.
    worker.SetJob(kFtpJobChangeFolder | kFtpJobRawCommand | kFtpJobProbe);

    queue::TransferTask download = queue::MakeNewTransferTask();
    download.id = 7;
    download.flags = queue::kTaskFtp | queue::kTaskDownload | queue::kTaskResumable | queue::kTaskTextMode;
    download.source = "ftp://example.org:2121/pub/docs/read me.txt";
    download.target = local / "read me.txt";
    download.user = "u";
    // Larger than 32 bits, to show the size survives into the target record.
    download.size = 5'000'000'000ULL;
    // The two numbers become the session's start offset and transfer length.
    worker.SetTask(download, 1000, 4000);
    // SetTask swapped the raw command for the transfer and kept the folder and probe bits.
    EXPECT_EQ(worker.GetJob(), uint32_t(kFtpJobChangeFolder | kFtpJobTransfer | kFtpJobProbe));
    EXPECT_EQ(worker.GetRemotePath(), download.source);
    EXPECT_EQ(worker.GetSession().GetLocalFile(), download.target);
    EXPECT_TRUE(worker.GetSession().TestFlag(kFtpDownload));
    EXPECT_TRUE(worker.GetSession().TestFlag(kFtpTextMode));
    const FtpItemRecord& target = worker.GetTarget();
    EXPECT_EQ(target.host, "example.org");
    EXPECT_EQ(target.port, 2121);
    EXPECT_EQ(target.remoteFolder, "pub/docs");
    EXPECT_EQ(target.name, "read me.txt");
    EXPECT_EQ(target.Size(), 5'000'000'000ULL);
    // Comes from kTaskResumable in the task's flags.
    EXPECT_EQ(target.resumeSupported, 1);
    EXPECT_EQ(worker.GetSession().GetStartOffset(), 1000u);
    EXPECT_EQ(worker.GetSession().GetTransferLength(), 4000u);
    EXPECT_EQ(worker.GetRelativeName(), "read me.txt");
    // SetTask leaves the worker set to log in again.
    EXPECT_TRUE(worker.GetReLogin());

    // An upload deleted on the server instead (a sync task's delete action).
    queue::TransferTask remove = queue::MakeNewTransferTask();
    // kTaskDeleteRemote turns the same kind of upload task into a deletion on the server.
    remove.flags = 0x1210 | queue::kTaskDeleteRemote;
    remove.target = "ftp://example.org:2121/pub/old.txt";
    remove.source = local / "old.txt";
    // The relative name is taken from aux2 rather than from the address's file name.
    remove.aux2 = "OLD~1.TXT";
    worker.SetTask(remove, 0, 0);
    // The transfer bit is replaced by delete; the bits SetTask is not touching come from the first
    // task's result.
    EXPECT_EQ(worker.GetJob(), uint32_t(kFtpJobChangeFolder | kFtpJobDelete | kFtpJobProbe));
    // One item in the three-group layout: the name, an empty second field and the plain-file
    // marker.
    EXPECT_EQ(worker.GetItems(), (std::vector<std::string>{"old.txt", "", "-"}));
    // Cleared because this task's flags lack text mode, even though the previous task set it.
    EXPECT_FALSE(worker.GetSession().TestFlag(kFtpTextMode));
    EXPECT_EQ(worker.GetRemotePath(), remove.target);
    EXPECT_EQ(worker.GetRelativeName(), "OLD~1.TXT");
}

TEST(FtpWorkerTest, TaskAddressesSplitIntoHostPortFolderAndName) {
    const struct {
        const char* address;
        FtpTaskAddress parts;
    } cases[] = {
        {"ftp://h.example/a/b/c.txt", {"h.example", 0, "a/b", "c.txt"}},
        {"ftp://h.example:2121/c.txt", {"h.example", 2121, "", "c.txt"}},
        {"h.example/dir/f", {"h.example", 0, "dir", "f"}},
        {"ftp://h.example:99999/f", {"h.example", 0, "", "f"}},
        {"ftp://h.example:x1/f", {"h.example", 0, "", "f"}},
        {"ftp://h.example", {"h.example", 0, "", ""}},
        {"ftp://h.example/dir/", {"h.example", 0, "dir", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        const FtpTaskAddress parts = ParseFtpTaskAddress(c.address);
        EXPECT_EQ(parts.host, c.parts.host);
        EXPECT_EQ(parts.port, c.parts.port);
        EXPECT_EQ(parts.folder, c.parts.folder);
        EXPECT_EQ(parts.name, c.parts.name);
    }
}

}  // namespace
}  // namespace palomir::test
