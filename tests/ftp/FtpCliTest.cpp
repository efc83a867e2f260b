// palomir-cli ftp against pyftpdlib and the fake server.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "FtpJson.h"
#include "FtpTestServers.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;

// The default environment for each run supplies the password, so the tool has no need to ask for
// it.
const std::vector<std::string> kPasswordEnv = {"PALOMIR_FTP_PASSWORD=secret"};

class FtpCli : public testing::Test {
protected:
    // Each test gets a fresh pyftpdlib server. When Unavailable gives a reason the test is
    // skipped; otherwise the URL uses user palomir on the server's port.
    void SetUp() override {
        server = MakePyftpdlibServer();
        const std::string why = server->Unavailable();
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(server->Start());
        url = "ftp://palomir@127.0.0.1:" + std::to_string(server->port());
    }

    // Runs the CLI's ftp command with the given arguments, environment and standard input.
    CommandResult Ftp(std::vector<std::string> args, const std::vector<std::string>& env = kPasswordEnv,
                      const std::string& input = {}) {
        args.insert(args.begin(), {CliPath(), "ftp"});
        return RunCommand(args, input, true, env);
    }

    std::unique_ptr<RealFtpServer> server;
    std::string url;
    TempDir local;
};

TEST_F(FtpCli, EveryOperation) {
    const std::string content = PatternBytes(100000);
    WriteFile(local / "up.bin", content);
    struct Step {
        std::vector<std::string> args;
        std::string expectedOutput;
    };
    // Steps run in order and build on each other: folders come before uploads, the rename before
    // chmod and rm, and rmdir -r last to remove the whole tree. Paths in put, get and mv are
    // relative to the folder in the URL, and --active runs one put and one get in active mode. A
    // get into the folder local.path() keeps the remote name other.bin.
    const Step steps[] = {
        {{url, "mkdir", "site"}, ""},
        {{url, "mkdir", "site/deep"}, ""},
        {{url + "/site", "put", local / "up.bin", "data.bin"}, "-> data.bin: 100000 bytes"},
        {{"--active", url + "/site", "put", local / "up.bin", "deep/other.bin"}, "-> deep/other.bin: 100000 bytes"},
        {{url, "ls", "site"}, "data.bin"},
        {{url + "/site", "get", "data.bin", local / "down.bin"}, "data.bin -> "},
        {{"--active", url, "get", "/site/deep/other.bin", local.path()}, "other.bin: 100000 bytes"},
        {{url + "/site", "mv", "data.bin", "renamed.bin"}, ""},
        {{url, "chmod", "600", "site/renamed.bin"}, ""},
        {{url, "rm", "site/renamed.bin"}, ""},
        {{url, "rmdir", "-r", "site"}, ""},
    };
    for (const Step& step : steps) {
        // The trace shows the operation and its first argument, or the URL and operation for
        // --active steps.
        SCOPED_TRACE(step.args[1] + " " + step.args[2]);
        const CommandResult r = Ftp(step.args);
        EXPECT_EQ(r.exitCode, 0) << r.output;
        // Expected outputs are substrings, so an empty one matches anything.
        EXPECT_NE(r.output.find(step.expectedOutput), std::string::npos) << r.output;
        if (step.args[2] == "chmod") {
            struct stat st {};
            ASSERT_EQ(::stat((server->root() + "site/renamed.bin").c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 0777, 0600u);
        }
    }
    EXPECT_EQ(ReadFile(local / "down.bin"), content);
    EXPECT_EQ(ReadFile(local / "other.bin"), content);
    // rmdir -r removed the folder together with its subfolder on the server.
    EXPECT_FALSE(fs::exists(server->root() + "site"));
}

TEST_F(FtpCli, ListingShowsParsedEntries) {
    WriteFile(server->root() + "docs/a file.txt", "12345");
    fs::create_directories(server->root() + "docs/folder");
    // The listing shows the size right-aligned, names with spaces intact and a mode string for the
    // folder; --raw prints the server's lines unchanged.
    const CommandResult r = Ftp({url + "/docs", "ls"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("              5 "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(" a file.txt\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("drwx"), std::string::npos) << r.output;
    const CommandResult raw = Ftp({url, "ls", "docs", "--raw"});
    ASSERT_EQ(raw.exitCode, 0);
    EXPECT_NE(raw.output.find("-rw-r--r--   1 "), std::string::npos) << raw.output;  // as the server sends it
}

TEST_F(FtpCli, ResumeGoesOnFromTheTemporaryFile) {
    const std::string content = PatternBytes(300000);
    WriteFile(server->root() + "big.bin", content);
    // The .wtp file holds the first 123456 bytes, as an interrupted download would leave it.
    WriteFile(local / "big.bin.wtp", content.substr(0, 123456));
    const CommandResult r = Ftp({"-v", url, "get", "big.bin", local / "big.bin", "--resume"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // With --resume the client restarts at the temporary file's length, so only 300000 - 123456 =
    // 176544 bytes are fetched. Afterwards the .wtp file no longer exists.
    EXPECT_NE(r.output.find("350 Restarting at position 123456"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(": 176544 bytes"), std::string::npos) << r.output;
    EXPECT_EQ(ReadFile(local / "big.bin"), content);
    EXPECT_FALSE(FileExists(local / "big.bin.wtp"));
}

TEST_F(FtpCli, VerboseShowsRepliesButNoPassword) {
    const CommandResult r = Ftp({"-v", url, "ls"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("220 pyftpdlib ready."), std::string::npos);
    EXPECT_NE(r.output.find("230 Login successful."), std::string::npos);
    // Verbose output echoes the server's replies but never the password.
    EXPECT_EQ(r.output.find("secret"), std::string::npos);
}

TEST_F(FtpCli, PasswordFromStdinOrRefused) {
    // Not a terminal: the password is one line of stdin.
    const CommandResult fromStdin = Ftp({url, "ls"}, {"PALOMIR_FTP_PASSWORD"}, "secret\n");
    EXPECT_EQ(fromStdin.exitCode, 0) << fromStdin.output;
    const CommandResult wrong = Ftp({url, "ls"}, {"PALOMIR_FTP_PASSWORD=wrong"});
    // A rejected login exits 1 and reports the server's 530 reply.
    EXPECT_EQ(wrong.exitCode, 1);
    EXPECT_NE(wrong.output.find("login to 127.0.0.1 failed: 530"), std::string::npos) << wrong.output;
}

TEST(FtpCliUsage, BadArgumentsAndUnreachableServers) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string message;
    };
    // Usage errors exit 2, and the one connection failure, to port 1, exits 1. The cases cover a
    // password in the URL, a non-ftp scheme, a port past 65535, a firewall kind outside 0 to 8,
    // kind 2 without --fw-host and a malformed chmod mode.
    const Case cases[] = {
        {{"ftp://u:pw@127.0.0.1/", "ls"}, 2, "a password in the URL"},
        {{"--site", "home", "ls"}, 2, "no site database yet"},
        {{"--site", "home"}, 2, "give an operation"},
        {{"http://127.0.0.1/", "ls"}, 2, "ftp://[user@]host"},
        {{"ftp://127.0.0.1:99999/", "ls"}, 2, "port in the URL"},
        {{"ftp://127.0.0.1/", "fetch"}, 2, "unknown operation fetch"},
        {{"ftp://127.0.0.1/", "mv", "a"}, 2, "usage: ftp URL mv FROM TO"},
        {{"ftp://127.0.0.1/"}, 2, "give the server URL and an operation"},
        {{"--fw-kind", "9", "ftp://127.0.0.1/", "ls"}, 2, "--fw-kind needs a number from 0 to 8"},
        {{"--fw-kind", "2", "ftp://127.0.0.1/", "ls"}, 2, "--fw-host"},
        {{"--fw-direct", "10.0.0.0", "ftp://127.0.0.1/", "ls"}, 2, "--fw-direct needs a network"},
        {{"--bogus", "ftp://127.0.0.1/", "ls"}, 2, "unknown option --bogus"},
        {{"ftp://127.0.0.1/", "chmod", "7x5", "f"}, 2, "MODE must be three or four octal digits"},
        {{"ftp://127.0.0.1:1/", "ls"}, 1, "login to 127.0.0.1 failed: Cannot connect to 127.0.0.1:1"},
    };
    // The empty home has no site database, so --site fails with exit 2.
    TempDir home;  // without a site database
    for (const Case& c : cases) {
        std::vector<std::string> argv = {CliPath(), "--home", home.path(), "ftp"};
        argv.insert(argv.end(), c.args.begin(), c.args.end());
        const CommandResult r = RunCommand(argv, {}, true, {"PALOMIR_FTP_PASSWORD=x"});
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.message), std::string::npos) << r.output;
    }
}

TEST(FtpCliFirewall, LoginThroughAFirewallFromFlags) {
    // The fake server plays the firewall. With kind 2 the client first logs in as the firewall
    // user, then sends USER user@host:port and the site password, so the site host is only named
    // inside USER.
    FakeFtpServer firewall("{}");
    ASSERT_TRUE(firewall.ok());
    const std::vector<std::string> argv = {
        CliPath(), "ftp", "--fw-kind", "2", "--fw-host", "127.0.0.1", "--fw-port", std::to_string(firewall.port()),
        "--fw-user", "fw", "ftp://u@ftp.example.com:2121/", "mkdir", "new"};
    const CommandResult r = RunCommand(argv, {}, true, {"PALOMIR_FTP_PASSWORD=p", "PALOMIR_FW_PASSWORD=fwpw"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto commands = firewall.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
              (std::vector<std::string>{"USER fw", "PASS fwpw", "USER u@ftp.example.com:2121", "PASS p"}));
    // The session ends with QUIT.
    EXPECT_EQ(commands.back(), "QUIT");
}

TEST_F(FtpCli, StoredSiteGivesServerLoginAndFolder) {
    TempDir home;
    const auto cli = [&](std::vector<std::string> args, std::vector<std::string> env) {
        args.insert(args.begin(), {CliPath(), "--home", home.path()});
        return RunCommand(args, {}, true, env);
    };
    fs::create_directories(server->root() + "pub");
    // Stores a site with host, port, user, passive mode, remote root /pub and the password from
    // PALOMIR_SITE_PASSWORD.
    CommandResult r = cli({"site", "add", "--ftp", "--name", "srv", "--host", "127.0.0.1", "--port",
                           std::to_string(server->port()), "--user", "palomir", "--passive", "--remote-root", "/pub"},
                          {"PALOMIR_SITE_PASSWORD=secret"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    WriteFile(local / "up.txt", "stored site");
    // No password in the environment: the site's stored one is used.
    r = cli({"ftp", "--site", "srv", "put", local / "up.txt", "up.txt"}, {"PALOMIR_FTP_PASSWORD"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // The remote root makes "up.txt" land in pub.
    EXPECT_EQ(ReadFile(server->root() + "pub/up.txt"), "stored site");
    r = cli({"ftp", "--site", "nosuch", "ls"}, {});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.output.find("no site named nosuch"), std::string::npos) << r.output;
}

TEST(FtpCliFirewall, StoredFirewallSettingsApplyWithoutFlags) {
    FakeFtpServer firewall("{}");
    ASSERT_TRUE(firewall.ok());
    TempDir home;
    const auto cli = [&](std::vector<std::string> args, std::vector<std::string> env) {
        args.insert(args.begin(), {CliPath(), "--home", home.path()});
        return RunCommand(args, {}, true, env);
    };
    const std::vector<std::pair<std::string, std::string>> settings = {
        {"firewall.kind", "2"}, {"firewall.host", "127.0.0.1"},
        {"firewall.port", std::to_string(firewall.port())}, {"firewall.user", "fw"}};
    // The same firewall login is stored as options, with its password passed through
    // PALOMIR_OPTION_VALUE instead of the command line.
    for (const auto& [key, value] : settings) ASSERT_EQ(cli({"options", "set", key, value}, {}).exitCode, 0) << key;
    ASSERT_EQ(cli({"options", "set", "firewall.password"}, {"PALOMIR_OPTION_VALUE=fwpw"}).exitCode, 0);

    const CommandResult r = cli({"ftp", "ftp://u@ftp.example.com:2121/", "mkdir", "new"},
                                {"PALOMIR_FTP_PASSWORD=p", "PALOMIR_FW_PASSWORD"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    const auto commands = firewall.Commands();
    ASSERT_GE(commands.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(commands.begin(), commands.begin() + 4),
              (std::vector<std::string>{"USER fw", "PASS fwpw", "USER u@ftp.example.com:2121", "PASS p"}));
}

TEST(FtpCliInterrupt, CutDownloadKeepsWhatArrivedForResume) {
    const std::string content = PatternBytes(400 * 1024);
    // The fake server sends slow.bin with a retr_chunk_delay of 0.02 per chunk, so the download
    // lasts long enough to interrupt.
    FakeFtpServer fake("{\"files\": {\"slow.bin\": {\"text\": " + JsonString(content) +
                       "}}, \"retr_chunk_delay\": 0.02}");
    ASSERT_TRUE(fake.ok());
    TempDir local;
    const std::string url = "ftp://u@127.0.0.1:" + std::to_string(fake.port());
    ChildProcess cli;
    ASSERT_TRUE(cli.Start({CliPath(), "ftp", url, "get", "slow.bin", local / "slow.bin"}, {"PALOMIR_FTP_PASSWORD=p"}));
    // Wait until the download is under way, then press Ctrl-C.
    for (int i = 0; i < 200 && !FileExists(local / "slow.bin.wtp"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Up to 200 polls of 10 ms wait for the .wtp file to appear, and 300 ms more let some data
    // arrive.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cli.Signal(SIGINT);
    // 130 is 128 plus SIGINT's number 2, the usual exit code after Ctrl-C.
    EXPECT_EQ(cli.Wait(), 130);
    const uint64_t held = fs::file_size(local / "slow.bin.wtp");
    EXPECT_GT(held, 0u);
    EXPECT_LT(held, content.size());
    // The temporary file must hold an exact prefix of the content.
    EXPECT_EQ(ReadFile(local / "slow.bin.wtp"), content.substr(0, held));

    const CommandResult r = RunCommand({CliPath(), "ftp", url, "get", "slow.bin", local / "slow.bin", "--resume"}, {},
                                       true, {"PALOMIR_FTP_PASSWORD=p"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_EQ(ReadFile(local / "slow.bin"), content);
    bool resumed = false;
    // The resumed run must have sent REST with exactly the held length.
    for (const auto& command : fake.Commands()) resumed |= command == "REST " + std::to_string(held);
    EXPECT_TRUE(resumed);
}

}  // namespace
}  // namespace palomir::test
