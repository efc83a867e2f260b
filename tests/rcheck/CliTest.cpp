// palomir-cli check, mark, site rename and site edit, as a user runs them.
#include <gtest/gtest.h>

#include <filesystem>

#include "FtpTestServers.h"
#include "SyncTestSupport.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;

// Each test builds its own fixture. It holds a real FTP server with one matching file and one
// remote-only file, and a local root with one matching file and one local-only file. A site named
// web is added through the CLI, and ok stays false if the server does not start or the add command
// fails.
struct CliFixture {
    CliFixture() : server(MakePyftpdlibServer()) {
        if (!server->Start()) return;
        WriteFile(server->root() + "site/index.html", "index");
        WriteFile(server->root() + "site/docs/only-remote.html", "remote");
        WriteFile(local + "index.html", "index");
        SetWriteTime(local + "index.html", int64_t(::time(nullptr)) - 3 * 86400);
        WriteFile(local + "docs/local.html", "local");
        const CommandResult added =
            Cli({"site", "add", "--name", "web", "--host", "127.0.0.1", "--port", std::to_string(server->port()),
                 "--user", RealFtpServer::kUser, "--passive", "--local-root", local, "--remote-root", "/site"});
        ok = added.exitCode == 0;
    }
    CommandResult Cli(std::vector<std::string> args) {
        // Each call is pointed at the fixture's own home folder, and the site password is supplied
        // through the environment.
        args.insert(args.begin(), {CliPath(), "--home", home});
        return RunCommand(args, "", true, {std::string("PALOMIR_SITE_PASSWORD=") + RealFtpServer::kPassword});
    }

    std::unique_ptr<RealFtpServer> server;
    TempDir temp;
    std::string home = temp / "home";
    std::string local = temp / "www/";
    bool ok = false;
};

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliCheck, ChecksPrintsAndKeepsTheLog) {
    CliFixture f;
    ASSERT_TRUE(f.ok);
    const CommandResult check = f.Cli({"check", "web"});
    EXPECT_EQ(check.exitCode, 0) << check.output;
    EXPECT_TRUE(Contains(check.output, "1005 准备检查站点 web 的FTP服务器\n")) << check.output;
    // Two remote files are seen, and one of them matches the local index.
    EXPECT_TRUE(Contains(check.output, "1006 在FTP服务器上检查了 2 个文件，web 有 1 个同样的文件\n")) << check.output;
    const DbTree db = ReadSyncDatabase(f.home + "/Data/web.dat");
    // Database keys use backslash separators. The remote-only file is recorded as present remotely
    // and dirty.
    EXPECT_EQ(db.at("docs\\only-remote.html").record.state, sync::kStateRemotePresent | sync::kStateDirty);
    const CommandResult log = f.Cli({"log"});
    EXPECT_TRUE(Contains(log.output, "1006  在FTP服务器上检查了 2 个文件")) << log.output;

    // A failing check exits 1.
    ASSERT_EQ(f.Cli({"site", "edit", "web", "--remote-root", "/missing"}).exitCode, 0);
    const CommandResult failed = f.Cli({"check", "web"});
    EXPECT_EQ(failed.exitCode, 1);
    EXPECT_TRUE(Contains(failed.output, "1007 远程检查失败!\n")) << failed.output;
    // An unknown site exits 1, while a missing site argument is a usage error with exit 2.
    EXPECT_EQ(f.Cli({"check", "nothing"}).exitCode, 1);
    EXPECT_EQ(f.Cli({"check"}).exitCode, 2);
}

TEST(CliMark, MarksPathsBelowTheLocalRoot) {
    CliFixture f;
    ASSERT_TRUE(f.ok);
    const std::string db = f.home + "/Data/web.dat";
    // Marking docs touches only the one local file below it, and the index outside it keeps its
    // dirty flag.
    CommandResult marked = f.Cli({"mark", "web", "docs", "--synced"});
    EXPECT_EQ(marked.exitCode, 0) << marked.output;
    EXPECT_TRUE(Contains(marked.output, "1 file marked synced")) << marked.output;
    EXPECT_EQ(ReadSyncDatabase(db).at("docs\\local.html").record.state,
              sync::kStateLocalPresent | sync::kStateRemotePresent);
    EXPECT_EQ(ReadSyncDatabase(db).at("index.html").record.state, sync::kStateLocalPresent | sync::kStateDirty);

    // A leading slash is taken relative to the local root, so "/" covers the whole site, as
    // "/docs/local.html" below also shows.
    marked = f.Cli({"mark", "web", "/", "--synced"});
    EXPECT_TRUE(Contains(marked.output, "2 files marked synced")) << marked.output;
    marked = f.Cli({"mark", "web", "/docs/local.html", "--unsynced"});
    EXPECT_EQ(marked.exitCode, 0);
    // Marking a file unsynced adds the dirty flag back and keeps the presence flags.
    EXPECT_EQ(ReadSyncDatabase(db).at("docs\\local.html").record.state,
              sync::kStateLocalPresent | sync::kStateRemotePresent | sync::kStateDirty);

    marked = f.Cli({"mark", "web", "docs/none.html", "--synced"});
    EXPECT_EQ(marked.exitCode, 1);
    EXPECT_TRUE(Contains(marked.output, "docs/none.html is not a file or folder")) << marked.output;
    // Exactly one of --synced and --unsynced is required; giving neither or both exits 2.
    EXPECT_EQ(f.Cli({"mark", "web", "docs"}).exitCode, 2);
    EXPECT_EQ(f.Cli({"mark", "web", "docs", "--synced", "--unsynced"}).exitCode, 2);
}

TEST(CliSite, RenameAndEdit) {
    CliFixture f;
    ASSERT_TRUE(f.ok);
    // Site names may have at most 30 characters, so 31 fails with exit 1 while 30 succeeds.
    CommandResult renamed = f.Cli({"site", "rename", "web", std::string(31, 'x')});
    EXPECT_EQ(renamed.exitCode, 1);
    EXPECT_TRUE(Contains(renamed.output, "由于受Windows中OLE的限制，您最多可输入30个字符")) << renamed.output;
    renamed = f.Cli({"site", "rename", "web", std::string(30, 'x')});
    EXPECT_EQ(renamed.exitCode, 0) << renamed.output;
    // On success the command prints the site's tree path under its category, and the database file
    // takes the new name.
    EXPECT_EQ(renamed.output, "WebSite\\My Webs\\" + std::string(30, 'x') + "\n");
    EXPECT_TRUE(fs::exists(f.home + "/Data/" + std::string(30, 'x') + ".dat"));
    EXPECT_EQ(f.Cli({"site", "rename", std::string(30, 'x'), "web"}).exitCode, 0);
    // Renaming a site to its current name is rejected.
    EXPECT_EQ(f.Cli({"site", "rename", "web", "web"}).exitCode, 1);

    // A new local root refreshes the database (its log line is printed).
    WriteFile(f.temp / "other/new.html", "new");
    const CommandResult edited = f.Cli({"site", "edit", "web", "--local-root", f.temp / "other", "--comment", "moved",
                                        "--category", "Elsewhere"});
    EXPECT_EQ(edited.exitCode, 0) << edited.output;
    // The new local root holds one three-byte file, so the refresh logs one file and three bytes.
    EXPECT_TRUE(Contains(edited.output, "1000 web contains 0 folders, 1 files, 3 bytes")) << edited.output;
    EXPECT_TRUE(Contains(edited.output, "WebSite\\Elsewhere\\web\n")) << edited.output;
    const CommandResult shown = f.Cli({"site", "show", "web"});
    EXPECT_TRUE(Contains(shown.output, "注释: moved")) << shown.output;
    EXPECT_TRUE(Contains(shown.output, "分类: Elsewhere")) << shown.output;
    // Edit rejects a password option as a usage error (exit 2) and an empty host as a failed edit
    // (exit 1).
    EXPECT_EQ(f.Cli({"site", "edit", "web", "--password", "x"}).exitCode, 2);
    EXPECT_EQ(f.Cli({"site", "edit", "web", "--host", ""}).exitCode, 1);
}

}  // namespace
}  // namespace palomir::test
