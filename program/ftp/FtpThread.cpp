#include "ftp/FtpThread.h"

#include <strings.h>

#include <utility>

#include "ftp/FtpListParser.h"
#include "ftp/FtpTaskAddress.h"
#include "queue/TransferTask.h"
#include "sync/SyncTask.h"
#include "sync/WebSiteRecord.h"

namespace palomir {

namespace {

constexpr int kReplyRestartPending = 350;
constexpr int kReplyActionDone = 250;
constexpr int kReplyUnavailable = 550;  // on a delete: the item is gone already

int32_t PortOrDefault(int32_t port) { return port == 0 ? 21 : port; }

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

std::string WithoutLineEnd(std::string text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return text;
}

}  // namespace

CFtpThread::CFtpThread(void* ownerObject, tavrin::HWND ownerWindow) : CThread(ownerObject, ownerWindow) {
    SetNotificationSupport(true);
}

CFtpThread::~CFtpThread() {
    // The thread uses this object: end it while the object is whole.
    Kill(0, true);
}

// ---- The job ----

void CFtpThread::SetSite(const sync::WebSiteRecord* site, const FtpFirewallSettings* firewall) {
    site_ = site;
    session_.SetFirewall(firewall);
    if (!site) return;
    // A connection to another server, or as another user, is not reused.
    FtpItemRecord& target = session_.Target();
    if (site->host != target.host || PortOrDefault(site->port) != PortOrDefault(target.port) ||
        site->user != session_.GetUser()) {
        reLogin_ = true;
    }
    session_.SetFlag(kFtpPassive, (site->flags & sync::kSitePassive) != 0);
    session_.SetUser(site->user);
    session_.SetPassword(site->password);
    target.host = site->host;
    target.port = site->port;
    if (relativeFolder_.empty()) DeriveRelativeFolder();
}

void CFtpThread::SetTask(const queue::TransferTask& task, uint64_t startOffset, uint64_t length) {
    entryId_ = task.id;
    entryFlags_ = task.flags;
    const bool download = task.IsDownload();
    remotePath_ = download ? task.source : task.target;
    session_.SetLocalFile(download ? task.target : task.source);
    session_.SetFlag(kFtpTextMode, (task.flags & queue::kTaskTextMode) != 0);

    FtpTaskAddress address = ParseFtpTaskAddress(remotePath_);
    // A sync task's address names the site's host without its port.
    if (address.port == 0 && site_ && address.host == site_->host) address.port = site_->port;
    FtpItemRecord& target = session_.Target();
    // An entry without a user of its own logs in as the worker does already (a sync task
    // carries the site's login through SetSite).
    const bool ownUser = !task.user.empty();
    if (address.host != target.host || PortOrDefault(address.port) != PortOrDefault(target.port) ||
        (ownUser && task.user != session_.GetUser())) {
        reLogin_ = true;
    }
    target.host = address.host;
    target.port = address.port;
    target.name = address.name;
    target.remoteFolder = address.folder;
    if (ownUser) {
        session_.SetUser(task.user);
        session_.SetPassword(task.password);
    }
    target.SetSize(task.size);
    target.resumeSupported = (task.flags & queue::kTaskResumable) ? 1 : 0;
    session_.SetRange(startOffset, length);

    uint32_t job = jobBits_.load() & ~uint32_t(kFtpJobTransfer | kFtpJobRawCommand | kFtpJobDelete);
    if (task.flags & queue::kTaskDeleteRemote) {
        job |= kFtpJobDelete;
        items_ = {address.name, "", kFtpItemFile};
    } else {
        job |= kFtpJobTransfer;
        session_.SetFlag(kFtpDownload, download);
    }
    jobBits_ = job;
    UpdateProgressWindow();

    relativeFolder_ = task.aux1;
    relativeName_ = task.aux2;
    if (relativeName_.empty()) {
        const std::string& local = session_.GetLocalFile();
        relativeName_ = local.substr(local.rfind('/') + 1);
    }
    if (relativeFolder_.empty()) DeriveRelativeFolder();
}

void CFtpThread::DeriveRelativeFolder() {
    if (!site_) return;
    relativeFolder_ = sync::StorageFolderBelowRoot(sync::LocalRootFolder(*site_), session_.GetLocalFile());
}

void CFtpThread::SetTargetItem(const FtpItemRecord& item, const std::string& user, const std::string& password) {
    const FtpItemRecord& target = session_.GetTarget();
    if (item.host != target.host || PortOrDefault(item.port) != PortOrDefault(target.port) ||
        user != session_.GetUser()) {
        reLogin_ = true;
    }
    session_.SetTarget(item);
    session_.SetUser(user);
    session_.SetPassword(password);
}

void CFtpThread::SetTargetFolder(const std::string& folder, const std::string& subFolder) {
    std::string path = folder;
    if (!path.empty() && path.back() != '/' && !subFolder.empty()) path += '/';
    path += subFolder;
    session_.Target().remoteFolder = std::move(path);
    subFolderName_ = subFolder;
}

void CFtpThread::SetItems(std::vector<std::string> items) { items_ = std::move(items); }

void CFtpThread::SetRawCommand(const std::string& command) { rawCommand_ = command; }

void CFtpThread::SetJob(uint32_t jobBits) {
    jobBits_ = jobBits;
    UpdateProgressWindow();
}

void CFtpThread::SetNotifyWindow(FtpNotifyTarget* target, uint32_t message, bool enable) {
    notifyEnabled_ = enable && target;
    notifyTarget_ = notifyEnabled_ ? target : nullptr;
    notifyMessage_ = notifyEnabled_ ? message : 0;
    UpdateProgressWindow();
}

void CFtpThread::UpdateProgressWindow() {
    session_.SetProgressWindow(notifyTarget_, notifyMessage_, notifyEnabled_ && TestJob(kFtpJobTransfer));
}

void CFtpThread::SetReLogin(bool reLogin) { reLogin_ = reLogin; }

void CFtpThread::Cancel() { session_.SetFlag(kFtpAbort, true); }

void CFtpThread::Quit() {
    SetJob(kFtpJobLogout);
    Run();
}

// ---- Reports ----

void CFtpThread::SendCode(uint32_t code) {
    if (code != kFtpNotifyJobEnded) lastCode_ = int32_t(code);
    if (notifyEnabled_) notifyTarget_->SendNotify(notifyMessage_, code, CThread::GetCurrentID());
}

void CFtpThread::PostCode(uint32_t code) {
    if (code != kFtpNotifyJobEnded) lastCode_ = int32_t(code);
    if (notifyEnabled_) notifyTarget_->PostNotify(notifyMessage_, code, CThread::GetCurrentID());
}

// ---- Running ----

bool CFtpThread::RunJob() {
    lastCode_ = 0;
    session_.SetNotificationTag(CThread::GetCurrentID());
    if (TestJob(kFtpJobLogout)) {
        OnStop();
        return true;
    }
    if (reLogin_) {
        if (session_.IsLoggedIn()) session_.Logout();
        reLogin_ = false;
        loginAttempts_ = 0;
    }

    bool loggedIn = session_.IsLoggedIn() && session_.IsConnectionAlive();
    if (!loggedIn) {
        loggedIn = EnsureLoggedIn();
        // The window may have told the worker to quit while it handled the login report.
        if (TestJob(kFtpJobLogout)) {
            OnStop();
            return true;
        }
    }
    if (loggedIn) {
        // The job as it stands now; the window may set the next one while it handles code 21.
        const uint32_t job = jobBits_.load();
        bool inFolder = true;
        if ((job & kFtpJobChangeFolder) && !Ending()) {
            inFolder = session_.ChangeToTargetFolder();
            SendCode(inFolder ? kFtpNotifyFolderDone : kFtpNotifyFolderFailed);
        }
        if (inFolder) {
            if ((job & kFtpJobList) && !Ending()) {
                resultText_.clear();
                SendCode(session_.List(resultText_) ? kFtpNotifyListDone : kFtpNotifyListFailed);
            }
            if ((job & kFtpJobTransfer) && !Ending()) {
                SendCode(session_.Transfer() ? kFtpNotifyTransferDone : kFtpNotifyTransferFailed);
            }
            if ((job & kFtpJobRawCommand) && !Ending()) RunRawCommand();
            if (job & (kFtpJobRename | kFtpJobDelete)) {
                itemsDone_ = 0;
                if (job & kFtpJobRename) RenameItems();
                if (job & kFtpJobDelete) DeleteItems();
            }
        }
        if ((job & kFtpJobProbe) && !Ending()) Probe();
        loginAttempts_ = 0;
    }
    SetActivityStatus(tavrin::AS_DONE);
    SendCode(kFtpNotifyJobEnded);
    return lastCode_.load() != int32_t(kFtpNotifyLoginFailed);
}

bool CFtpThread::EnsureLoggedIn() {
    PostCode(kFtpNotifyConnecting);
    const bool ok = !Ending() && session_.Login();
    ++loginAttempts_;
    SendCode(ok ? kFtpNotifyLoggedIn : kFtpNotifyLoginFailed);
    return ok;
}

void CFtpThread::RunRawCommand() {
    const bool mkd = rawCommand_.size() >= 3 && ::strncasecmp(rawCommand_.c_str(), "MKD", 3) == 0;
    // A command that was answered counts as done, whatever the answer; the window reads it.
    const bool answered = session_.SendCommand(rawCommand_);
    if (mkd) SendCode(answered ? kFtpNotifyMkdDone : kFtpNotifyMkdFailed);
    else SendCode(answered ? kFtpNotifyCommandDone : kFtpNotifyCommandFailed);
}

void CFtpThread::RenameItems() {
    const size_t count = items_.size() / 3;
    for (size_t i = 0; i < count && !Ending(); ++i) {
        const std::string& name = items_[i];
        bool renamed = false;
        if (IsPlainEntryName(name) && session_.SendCommand("RNFR " + name) &&
            session_.GetReplyCode() == kReplyRestartPending) {
            renamed = session_.SendCommand("RNTO " + items_[count + i]) && session_.GetReplyCode() == kReplyActionDone;
        }
        ++itemsDone_;
        SendCode(renamed ? kFtpNotifyRenameDone : kFtpNotifyRenameFailed);
    }
}

void CFtpThread::DeleteItems() {
    const size_t count = items_.size() / 3;
    for (size_t i = 0; i < count && !Ending(); ++i) {
        const bool deleted = DeleteItem(items_[i], items_[2 * count + i]);
        ++itemsDone_;
        SendCode(deleted ? kFtpNotifyDeleteDone : kFtpNotifyDeleteFailed);
    }
}

bool CFtpThread::DeleteItem(const std::string& name, const std::string& mode) {
    // Names come from listings: one that would lead out of the current folder is refused.
    if (!IsPlainEntryName(name)) return false;
    // Files and links are removed as they are: entering a link would follow it and delete
    // what it points to, which may lie anywhere on the server.
    if (!StartsWith(mode, kFtpItemFolder)) {
        if (!session_.SendCommand("DELE " + name)) return false;
        return session_.GetReplyCode() == kReplyActionDone || session_.GetReplyCode() == kReplyUnavailable;
    }
    if (!session_.SendCommand("CWD " + name)) return false;
    if (session_.GetReplyCode() == kReplyUnavailable) return true;  // gone already
    if (session_.GetReplyCode() != kReplyActionDone) return false;
    // Whether the contents went is told by RMD, which refuses a folder that is not empty.
    session_.DeleteTree();
    if (!session_.SendCommand("CDUP") || session_.GetReplyClass() != 2) return false;
    return session_.SendCommand("RMD " + name) && session_.GetReplyCode() == kReplyActionDone;
}

void CFtpThread::Probe() {
    FtpItemRecord& target = session_.Target();
    if (session_.SendCommand("SYST") && session_.GetReplyClass() == 2) {
        resultText_ = session_.GetLastReply();
        target.systemText = WithoutLineEnd(resultText_.size() > 4 ? resultText_.substr(4) : std::string());
    }
    // Restarts are for binary transfers; some servers refuse any REST in text mode.
    session_.SendCommand("TYPE I");
    if (session_.SendCommand("REST 100")) {
        resultText_ = session_.GetLastReply();
        target.resumeSupported = StartsWith(resultText_, "350") ? 1 : 0;
        session_.SendCommand("REST 0");
    }
    SendCode(session_.ProbeFileSize() ? kFtpNotifyListDone : kFtpNotifyListFailed);
}

void CFtpThread::OnStop() {
    session_.Logout();
    SetActivityStatus(tavrin::AS_DONE);
    SendCode(kFtpNotifyLoggedOut);
}

void CFtpThread::OnKillRequested() {
    // Whatever the worker is doing, it fails at its next step; and a report it waits in, or
    // makes later, no longer waits for the receiver.
    session_.SetFlag(kFtpAbort, true);
    if (notifyTarget_) notifyTarget_->AbandonWorker(GetID());
}

}  // namespace palomir
