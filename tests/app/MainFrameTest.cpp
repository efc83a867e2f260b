// The main window's state: timer 1, transfer counters, tray icon, views, keep-alive cycle,
// close and exit, local addresses.
#include "app/MainFrame.h"

#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "app/ScriptedUserPorts.h"

namespace palomir::app {
namespace {

using namespace std::chrono_literals;

struct FrameFixture : ::testing::Test {
    ScriptedUserPorts ports;
    CMainFrame frame{ports, "/tmp/palomir-home/"};
    // The test thread built the window, so this send runs the timer handler before Tick returns.
    void Tick() { frame.Window().SendMessage(WM_TIMER, kStatusTimerId, 0); }
};

using MainFrameTest = FrameFixture;

TEST_F(MainFrameTest, TimerOneShowsSpeedTotalAndAnimatesTheTray) {
    ASSERT_TRUE(frame.OnCreate());
    ports.ClearCalls();
    // moved goes out as the byte count of WM_TRANSFER_BYTES; the speed pane shows the bytes since
    // the last tick and the total pane the running sum with thousands separators: 1,500 +
    // 2,000,000 = 2,001,500, and 2,001,508 + 5,000,000,000 = 5,002,001,508.
    const struct {
        uint64_t moved;  // bytes reported before the tick
        const char* speedPane;  // nullptr: the panes are not touched
        const char* totalPane;
        int trayIcon;
    } ticks[] = {
        {0, nullptr, nullptr, 316},  // nothing moved yet: panes unchanged, tray idle
        {1500, "速率: 1,500bytes", "已传输: 1,500bytes", 313},
        {2000000, "速率: 2,000,000bytes", "已传输: 2,001,500bytes", 314},
        {1, "速率: 1bytes", "已传输: 2,001,501bytes", 315},
        {7, "速率: 7bytes", "已传输: 2,001,508bytes", 313},
        {0, "速率: 0bytes", "已传输: 2,001,508bytes", 316},  // a quiet second: idle icon
        {5000000000ULL, "速率: 5,000,000,000bytes", "已传输: 5,002,001,508bytes", 313},
    };
    for (const auto& tick : ticks) {
        if (tick.moved) frame.Window().SendMessage(WM_TRANSFER_BYTES, tick.moved, 1234);
        ports.ClearCalls();
        Tick();
        const auto panes = ports.CallsOf(ScriptedUserPorts::CallKind::SetStatusPane);
        // The panes are left alone only while nothing has ever moved; the quiet second after
        // transfers still writes a speed of 0.
        if (!tick.speedPane) {
            EXPECT_TRUE(panes.empty()) << tick.moved;
        } else {
            ASSERT_EQ(panes.size(), 2u) << tick.moved;
            // Speed goes to pane 3 before the total goes to pane 2.
            EXPECT_EQ(panes[0].pane, 3);
            EXPECT_EQ(panes[0].text, tick.speedPane);
            EXPECT_EQ(panes[1].pane, 2);
            EXPECT_EQ(panes[1].text, tick.totalPane);
        }
        EXPECT_EQ(frame.TrayIcon(), tick.trayIcon) << tick.moved;
        // Each tick saves the total, so the next speed is the difference from it.
        EXPECT_EQ(frame.BytesAtPreviousTick(), frame.TransferredBytes());
    }
    // Other timers are not timer 1.
    ports.ClearCalls();
    frame.Window().SendMessage(WM_TIMER, 2, 0);
    EXPECT_TRUE(ports.Calls().empty());
}

// Any non-zero speed moves 313 to 314, 314 to 315, 315 back to 313 and anything else, 316 and 0
// included, to 313; a speed of 0 gives 316 from any icon.
TEST(MainFrameTrayTest, TrayIconCycle) {
    const struct {
        int current;
        uint64_t speed;
        int next;
    } cases[] = {
        {316, 1, 313}, {313, 1, 314}, {314, 9, 315}, {315, 1, 313},
        {313, 0, 316}, {315, 0, 316}, {316, 0, 316}, {0, 1, 313},
    };
    for (const auto& c : cases) EXPECT_EQ(NextTrayIcon(c.current, c.speed), c.next) << c.current;
}

// Four threads post at once, so the total also shows that no post is lost.
TEST_F(MainFrameTest, TransferredBytesPostedByWorkersAddUp) {
    constexpr int kWorkers = 4, kBlocks = 500;
    std::vector<std::thread> workers;
    for (int w = 0; w < kWorkers; ++w) {
        workers.emplace_back([this, w] {
            for (int i = 0; i < kBlocks; ++i)
                frame.Window().PostMessage(WM_TRANSFER_BYTES, 4096 + WPARAM(w), LPARAM(w));
        });
    }
    for (auto& worker : workers) worker.join();
    // The posts are only queued until this pump on the test thread handles them.
    frame.Window().PumpPending();
    // Only wParam is summed: each worker posts 500 times 4096 + w bytes, so the total is 500 × (4
    // × 4096 + 6) = 8,195,000, and the equal lParam values add nothing.
    EXPECT_EQ(frame.TransferredBytes(), uint64_t(kBlocks) * (4 * 4096 + 0 + 1 + 2 + 3));
}

TEST_F(MainFrameTest, CreationDefinesTheGridsAndStartsTimerOne) {
    EXPECT_EQ(frame.Window().TimeUntilNextTimer(), std::nullopt);
    ASSERT_TRUE(frame.OnCreate());
    EXPECT_EQ(frame.CurrentView(), kViewFtpList);
    EXPECT_EQ(frame.CurrentMainList().GetColumnCount(), 7);
    EXPECT_EQ(frame.CurrentMainList().GetImageSet(), 2);
    EXPECT_EQ(frame.LogList().GetColumnCount(), 4);
    EXPECT_EQ(frame.SyncQueueList().GetColumnCount(), 10);
    EXPECT_EQ(frame.TransferQueueList().GetColumnCount(), 12);
    const auto untilTimer = frame.Window().TimeUntilNextTimer();
    ASSERT_TRUE(untilTimer.has_value());
    EXPECT_LE(*untilTimer, 1000ms);
    EXPECT_EQ(frame.TrayIcon(), IDI_TRAY_IDLE);
}

TEST_F(MainFrameTest, SwitchViewShowsEachViewsGridAndKeepsItsRows) {
    ASSERT_TRUE(frame.OnCreate());
    frame.MainList(kViewLogList).InsertItem(-1, "", 16);
    // Each case sends WM_SWITCH_VIEW with the view as wParam; the caption is cleared and refreshed
    // once per switch, the unknown view included.
    const struct {
        WPARAM view;
        int shown;
        int columns;
        int imageSet;
    } cases[] = {
        {1, kViewSyncList, 8, 1},
        {2, kViewLogList, 4, 4},
        {7, kViewLogList, 4, 4},  // unknown view: kept
        {0, kViewFtpList, 7, 2},
    };
    for (const auto& c : cases) {
        frame.SetListCaption("Contains 3 records");
        ports.ClearCalls();
        frame.Window().SendMessage(WM_SWITCH_VIEW, c.view, 0);
        EXPECT_EQ(frame.ListCaption(), "") << c.view;
        EXPECT_EQ(frame.CurrentView(), c.shown) << c.view;
        EXPECT_EQ(frame.CurrentMainList().GetColumnCount(), c.columns) << c.view;
        EXPECT_EQ(frame.CurrentMainList().GetImageSet(), c.imageSet) << c.view;
        EXPECT_EQ(ports.RefreshCount(View::MainListCaption), 1u);
    }
    EXPECT_EQ(frame.MainList(kViewLogList).GetItemCount(), 1) << "a view keeps its rows";
}

TEST(MainFrameKeepAliveTest, CommandCycleAndTickCount) {
    const struct {
        const char* previous;
        const char* next;
    } cycle[] = {
        {"NOOP", "TYPE A"}, {"TYPE A", "pwd"}, {"pwd", "TYPE I"}, {"TYPE I", "NOOP"},
        {"", "NOOP"},       {"MKD x", "NOOP"}, {"noop", "NOOP"},
    };
    // Only the four exact commands advance, in the order NOOP, TYPE A, pwd, TYPE I; anything else,
    // an empty string and a lower-case noop included, restarts at NOOP.
    for (const auto& c : cycle)
        EXPECT_STREQ(NextKeepAliveCommand(c.previous), c.next) << c.previous;

    ScriptedUserPorts ports;
    CMainFrame frame(ports, "/tmp/");
    std::vector<bool> due;
    // CountKeepAliveTick(3) answers true on every third call and then counts from zero, so after
    // seven calls, 7 = 2 × 3 + 1, one tick is left counted.
    for (int i = 0; i < 7; ++i) due.push_back(frame.CountKeepAliveTick(3));
    EXPECT_EQ(due, (std::vector<bool>{false, false, true, false, false, true, false}));
    EXPECT_EQ(frame.KeepAliveTicks(), 1);
}

TEST_F(MainFrameTest, ClosingHidesIntoTheTrayUntilExit) {
    ASSERT_TRUE(frame.OnCreate());
    // WM_CLOSE answers 0 and only hides the frame into the tray.
    EXPECT_EQ(frame.Window().SendMessage(WM_CLOSE), std::optional<LRESULT>(0));
    EXPECT_TRUE(frame.IsHidden());
    EXPECT_FALSE(frame.IsClosed());
    EXPECT_EQ(ports.RefreshCount(View::WindowVisibility), 1u);

    // Showing a hidden frame refreshes visibility once; the second call adds no refresh, hence 2
    // in all.
    frame.OnShowWindow();
    EXPECT_FALSE(frame.IsHidden());
    frame.OnShowWindow();  // already shown: nothing to do
    EXPECT_EQ(ports.RefreshCount(View::WindowVisibility), 2u);

    // Only OnExit really closes the frame, and it stops timer 1 as well.
    frame.OnExit();
    EXPECT_TRUE(frame.IsExiting());
    EXPECT_TRUE(frame.IsClosed());
    EXPECT_EQ(frame.Window().TimeUntilNextTimer(), std::nullopt) << "timer 1 stops with the window";
}

TEST_F(MainFrameTest, LocalAddressesAreReadOnceAndCappedAtTen) {
    int reads = 0;
    frame.SetLocalAddressSource([&reads] {
        ++reads;
        std::vector<IpAddressPair> pairs;
        for (uint8_t i = 1; i <= 12; ++i) pairs.push_back({{192, 168, 0, i}, {255, 255, 255, 0}});
        return pairs;
    });
    EXPECT_EQ(frame.LocalAddresses().size(), 10u);
    EXPECT_EQ(frame.LocalAddresses().size(), 10u);
    // Twelve offered pairs are cut to ten, and the source is read only on the first call.
    EXPECT_EQ(reads, 1);

    const std::vector<IpAddressPair> pairs = {{{127, 0, 0, 1}, {255, 0, 0, 0}},
                                              {{10, 20, 30, 40}, {255, 255, 252, 0}}};
    EXPECT_EQ(AboutAddressLines(pairs),
              "127.0.0.1 (255.0.0.0)\r\n10.20.30.40 (255.255.252.0)\r\n");
    EXPECT_EQ(AboutAddressLines({}), "");

    // A failed read leaves the list empty.
    frame.SetLocalAddressSource([] { return std::vector<IpAddressPair>{}; });
    // The ten kept pairs do not outlast the change of source: the next call gives the new, empty
    // list.
    EXPECT_TRUE(frame.LocalAddresses().empty());
}

// A getifaddrs-style list built by hand.
struct FakeInterfaces {
    // Entries point into addresses, so addresses must be filled before any Add and not resized
    // afterwards.
    std::vector<sockaddr_storage> addresses;
    // Linked only in List, because push_back can move the entries and would leave earlier ifa_next
    // pointers dangling.
    std::vector<ifaddrs> entries;

    // Copies the four bytes in order into s_addr, which gives a.b.c.d in network byte order,
    // inside a zeroed storage.
    static sockaddr_storage V4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
        sockaddr_storage storage{};
        sockaddr_in in{};
        in.sin_family = AF_INET;
        const uint8_t bytes[4] = {a, b, c, d};
        std::memcpy(&in.sin_addr.s_addr, bytes, 4);
        std::memcpy(&storage, &in, sizeof in);
        return storage;
    }
    static sockaddr_storage V6() {
        sockaddr_storage storage{};
        storage.ss_family = AF_INET6;
        return storage;
    }
    sockaddr* At(int index) {
        return index < 0 ? nullptr : reinterpret_cast<sockaddr*>(&addresses[size_t(index)]);
    }
    // Adds an entry with the addresses at the given indexes; -1 for none.
    void Add(int address, int mask) {
        entries.push_back(ifaddrs{});
        entries.back().ifa_addr = At(address);
        entries.back().ifa_netmask = At(mask);
    }
    const ifaddrs* List() {
        // The value-initialised ifaddrs of the last entry keeps a null ifa_next, which ends the
        // list.
        for (size_t i = 0; i + 1 < entries.size(); ++i) entries[i].ifa_next = &entries[i + 1];
        return entries.empty() ? nullptr : &entries[0];
    }
};

TEST(LocalAddressesTest, OnlyIpv4PairsAreTakenAtMostTen) {
    FakeInterfaces fake;
    fake.addresses = {FakeInterfaces::V4(127, 0, 0, 1), FakeInterfaces::V4(255, 0, 0, 0),
                      FakeInterfaces::V6(), FakeInterfaces::V4(10, 1, 2, 3)};
    fake.Add(0, 1);   // lo
    fake.Add(2, 2);   // an IPv6 address: skipped
    fake.Add(-1, 1);  // no address (e.g. a tunnel without one): skipped
    fake.Add(3, -1);  // no mask: 0.0.0.0
    for (int i = 0; i < 12; ++i) fake.Add(3, 1);
    const std::vector<IpAddressPair> pairs = LocalAddressesFrom(fake.List());
    ASSERT_EQ(pairs.size(), 10u);
    EXPECT_EQ(pairs[0], (IpAddressPair{{127, 0, 0, 1}, {255, 0, 0, 0}}));
    EXPECT_EQ(pairs[1], (IpAddressPair{{10, 1, 2, 3}, {0, 0, 0, 0}}));
    EXPECT_EQ(pairs[2], (IpAddressPair{{10, 1, 2, 3}, {255, 0, 0, 0}}));
    EXPECT_TRUE(LocalAddressesFrom(nullptr).empty());
}

TEST(LocalAddressesTest, TheMachinesListHoldsTheLoopbackAddress) {
    const std::vector<IpAddressPair> pairs = ReadLocalAddresses();
    ASSERT_LE(pairs.size(), kMaxLocalAddresses);
    bool loopback = false;
    for (const auto& pair : pairs)
        loopback |= pair == IpAddressPair{{127, 0, 0, 1}, {255, 0, 0, 0}};
    // Loopback may be missing only when the cap was reached, since the cap can cut it off.
    EXPECT_TRUE(loopback || pairs.size() == kMaxLocalAddresses);
}

}  // namespace
}  // namespace palomir::app
