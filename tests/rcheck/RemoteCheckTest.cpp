// The remote check end to end: a sync site, its local folder and pyftpdlib on loopback, driven
// through the main window's app core.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "RCheckFixture.h"
#include "sync/ElementNaming.h"

namespace palomir::test {
namespace {

using Outcome = app::CRemoteCheck::Outcome;
using namespace sync;

constexpr int64_t kDay = 86400;

bool HasLine(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// What the check makes of one file, by where it is and how the two copies compare.
TEST(RemoteCheck, MergesTheServersFilesIntoTheRecords) {
    RCheckFixture f;
    ASSERT_TRUE(f.ok());
    const int64_t now = NowSeconds();
    struct Case {
        const char* name;
        const char* local;   // nullptr: no local file
        int64_t localAge;    // days
        const char* remote;  // nullptr: not on the server
        int64_t remoteAge;
        uint32_t state;      // the record's state after the check; 0: no record
        bool same;
    };
    const Case cases[] = {
        {"newer-same-size.html", "12345", 3, "12345", 1, kStateLocalPresent | kStateRemotePresent, true},
        {"newer-larger.html", "12345", 3, "123456", 1, kStateLocalPresent | kStateRemotePresent, true},
        {"newer-smaller.html", "12345", 3, "1234", 1, kStateLocalPresent | kStateRemotePresent | kStateDirty, false},
        {"older.html", "12345", 3, "12345", 5, kStateLocalPresent | kStateRemotePresent | kStateDirty, false},
        {"only-remote.html", nullptr, 0, "abc", 1, kStateRemotePresent | kStateDirty, false},
        {"only-local.html", "12345", 3, nullptr, 0, kStateLocalPresent | kStateDirty, false},
        {"sub/nested-same.html", "xy", 3, "xy", 1, kStateLocalPresent | kStateRemotePresent, true},
        {"remote-dir/deep/only-remote.txt", nullptr, 0, "deep", 2, kStateRemotePresent | kStateDirty, false},
    };
    for (const Case& c : cases) {
        if (c.local) f.WriteLocal(c.name, c.local, now - c.localAge * kDay);
        if (c.remote) f.WriteRemote(c.name, c.remote, now - c.remoteAge * kDay);
    }
    ASSERT_TRUE(f.Refresh());
    EXPECT_EQ(f.Check(), Outcome::Done);

    const DbTree db = f.Db();
    int same = 0;
    for (const Case& c : cases) {
        std::string element = c.name;
        std::replace(element.begin(), element.end(), '/', '\\');
        const auto found = db.find(element);
        ASSERT_NE(found, db.end()) << c.name;
        const SyncFileRecord& record = found->second.record;
        EXPECT_EQ(record.state, c.state) << c.name;
        same += c.same;
        if (c.remote) {
            EXPECT_EQ(record.RemoteSize(), std::string(c.remote).size()) << c.name;
            EXPECT_EQ(record.RemoteModeText(), "-rw-r--r--") << c.name;
            // The server's time of the file, to the minute (pyftpdlib lists in UTC).
            const SYSTEMTIME listed = UtcSystemTime(time_t(now - c.remoteAge * kDay));
            EXPECT_EQ(record.syncTime.wDay, listed.wDay) << c.name;
            EXPECT_EQ(record.syncTime.wMinute, listed.wMinute) << c.name;
            EXPECT_EQ(record.remoteTime.wYear, LocalNow().wYear) << c.name;
        }
    }
    const std::vector<std::string> log = f.LogLines();
    EXPECT_TRUE(HasLine(log, "1005 准备检查站点 web 的FTP服务器"));
    EXPECT_TRUE(HasLine(log, "1006 在FTP服务器上检查了 7 个文件，web 有 " + std::to_string(same) + " 个同样的文件"));
    EXPECT_EQ(f.ports.StatusPane(1), "远程检查: 7");
    EXPECT_EQ(f.frame->RemoteCheck().SameFiles(), same);

    // The site keeps the check's counters and times.
    WebSiteRecord& site = f.Site();
    EXPECT_EQ(site.remoteOnlyCount, 2u);
    EXPECT_EQ(site.remoteOnlyBytes, 3u + 4u);
    EXPECT_EQ(site.localOnlyCount, 1u);
    EXPECT_EQ(site.modifiedCount, 2u);
    EXPECT_EQ(site.stamp3.wYear, LocalNow().wYear);
    EXPECT_EQ(site.stamp4.wYear, LocalNow().wYear);
    // The entries are kept in the log file too.
    const auto kept = f.frame->ActivityLog().ReadLogDay(app::LogDayNumber(LocalNow()));
    EXPECT_TRUE(std::any_of(kept.begin(), kept.end(), [](const app::LogEntry& e) { return e.code == 1006; }));
}

TEST(RemoteCheck, RecordsGoneFromTheServerLoseTheirRemoteBit) {
    RCheckFixture f;
    ASSERT_TRUE(f.ok());
    const int64_t now = NowSeconds();
    f.WriteLocal("kept.html", "local", now - 3 * kDay);
    f.WriteRemote("kept.html", "local", now - kDay);
    f.WriteRemote("gone.html", "remote", now - kDay);
    ASSERT_TRUE(f.Refresh());
    ASSERT_EQ(f.Check(), Outcome::Done);
    ASSERT_EQ(f.Db().at("kept.html").record.state, kStateLocalPresent | kStateRemotePresent);
    ASSERT_TRUE(f.Db().count("gone.html"));

    // Both go from the server: the local file's record stays, the other one goes.
    std::filesystem::remove(f.RemoteRoot() + "kept.html");
    std::filesystem::remove(f.RemoteRoot() + "gone.html");
    ASSERT_EQ(f.Check(), Outcome::Done);
    const DbTree db = f.Db();
    EXPECT_EQ(db.at("kept.html").record.state, kStateLocalPresent);
    EXPECT_FALSE(db.count("gone.html"));
    EXPECT_EQ(f.Site().localOnlyCount, 1u);
    EXPECT_EQ(f.Site().remoteOnlyCount, 0u);
}

TEST(RemoteCheck, LongNamesOnlyOnTheServerGetGeneratedNames) {
    RCheckFixture f;
    ASSERT_TRUE(f.ok());
    const int64_t now = NowSeconds();
    const std::string prefix = "a-very-long-file-name-shared-by";  // 31 characters
    const std::string first = prefix + "-the-first.html";
    const std::string second = prefix + "-the-second.html";
    const std::string localLong = "a-long-name-that-exists-locally-as-well.html";
    f.WriteRemote(first, "1", now - kDay);
    f.WriteRemote(second, "22", now - kDay);
    f.WriteLocal(localLong, "333", now - 3 * kDay);
    f.WriteRemote(localLong, "333", now - kDay);
    ASSERT_TRUE(f.Refresh());
    ASSERT_EQ(f.Check(), Outcome::Done);

    DbTree db = f.Db();
    const std::string cut = prefix.substr(0, 28);
    ASSERT_TRUE(db.count(cut + "~0"));
    ASSERT_TRUE(db.count(cut + "~1"));
    const std::string long0 = db.at(cut + "~0").longName, long1 = db.at(cut + "~1").longName;
    EXPECT_TRUE((long0 == first && long1 == second) || (long0 == second && long1 == first));
    EXPECT_EQ(db.at(cut + "~0").record.state, kStateRemotePresent | kStateDirty);
    EXPECT_EQ(db.at(cut + "~0").record.longNameLen, long0.size());
    // The local file keeps its one record (under the scan's short name), now in step.
    int localRecords = 0;
    for (const auto& [path, entry] : db) {
        if (entry.longName == localLong) {
            ++localRecords;
            EXPECT_EQ(entry.record.state, kStateLocalPresent | kStateRemotePresent) << path;
        }
    }
    EXPECT_EQ(localRecords, 1);

    // A second check finds the generated records again, and so does a refresh once the file
    // exists locally: still one record per file.
    ASSERT_EQ(f.Check(), Outcome::Done);
    f.WriteLocal(first, "1", now - 2 * kDay);
    ASSERT_TRUE(f.Refresh());
    db = f.Db();
    EXPECT_EQ(db.size(), 3u);
    const std::string firstElement = long0 == first ? cut + "~0" : cut + "~1";
    EXPECT_EQ(db.at(firstElement).record.state & (kStateLocalPresent | kStateRemotePresent),
              kStateLocalPresent | kStateRemotePresent);
}

// The local scan and the remote check each decide by what they saw, never by the other's
// stamps, however quickly they follow each other.
TEST(RemoteCheck, RefreshRightAfterACheckAndTheReverse) {
    RCheckFixture f;
    ASSERT_TRUE(f.ok());
    const int64_t now = NowSeconds();
    f.WriteLocal("same.html", "same", now - 3 * kDay);
    f.WriteRemote("same.html", "same", now - kDay);
    f.WriteLocal("local.html", "local", now - 3 * kDay);
    f.WriteRemote("remote.html", "remote", now - kDay);
    ASSERT_TRUE(f.Refresh());

    // The server claims to have local.html (as after an earlier sync), but it does not.
    SetRecordState(f.DatabasePath(), "local.html", kStateLocalPresent | kStateRemotePresent);
    // Refresh, then check at once (within the same second).
    ASSERT_TRUE(f.Refresh());
    ASSERT_EQ(f.Check(), Outcome::Done);
    DbTree db = f.Db();
    EXPECT_EQ(db.at("local.html").record.state, kStateLocalPresent);
    EXPECT_EQ(db.at("same.html").record.state, kStateLocalPresent | kStateRemotePresent);
    EXPECT_EQ(db.at("remote.html").record.state, kStateRemotePresent | kStateDirty);

    // Check, then refresh at once: the refresh keeps what the check found.
    ASSERT_TRUE(f.Refresh());
    db = f.Db();
    EXPECT_EQ(db.at("same.html").record.state, kStateLocalPresent | kStateRemotePresent);
    EXPECT_EQ(db.at("remote.html").record.state, kStateRemotePresent | kStateDirty);
    EXPECT_EQ(db.at("local.html").record.state, kStateLocalPresent | kStateDirty);
    WebSiteRecord& site = f.Site();
    EXPECT_EQ(site.modifiedCount, 0u);
    EXPECT_EQ(site.localOnlyCount, 1u);
    EXPECT_EQ(site.remoteOnlyCount, 1u);

    // A file changed locally after the check is due again at the next refresh, and the next
    // check (the server's copy is now older) leaves it due.
    f.WriteLocal("same.html", "changed", now);
    ASSERT_TRUE(f.Refresh());
    EXPECT_EQ(f.Db().at("same.html").record.state, kStateLocalPresent | kStateRemotePresent | kStateDirty);
    ASSERT_EQ(f.Check(), Outcome::Done);
    EXPECT_EQ(f.Db().at("same.html").record.state, kStateLocalPresent | kStateRemotePresent | kStateDirty);
}

TEST(RemoteCheck, FailuresAreReportedAndLeaveTheRecordsAlone) {
    RCheckFixture f;
    ASSERT_TRUE(f.ok());
    const int64_t now = NowSeconds();
    f.WriteLocal("a.html", "a", now - 3 * kDay);
    ASSERT_TRUE(f.Refresh());
    SetRecordState(f.DatabasePath(), "a.html", kStateLocalPresent | kStateRemotePresent);

    // A wrong password: login fails, nothing is reconciled.
    f.Site().password = "wrong";
    EXPECT_EQ(f.Check(), Outcome::Failed);
    EXPECT_TRUE(HasLine(f.LogLines(), "1007 远程检查失败!"));
    EXPECT_EQ(f.Db().at("a.html").record.state, kStateLocalPresent | kStateRemotePresent);

    // A remote root the server does not have.
    f.Site().password = RealFtpServer::kPassword;
    f.Site().remoteRoot = "/missing";
    EXPECT_EQ(f.Check(), Outcome::Failed);
    EXPECT_EQ(f.Db().at("a.html").record.state, kStateLocalPresent | kStateRemotePresent);

    // The database held by someone else.
    f.Site().remoteRoot = "/site";
    {
        tavrin::CExStorage holder;
        ASSERT_TRUE(holder.OpenSSFile(f.DatabasePath()));
        f.ports.ClearCalls();
        EXPECT_FALSE(f.frame->RemoteCheck().Start(f.TreePath()));
        const auto boxes = f.ports.CallsOf(app::ScriptedUserPorts::CallKind::MessageBox);
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0].text, "无法打开文件: \r\n" + f.DatabasePath());
    }
    EXPECT_EQ(f.Check(), Outcome::Done);
}

TEST(RemoteCheck, ASecondCheckAsksBeforeStoppingTheFirst) {
    RCheckFixture f;
    ASSERT_TRUE(f.ok());
    const int64_t now = NowSeconds();
    for (int i = 0; i < 20; ++i) f.WriteRemote("d" + std::to_string(i) + "/f.html", "x", now - kDay);
    app::CRemoteCheck& check = f.frame->RemoteCheck();
    ASSERT_TRUE(check.Start(f.TreePath()));
    // No: the first check goes on.
    f.ports.QueueAnswer(app::IDNO);
    EXPECT_FALSE(check.Start(f.TreePath()));
    EXPECT_TRUE(check.IsRunning());
    // Yes: the first one stops (as failed) and a new one runs to its end.
    f.ports.QueueAnswer(app::IDYES);
    EXPECT_TRUE(check.Start(f.TreePath()));
    const auto boxes = f.ports.CallsOf(app::ScriptedUserPorts::CallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "远程检查已在运行，中断吗?");
    f.PumpUntil([&] { return !check.HasWorker(); });
    EXPECT_EQ(check.LastOutcome(), Outcome::Done);
    EXPECT_EQ(check.FilesChecked(), 20);
    EXPECT_EQ(f.Db().size(), 40u);  // 20 storages, 20 records
}

TEST(RemoteCheck, NoSiteNoCheck) {
    RCheckFixture f;
    ASSERT_TRUE(f.ok());
    EXPECT_FALSE(f.frame->RemoteCheck().Start("My Webs\\nothing"));
    const auto boxes = f.ports.CallsOf(app::ScriptedUserPorts::CallKind::MessageBox);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "请选择一个站点");
}

}  // namespace
}  // namespace palomir::test
