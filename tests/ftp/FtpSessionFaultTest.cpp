// CFtpSession against the scripted fake server: exact command sequences, replies that arrive in
// pieces, broken data connections and servers that misbehave.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include "FtpJson.h"
#include "FtpTestServers.h"
#include "ftp/FtpSession.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;

// The commands after the login (USER and PASS).
std::vector<std::string> AfterLogin(const FakeFtpServer& fake) {
    // Skips the first two logged commands, the USER and PASS of the login, counted over all
    // connections. std::min keeps the iterator inside the vector when fewer than two were logged:
    // a log of only "USER u" gives skip 1 and an empty result.
    std::vector<std::string> commands = fake.Commands();
    const size_t skip = std::min<size_t>(2, commands.size());
    return std::vector<std::string>(commands.begin() + long(skip), commands.end());
}

// A fake server with `scenario` and a session logged in to it.
struct FakeFixture {
    // When the fake did not start, the session is never aimed or logged in and loggedIn stays
    // false, so each test's ASSERT_TRUE(f.loggedIn) stops it early. The default passive=true is
    // passed to AimSession; ActiveAcceptTimesOut passes false.
    explicit FakeFixture(const std::string& scenario, bool passive = true) : fake(scenario) {
        if (!fake.ok()) return;
        AimSession(session, fake.port(), "u", "p", passive);
        loggedIn = session.Login();
    }
    // Sets the session up to download `name` (of `size` bytes) to dir/name.
    void Download(const std::string& name, uint64_t size) {
        // Only sets the session up; nothing is sent until Transfer(). The local path is dir/name,
        // and the tests expect the temporary file dir/name.wtp beside it.
        session.Target().name = name;
        session.Target().SetSize(size);
        session.SetLocalFile(dir / name);
        session.SetFlag(kFtpDownload, true);
    }
    void Upload(const std::string& localName, const std::string& remoteName) {
        session.Target().name = remoteName;
        // The size is read from the local file, so the file must already be written; fs::file_size
        // throws if it is missing.
        session.Target().SetSize(fs::file_size(dir / localName));
        session.SetLocalFile(dir / localName);
        session.SetFlag(kFtpDownload, false);
    }
    // The control connection is still in step: a NOOP gets its own reply.
    bool InStep() { return session.SendCommand("NOOP") && session.GetReplyCode() == 200; }

    // Members are built in this order and destroyed in reverse. The session goes first, then the
    // fake's process, then the temporary folder.
    TempDir dir;
    FakeFtpServer fake;
    CFtpSession session;
    bool loggedIn = false;
};

// `more` is pasted in before the closing brace, so it must begin with ", " as every caller does.
// FileScenario("f", "x") gives {"files": {"f": {"text": "x"}}}.
std::string FileScenario(const std::string& name, const std::string& content, const std::string& more = "") {
    return "{\"files\": {" + JsonString(name) + ": {\"text\": " + JsonString(content) + "}}" + more + "}";
}

TEST(FtpReplies, GreetingsInPiecesAreReadWhole) {
    struct Case {
        const char* what;
        std::vector<std::string> chunks;
    };
    const Case cases[] = {
        {"multi-line split across packets", {"220-Welc", "ome\r\n220-second li", "ne\r\n22", "0 ready\r\n"}},
        {"inner lines that look like replies", {"220-Hello\r\n200 users", " online\r\n220 ready\r\n"}},
        {"CR and LF in different packets", {"220 ready\r", "\n"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The greeting is given to the fake as a list of chunks together with a chunk_delay of
        // 0.05.
        FakeFtpServer fake("{\"greeting\": " + JsonList(c.chunks) + ", \"chunk_delay\": 0.05}");
        ASSERT_TRUE(fake.ok());
        CFtpSession session;
        AimSession(session, fake.port(), "u", "p");
        ASSERT_TRUE(session.Login());
        std::string greeting;
        // The chunks joined in order are the greeting the session must have recorded, byte for
        // byte, at the start of its transcript.
        for (const auto& chunk : c.chunks) greeting += chunk;
        EXPECT_EQ(session.GetTranscript().substr(0, greeting.size()), greeting);
        // Each command got its own reply: the greeting was not taken for more or less than it is.
        EXPECT_EQ(session.GetLastReply(), "230 Logged in.\r\n");
        // Exactly USER and PASS reached the server, so a partial greeting line did not make the
        // session send or skip a command.
        EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"USER u", "PASS p"}));
    }
}

TEST(FtpReplies, ByteByByteThroughAWholeSession) {
    const std::string content = "hello, slow world\n";
    // byte_by_byte applies to every reply and data connection of the scenario. This run covers
    // ChangeFolder, List, a download and a final NOOP.
    FakeFixture f(FileScenario("f.txt", content, ", \"byte_by_byte\": true, \"listing\": "
                                                  "\"-rw-r--r--   1 o g 18 Jan  1  2020 f.txt\\r\\n\""));
    ASSERT_TRUE(f.loggedIn);
    ASSERT_TRUE(f.session.ChangeFolder("a/b", ""));
    std::string listing;
    ASSERT_TRUE(f.session.List(listing));
    EXPECT_EQ(listing, "-rw-r--r--   1 o g 18 Jan  1  2020 f.txt\r\n");
    f.Download("f.txt", content.size());
    ASSERT_TRUE(f.session.Transfer()) << f.session.GetErrorText();
    EXPECT_EQ(ReadFile(f.dir / "f.txt"), content);
    EXPECT_TRUE(f.InStep());
}

TEST(FtpReplies, RepliesReportedToTheReplyTarget) {
    FakeFtpServer fake("{}");
    ASSERT_TRUE(fake.ok());
    RecordingNotify notify;
    CFtpSession session;
    AimSession(session, fake.port(), "u", "p");
    session.SetReplyWindow(&notify, 0x409, true);
    ASSERT_TRUE(session.Login());
    EXPECT_EQ(notify.replies,
              (std::vector<std::string>{"220 fake server ready\r\n", "331 Password required.\r\n", "230 Logged in.\r\n"}));
    EXPECT_EQ(notify.codes, (std::vector<uint32_t>{19, 19, 19}));
    session.SetReplyWindow(&notify, 0x409, false);
    session.SendCommand("NOOP");
    EXPECT_EQ(notify.replies.size(), 3u);
}

TEST(FtpReplies, EndlessReplyTextIsCutOff) {
    {
        FakeFtpServer fake("{\"endless_greeting\": true}");
        ASSERT_TRUE(fake.ok());
        CFtpSession session;
        AimSession(session, fake.port(), "u", "p");
        EXPECT_FALSE(session.Login());
        // rfind with position 0 tests only for the prefix, so any detail appended after the fixed
        // text is allowed.
        EXPECT_EQ(session.GetErrorText().rfind("Reading reply from FTP server failed!", 0), 0u) << session.GetErrorText();
        // The stored reply stays within kMaxReplySize even though the greeting never ends.
        EXPECT_LE(session.GetLastReply().size(), CFtpSession::kMaxReplySize);
    }
    {
        // The second block makes the same check after login. An unending reply to SYST fails the
        // command and leaves the session neither logged in nor connected.
        FakeFixture f("{\"endless_reply_to\": \"SYST\"}");
        ASSERT_TRUE(f.loggedIn);
        EXPECT_FALSE(f.session.SendCommand("SYST"));
        EXPECT_FALSE(f.session.IsLoggedIn());
        EXPECT_FALSE(f.session.IsConnectionAlive());
    }
}

TEST(FtpCommands, LineBreaksInsideACommandAreRefused) {
    FakeFixture f("{}");
    ASSERT_TRUE(f.loggedIn);
    // Both CRLF and a bare LF inside the text are refused before anything is sent. The log after
    // login holds only the NOOP sent by InStep.
    EXPECT_FALSE(f.session.SendCommand("DELE a\r\nRMD b"));
    EXPECT_FALSE(f.session.SendCommand("DELE a\nRMD b"));
    EXPECT_TRUE(f.InStep());
    EXPECT_EQ(AfterLogin(f.fake), (std::vector<std::string>{"NOOP"}));
}

TEST(FtpCommands, AbortStopsCommandsUntilTheNextLogin) {
    FakeFixture f("{}");
    ASSERT_TRUE(f.loggedIn);
    // With kFtpAbort set, SendCommand fails without writing to the server. Login clears the flag
    // and commands work again.
    f.session.SetFlag(kFtpAbort, true);
    EXPECT_FALSE(f.session.SendCommand("NOOP"));
    EXPECT_TRUE(AfterLogin(f.fake).empty());
    ASSERT_TRUE(f.session.Login());
    EXPECT_FALSE(f.session.TestFlag(kFtpAbort));
    EXPECT_TRUE(f.InStep());
}

TEST(FtpCommands, ConnectionAliveUntilTheServerCloses) {
    FakeFixture f("{}");
    ASSERT_TRUE(f.loggedIn);
    EXPECT_TRUE(f.session.IsConnectionAlive());
    ASSERT_TRUE(f.session.SendCommand("QUIT"));  // the fake closes after answering
    // Polls up to 50 times with 20 ms between tries, about one second in all, for the session to
    // notice the close.
    for (int i = 0; i < 50 && f.session.IsConnectionAlive(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(f.session.IsConnectionAlive());
}

TEST(FtpFolders, ChangeFolderWalksWithCdupAndCwd) {
    FakeFixture f("{\"home\": \"/home/u\"}");
    ASSERT_TRUE(f.loggedIn);
    // "/a/b" with sub-folder "c" becomes the remote folder "a/b/c/", relative to the home folder
    // from PWD with a slash added.
    ASSERT_TRUE(f.session.ChangeFolder("/a/b", "c"));
    EXPECT_EQ(f.session.GetHomeFolder(), "/home/u/");
    EXPECT_EQ(f.session.GetRemoteFolder(), "a/b/c/");
    // The backslash counts as a separator: "a\x" is a/x/. Starting from a/b/c/, the walk keeps the
    // shared "a", sends one CDUP per extra level (two) and then CWD x.
    ASSERT_TRUE(f.session.ChangeFolder("a\\x", ""));
    ASSERT_TRUE(f.session.ChangeFolder("/a/b", "c"));
    // Asking for the current remote folder sends no command at all, not even PWD, as the expected
    // list shows.
    ASSERT_TRUE(f.session.ChangeFolder("a/b/c/", ""));  // already there: nothing sent
    // An empty folder means home. Three CDUPs go back from a/b/c/.
    ASSERT_TRUE(f.session.ChangeFolder("", ""));
    EXPECT_EQ(AfterLogin(f.fake), (std::vector<std::string>{
                                      "PWD", "CWD a", "CWD b", "CWD c",             // from the home folder
                                      "PWD", "CDUP", "CDUP", "CWD x",               // a/b/c/ to a/x/
                                      "PWD", "CDUP", "CWD b", "CWD c",              // a/x/ to a/b/c/
                                      "PWD", "CDUP", "CDUP", "CDUP",                // back home
                                  }));
}

TEST(FtpFolders, MissingFoldersAreCreatedOnlyWhenAsked) {
    FakeFixture f("{\"missing_folders\": [\"a/new\"]}");
    ASSERT_TRUE(f.loggedIn);
    // CWD a succeeds and CWD new fails, so the walk stops and the remote folder records only "a/".
    EXPECT_FALSE(f.session.ChangeFolder("a/new", ""));
    EXPECT_EQ(f.session.GetRemoteFolder(), "a/");  // where the walk got to
    f.session.SetFlag(kFtpCreateFolders, true);
    // The second walk starts from "a/", so only PWD and "CWD new" are sent before the failure.
    // With kFtpCreateFolders set, MKD new and a second CWD new follow.
    ASSERT_TRUE(f.session.ChangeFolder("a/new", ""));
    EXPECT_EQ(AfterLogin(f.fake),
              (std::vector<std::string>{"PWD", "CWD a", "CWD new", "PWD", "CWD new", "MKD new", "CWD new"}));
}

TEST(FtpTransfer, ResumedBinaryDownloadWritesFromTheOffset) {
    const std::string content = PatternBytes(5000);
    FakeFixture f(FileScenario("f.bin", content));
    ASSERT_TRUE(f.loggedIn);
    // The first 1000 bytes are already there, in the pre-sized temporary file.
    WriteFile(f.dir / "f.bin.wtp", content.substr(0, 1000) + std::string(4000, '\0'));
    RecordingNotify notify;
    f.session.SetProgressWindow(&notify, 0x415, true);
    f.session.SetNotificationTag(77);
    f.Download("f.bin", 5000);
    // Start 1000 with length 0 means the rest of the file. The session sends REST 1000 and moves
    // 5000 − 1000 = 4000 bytes, then renames .wtp to the final name.
    f.session.SetRange(1000, 0);
    ASSERT_TRUE(f.session.Transfer()) << f.session.GetErrorText();
    EXPECT_EQ(ReadFile(f.dir / "f.bin"), content);
    EXPECT_FALSE(FileExists(f.dir / "f.bin.wtp"));
    EXPECT_EQ(f.session.GetBytesMoved(), 4000u);
    EXPECT_EQ(AfterLogin(f.fake), (std::vector<std::string>{"TYPE I", "PASV", "REST 1000", "RETR f.bin"}));
    EXPECT_GE(notify.blockReports, 1);
    // postedBytes counts more than the data, so only a lower bound of 4000 is checked.
    EXPECT_GE(notify.postedBytes, 4000u);  // data blocks and control replies
    // The tag set by SetNotificationTag is passed with every report, so the last report carries
    // 77.
    EXPECT_EQ(notify.lastTag, 77u);
    EXPECT_TRUE(f.InStep());
}

TEST(FtpTransfer, NothingLeftToDownloadSendsNothing) {
    FakeFixture f(FileScenario("f.bin", "12345"));
    ASSERT_TRUE(f.loggedIn);
    WriteFile(f.dir / "f.bin.wtp", "12345");
    f.Download("f.bin", 5);
    // Start 5 equals the 5-byte size, so Transfer sends no command. It still moves the complete
    // temporary file to its final name.
    f.session.SetRange(5, 0);
    ASSERT_TRUE(f.session.Transfer());
    EXPECT_TRUE(AfterLogin(f.fake).empty());
    EXPECT_EQ(ReadFile(f.dir / "f.bin"), "12345");  // and it is where it belongs
}

TEST(FtpTransfer, PartialRangeFillsOnlyItsPart) {
    const std::string content = PatternBytes(5000);
    FakeFixture f(FileScenario("f.bin", content));
    ASSERT_TRUE(f.loggedIn);
    f.Download("f.bin", 5000);
    // With kFtpKeepTempName set, the result stays in f.bin.wtp and no f.bin is made.
    f.session.SetFlag(kFtpKeepTempName, true);  // as a part worker: no rename
    // Range 1000 to 2999, 2000 bytes long. The temporary file is still 5000 bytes, with zeros
    // before byte 1000 and after byte 2999.
    f.session.SetRange(1000, 2000);
    ASSERT_TRUE(f.session.Transfer()) << f.session.GetErrorText();
    const std::string got = ReadFile(f.dir / "f.bin.wtp");
    ASSERT_EQ(got.size(), 5000u);
    EXPECT_EQ(got.substr(1000, 2000), content.substr(1000, 2000));
    EXPECT_EQ(got.substr(0, 1000), std::string(1000, '\0'));
    EXPECT_EQ(got.substr(3000), std::string(2000, '\0'));
    EXPECT_FALSE(FileExists(f.dir / "f.bin"));
    EXPECT_TRUE(f.InStep());
}

TEST(FtpTransfer, TextModeUsesNetworkLineEnds) {
    TempDir uploads;
    FakeFixture f(FileScenario("t.txt", "one\r\ntwo\r\n", ", \"upload_dir\": " + JsonString(uploads.path())));
    ASSERT_TRUE(f.loggedIn);
    f.session.SetFlag(kFtpTextMode, true);
    // Text mode on download turns the server's CRLF into LF: 10 bytes on the wire become 8
    // locally.
    f.Download("t.txt", 10);
    ASSERT_TRUE(f.session.Transfer()) << f.session.GetErrorText();
    EXPECT_EQ(ReadFile(f.dir / "t.txt"), "one\ntwo\n");

    WriteFile(f.dir / "up.txt", "a\nb\r\nc\n");
    f.Upload("up.txt", "up.txt");
    ASSERT_TRUE(f.session.Transfer()) << f.session.GetErrorText();
    // On upload, bare LFs become CRLF and the CRLF already present is not doubled: "a\nb\r\nc\n"
    // arrives as "a\r\nb\r\nc\r\n".
    EXPECT_EQ(ReadFile(uploads / "up.txt"), "a\r\nb\r\nc\r\n");
    const auto commands = AfterLogin(f.fake);
    // Index 0 is the download's TYPE A. Index 2 shows REST 0 is sent even when the download starts
    // at offset 0.
    EXPECT_EQ(commands[0], "TYPE A");
    EXPECT_EQ(commands[2], "REST 0");
}

TEST(FtpTransfer, RetrAnsweredWith226AtOnce) {
    const std::string content = PatternBytes(3000);
    FakeFixture f(FileScenario("f.bin", content, ", \"retr_mode\": \"226_at_once\""));
    ASSERT_TRUE(f.loggedIn);
    f.Download("f.bin", content.size());
    ASSERT_TRUE(f.session.Transfer()) << f.session.GetErrorText();
    EXPECT_EQ(ReadFile(f.dir / "f.bin"), content);
    // The fake answers RETR with 226 at once. Transfer must still get all 3000 bytes and must not
    // wait for, or leave unread, another reply.
    EXPECT_TRUE(f.InStep());  // no further reply was waited for or left behind
}

TEST(FtpTransfer, DataConnectionDroppedHalfWay) {
    struct Case {
        const char* what;
        std::string scenarioTail;
        bool download;
        std::string errorText;
    };
    // drop_after counts the bytes sent before the fake cuts the data connection. A close after
    // 1000 of 4000 bytes is reported with both counts. The retry counts in the reset cases are
    // exact expected texts.
    const Case cases[] = {
        {"download, server closes", ", \"retr_mode\": \"drop_fin\", \"drop_after\": 1000", true,
         "FTP data connection closed, downloaded 1000bytes of 4000bytes\n"},
        {"download, connection reset", ", \"retr_mode\": \"drop_rst\", \"drop_after\": 1000", true,
         "FTP connection broken, retryed 3 times, downloading failed!"},
        {"upload, connection reset", ", \"stor_mode\": \"drop_rst\", \"drop_after\": 65536", false,
         "FTP connection broken, retryed 4 times, uploading failed!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFixture f(FileScenario("f.bin", PatternBytes(4000), c.scenarioTail));
        ASSERT_TRUE(f.loggedIn);
        if (c.download) {
            f.Download("f.bin", 4000);
        } else {
            // Larger than every socket buffer between the two, so that sends meet the reset.
            WriteFile(f.dir / "up.bin", PatternBytes(32 << 20));
            f.Upload("up.bin", "up.bin");
        }
        EXPECT_FALSE(f.session.Transfer());
        EXPECT_EQ(f.session.GetErrorText(), c.errorText);
        // After a failed download, the partial .wtp file stays on disk.
        if (c.download) EXPECT_TRUE(FileExists(f.dir / "f.bin.wtp"));  // kept for a resume
        // The server's answer to the broken transfer was read: the next command is in step.
        EXPECT_TRUE(f.InStep());
    }
}

TEST(FtpTransfer, UploadRefusedByTheFinalReplyFails) {
    FakeFixture f("{\"stor_mode\": \"final_452\"}");
    ASSERT_TRUE(f.loggedIn);
    WriteFile(f.dir / "up.bin", PatternBytes(1000));
    f.Upload("up.bin", "up.bin");
    EXPECT_FALSE(f.session.Transfer());
    // The error text is the server's final 452 reply, with its CRLF.
    EXPECT_EQ(f.session.GetErrorText(), "452 Insufficient storage space.\r\n");
    EXPECT_TRUE(f.InStep());
}

TEST(FtpTransfer, ResumeWithoutRestFails) {
    FakeFixture f(FileScenario("f.bin", PatternBytes(5000), ", \"rest_reply\": \"502 REST not implemented.\""));
    ASSERT_TRUE(f.loggedIn);
    f.Download("f.bin", 5000);
    f.session.SetRange(1000, 0);
    EXPECT_FALSE(f.session.Transfer());
    // A refused REST fails the transfer with the server's reply as error text, and REST is the
    // last command, so no RETR could write from the wrong offset.
    EXPECT_EQ(f.session.GetErrorText(), "502 REST not implemented.\r\n");
    const auto commands = AfterLogin(f.fake);
    EXPECT_EQ(commands.back(), "REST 1000");  // no RETR into the wrong place
}

TEST(FtpTransfer, FinalNameReplacedOrFailureReported) {
    const std::string content = PatternBytes(2000);
    {
        // An existing read-only file of the final name is replaced.
        FakeFixture f(FileScenario("f.bin", content));
        ASSERT_TRUE(f.loggedIn);
        WriteFile(f.dir / "f.bin", "old");
        ::chmod((f.dir / "f.bin").c_str(), 0444);
        f.Download("f.bin", content.size());
        ASSERT_TRUE(f.session.Transfer()) << f.session.GetErrorText();
        EXPECT_EQ(ReadFile(f.dir / "f.bin"), content);
    }
    {
        // A folder in the way: the download is not where it belongs, so it failed; the
        // temporary file stays complete for another try.
        FakeFixture f(FileScenario("f.bin", content));
        ASSERT_TRUE(f.loggedIn);
        // A non-empty folder takes the final name. The rename cannot happen, so the result is
        // kLocalFileError while f.bin.wtp keeps all 2000 bytes.
        fs::create_directories(f.dir / "f.bin/inside");
        f.Download("f.bin", content.size());
        EXPECT_FALSE(f.session.Transfer());
        EXPECT_EQ(f.session.GetLastError(), CFtpSession::kLocalFileError);
        EXPECT_FALSE(f.session.GetErrorText().empty());
        EXPECT_EQ(ReadFile(f.dir / "f.bin.wtp"), content);
        EXPECT_TRUE(f.InStep());
    }
}

TEST(FtpTransfer, AbortDuringADownload) {
    FakeFixture f(FileScenario("f.bin", PatternBytes(1 << 20)));
    ASSERT_TRUE(f.loggedIn);
    RecordingNotify notify;
    // The window thread's cancel, arriving while blocks are moving.
    notify.onBlock = [&] {
        // The abort flag is set from inside the third block report, which
        // RecordingNotify::SendNotify runs synchronously. No fourth report follows.
        if (notify.blockReports == 3) f.session.SetFlag(kFtpAbort, true);
    };
    f.session.SetProgressWindow(&notify, 0x415, true);
    // 4096-byte blocks, so at most 3 × 4096 = 12288 bytes move before the abort takes effect.
    f.session.SetBlockSize(4096);
    f.Download("f.bin", 1 << 20);
    EXPECT_FALSE(f.session.Transfer());
    EXPECT_EQ(notify.blockReports, 3);
    EXPECT_LE(f.session.GetBytesMoved(), 3u * 4096);
    // The connection is given up, so no stale reply can answer a later command.
    EXPECT_FALSE(f.session.IsLoggedIn());
    ASSERT_TRUE(f.session.Login());
    EXPECT_TRUE(f.InStep());
}

TEST(FtpDataConnection, PasvReplyNamingAnotherAddress) {
    struct Case {
        const char* what;
        bool useReplyAddress;
        const char* bind;
        bool ok;
        const char* dataAddress;
    };
    const Case cases[] = {
        {"reply address ignored: the control peer is used", false, "127.0.0.1", true, "127.0.0.1"},
        {"reply address allowed, server listens there", true, "127.0.0.2", true, "127.0.0.2"},
        {"reply address allowed, nobody there", true, "127.0.0.1", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeFixture f(FileScenario("f.bin", "data", std::string(", \"pasv_reply_host\": \"127,0,0,2\", \"data_bind\": ") +
                                                        JsonString(c.bind)));
        ASSERT_TRUE(f.loggedIn);
        f.session.SetUsePasvReplyAddress(c.useReplyAddress);
        f.Download("f.bin", 4);
        EXPECT_EQ(f.session.Transfer(), c.ok) << f.session.GetErrorText();
        if (c.ok) {
            EXPECT_EQ(ReadFile(f.dir / "f.bin"), "data");
            // DataAddresses holds the server-side address of each data connection, so exactly one
            // connection was made, to the expected address.
            EXPECT_EQ(f.fake.DataAddresses(), (std::vector<std::string>{c.dataAddress}));
        } else {
            EXPECT_EQ(f.session.GetErrorText(), "Create PASV data socket failed!");
        }
    }
}

TEST(FtpDataConnection, ActiveAcceptTimesOut) {
    // The false argument makes the session active (no PASV), and port_silent is set in the
    // scenario.
    FakeFixture f(FileScenario("f.bin", "data", ", \"port_silent\": true"), false);
    ASSERT_TRUE(f.loggedIn);
    // Only the third time-out changes from AimSession's 5000 to 300. The transfer must fail well
    // inside 5 seconds and report TimedOut().
    f.session.SetTimeouts(0, 0, 300, 3);
    f.Download("f.bin", 4);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(f.session.Transfer());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(f.session.GetErrorText(), "Accept data connecting socket failed!");
    EXPECT_TRUE(f.session.TimedOut());
}

TEST(FtpListing, ListingsEndEitherWay) {
    const std::string listing = "-rw-r--r--   1 o g 4 Jan  1  2020 f.bin\r\n";
    // In "226_first" mode the fake's 226 comes before the listing ends. Both modes must give the
    // same listing and commands and leave the control connection in step.
    for (const char* mode : {"normal", "226_first"}) {
        SCOPED_TRACE(mode);
        FakeFixture f(std::string("{\"listing\": ") + JsonString(listing) + ", \"list_mode\": \"" + mode + "\"}");
        ASSERT_TRUE(f.loggedIn);
        std::string got;
        ASSERT_TRUE(f.session.List(got));
        EXPECT_EQ(got, listing);
        EXPECT_TRUE(f.InStep());
        EXPECT_EQ(AfterLogin(f.fake), (std::vector<std::string>{"TYPE A", "PASV", "LIST", "NOOP"}));
    }
}

TEST(FtpListing, EndlessListingIsCutOff) {
    FakeFixture f("{\"list_mode\": \"endless\"}");
    ASSERT_TRUE(f.loggedIn);
    // 1 << 20 = 1048576 bytes. The listing is cut at that size, the error text quotes the limit,
    // and ABOR is the last command sent.
    f.session.SetMaxListingSize(1 << 20);
    std::string got;
    EXPECT_FALSE(f.session.List(got));
    EXPECT_LE(got.size(), size_t(1 << 20));
    EXPECT_EQ(f.session.GetErrorText(), "FTP listing larger than 1048576 bytes, listing failed!");
    const auto commands = AfterLogin(f.fake);
    EXPECT_EQ(commands.back(), "ABOR");
}

TEST(FtpListing, DeleteTreeDepthFirst) {
    // Besides one file, one folder and one link, the listing has ".", "..", a name containing
    // "../" and a "total" line. None of these four gets a command.
    const std::string top =
        "drwxr-xr-x   2 o g 4096 Jan  1  2020 .\r\n"
        "drwxr-xr-x   2 o g 4096 Jan  1  2020 ..\r\n"
        "-rw-r--r--   1 o g 4 Jan  1  2020 a file\r\n"
        "drwxr-xr-x   2 o g 4096 Jan  1  2020 sub\r\n"
        "lrwxrwxrwx   1 o g 4 Jan  1  2020 up -> /\r\n"
        "-rw-r--r--   1 o g 4 Jan  1  2020 ../../escape\r\n"
        "total 3\r\n";
    const std::string sub = "-rw-r--r--   1 o g 4 Jan  1  2020 inner\r\n";
    FakeFixture f("{\"listings\": {\"\": " + JsonString(top) + ", \"sub\": " + JsonString(sub) + "}}");
    ASSERT_TRUE(f.loggedIn);
    ASSERT_TRUE(f.session.DeleteTree());
    // The entries are handled in listing order. Each folder is entered with CWD, emptied with its
    // own listing, left with CDUP and removed with RMD. The link gets DELE.
    EXPECT_EQ(AfterLogin(f.fake), (std::vector<std::string>{
                                      "TYPE A", "PASV", "LIST", "DELE a file", "CWD sub",
                                      "TYPE A", "PASV", "LIST", "DELE inner",  // inside sub
                                      "CDUP", "RMD sub",
                                      "DELE up",  // the link itself, never what it points to
                                  }));
    EXPECT_TRUE(f.InStep());
}

TEST(FtpListing, DeleteTreeStopsAtAnEndlessDepth) {
    // Every folder shows a folder "sub" again.
    FakeFixture f("{\"listing\": \"drwxr-xr-x   2 o g 4096 Jan  1  2020 sub\\r\\n\"}");
    ASSERT_TRUE(f.loggedIn);
    EXPECT_TRUE(f.session.DeleteTree());  // inner failures surface in the top RMD, as usual
    size_t lists = 0;
    for (const auto& command : f.fake.Commands()) lists += command == "LIST";
    // Every level lists a "sub" again, so the descent stops after 201 LIST commands in all.
    // DeleteTree still returns true and the connection stays in step.
    EXPECT_EQ(lists, 201u);
    EXPECT_TRUE(f.InStep());
}

TEST(FtpProbe, SizeFromTheRetrReply) {
    // 5368709120 = 2^32 + 2^30, which splits into sizeHigh 1 and sizeLow 1 << 30.
    FakeFixture f(FileScenario("big.bin", "x", ", \"announce_size\": 5368709120"));
    ASSERT_TRUE(f.loggedIn);
    f.session.Target().name = "big.bin";
    f.session.Target().remoteFolder = "some folder";
    ASSERT_TRUE(f.session.ProbeFileSize());
    EXPECT_EQ(f.session.GetTarget().Size(), 5368709120u);
    EXPECT_EQ(f.session.GetTarget().sizeHigh, 1u);
    EXPECT_EQ(f.session.GetTarget().sizeLow, 1u << 30);
    // The size comes from the RETR reply, with no PASV or data connection. ABOR then cancels the
    // RETR.
    EXPECT_EQ(AfterLogin(f.fake),
              (std::vector<std::string>{"PWD", "CWD some folder", "TYPE I", "RETR big.bin", "ABOR"}));
}

}  // namespace
}  // namespace palomir::test
