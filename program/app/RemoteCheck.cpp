/*
 * Runs a remote check of a sync site. Start validates the site, asks for a password when none is
 * stored, opens a merge database and starts a worker thread whose reports reach OnNotify through
 * the frame's message window. Each file-checked report merges the worker's walk levels into the
 * database. A done, failed or walk-ended report ends the check in Finish, which reconciles and
 * closes the merge, logs a reason on failure and, on success, copies the counts into the site
 * record the database holds now. Outside the destructor, a worker is handed to the frame's
 * DestroyWorkerLater rather than destroyed at once.
 */
#include "app/RemoteCheck.h"

#include <cstdio>

#include "app/FtpWorkerSetup.h"
#include "app/LogCodes.h"
#include "app/MainFrame.h"
#include "ftp/RemoteWalk.h"
#include "sitedb/DataFiles.h"
#include "sitedb/ProxySettings.h"
#include "sitedb/SiteName.h"

namespace palomir::app {

namespace {

constexpr const char* kSelectSiteText = "请选择一个站点";
constexpr const char* kAlreadyRunningText = "远程检查已在运行，中断吗?";
constexpr const char* kPasswordPrompt = "请输入密码:";
constexpr const char* kCheckFailedText = " 远程检查失败!";

}  // namespace

std::string RemoteCheckStartText(const std::string& siteName) {
    return "准备检查站点 " + siteName + " 的FTP服务器";
}

std::string RemoteCheckDoneText(int filesChecked, const std::string& siteName, int sameFiles) {
    char text[512];
    // snprintf cuts off any output beyond the 512-byte buffer.
    std::snprintf(text, sizeof text, "在FTP服务器上检查了 %d 个文件，%s 有 %d 个同样的文件", filesChecked,
                  siteName.c_str(), sameFiles);
    return text;
}

std::string RemoteCheckPaneText(int filesChecked) {
    char text[64];
    std::snprintf(text, sizeof text, "远程检查: %d", filesChecked);
    return text;
}

CRemoteCheck::CRemoteCheck(CMainFrame& frame) : frame_(frame) {
    // wParam carries the report code and lParam the id of the reporting worker; both are cut to 32
    // bits.
    frame_.Window().SetHandler(WM_RCHECK_NOTIFY, [this](WPARAM code, LPARAM thread) -> LRESULT {
        OnNotify(uint32_t(code), uint32_t(thread));
        return 0;
    });
}

CRemoteCheck::~CRemoteCheck() {
    // The worker goes first (it reports to the merge through the window); a check still
    // running ends with what it wrote so far.
    worker_.reset();
    // Closes without Reconcile, so the site record gets no results from an unfinished check.
    if (merge_) merge_->Close();
}

bool CRemoteCheck::Start(const std::string& treePath) {
    UserPorts& ports = frame_.Ports();
    sitedb::CSiteDatabase& sites = frame_.Sites();
    sync::WebSiteRecord* site = sites.LoadSite(sitedb::SiteKind::Sync, treePath);
    if (!site || !site->IsSyncSite()) {
        ports.MessageBox(kSelectSiteText, MB_OK | MB_ICONWARNING);
        return false;
    }
    if (IsRunning()) {
        // Only an explicit yes stops the running check and goes on to start a new one.
        if (ports.MessageBox(kAlreadyRunningText, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) != IDYES) return false;
        Stop();
    }
    if (std::string refused = sitedb::CheckSiteName(site->name); !refused.empty()) {
        ports.MessageBox(refused, MB_OK | MB_ICONWARNING);
        return false;
    }
    if (sync::LocalRootFolder(*site).empty()) {
        ports.MessageBox(sync::kNoLocalRootText, MB_OK | MB_ICONWARNING);
        return false;
    }
    // The check works on a copy, so the typed password and the stamps stay out of the record the
    // database holds.
    auto checked = std::make_unique<sync::WebSiteRecord>(*site);
    if (!(checked->flags & sync::kSiteSavePassword) && !(checked->flags & sync::kSiteAnonymous)) {
        const std::optional<std::string> password = ports.InputLine(kPasswordPrompt, "");
        // A cancelled prompt ends Start without changing any state.
        if (!password) return false;
        checked->password = *password;
    }
    const std::string localRoot = sync::LocalRootFolder(*checked);
    auto merge = std::make_unique<sync::CRemoteCheckMerge>(localRoot, sites.SyncDatabasePathOf(*checked));
    // The data folder is made before Open, so that a database which does not exist yet can be
    // created in it.
    sitedb::MakeDataFolder(sites.DataFolder());
    switch (merge->Open()) {
    case sitedb::DataFileOpen::Opened:
    case sitedb::DataFileOpen::Created:
        break;
    case sitedb::DataFileOpen::OpenFailed:
        ports.MessageBox(sitedb::CannotOpenText(merge->DatabasePath()), MB_OK | MB_ICONERROR);
        frame_.AddLog(kCheckFailedText, kLogRemoteCheckFailed, true);
        return false;
    case sitedb::DataFileOpen::CreateFailed:
        ports.MessageBox(sitedb::CannotCreateText(merge->DatabasePath()), MB_OK | MB_ICONERROR);
        frame_.AddLog(kCheckFailedText, kLogRemoteCheckFailed, true);
        return false;
    }

    checked->stamp3 = LocalNow();  // the start of the remote check
    treePath_ = treePath;
    site_ = std::move(checked);
    merge_ = std::move(merge);
    mergeError_.clear();
    filesChecked_ = sameFiles_ = 0;
    firewall_ = sitedb::FtpFirewallFromRecord(sites.FtpProxy());
    frame_.AddLog(RemoteCheckStartText(site_->name), kLogRemoteCheckStart, true);

    // A worker of an earlier check that is still logging out goes its own way.
    if (worker_) frame_.DestroyWorkerLater(std::move(worker_));
    worker_ = std::make_unique<CRCheckThread>(this);
    ConfigureFtpSession(worker_->GetSession(), sites.Options(), firewall_, frame_.LocalAddresses());
    worker_->SetSite(site_.get(), &firewall_);
    worker_->SetNotifyWindow(&frame_.NotifyTarget(), WM_RCHECK_NOTIFY, true);
    worker_->SetJob(kRCheckJobWalk | kRCheckJobRemoteCheck);
    // Set before the worker starts, so an immediate report is accepted, and so Finish after a
    // failed start records Failed.
    outcome_ = Outcome::Running;
    try {
        worker_->Start();
    } catch (tavrin::CThreadException* e) {
        // The thread exception arrives as a heap pointer and is deleted here.
        delete e;
        worker_.reset();
        // With no worker and a failed walk, Finish closes the merge and logs the failure.
        Finish(false);
        return false;
    }
    return true;
}

void CRemoteCheck::Stop() {
    if (!IsRunning()) return;
    // The worker is cut off and goes; its reports are no longer waited for.
    if (worker_) {
        worker_->Cancel();
        frame_.DestroyWorkerLater(std::move(worker_));
    }
    Finish(false);
}

void CRemoteCheck::OnNotify(uint32_t code, uint32_t thread) {
    // Reports from any other worker, such as an earlier one still logging out, are ignored.
    if (!worker_ || thread != worker_->GetID()) return;
    switch (code) {
    case kRCheckNotifyFileChecked: {
        if (!IsRunning() || !merge_) break;
        filesChecked_ = worker_->GetFilesChecked();
        // Only the first merge failure is kept, and only it cancels the worker.
        if (merge_->MergeFile(worker_->GetWalkLevels()) == sync::MergeResult::Failed && mergeError_.empty()) {
            // Without its records the check cannot tell what the server lacks: it ends here.
            mergeError_ = merge_->LastError();
            worker_->Cancel();
        }
        frame_.Ports().SetStatusPane(1, RemoteCheckPaneText(filesChecked_));
        break;
    }
    case kRCheckNotifyCheckDone:
        if (IsRunning()) Finish(true);
        break;
    case kRCheckNotifyCheckFailed:
        if (IsRunning()) Finish(false);
        break;
    case kRCheckNotifyWalkEnded:
        // A failed login or a walk that could not start ends without 22 or 23.
        if (IsRunning()) Finish(false);
        worker_->Quit();  // answered by 28, after which the worker is destroyed
        break;
    case kFtpNotifyLoggedOut:
        // After this, worker_ is empty, so later reports return at the first check.
        frame_.DestroyWorkerLater(std::move(worker_));
        break;
    default:
        break;
    }
}

void CRemoteCheck::Finish(bool walkSucceeded) {
    if (worker_) {
        filesChecked_ = worker_->GetFilesChecked();
        for (const std::string& skipped : worker_->GetSkippedNames())
            frame_.AddLog("Skipped a remote entry with an unsafe name: " + PrintableName(skipped), kLogTransferError,
                          true);
    }
    // Reconcile runs only after a successful walk with no merge error; otherwise the short-circuit
    // skips it and ok is false.
    bool ok = walkSucceeded && mergeError_.empty() && merge_ && merge_->Reconcile(*site_);
    if (merge_) {
        if (!merge_->Close()) ok = false;
        if (mergeError_.empty() && !merge_->LastError().empty() && (walkSucceeded || !ok))
            mergeError_ = merge_->LastError();
        // Read before the merge is released below.
        sameFiles_ = int(merge_->SameFiles());
    }
    // Released in every outcome, so a later Start or a second Finish finds no merge.
    merge_.reset();
    outcome_ = ok ? Outcome::Done : Outcome::Failed;
    if (!ok) {
        // The reason is the first non-empty one of the merge error, the walk error, the worker's
        // error text and the last server reply.
        std::string reason = mergeError_;
        if (reason.empty() && worker_) {
            reason = worker_->GetWalkError();
            if (reason.empty()) reason = worker_->GetErrorText();
            if (reason.empty()) reason = worker_->GetLastReply();
        }
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        if (!reason.empty()) frame_.AddLog(reason, kLogTransferError, true);
        frame_.AddLog(kCheckFailedText, kLogRemoteCheckFailed, true);
        return;
    }
    site_->stamp4 = LocalNow();  // the end of the remote check
    // The site as the program holds it now gets the check's results (it may have been edited
    // meanwhile; a site renamed or deleted meanwhile keeps nothing).
    sitedb::CSiteDatabase& sites = frame_.Sites();
    if (sync::WebSiteRecord* held = sites.LoadSite(sitedb::SiteKind::Sync, treePath_); held && held->name == site_->name) {
        held->stamp3 = site_->stamp3;
        held->stamp4 = site_->stamp4;
        held->localOnlyCount = site_->localOnlyCount;
        held->localOnlyBytes = site_->localOnlyBytes;
        held->modifiedCount = site_->modifiedCount;
        held->modifiedBytes = site_->modifiedBytes;
        held->remoteOnlyCount = site_->remoteOnlyCount;
        held->remoteOnlyBytes = site_->remoteOnlyBytes;
        // Saved under the folder part of the tree path.
        sites.SaveSite(sitedb::SplitSitePath(treePath_).first, *held, sitedb::kSaveUpdateSite, false);
        frame_.Ports().RefreshView(View::SyncSiteTree);
    }
    frame_.AddLog(RemoteCheckDoneText(filesChecked_, site_->name, sameFiles_), kLogRemoteCheckDone, true);
}

}  // namespace palomir::app
