// The main window's state and message handling, without any widget.
//
// CMainFrame owns everything long-lived of the program: its message window (created on, and so
// owned by, the thread that constructs the frame), the site database with the options, the
// activity log with its open file, the grids of the main list, the log list and the two queue
// lists, the workers, the transfer counters and the tray icon state, the keep-alive count, the
// queue counts, the local address list and the window's hidden / exiting flags. The front ends
// build their widgets around it: they show its models and state and answer its user ports.
// Everything here runs on the window thread.
//
// Workers report to NotifyTarget() (see CFtpThread for how one is driven). The frame's
// destructor shuts the message window down before the workers go, so that none of them stays
// blocked in a report while it is ended.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/ActivityLog.h"
#include "app/MessageWindow.h"
#include "app/ReportModel.h"
#include "app/UserPorts.h"
#include "app/WindowNotifyTarget.h"
#include "ftp/FtpThread.h"
#include "platform/LocalAddresses.h"
#include "sitedb/SiteDatabase.h"

namespace palomir::app {

// Tray icons: 313 to 315 are the animation while data flows, 316 is idle.
inline constexpr int IDI_TRAY_FLOW_1 = 313;
inline constexpr int IDI_TRAY_FLOW_2 = 314;
inline constexpr int IDI_TRAY_FLOW_3 = 315;
inline constexpr int IDI_TRAY_IDLE = 316;

// The one-second timer: transfer speed, tray animation, FTP keep-alive.
inline constexpr UINT kStatusTimerId = 1;
inline constexpr uint32_t kStatusTimerPeriodMs = 1000;

// Views of the main list (WM_SWITCH_VIEW).
inline constexpr int kViewFtpList = 0;
inline constexpr int kViewSyncList = 1;
inline constexpr int kViewLogList = 2;
inline constexpr int kViewCount = 3;

// The status bar texts of timer 1.
std::string SpeedPaneText(int64_t bytesPerSecond);  // "速率: 1,024bytes"
std::string TotalPaneText(int64_t bytes);           // "已传输: 1,024bytes"

// The tray icon after `current` for a tick that moved `speed` bytes: idle when nothing moved,
// else the next animation frame (313 -> 314 -> 315 -> 313, any other icon -> 313).
int NextTrayIcon(int current, uint64_t speed);

// The keep-alive command after `previous`: "NOOP" -> "TYPE A" -> "pwd" -> "TYPE I", and
// "NOOP" after "TYPE I" or any other command.
const char* NextKeepAliveCommand(const std::string& previous);

// The About dialog's address lines, "%d.%d.%d.%d (%d.%d.%d.%d)\r\n" per pair (address, mask).
std::string AboutAddressLines(const std::vector<IpAddressPair>& pairs);

class CSyncRun;
class CRemoteCheck;
class CSyncListEdit;

class CMainFrame {
public:
    // Builds the frame on the calling thread, which becomes the window thread. `home` is the
    // program folder, ending with "/".
    CMainFrame(UserPorts& ports, std::string home);
    // Shuts the message window down first, so that no worker stays blocked on it.
    ~CMainFrame();
    CMainFrame(const CMainFrame&) = delete;
    CMainFrame& operator=(const CMainFrame&) = delete;

    // The widget-free steps of the main window's creation: the main list on view 0, the log
    // list with its 4 columns, the queue lists with 10 and 12 columns, timer 1 every 1000 ms.
    bool OnCreate();

    CMessageWindow& Window() { return window_; }
    UserPorts& Ports() { return ports_; }
    const std::string& Home() const { return home_; }

    // ---- Activity log ----
    // The log of home/Data/AppLog.ldt, shown in LogList().
    CActivityLog& ActivityLog() { return activityLog_; }
    void AddLog(const std::string& text, int code, bool keep) { activityLog_.AddLog(text, code, keep); }
    // Command 32902 "清除日志".
    void ClearLog() { activityLog_.ClearLog(); }
    // The log tree's "站点同步" day `day` (a date number): its kept entries in view 2 of the
    // main list.
    void ShowLogDay(uint32_t day);

    // ---- Workers ----
    // Where every worker of this window reports to.
    CWindowNotifyTarget& NotifyTarget() { return notifyTarget_; }
    // Destroys a worker once the message being handled is done: the way to let a worker go from
    // the handler of one of its own sent reports (it is blocked until that handler returns).
    void DestroyWorkerLater(std::unique_ptr<CFtpThread> worker);
    // The FTP browse view's worker (reporting with WM_FTP_NOTIFY); null while there is none.
    // Replacing it lets the previous one go as DestroyWorkerLater does.
    CFtpThread* BrowseWorker() { return browseWorker_.get(); }
    void SetBrowseWorker(std::unique_ptr<CFtpThread> worker);
    // A job of the browse worker runs (set when it is run, cleared by its code 21 or 28).
    bool IsBrowseBusy() const { return browseBusy_; }
    void SetBrowseBusy(bool busy);
    // WM_FTP_NOTIFY: the browse worker's reports.
    void OnFtpNotify(uint32_t code);
    // The remote check command and its worker (WM_RCHECK_NOTIFY).
    CRemoteCheck& RemoteCheck() { return *remoteCheck_; }
    // Renaming and deleting files of the sync list, server first (WM_SYNC_EDIT_NOTIFY).
    CSyncListEdit& SyncListEdit() { return *syncListEdit_; }

    // ---- The sync run ----
    // Site synchronisation (SyncRun.h); WM_SYNC_NOTIFY and its timers go to it.
    CSyncRun& SyncRun() { return *syncRun_; }

    // ---- Grids ----
    // The main list's grid of view 0, 1 or 2 (each view keeps its own grid and rows).
    CReportModel& MainList(int view) { return mainLists_.at(size_t(view)); }
    int CurrentView() const { return currentView_; }
    CReportModel& CurrentMainList() { return MainList(currentView_); }
    // The summary text above the main list.
    const std::string& ListCaption() const { return listCaption_; }
    void SetListCaption(const std::string& caption);
    // The log list of the "Output Log" bar.
    CReportModel& LogList() { return logList_; }
    // The queue lists of the "SyncQueueBar" and "TranQueueBar" bars.
    CReportModel& SyncQueueList() { return syncQueueList_; }
    CReportModel& TransferQueueList() { return transferQueueList_; }

    // WM_SWITCH_VIEW: clears the caption, then shows view 0, 1 or 2 with its columns and image
    // set; any other number keeps the current view.
    void SwitchView(int view);

    // ---- Timer 1 and the transfer counters ----
    // WM_TRANSFER_BYTES: a worker moved `bytes` more.
    void OnTransferBytes(uint64_t bytes) { transferredBytes_ += bytes; }
    // WM_TIMER.
    void OnTimer(UINT id);
    uint64_t TransferredBytes() const { return transferredBytes_; }
    uint64_t BytesAtPreviousTick() const { return bytesAtPreviousTick_; }
    int TrayIcon() const { return trayIcon_; }

    // FTP keep-alive count: raises the tick count and tells whether the keep-alive interval (in
    // seconds) is reached, starting the count again when it is.
    bool CountKeepAliveTick(int intervalSeconds);
    int KeepAliveTicks() const { return keepAliveTicks_; }

    // ---- Window state ----
    bool IsHidden() const { return hidden_; }
    bool IsExiting() const { return exiting_; }
    bool IsAddDialogOpen() const { return addDialogOpen_; }
    void SetAddDialogOpen(bool open) { addDialogOpen_ = open; }
    // WM_CLOSE: unless the user chose Exit, hides the window into the tray and refuses the
    // close (returns false); after Exit the close goes ahead (returns true) and IsClosed holds.
    bool OnClose();
    bool IsClosed() const { return closed_; }
    // "显示 Palomir 主窗口": shows the window again when it is hidden.
    void OnShowWindow();
    // "退出 Palomir.": sets the exiting flag and sends WM_CLOSE to the window.
    void OnExit();

    // ---- Queue counts ----
    int TransferQueueCount() const { return transferQueueCount_; }
    int SyncQueueCount() const { return syncQueueCount_; }
    void SetTransferQueueCount(int count) { transferQueueCount_ = count; }
    void SetSyncQueueCount(int count) { syncQueueCount_ = count; }

    // ---- Sites and options ----
    // The site database of the home's data folder with the options, the proxy settings, the
    // site cache and the two site trees. Start-up opens it (OpenSiteDatabase) before the bars
    // are built; nothing is read or written by constructing the frame.
    sitedb::CSiteDatabase& Sites() { return sites_; }

    // ---- Local addresses ----
    // Up to 10 (address, mask) pairs, read when first asked for; empty when they could not be
    // read (and not read again).
    const std::vector<IpAddressPair>& LocalAddresses();
    // Where the pairs come from (the system by default); for tests.
    void SetLocalAddressSource(std::function<std::vector<IpAddressPair>()> source);

private:
    void InstallHandlers();
    // Step 2 of timer 1: counts a keep-alive tick when the FTP browse connection is idle and
    // keep-alive is on, and sends the next command when the interval is reached.
    void KeepAliveOnTimer();

    UserPorts& ports_;
    const std::string home_;
    CMessageWindow window_;
    CWindowNotifyTarget notifyTarget_{window_};

    std::array<CReportModel, kViewCount> mainLists_;
    int currentView_ = -1;
    std::string listCaption_;
    CReportModel logList_;
    CActivityLog activityLog_;
    CReportModel syncQueueList_;
    CReportModel transferQueueList_;

    uint64_t transferredBytes_ = 0;
    uint64_t bytesAtPreviousTick_ = 0;
    int trayIcon_ = IDI_TRAY_IDLE;
    int keepAliveTicks_ = 0;

    bool hidden_ = false;
    bool exiting_ = false;
    bool closed_ = false;
    bool addDialogOpen_ = false;
    int transferQueueCount_ = 0;
    int syncQueueCount_ = 0;

    sitedb::CSiteDatabase sites_;

    bool localAddressesRead_ = false;
    std::vector<IpAddressPair> localAddresses_;
    std::function<std::vector<IpAddressPair>()> localAddressSource_;

    // The workers come last: they use the window, the notify target and the site records, so
    // they go first.
    std::unique_ptr<CFtpThread> browseWorker_;
    bool browseBusy_ = false;
    // The sync run with its workers.
    std::unique_ptr<CSyncRun> syncRun_;
    // The remote check and the sync list's server-first rename and delete.
    std::unique_ptr<CRemoteCheck> remoteCheck_;
    std::unique_ptr<CSyncListEdit> syncListEdit_;
    // To come with the transfer queue: its worker lists (CFtpThreads,
    // CHttpThreads).
};

}  // namespace palomir::app
