/*
 * Holds the main frame's window-thread logic. InstallHandlers routes each message of the window to
 * a frame method. Timer 1 turns the byte counter into status-pane text and tray frames, then
 * drives the keep-alive on the browse worker. browseBusy_ is set when a browse job is run and
 * cleared by the worker's end or logout report. Replaced workers are destroyed through posted
 * calls, never inside the handler of their own report.
 */
#include "app/MainFrame.h"

#include <cstdio>
#include <span>
#include <utility>

#include "app/ColumnTables.h"
#include "app/SyncRun.h"
#include "app/RemoteCheck.h"
#include "app/SyncListEdit.h"
#include "platform/DataHome.h"
#include "sitedb/DataFiles.h"
#include "sync/SizeFormat.h"

namespace palomir::app {

// FormatCount64 supplies the grouped number, and the "bytes" suffix follows it with no space.
std::string SpeedPaneText(int64_t bytesPerSecond) {
    return "速率: " + sync::FormatCount64(bytesPerSecond) + "bytes";
}

std::string TotalPaneText(int64_t bytes) {
    return "已传输: " + sync::FormatCount64(bytes) + "bytes";
}

int NextTrayIcon(int current, uint64_t speed) {
    if (speed == 0) return IDI_TRAY_IDLE;
    switch (current) {
    case IDI_TRAY_FLOW_1: return IDI_TRAY_FLOW_2;
    case IDI_TRAY_FLOW_2: return IDI_TRAY_FLOW_3;
    default: return IDI_TRAY_FLOW_1;
    }
}

const char* NextKeepAliveCommand(const std::string& previous) {
    if (previous == "NOOP") return "TYPE A";
    if (previous == "TYPE A") return "pwd";
    if (previous == "pwd") return "TYPE I";
    return "NOOP";
}

std::string AboutAddressLines(const std::vector<IpAddressPair>& pairs) {
    std::string lines;
    for (const IpAddressPair& pair : pairs) {
        // snprintf cuts a line that does not fit the 64-byte buffer rather than writing past it.
        char line[64];
        std::snprintf(line, sizeof line, "%d.%d.%d.%d (%d.%d.%d.%d)\r\n", pair.address[0],
                      pair.address[1], pair.address[2], pair.address[3], pair.mask[0],
                      pair.mask[1], pair.mask[2], pair.mask[3]);
        lines += line;
    }
    return lines;
}

// Members are built in declaration order, not list order. logList_ is therefore ready before
// activityLog_ takes it, and window_ is ready before the notify target.
CMainFrame::CMainFrame(UserPorts& ports, std::string home)
    : ports_(ports),
      home_(std::move(home)),
      activityLog_(ports_, logList_, sitedb::ActivityLogPath(DataFolderOf(home_))),
      sites_(ports_, DataFolderOf(home_)),
      localAddressSource_(ReadLocalAddresses),
      syncRun_(std::make_unique<CSyncRun>(*this)) {
    // The handlers capture `this`, and WM_SYNC_NOTIFY goes straight to syncRun_, which is already
    // built at this point.
    InstallHandlers();
    remoteCheck_ = std::make_unique<CRemoteCheck>(*this);
    syncListEdit_ = std::make_unique<CSyncListEdit>(*this);
}

CMainFrame::~CMainFrame() {
    // Runs before any member is destroyed, so a worker blocked sending a report is released before
    // the workers go.
    window_.Shutdown();
}

void CMainFrame::InstallHandlers() {
    window_.SetHandler(WM_TIMER, [this](WPARAM id, LPARAM) -> LRESULT {
        OnTimer(UINT(id));
        return 0;
    });
    window_.SetHandler(WM_TRANSFER_BYTES, [this](WPARAM bytes, LPARAM) -> LRESULT {
        OnTransferBytes(bytes);
        return 0;
    });
    window_.SetHandler(WM_SWITCH_VIEW, [this](WPARAM view, LPARAM) -> LRESULT {
        // An out-of-range view becomes -1, which SwitchView takes as keeping the current view
        // after it clears the caption.
        SwitchView(view < WPARAM(kViewCount) ? int(view) : -1);
        return 0;
    });
    // A nonzero result tells the caller the close goes ahead.
    window_.SetHandler(WM_CLOSE, [this](WPARAM, LPARAM) -> LRESULT { return OnClose() ? 1 : 0; });
    window_.SetHandler(WM_FTP_NOTIFY, [this](WPARAM code, LPARAM) -> LRESULT {
        OnFtpNotify(uint32_t(code));
        return 0;
    });
    window_.SetHandler(WM_SYNC_NOTIFY, [this](WPARAM code, LPARAM thread) -> LRESULT {
        syncRun_->OnSyncNotify(uint32_t(code), uint32_t(thread));
        return 0;
    });
}

bool CMainFrame::OnCreate() {
    SwitchView(kViewFtpList);
    logList_.InsertColumns(kLogColumns);
    // Only the first 10 columns of the queue table, ending at the hidden data column.
    syncQueueList_.InsertColumns(kSyncQueueColumnCount, kTransferQueueColumns);
    transferQueueList_.InsertColumns(kTransferQueueColumns);
    // The result of setting timer 1 is the result of the creation.
    return window_.SetTimer(kStatusTimerId, kStatusTimerPeriodMs);
}

void CMainFrame::SetListCaption(const std::string& caption) {
    listCaption_ = caption;
    ports_.RefreshView(View::MainListCaption);
}

void CMainFrame::SwitchView(int view) {
    struct ViewDef {
        std::span<const ColumnDef> columns;
        int imageSet;
    };
    // Indexed by view number, so the row order must match kViewFtpList, kViewSyncList and
    // kViewLogList.
    static const ViewDef kViews[kViewCount] = {
        {kFtpFileColumns, kImageSetFtpList},
        {kSyncFileColumns, kImageSetSyncList},
        {kLogColumns, kImageSetLogList},
    };
    // The caption is cleared even for an invalid view number.
    SetListCaption("");
    if (view < 0 || view >= kViewCount) return;
    CReportModel& grid = mainLists_[size_t(view)];
    grid.SetImageSet(kViews[view].imageSet);
    grid.InsertColumns(kViews[view].columns);
    // currentView_ stays -1 until the first valid switch.
    currentView_ = view;
    ports_.RefreshView(View::MainList);
    // Choosing view 0 while an FTP connection is open lists the FTP folder again: that comes
    // with the FTP browse view.
}

void CMainFrame::OnTimer(UINT id) {
    if (id != kStatusTimerId) {
        syncRun_->OnTimer(id);
        return;
    }
    // Step 1: speed, total and tray icon; nothing changes before the first byte moved.
    if (transferredBytes_ != 0) {
        // The bytes moved since the last tick, which is bytes per second for a 1000 ms timer;
        // counters of 5000 then 8000 give 3000.
        const uint64_t speed = transferredBytes_ - bytesAtPreviousTick_;
        bytesAtPreviousTick_ = transferredBytes_;
        ports_.SetStatusPane(3, SpeedPaneText(int64_t(speed)));
        ports_.SetStatusPane(2, TotalPaneText(int64_t(transferredBytes_)));
        const int icon = NextTrayIcon(trayIcon_, speed);
        // The tray is refreshed only when the icon actually changes.
        if (icon != trayIcon_) {
            trayIcon_ = icon;
            ports_.RefreshView(View::TrayIcon);
        }
    }
    // Step 2: FTP keep-alive.
    KeepAliveOnTimer();
}

bool CMainFrame::CountKeepAliveTick(int intervalSeconds) {
    // With an interval of 30, ticks 1 to 29 return false and tick 30 returns true and resets the
    // count. An interval of 0 or 1 returns true on every tick.
    if (++keepAliveTicks_ < intervalSeconds) return false;
    keepAliveTicks_ = 0;
    return true;
}

void CMainFrame::KeepAliveOnTimer() {
    const sitedb::SystemOptions& options = sites_.Options();
    CFtpThread* worker = browseWorker_.get();
    // Returning here leaves keepAliveTicks_ as it is, so counting resumes where it stopped once
    // the connection is idle again.
    if (browseBusy_ || !options.Flag(sitedb::kOptGeneralFlags, sitedb::kKeepAlive) || !worker ||
        worker->GetActivityStatus() != tavrin::AS_DONE || !worker->GetSession().IsLoggedIn()) {
        return;
    }
    if (!CountKeepAliveTick(int(options.DWord(sitedb::kOptKeepAliveInterval)))) return;
    // Every job first checks the connection, so a keep-alive also logs in again after a drop.
    worker->SetJob(kFtpJobRawCommand);
    // Each keep-alive sends the command after the one the worker sent last.
    worker->SetRawCommand(NextKeepAliveCommand(worker->GetRawCommand()));
    worker->Run();
    // Stays busy until the worker reports that the job ended or that it logged out.
    SetBrowseBusy(true);
}

void CMainFrame::DestroyWorkerLater(std::unique_ptr<CFtpThread> worker) {
    if (!worker) return;
    // Once the window is shut down the call is dropped unrun and the worker goes with it: its
    // reports fail at once then, so nothing waits for anybody.
    window_.PostCall([doomed = std::shared_ptr<CFtpThread>(std::move(worker))]() mutable { doomed.reset(); });
}

void CMainFrame::SetBrowseWorker(std::unique_ptr<CFtpThread> worker) {
    // The old worker may be the one whose report is being handled, so it is destroyed later rather
    // than here.
    DestroyWorkerLater(std::move(browseWorker_));
    browseWorker_ = std::move(worker);
    SetBrowseBusy(false);
}

void CMainFrame::SetBrowseBusy(bool busy) {
    if (busy == browseBusy_) return;
    browseBusy_ = busy;
    ports_.RefreshView(View::FtpBrowseButtons);
}

void CMainFrame::OnFtpNotify(uint32_t code) {
    if (code == kFtpNotifyJobEnded || code == kFtpNotifyLoggedOut) SetBrowseBusy(false);
}

void CMainFrame::ShowLogDay(uint32_t day) {
    SwitchView(kViewLogList);
    // The view is switched first, so the grid has the log columns before the rows are filled.
    FillLogRows(MainList(kViewLogList), activityLog_.ReadLogDay(day));
}

bool CMainFrame::OnClose() {
    // Without a prior OnExit, the window hides into the tray and the close is refused.
    if (!exiting_) {
        if (!hidden_) {
            hidden_ = true;
            ports_.RefreshView(View::WindowVisibility);
        }
        return false;
    }
    // The bar layout is saved by the front end when it sees the close go ahead.
    window_.KillTimer(kStatusTimerId);
    closed_ = true;
    ports_.RefreshView(View::WindowVisibility);
    return true;
}

void CMainFrame::OnShowWindow() {
    if (!hidden_) return;
    hidden_ = false;
    ports_.RefreshView(View::WindowVisibility);
}

void CMainFrame::OnExit() {
    exiting_ = true;
    window_.SendMessage(WM_CLOSE);
}

const std::vector<IpAddressPair>& CMainFrame::LocalAddresses() {
    // The pairs are read once. An empty or failed read is kept as it is and not retried.
    if (!localAddressesRead_) {
        localAddressesRead_ = true;
        if (localAddressSource_) localAddresses_ = localAddressSource_();
        if (localAddresses_.size() > kMaxLocalAddresses) localAddresses_.resize(kMaxLocalAddresses);
    }
    return localAddresses_;
}

void CMainFrame::SetLocalAddressSource(std::function<std::vector<IpAddressPair>()> source) {
    localAddressSource_ = std::move(source);
    // Clearing the read flag makes the next LocalAddresses call read from the new source.
    localAddressesRead_ = false;
    localAddresses_.clear();
}

}  // namespace palomir::app
