// palomir-cli site, refresh and options from the outside: arguments, texts, exit codes, and
// passwords that never come from the command line.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/ScriptedUserPorts.h"
#include "sitedb/SiteDatabase.h"
#include "support/TestSupport.h"

namespace palomir::test {
namespace {

// Each Cli owns a temp directory. home and www lie under it, and www ends in '/' so file names can
// be appended to it directly.
struct Cli {
    TempDir temp;
    std::string home = temp / "home";
    std::string www = temp / "www/";

    // Every run goes through --home, so it reads and writes only this test's home. The caller's
    // args follow that prefix, env entries are passed to the child process, and input is supplied
    // as its standard input.
    CommandResult Run(std::vector<std::string> args, std::vector<std::string> env = {}, const std::string& input = {}) {
        std::vector<std::string> argv = {CliPath(), "--home", home};
        argv.insert(argv.end(), args.begin(), args.end());
        return RunCommand(argv, input, true, env);
    }
};

// Output is checked by fragments, so extra lines or reordered sections do not fail a test.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(CliSites, AddListShowRefreshDelete) {
    Cli cli;
    WriteFile(cli.www + "index.html", "hello");
    WriteFile(cli.www + "img/logo.png", "png!");
    // The password arrives only through PALOMIR_SITE_PASSWORD. The summary counts img as 1 folder,
    // and the two files as 5 + 4 = 9 bytes. The --category value becomes the site's path under
    // WebSite.
    CommandResult r = cli.Run({"site", "add", "--name", "web", "--host", "ftp.example.org", "--user", "bob",
                               "--local-root", cli.www, "--passive", "--category", "Clients\\Acme"},
                              {"PALOMIR_SITE_PASSWORD=pw from env"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "1000 web contains 1 folders, 2 files, 9 bytes")) << r.output;
    EXPECT_TRUE(Contains(r.output, "WebSite\\Clients\\Acme\\web")) << r.output;

    // The password is stored (enciphered) and reads back.
    {
        // Opens the database the CLI wrote, in-process, at home/Data/. Reading back the same text
        // shows the stored password is decoded on load.
        app::ScriptedUserPorts ports;
        sitedb::CSiteDatabase db(ports, cli.home + "/Data/");
        ASSERT_TRUE(db.OpenSiteDatabase());
        const sync::WebSiteRecord* site = db.LoadSite(sitedb::SiteKind::Sync, "Clients\\Acme\\web");
        ASSERT_TRUE(site);
        EXPECT_EQ(site->password, "pw from env");
        EXPECT_EQ(site->flags, 0x30u | 0x01 | 0x08 | 0x40);
    }

    // The list indents two spaces per level and ends each folder with a backslash. Games\Blizzard
    // and My Webs are present without any add in this test, so the list includes sites the
    // database already holds.
    r = cli.Run({"site", "list"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "同步站点 (WebSite)\n  Clients\\\n    Acme\\\n      web\n  My Webs\\\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "    Games\\\n      Blizzard\n")) << r.output;

    r = cli.Run({"site", "show", "web"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    for (const char* line : {"站点属性", "  站点名: web", "  最后同步时间: ", "  文件数: 2 Files (9 Bytes)",
                             "  已同步文件: 0 Files (0 Bytes)", "  平均速率: N/A", "  主机: ftp.example.org",
                             "  用户: bob", "  PASV模式: 是", "  仅存在于本地的文件: 2 Files, 9 Bytes"})
        EXPECT_TRUE(Contains(r.output, line)) << line << "\n" << r.output;
    // show prints the site's properties but must never print its password.
    EXPECT_FALSE(Contains(r.output, "pw from env"));

    // new.css adds one more file of one byte, so the refresh reports 3 files and 10 bytes and
    // checks all 3.
    WriteFile(cli.www + "new.css", "c");
    r = cli.Run({"refresh", "web"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "1000 web contains 1 folders, 3 files, 10 bytes\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "Checked: 3\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "仅存在于本地的文件: 3 Files, 10 Bytes\n")) << r.output;

    // The entries of the build and of the refresh are kept in the activity log as well.
    r = cli.Run({"log"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "1000  web contains 1 folders, 2 files, 9 bytes\n")) << r.output;
    EXPECT_TRUE(Contains(r.output, "1000  web contains 1 folders, 3 files, 10 bytes\n")) << r.output;

    // delete prints its confirmation text and removes web.dat. A later refresh of the same name
    // then fails with exit code 1 and the same message as an unknown site.
    r = cli.Run({"site", "delete", "web"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "您确认删除 web")) << r.output;
    EXPECT_FALSE(FileExists(cli.home + "/Data/web.dat"));
    r = cli.Run({"refresh", "web"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.output, "请选择一个站点")) << r.output;
}

TEST(CliSites, RefusedInput) {
    Cli cli;
    std::filesystem::create_directories(cli.www);
    // Exit code 2 marks argument and usage errors, including any attempt to pass a password as an
    // argument. Exit code 1 marks values refused by the site rules, such as a 31-character name,
    // port 70000 or the existing name Debian.
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string text;
    };
    const Case cases[] = {
        {{"site", "add", "--name", "x", "--host", "h", "--local-root", cli.www, "--password", "visible"}, 2,
         "never taken from the command line"},
        {{"site", "add", "--name", "x", "--host", "h", "--local-root", cli.www, "--password=visible"}, 2,
         "PALOMIR_SITE_PASSWORD"},
        {{"site", "add", "--name", "../../etc/x", "--host", "h", "--local-root", cli.www}, 1,
         "站点名不能包含下列字符: / \\ : !"},
        {{"site", "add", "--name", "abcdefghijklmnopqrstuvwxyz01234", "--host", "h", "--local-root", cli.www}, 1,
         "由于受Windows中OLE的限制，您最多可输入30个字符"},
        {{"site", "add", "--name", "x", "--local-root", cli.www}, 1, "请输入主机地址"},
        {{"site", "add", "--host", "h", "--local-root", cli.www}, 1, "请输入站点名"},
        {{"site", "add", "--name", "x", "--host", "h"}, 1, "请输入本地目录名"},
        {{"site", "add", "--name", "x", "--host", "h", "--port", "70000", "--local-root", cli.www}, 1,
         "请输入一个介于 1 和 65535 之间的整数。"},
        {{"site", "add", "--ftp", "--name", "Debian", "--host", "h"}, 1, "站点名 Debian 已存在"},
        {{"site", "add", "--name"}, 2, "--name needs a value"},
        {{"site", "frobnicate"}, 2, "usage: palomir-cli site"},
        {{"site", "show", "No Such Site"}, 1, "请选择一个站点"},
        {{"refresh"}, 2, "usage: palomir-cli refresh SITE"},
    };
    for (const Case& c : cases) {
        const CommandResult r = cli.Run(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.args[2] << "\n" << r.output;
        EXPECT_TRUE(Contains(r.output, c.text)) << c.text << "\n" << r.output;
    }
    // The name ../../etc/x, resolved from home/Data/, would land at temp/etc/x.dat, so neither
    // that file nor a plain x.dat may exist after the refused adds.
    EXPECT_FALSE(FileExists(cli.temp / "etc/x.dat"));
    EXPECT_FALSE(FileExists(cli.home + "/Data/x.dat"));
}

// Option values persist across separate runs through the home directory. Range errors exit with 1,
// while argument misuse, unknown keys and unknown verbs exit with 2.
TEST(CliSites, Options) {
    Cli cli;
    CommandResult r = cli.Run({"options", "show"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    EXPECT_TRUE(Contains(r.output, "connect-timeout        30 ")) << r.output;
    EXPECT_TRUE(Contains(r.output, "socks.kind             direct (直接连接)")) << r.output;
    EXPECT_TRUE(Contains(r.output, "firewall.password      (empty)")) << r.output;

    r = cli.Run({"options", "set", "connect-timeout", "45"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    r = cli.Run({"options", "show", "connect-timeout"});
    EXPECT_TRUE(Contains(r.output, "connect-timeout        45 ")) << r.output;

    r = cli.Run({"options", "set", "connect-timeout", "0"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_TRUE(Contains(r.output, "请输入一个介于 1 和 3600 之间的整数。")) << r.output;

    // A password option refuses any value given as an argument and names PALOMIR_OPTION_VALUE, the
    // variable that must carry it instead.
    r = cli.Run({"options", "set", "socks.password", "on-argv"});
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_TRUE(Contains(r.output, "PALOMIR_OPTION_VALUE")) << r.output;
    r = cli.Run({"options", "set", "socks.password"}, {"PALOMIR_OPTION_VALUE=hidden"});
    ASSERT_EQ(r.exitCode, 0) << r.output;
    // A stored secret is shown as (set) and its value never appears in the output.
    r = cli.Run({"options", "show", "socks.password"});
    EXPECT_TRUE(Contains(r.output, "(set)")) << r.output;
    EXPECT_FALSE(Contains(r.output, "hidden")) << r.output;

    r = cli.Run({"options", "show", "no-such-key"});
    EXPECT_EQ(r.exitCode, 2);
    r = cli.Run({"options", "frob"});
    EXPECT_EQ(r.exitCode, 2);
}

}  // namespace
}  // namespace palomir::test
