// The main window's FTP keep-alive: the timer drives the browse worker through the command
// cycle while its connection is idle, against the scripted fake server (which logs commands).
#include <gtest/gtest.h>

#include "FtpTestServers.h"
#include "app/MainFrame.h"
#include "app/ScriptedUserPorts.h"
#include "ftp/FtpThread.h"

namespace palomir::test {
namespace {

using namespace std::chrono_literals;

class KeepAliveTest : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.ok());
        auto worker = std::make_unique<CFtpThread>();
        worker->GetSession().SetTimeouts(5000, 5000, 5000, 3);
        FtpItemRecord item;
        item.host = "127.0.0.1";
        item.port = server.port();
        worker->SetTargetItem(item, "u", "p");
        worker->SetNotifyWindow(&frame.NotifyTarget(), app::WM_FTP_NOTIFY, true);
        worker->SetJob(0);  // only log in
        browse = worker.get();
        frame.SetBrowseWorker(std::move(worker));
        frame.SetBrowseBusy(true);
        browse->Start();
        ASSERT_TRUE(PumpUntilIdle());
    }

    bool PumpUntilIdle() {
        return frame.Window().PumpUntil([&] { return !frame.IsBrowseBusy(); }, 30s) == app::WaitResult::Done;
    }
    // One tick of timer 1, then the job it may have started runs to its end.
    void Tick() {
        frame.OnTimer(app::kStatusTimerId);
        ASSERT_TRUE(PumpUntilIdle());
    }
    // The commands after the login.
    std::vector<std::string> KeepAliveCommands() const {
        std::vector<std::string> sent;
        for (const std::string& command : server.Commands()) {
            if (command.rfind("USER", 0) != 0 && command.rfind("PASS", 0) != 0) sent.push_back(command);
        }
        return sent;
    }

    FakeFtpServer server{"{}"};
    TempDir home;
    app::ScriptedUserPorts ports;
    app::CMainFrame frame{ports, home.path()};
    CFtpThread* browse = nullptr;
};

TEST_F(KeepAliveTest, AnIdleConnectionGetsTheNextCommandOfTheCycleEveryInterval) {
    frame.Sites().Options().SetDWord(sitedb::kOptKeepAliveInterval, 2);
    for (int tick = 0; tick < 9; ++tick) Tick();
    // Ticks 2, 4, 6 and 8 send; the cycle starts again after "TYPE I".
    EXPECT_EQ(KeepAliveCommands(), (std::vector<std::string>{"NOOP", "TYPE A", "pwd", "TYPE I"}));
    EXPECT_EQ(browse->GetRawCommand(), "TYPE I");
    EXPECT_EQ(frame.KeepAliveTicks(), 1);
    Tick();
    EXPECT_EQ(KeepAliveCommands().back(), "NOOP");
}

TEST_F(KeepAliveTest, NothingIsSentWhileTheViewIsBusyOrTheOptionIsOffOrTheWorkerLoggedOut) {
    frame.Sites().Options().SetDWord(sitedb::kOptKeepAliveInterval, 1);
    frame.SetBrowseBusy(true);
    frame.OnTimer(app::kStatusTimerId);
    frame.SetBrowseBusy(false);
    EXPECT_EQ(frame.KeepAliveTicks(), 0);

    frame.Sites().Options().SetFlag(sitedb::kOptGeneralFlags, sitedb::kKeepAlive, false);
    Tick();
    frame.Sites().Options().SetFlag(sitedb::kOptGeneralFlags, sitedb::kKeepAlive, true);

    frame.SetBrowseBusy(true);
    browse->SetJob(kFtpJobLogout);
    browse->Run();
    ASSERT_TRUE(PumpUntilIdle());
    Tick();
    EXPECT_EQ(KeepAliveCommands(), (std::vector<std::string>{"QUIT"}));
}

}  // namespace
}  // namespace palomir::test
