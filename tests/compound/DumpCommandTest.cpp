// palomir-cli dump: the tree listing, one storage or stream, hex bytes, the check, and clear
// errors; the file is never written.
#include <gtest/gtest.h>

#include "CompoundTestSupport.h"
#include "support/TestSupport.h"

namespace palomir::compound::test {
namespace {

using palomir::test::CliPath;
using palomir::test::CommandResult;
using palomir::test::ReadFile;
using palomir::test::RunCommand;
using palomir::test::TempDir;
using palomir::test::WriteFile;

// Creation flags for the sample's child storages; STGM_CREATE is included, so an element that
// already exists under the name is replaced rather than refused.
constexpr DWORD kCreate = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE;

// Runs the command-line tool with its own path as argv[0] followed by the given arguments; stderr
// is merged by default so error texts can be searched, and the listing tests pass false so stdout
// is compared exactly.
CommandResult Dump(const std::vector<std::string>& args, bool mergeStderr = true) {
    std::vector<std::string> argv{CliPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, {}, mergeStderr);
}

// Builds the fixture that every test here starts from: a 12-byte Version stream, Option\FtpProxy
// of 12 bytes, and under WebSite\My Webs a 5000-byte stream with a non-ASCII name and an empty
// stream whose name begins with a control byte. That gives 3 storages, 4 streams and 12 + 12 +
// 5000 + 0 = 5024 bytes, the totals the listing test expects.
void MakeSample(const std::string& path) {
    RefPtr<IStorage> root = CreateFileOrDie(path);
    // The explicit length of 12 keeps the trailing NUL, which a plain literal would cut off at 11
    // bytes.
    PutStream(root.get(), "Version", std::string("1, 2, 0, 77\0", 12));
    RefPtr<IStorage> option;
    ASSERT_EQ(root->CreateStorage("Option", kCreate, option.Put()), S_OK);
    PutStream(option.get(), "FtpProxy", "proxy record");
    RefPtr<IStorage> web;
    ASSERT_EQ(root->CreateStorage("WebSite", kCreate, web.Put()), S_OK);
    RefPtr<IStorage> mine;
    ASSERT_EQ(web->CreateStorage("My Webs", kCreate, mine.Put()), S_OK);
    PutStream(mine.get(), "站点", std::string(5000, 'x'));
    PutStream(mine.get(), "\x05Summary", "");
}

// Children are listed in the format's name order (shorter names first, so Option before Version
// before WebSite), storages carry a trailing backslash, sizes sit right-aligned in a fixed column,
// and the control byte is printed escaped as \x05.
TEST(CompoundDump, ListsTheTreeWithSizes) {
    TempDir dir;
    const std::string path = dir / "Palomir.sdt";
    MakeSample(path);
    const CommandResult r = Dump({"dump", path}, false);
    EXPECT_EQ(r.exitCode, 0);
    // The sector count leaves out the 512-byte header, so a 3072-byte file would report 6 - 1 = 5
    // sectors.
    EXPECT_EQ(r.output, path + ": compound file version 3, 512-byte sectors, " +
                            std::to_string(ReadFile(path).size() / 512 - 1) + " sectors\n" +
                            "  Option\\\n"
                            "    FtpProxy                                          12\n"
                            "  Version                                             12\n"
                            "  WebSite\\\n"
                            "    My Webs\\\n"
                            "      站点                                          5000\n"
                            "      \\x05Summary                                      0\n"
                            "3 storages, 4 streams, 5024 bytes in streams\n");
}

// Path lookup ignores case and takes either slash. A storage prints its full canonical path first;
// a stream prints its size line and, with --hex, 16 bytes per row split into two groups of 8 with
// the offset and a printable column.
TEST(CompoundDump, ShowsOneStorageOrStreamAndItsBytes) {
    TempDir dir;
    const std::string path = dir / "Palomir.sdt";
    MakeSample(path);
    CommandResult r = Dump({"dump", path, "website\\MY WEBS"}, false);
    EXPECT_EQ(r.exitCode, 0);
    // Only the first line is compared; the storage's children follow it.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), "WebSite\\My Webs\\");
    r = Dump({"dump", path, "Option/FtpProxy", "--hex"}, false);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.output,
              "Option\\FtpProxy                                       12\n"
              "00000000  70 72 6f 78 79 20 72 65  63 6f 72 64              |proxy record|\n");
    // With no path, --hex puts each stream's bytes under its listing line, indented to its depth,
    // and the NUL in the printable column shows as a dot.
    r = Dump({"dump", path, "--hex"}, false);
    EXPECT_NE(r.output.find("    00000000  31 2c 20 32 2c 20 30 2c  20 37 37 00              |1, 2, 0, 77.|\n"),
              std::string::npos)
        << r.output;
}

// The first run puts --check before the file and the second after it, so both orders are accepted;
// a damaged entry makes the check exit with 1.
TEST(CompoundDump, ChecksTheFileOnRequest) {
    TempDir dir;
    const std::string path = dir / "a.dat";
    MakeSample(path);
    CommandResult r = Dump({"dump", "--check", path}, false);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_NE(r.output.find("check: the file is sound\n"), std::string::npos) << r.output;
    // A storage turned into an unused entry inside the tree: the listing says so, and the status.
    std::string bytes = ReadFile(path);
    // The name is searched as UTF-16LE, one zero byte after each letter; the length of 12 keeps
    // the zero after the final "n".
    const size_t option = bytes.find(std::string("O\0p\0t\0i\0o\0n\0", 12));
    ASSERT_NE(option, std::string::npos);
    // Offset 0x42 from the name is the byte the engine tests read as the entry type; zeroing it
    // leaves the entry linked in the tree but unused.
    bytes[option + 0x42] = 0;  // the storage becomes an unused entry inside the tree
    WriteFile(path, bytes);
    r = Dump({"dump", path, "--check"}, false);
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.output.find("[cannot list: entry"), std::string::npos) << r.output;
}

// Usage mistakes exit with 2, files or elements that cannot be opened or found exit with 1. The
// text file is padded past 600 bytes, so it is refused for its missing signature and not for its
// length.
TEST(CompoundDump, FailsClearly) {
    TempDir dir;
    const std::string path = dir / "a.dat";
    MakeSample(path);
    WriteFile(dir / "text.txt", "just text, not a compound file at all, long enough for a header?" + std::string(600, '.'));
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        std::string text;
    };
    const Case cases[] = {
        {{"dump"}, 2, "palomir-cli dump: no file given"},
        {{"dump", path, "--bogus"}, 2, "unknown option --bogus"},
        {{"dump", path, "a", "b"}, 2, "too many arguments"},
        {{"dump", dir / "missing.dat"}, 1, "cannot open " + dir / "missing.dat" + ": cannot open the file: No such file"},
        {{"dump", dir / "text.txt"}, 1, "not a compound file: no signature (STG_E_INVALIDHEADER)"},
        {{"dump", path, "Option\\Nothing"}, 1, "Option\\ has no storage or stream \"Nothing\""},
        {{"dump", path, "Version\\deeper"}, 1, "the root storage has no storage or stream \"Version\""},
    };
    for (const Case& c : cases) {
        const CommandResult r = Dump(c.args);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
}

// --home points the tool at a directory whose Data folder holds the bare file name given to dump.
TEST(CompoundDump, FindsDataFilesAndNeverWrites) {
    TempDir home;
    const std::string path = home / "Data/AppLog.ldt";
    WriteFile(path, "");
    MakeSample(path);
    // A journal left by an interrupted commit: read through, left in place.
    {
        // A 1024-byte dirty cache cannot hold the 100000-byte stream, so pages spill to the file
        // and a journal appears while the transaction is still open.
        StorageOptions options;
        options.dirtyCacheLimit = 1024;
        RefPtr<IStorage> root = OpenFileOrDie(path, STGM_READWRITE | STGM_SHARE_EXCLUSIVE, options);
        PutStream(root.get(), "Later", std::string(100000, 'l'));
        ASSERT_TRUE(palomir::test::FileExists(path + "-journal"));
        const std::string file = ReadFile(path), journal = ReadFile(path + "-journal");
        // The file and its journal are copied as they stand on disk, the state a crash would
        // leave. The dump reports the pending roll-back, shows the content before "Later", and
        // leaves both copies byte for byte unchanged.
        TempDir other;
        WriteFile(other / "Data/AppLog.ldt", file);
        WriteFile(other / "Data/AppLog.ldt-journal", journal);
        const CommandResult r = Dump({"--home", other.path(), "dump", "AppLog.ldt"});
        EXPECT_EQ(r.exitCode, 0) << r.output;
        EXPECT_NE(r.output.find("note: an interrupted commit is pending roll-back"), std::string::npos) << r.output;
        EXPECT_EQ(r.output.find("Later"), std::string::npos) << r.output;
        EXPECT_TRUE(ReadFile(other / "Data/AppLog.ldt") == file);
        EXPECT_TRUE(ReadFile(other / "Data/AppLog.ldt-journal") == journal);
        // The file itself is in use here.
        const CommandResult locked = Dump({"--home", home.path(), "dump", "AppLog.ldt"});
        EXPECT_EQ(locked.exitCode, 1);
        EXPECT_NE(locked.output.find("the file is in use"), std::string::npos) << locked.output;
    }
    // Leaving the scope released root, which committed "Later"; the dump now lists it.
    const CommandResult r = Dump({"--home", home.path(), "dump", "AppLog.ldt"});
    EXPECT_EQ(r.exitCode, 0) << r.output;
    EXPECT_NE(r.output.find("Later"), std::string::npos) << r.output;
}

}  // namespace
}  // namespace palomir::compound::test
