// CFtpSession against real FTP servers on loopback (pyftpdlib and vsftpd), with passive and
// active data connections.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "FtpTestServers.h"
#include "ftp/FtpListParser.h"
#include "ftp/FtpSession.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;

// One parameter of the suite: a display name, a factory for the real server and whether the
// session opens passive data connections. The same factory appears twice in the instantiation,
// once for each mode.
struct ServerKind {
    const char* name;
    std::unique_ptr<RealFtpServer> (*make)();
    bool passive;
};

// Joins the server name and the mode, so the four instances are named PyftpdlibPassive,
// PyftpdlibActive, VsftpdPassive and VsftpdActive.
std::string Describe(const testing::TestParamInfo<ServerKind>& info) {
    return std::string(info.param.name) + (info.param.passive ? "Passive" : "Active");
}

class FtpInterop : public testing::TestWithParam<ServerKind> {
protected:
    // Every test starts logged in with a 4096-byte block size. The tests use that same number to
    // work out how many progress reports to expect and where an abort may land.
    void SetUp() override {
        server = GetParam().make();
        const std::string why = server->Unavailable();
        // A non-empty reason from Unavailable() marks the test skipped rather than failed, and the
        // body does not run.
        if (!why.empty()) GTEST_SKIP() << why;
        ASSERT_TRUE(server->Start());
        // The fixture's credentials and the passive flag of the current parameter are applied
        // before Login is tried.
        AimSession(session, server->port(), RealFtpServer::kUser, RealFtpServer::kPassword, GetParam().passive);
        session.SetBlockSize(4096);  // many blocks even for small files
        ASSERT_TRUE(session.Login()) << session.GetLastReply() << session.GetErrorText();
    }

    // A file in the server's root, made by the test.
    void PutOnServer(const std::string& relative, const std::string& content) {
        // The path is nested under the server root, for example "docs/a/b/deep.txt". Adopt is then
        // applied to the whole root, not only to the new file.
        WriteFile(server->root() + relative, content);
        server->Adopt(server->root());
    }

    // Sets the remote folder, name and size, the local file and the direction for the next
    // Transfer. SetRange(0, 0) drops any range left over from an earlier transfer. The tests show
    // that the range is an offset and a length, and that a length of 0 runs to the end of the
    // file. A test that needs a range must call SetRange after AimAt.
    void AimAt(const std::string& folder, const std::string& name, uint64_t size, const std::string& local,
               bool download) {
        session.Target().remoteFolder = folder;
        session.Target().name = name;
        session.Target().SetSize(size);
        session.SetLocalFile(local);
        session.SetFlag(kFtpDownload, download);
        session.SetRange(0, 0);
    }

    // The parsed entries of the current folder, by name.
    std::map<std::string, FtpItemRecord> Entries() {
        std::string listing;
        // EXPECT rather than ASSERT, because the helper returns a value. If List fails, the map
        // comes back empty.
        EXPECT_TRUE(session.List(listing)) << session.GetErrorText();
        std::map<std::string, FtpItemRecord> entries;
        for (const auto& line : SplitListingLines(listing)) {
            FtpItemRecord item;
            // Lines the parser rejects, such as a "total" line, are left out, as are "." and "..".
            // If a name repeats, the last entry wins.
            if (ParseListLine(line, item) && item.name != "." && item.name != "..") entries[item.name] = item;
        }
        return entries;
    }

    std::unique_ptr<RealFtpServer> server;
    CFtpSession session;
    // Local scratch folder. Paths into it are built with operator/.
    TempDir local;
};

// Folder creation and navigation, binary and text transfers both ways, and a parsed listing, all
// in one session.
TEST_P(FtpInterop, FoldersTransfersAndListings) {
    // With this flag, ChangeFolder makes the missing "docs" and "sub" folders. The check below
    // confirms they exist on the server's disk.
    session.SetFlag(kFtpCreateFolders, true);
    ASSERT_TRUE(session.ChangeFolder("/docs/sub", ""));
    // The home folder stays "/" while the current folder moves.
    EXPECT_EQ(session.GetHomeFolder(), "/");
    EXPECT_EQ(session.GetCurrentFolder(), "/docs/sub");
    EXPECT_TRUE(fs::is_directory(server->root() + "docs/sub"));

    // Binary up and down, byte for byte, with progress reports for every block.
    const std::string content = PatternBytes(300 * 1000 + 17);
    // 300017 bytes, which is deliberately not a multiple of the block size.
    WriteFile(local / "up.bin", content);
    RecordingNotify notify;
    session.SetProgressWindow(&notify, 0x415, true);
    AimAt("docs/sub", "data.bin", content.size(), local / "up.bin", false);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    EXPECT_EQ(ReadFile(server->root() + "docs/sub/data.bin"), content);
    // (300017 + 4095) / 4096 = 74, because 73 blocks hold only 299008 bytes. GE allows extra
    // reports beyond one per block.
    EXPECT_GE(notify.blockReports, int((content.size() + 4095) / 4096));  // one per block sent
    // The local "down" folder is not made beforehand; the test expects the file to appear inside
    // it.
    AimAt("docs/sub", "data.bin", content.size(), local / "down/data.bin", true);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    EXPECT_EQ(ReadFile(local / "down/data.bin"), content);
    // A finished download leaves no ".wtp" working file behind. The cut download below shows that
    // data lands under that name first.
    EXPECT_FALSE(FileExists(local / "down/data.bin.wtp"));

    // Text: network ASCII on the wire, LF line ends here.
    WriteFile(local / "notes.txt", "one\ntwo\n");
    session.SetFlag(kFtpTextMode, true);
    // 8 is the local size of "one\ntwo\n" with LF line ends.
    AimAt("docs/sub", "notes.txt", 8, local / "notes.txt", false);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    // The download size is read from the server's file instead of reusing 8, because the server
    // decides how it stores an ASCII upload.
    AimAt("docs/sub", "notes.txt", fs::file_size(server->root() + "docs/sub/notes.txt"), local / "back.txt", true);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    EXPECT_EQ(ReadFile(local / "back.txt"), "one\ntwo\n");
    session.SetFlag(kFtpTextMode, false);

    // The listing, parsed.
    ASSERT_TRUE(session.ChangeFolder("docs", ""));
    // The file is made after the folder change and before List. The blank in its name tests that
    // the parser keeps it.
    PutOnServer("docs/with blank.txt", "12345");
    auto entries = Entries();
    ASSERT_EQ(entries.count("sub"), 1u);
    EXPECT_TRUE(entries["sub"].isFolder);
    ASSERT_EQ(entries.count("with blank.txt"), 1u);
    EXPECT_FALSE(entries["with blank.txt"].isFolder);
    EXPECT_EQ(entries["with blank.txt"].Size(), 5u);
    // Only the year and month of the listed time are compared with the local clock.
    const SYSTEMTIME now = LocalNow();
    EXPECT_EQ(entries["with blank.txt"].modified.wYear, now.wYear);
    EXPECT_EQ(entries["with blank.txt"].modified.wMonth, now.wMonth);

    // Back home and down again.
    ASSERT_TRUE(session.ChangeFolder("", ""));
    EXPECT_EQ(session.GetCurrentFolder(), "/");
    ASSERT_TRUE(session.ChangeFolder("docs/sub", ""));
    EXPECT_EQ(session.GetCurrentFolder(), "/docs/sub");
    session.Logout();
    EXPECT_FALSE(session.IsLoggedIn());
}

// Leaves the login from SetUp, then logs in under a user the server does not know. The server's
// reply must be 530.
TEST_P(FtpInterop, WrongUserIsRefused) {
    session.Logout();
    session.SetUser("nobody-here");
    EXPECT_FALSE(session.Login());
    EXPECT_EQ(session.GetReplyCode(), 530);
}

TEST_P(FtpInterop, ResumeACutDownload) {
    // 2 << 20 is 2097152 bytes, or 512 blocks of 4096.
    const std::string content = PatternBytes(2 << 20);
    PutOnServer("big.bin", content);
    RecordingNotify notify;
    notify.onBlock = [&] {
        // The abort is raised from inside the progress callback, on the 50th block report.
        if (notify.blockReports == 50) session.SetFlag(kFtpAbort, true);
    };
    session.SetProgressWindow(&notify, 0x415, true);
    AimAt("", "big.bin", content.size(), local / "big.bin", true);
    ASSERT_FALSE(session.Transfer());
    const uint64_t held = session.GetBytesMoved();
    EXPECT_GT(held, 0u);
    // Held bytes: at most 50 blocks, that is 204800 bytes.
    EXPECT_LE(held, 50u * 4096);
    EXPECT_EQ(fs::file_size(local / "big.bin.wtp"), content.size());  // pre-sized
    // The partial data sits under the ".wtp" name, already at the full size, and the final name
    // does not exist yet.
    EXPECT_FALSE(FileExists(local / "big.bin"));

    // Cleared so the resumed run only counts block reports and is not cut again.
    notify.onBlock = nullptr;
    // The session has to log in again after the abort; the aborted-upload test checks that an
    // abort logs the session out.
    ASSERT_TRUE(session.Login());
    // Resumes from the held offset to the end. The target set by AimAt still applies.
    session.SetRange(held, 0);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    // GetBytesMoved counts only this run: 2097152 minus what the first run held.
    EXPECT_EQ(session.GetBytesMoved(), content.size() - held);
    EXPECT_EQ(ReadFile(local / "big.bin"), content);
}

TEST_P(FtpInterop, ResumeACutUpload) {
    // A second pattern argument, so this content differs from the download test's.
    const std::string content = PatternBytes(2 << 20, 7);
    WriteFile(local / "up.bin", content);
    // The first attempt ends after 300000 bytes (how much of an aborted upload a server keeps
    // is its own affair; a range makes it exact).
    AimAt("", "up.bin", content.size(), local / "up.bin", false);
    session.SetRange(0, 300000);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();

    // What the server holds is where the upload goes on.
    ASSERT_TRUE(session.SendCommand("TYPE I"));
    ASSERT_TRUE(session.SendCommand("SIZE up.bin"));
    ASSERT_EQ(session.GetReplyCode(), 213) << session.GetLastReply();
    // In a reply such as "213 300000", substr(4) skips the code and the blank before stoull reads
    // the number.
    const uint64_t held = std::stoull(session.GetLastReply().substr(4));
    EXPECT_EQ(held, 300000u);
    session.SetRange(held, 0);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    // 2097152 - 300000 = 1797152 bytes sent by the second run.
    EXPECT_EQ(session.GetBytesMoved(), content.size() - held);
    EXPECT_EQ(ReadFile(server->root() + "up.bin"), content);
}

TEST_P(FtpInterop, AbortedUploadLeavesTheSessionUsable) {
    WriteFile(local / "up.bin", PatternBytes(2 << 20, 5));
    RecordingNotify notify;
    notify.onBlock = [&] {
        if (notify.blockReports == 40) session.SetFlag(kFtpAbort, true);
    };
    session.SetProgressWindow(&notify, 0x415, true);
    AimAt("", "up.bin", 2 << 20, local / "up.bin", false);
    EXPECT_FALSE(session.Transfer());
    // 40 blocks of 4096 is 163840 bytes at most.
    EXPECT_LE(session.GetBytesMoved(), 40u * 4096);
    // An abort ends the login. Login followed by NOOP with reply 200 shows the session can still
    // be used.
    EXPECT_FALSE(session.IsLoggedIn());
    ASSERT_TRUE(session.Login());
    ASSERT_TRUE(session.SendCommand("NOOP"));
    EXPECT_EQ(session.GetReplyCode(), 200);
}

// Builds a tree under docs holding nested files, an empty folder and a symlink into keep.
// DeleteTree on docs must empty it without touching what the link points to.
TEST_P(FtpInterop, DeleteTreeRemovesEverythingButWhatLinksPointTo) {
    PutOnServer("keep/precious.txt", "keep me");
    PutOnServer("docs/a/b/deep.txt", "deep");
    PutOnServer("docs/a/file one.txt", "1");
    PutOnServer("docs/top.txt", "top");
    fs::create_directories(server->root() + "docs/empty");
    // The link target "../keep" is relative, resolved from inside docs.
    fs::create_symlink("../keep", server->root() + "docs/link");
    // Adopt is applied again because the folder and the link were made directly on disk, not
    // through PutOnServer.
    server->Adopt(server->root());

    ASSERT_TRUE(session.ChangeFolder("docs", ""));
    // DeleteTree acts on the current folder, docs. Afterwards docs is empty, but it still exists
    // until the RMD below.
    ASSERT_TRUE(session.DeleteTree());
    EXPECT_TRUE(fs::is_empty(server->root() + "docs"));
    EXPECT_EQ(ReadFile(server->root() + "keep/precious.txt"), "keep me");
    ASSERT_TRUE(session.ChangeFolder("", ""));
    ASSERT_TRUE(session.SendCommand("RMD docs"));
    EXPECT_EQ(session.GetReplyCode(), 250);
    EXPECT_FALSE(fs::exists(server->root() + "docs"));
}

TEST_P(FtpInterop, FilesBeyondFourGigabytes) {
    // kFour is 4294967296 bytes and kBig is 5368709120 bytes.
    constexpr uint64_t kFour = 4ull << 30;
    constexpr uint64_t kBig = 5ull << 30;
    const std::string marker = PatternBytes(65536, 3);
    {
        // A sparse 5 GiB file with data just past 4 GiB.
        const std::string path = server->root() + "big.bin";
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        // ftruncate gives a sparse 5 GiB file, and pwrite places the 64 KiB marker at 4294971392.
        ASSERT_EQ(::ftruncate(fd, off_t(kBig)), 0);
        ASSERT_EQ(::pwrite(fd, marker.data(), marker.size(), off_t(kFour + 4096)), ssize_t(marker.size()));
        ::close(fd);
        server->Adopt(path);
    }
    auto entries = Entries();
    ASSERT_EQ(entries.count("big.bin"), 1u);
    // 5 GiB = 1 * 2^32 + 2^30, so sizeHigh is 1 and sizeLow is 1 << 30.
    EXPECT_EQ(entries["big.bin"].Size(), kBig);
    EXPECT_EQ(entries["big.bin"].sizeHigh, 1u);
    EXPECT_EQ(entries["big.bin"].sizeLow, 1u << 30);

    // A ranged download past 4 GiB into a pre-sized (sparse) local file.
    AimAt("", "big.bin", kBig, local / "big.bin", true);
    // Keeps the ".wtp" name after the transfer so the file can be inspected. It is switched off
    // again once the check is done.
    session.SetFlag(kFtpKeepTempName, true);
    // An offset above 32 bits with a length of exactly 65536 bytes.
    session.SetRange(kFour + 4096, marker.size());
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    EXPECT_EQ(session.GetBytesMoved(), marker.size());
    // The local file is sized to the whole 5 GiB although only the marker moved.
    EXPECT_EQ(fs::file_size(local / "big.bin.wtp"), kBig);
    std::string got(marker.size(), '\0');
    const int fd = ::open((local / "big.bin.wtp").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pread(fd, got.data(), got.size(), off_t(kFour + 4096)), ssize_t(got.size()));
    ::close(fd);
    EXPECT_EQ(got, marker);
    session.SetFlag(kFtpKeepTempName, false);

    // A resumed upload whose offset lies past 4 GiB: the server holds the first 4 GiB.
    {
        // The server copy is 4 GiB of holes, and the local file has the marker at offset 4 GiB.
        // Resuming at 4 GiB must therefore send only the marker.
        const std::string held = server->root() + "up.bin";
        const int fd = ::open(held.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::ftruncate(fd, off_t(kFour)), 0);
        ::close(fd);
        server->Adopt(held);
        const int up = ::open((local / "up.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(up, 0);
        ASSERT_EQ(::pwrite(up, marker.data(), marker.size(), off_t(kFour)), ssize_t(marker.size()));
        ::close(up);
    }
    // 4294967296 + 65536 = 4295032832 bytes in all.
    AimAt("", "up.bin", kFour + marker.size(), local / "up.bin", false);
    session.SetRange(kFour, 0);
    ASSERT_TRUE(session.Transfer()) << session.GetErrorText();
    const std::string remote = server->root() + "up.bin";
    ASSERT_EQ(fs::file_size(remote), kFour + marker.size());
    const int rfd = ::open(remote.c_str(), O_RDONLY);
    ASSERT_GE(rfd, 0);
    ASSERT_EQ(::pread(rfd, got.data(), got.size(), off_t(kFour)), ssize_t(got.size()));
    ::close(rfd);
    EXPECT_EQ(got, marker);
}

// Two servers, each in passive and in active mode: four runs of every test.
INSTANTIATE_TEST_SUITE_P(Servers, FtpInterop,
                         testing::Values(ServerKind{"Pyftpdlib", MakePyftpdlibServer, true},
                                         ServerKind{"Pyftpdlib", MakePyftpdlibServer, false},
                                         ServerKind{"Vsftpd", MakeVsftpdServer, true},
                                         ServerKind{"Vsftpd", MakeVsftpdServer, false}),
                         Describe);

}  // namespace
}  // namespace palomir::test
