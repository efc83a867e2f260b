// Renaming and deleting files of the sync list: the server first (pyftpdlib, or the scripted
// fake server to refuse), the local side only after the server's success.
#include <gtest/gtest.h>

#include <filesystem>

#include "RCheckFixture.h"
#include "app/SyncListEdit.h"

namespace palomir::test {
namespace {

namespace fs = std::filesystem;
using namespace sync;
using Outcome = app::CSyncListEdit::Outcome;
using Kind = app::ScriptedUserPorts::CallKind;

// A record with both presence bits and no dirty bit: both sides match and nothing is due.
constexpr uint32_t kInStep = kStateLocalPresent | kStateRemotePresent;

// A site whose files are on both sides and in step.
struct EditFixture : RCheckFixture {
    // The four files get their own names as contents and the same write time on both sides. After
    // the refresh, every record is forced to kInStep, so each test starts from records that say
    // both sides agree. If the base fixture failed, nothing is written.
    EditFixture() {
        if (!ok()) return;
        for (const char* name : {"a.html", "b.html", "dir/inner.html", "dir/deeper/x.txt"}) {
            WriteLocal(name, name, 1000000000);
            WriteRemote(name, name, 1000000000);
        }
        Refresh();
        MarkAllInStep();
    }
    void MarkAllInStep() {
        // Nested elements use backslashes, unlike the slashes of the file paths.
        for (const char* element : {"a.html", "b.html", "dir\\inner.html", "dir\\deeper\\x.txt"})
            SetRecordState(DatabasePath(), element, kInStep);
    }
    app::CSyncListEdit& Edit() { return frame->SyncListEdit(); }
    // Pumps until the edit command's worker is gone, which PumpUntil gives up on after 30 s. It
    // then reports how the last edit ended.
    Outcome Wait() {
        PumpUntil([&] { return !Edit().HasWorker(); });
        return Edit().LastOutcome();
    }
    // The texts of every message box recorded since the last ClearCalls.
    std::vector<std::string> Boxes() {
        return ports.TextsOf(Kind::MessageBox);
    }
};

TEST(SyncListRename, ServerThenLocalThenRecord) {
    EditFixture f;
    ASSERT_TRUE(f.ok());
    struct Case {
        const char* folder;
        const char* name;
        const char* newName;
        const char* newElement;  // the record's element afterwards
    };
    // The cases run in order on the same site. The third renames the folder dir, which by then
    // holds inside.html from the second case. A folder's element ends with a backslash.
    const Case cases[] = {
        {"", "a.html", "renamed.html", "renamed.html"},
        {"dir/", "inner.html", "inside.html", "dir\\inside.html"},
        {"", "dir", "folder", "folder\\"},
    };
    for (const Case& c : cases) {
        // The queued text is the answer to the rename prompt that Rename shows.
        f.ports.QueueInput(c.newName);
        ASSERT_TRUE(f.Edit().Rename(f.TreePath(), c.folder, c.name)) << c.name;
        EXPECT_EQ(f.Wait(), Outcome::Done) << c.name;
        const std::string relative = std::string(c.folder) + c.newName;
        EXPECT_TRUE(fs::exists(f.RemoteRoot() + relative)) << c.name;
        EXPECT_FALSE(fs::exists(f.RemoteRoot() + c.folder + c.name)) << c.name;
        EXPECT_TRUE(fs::exists(f.Local() + relative)) << c.name;
        EXPECT_FALSE(fs::exists(f.Local() + c.folder + c.name)) << c.name;
        EXPECT_TRUE(f.Db().count(c.newElement)) << c.name;
    }
    // The first prompt comes from the first case and offers the old name as the default text.
    EXPECT_EQ(f.ports.CallsOf(Kind::InputLine).front().text, "Rename a.html to:");
    EXPECT_EQ(f.ports.CallsOf(Kind::InputLine).front().defaultText, "a.html");
    const DbTree db = f.Db();
    EXPECT_EQ(db.at("renamed.html").record.state, kInStep);
    // Renaming the folder moves its nested records with it, and they keep their in-step state.
    EXPECT_EQ(db.at("folder\\deeper\\x.txt").record.state, kInStep);
    EXPECT_FALSE(db.count("a.html"));
    EXPECT_FALSE(db.count("dir\\"));
    // The scan agrees: one record per file, nothing due.
    ASSERT_TRUE(f.Refresh());
    EXPECT_EQ(f.Db(), db);
}

TEST(SyncListRename, ALongNameTakesAShortElementFoundAgainByTheScan) {
    EditFixture f;
    ASSERT_TRUE(f.ok());
    const std::string longName = "a new name of more than thirty characters.html";
    f.ports.QueueInput(longName);
    ASSERT_TRUE(f.Edit().Rename(f.TreePath(), "", "b.html"));
    ASSERT_EQ(f.Wait(), Outcome::Done);
    DbTree db = f.Db();
    std::string element;
    // The new record is found by its long name, because its element is a short name that differs
    // from it.
    for (const auto& [path, entry] : db)
        if (entry.longName == longName) element = path;
    ASSERT_FALSE(element.empty());
    EXPECT_LE(element.size(), 12u);
    EXPECT_EQ(db.at(element).record.state, kInStep);
    ASSERT_TRUE(f.Refresh());
    EXPECT_EQ(f.Db(), db);
}

TEST(SyncListRename, NothingChangesWhenTheServerRefusesOrTheUserCancels) {
    EditFixture f;
    ASSERT_TRUE(f.ok());
    // The records say the server has b.html; it does not any more: RNFR is refused.
    fs::remove(f.RemoteRoot() + "b.html");
    const DbTree before = f.Db();
    f.ports.QueueInput(std::string("new-b.html"));
    ASSERT_TRUE(f.Edit().Rename(f.TreePath(), "", "b.html"));
    EXPECT_EQ(f.Wait(), Outcome::Failed);
    EXPECT_TRUE(fs::exists(f.Local() + "b.html"));
    EXPECT_FALSE(fs::exists(f.Local() + "new-b.html"));
    EXPECT_EQ(f.Db(), before);
    const std::vector<std::string> log = f.LogLines();
    // A log line starting with "550 " is the server's refusal of RNFR.
    EXPECT_NE(std::find_if(log.begin(), log.end(), [](const std::string& l) { return l.rfind("550 ", 0) == 0; }),
              log.end());

    // Cancel, an empty name, the same name: nothing at all, no connection.
    for (std::optional<std::string> answer : {std::optional<std::string>(), std::optional<std::string>(""),
                                              std::optional<std::string>("a.html")}) {
        f.ports.QueueInput(answer);
        EXPECT_FALSE(f.Edit().Rename(f.TreePath(), "", "a.html"));
        EXPECT_FALSE(f.Edit().HasWorker());
    }
    EXPECT_TRUE(fs::exists(f.RemoteRoot() + "a.html"));
    EXPECT_EQ(f.Db(), before);
}

TEST(SyncListRename, RefusedNamesAndLocalOnlyFiles) {
    EditFixture f;
    ASSERT_TRUE(f.ok());
    struct Case {
        const char* newName;
        const char* box;
    };
    // Names that already exist in the folder, and names that would leave it, are refused with a
    // single message box each, before any connection.
    const Case cases[] = {
        {"b.html", "文件名 b.html 已存在"},
        {"dir", "文件名 dir 已存在"},
        {"../escape.html", "文件名无效: ../escape.html"},
        {"..", "文件名无效: .."},
    };
    for (const Case& c : cases) {
        f.ports.ClearCalls();
        f.ports.QueueInput(std::string(c.newName));
        EXPECT_FALSE(f.Edit().Rename(f.TreePath(), "", "a.html")) << c.newName;
        EXPECT_EQ(f.Boxes(), std::vector<std::string>{c.box}) << c.newName;
    }
    // The temp folder holds no escape.html, so the "../escape.html" rename wrote nothing there.
    EXPECT_FALSE(fs::exists(f.Temp() + "escape.html"));

    // A file the server never had is renamed locally, without asking the server.
    f.WriteLocal("new.html", "new", 1000000000);
    ASSERT_TRUE(f.Refresh());
    f.ports.QueueInput(std::string("newer.html"));
    EXPECT_TRUE(f.Edit().Rename(f.TreePath(), "", "new.html"));
    // A record with only the local bit needs no server, so the rename finishes with no worker. The
    // new record stays local-present and dirty.
    EXPECT_FALSE(f.Edit().HasWorker());
    EXPECT_TRUE(fs::exists(f.Local() + "newer.html"));
    EXPECT_EQ(f.Db().at("newer.html").record.state, kStateLocalPresent | kStateDirty);
}

TEST(SyncListDelete, ServerThenLocalForEachEntry) {
    EditFixture f;
    ASSERT_TRUE(f.ok());
    // A local file that is read-only is still deleted after the server deletes it.
    fs::permissions(f.Local() + "a.html", fs::perms::owner_read);  // read-only locally
    f.ports.QueueAnswer(app::IDYES);
    ASSERT_TRUE(f.Edit().Delete(f.TreePath(), "", {"a.html", "dir"}));
    EXPECT_EQ(f.Wait(), Outcome::Done);
    // One confirmation box lists every entry, each followed by "\r\n".
    EXPECT_EQ(f.Boxes(), std::vector<std::string>{"您希望删除下列文件或目录吗?\r\na.html\r\ndir\r\n"});
    for (const char* gone : {"a.html", "dir"}) {
        EXPECT_FALSE(fs::exists(f.RemoteRoot() + gone)) << gone;
        EXPECT_FALSE(fs::exists(f.Local() + gone)) << gone;
    }
    const DbTree db = f.Db();
    EXPECT_FALSE(db.count("a.html"));
    EXPECT_FALSE(db.count("dir\\"));
    // Entries not named in the delete keep their records and files.
    EXPECT_TRUE(db.count("b.html"));
    EXPECT_TRUE(fs::exists(f.Local() + "b.html"));
}

TEST(SyncListDelete, NothingChangesWhenTheUserSaysNo) {
    EditFixture f;
    ASSERT_TRUE(f.ok());
    const DbTree before = f.Db();
    f.ports.QueueAnswer(app::IDNO);
    EXPECT_FALSE(f.Edit().Delete(f.TreePath(), "", {"a.html"}));
    EXPECT_FALSE(f.Edit().HasWorker());
    // Answering No ends as Cancelled, with no worker started.
    EXPECT_EQ(f.Edit().LastOutcome(), Outcome::Cancelled);
    EXPECT_TRUE(fs::exists(f.RemoteRoot() + "a.html"));
    EXPECT_TRUE(fs::exists(f.Local() + "a.html"));
    EXPECT_EQ(f.Db(), before);
}

TEST(SyncListDelete, AFileTheServerDoesNotDeleteStays) {
    // The fake server answers every DELE with 450. Only the local file exists, but its record is
    // forced in step, so the delete goes to the server first.
    RCheckFixture f(R"({"dele_reply": "450 File busy."})");
    ASSERT_TRUE(f.ok());
    f.WriteLocal("a.html", "a", 1000000000);
    ASSERT_TRUE(f.Refresh());
    SetRecordState(f.DatabasePath(), "a.html", kInStep);
    f.ports.QueueAnswer(app::IDYES);
    ASSERT_TRUE(f.frame->SyncListEdit().Delete(f.TreePath(), "", {"a.html"}));
    f.PumpUntil([&] { return !f.frame->SyncListEdit().HasWorker(); });
    EXPECT_EQ(f.frame->SyncListEdit().LastOutcome(), Outcome::Failed);
    EXPECT_TRUE(fs::exists(f.Local() + "a.html"));
    EXPECT_EQ(f.Db().at("a.html").record.state, kInStep);
    // The server did receive the DELE. Its 450 reply reaches the log, and both the local file and
    // the record stay as they were.
    const std::vector<std::string> commands = f.fake->Commands();
    EXPECT_NE(std::find(commands.begin(), commands.end(), "DELE a.html"), commands.end());
    const std::vector<std::string> log = f.LogLines();
    EXPECT_NE(std::find(log.begin(), log.end(), "450 File busy."), log.end());
}

}  // namespace
}  // namespace palomir::test
