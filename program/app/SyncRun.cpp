/*
 * Runs one synchronisation of a sync site on the window thread, from the command to the end of the
 * run. SyncSite checks the site, builds the task list, applies the dialog's choices in
 * PrepareSyncTasks and starts workers one at a time on a timer. Each worker then reports through
 * OnSyncNotify: a finished task hands the same worker the next waiting one, and a failed one
 * leaves its task in the queue. Record changes collect in the CSyncRecordWriter and reach disk
 * with the site record in Flush, which runs on a timer, at the end of the run and when a run is
 * stopped. The run ends in EndRun once starting has finished and the last worker has logged out.
 */
#include "app/SyncRun.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/FtpWorkerSetup.h"
#include "app/LogCodes.h"
#include "app/MainFrame.h"
#include "app/SyncSelection.h"
#include "sitedb/DataFiles.h"
#include "sitedb/ProxySettings.h"
#include "sitedb/SiteMaintenance.h"
#include "sitedb/SiteTree.h"
#include "sync/SiteStatistics.h"
#include "sync/SizeFormat.h"
#include "tavrin/ThreadException.h"

namespace palomir::app {

using queue::TransferTask;
using sync::WebSiteRecord;

namespace {

// Length of a day in milliseconds: the modulus for times of the day, which wrap at midnight.
constexpr uint32_t kMsPerDay = 24u * 60 * 60 * 1000;
constexpr uint32_t kRowUpdateMs = 1000;
// A running task's bytes done go to its record at most about once per this interval, so an
// interrupted transfer can resume from near where it stopped.
constexpr uint32_t kProgressSaveMs = 10000;
// Each worker's job: changing to the folder and transferring, in one job per task.
constexpr uint32_t kSyncJob = kFtpJobChangeFolder | kFtpJobTransfer;
// Upper bound for the option that sets how many workers may run at once.
constexpr uint32_t kMaxSyncWorkers = 10;

// Formats one of the run's texts around the site name; snprintf cuts anything past 1023
// characters.
std::string WithSite(const char* format, const std::string& site) {
    char text[1024];
    std::snprintf(text, sizeof text, format, site.c_str());
    return text;
}

// Milliseconds from `then` to `now`, both times of the day (the day may have turned over).
uint32_t ElapsedMs(uint32_t now, uint32_t then) { return (now + kMsPerDay - then) % kMsPerDay; }

// The local side of a task: the target of a download, the source of an upload.
std::string LocalPathOf(const TransferTask& task) { return task.IsDownload() ? task.target : task.source; }

// Example: "a/b/index.html" gives "index.html", and a path without '/' is returned whole.
std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string PrepareToSyncText(const std::string& site, uint32_t files, uint64_t bytes) {
    char text[1024];
    // The file count is cast to int for the %d conversion, and the byte count is formatted as text
    // first.
    std::snprintf(text, sizeof text, "%s prepare to sync %d files, %s bytes", site.c_str(), int(files),
                  sync::FormatCount64(int64_t(bytes)).c_str());
    return text;
}

std::string SyncDoneText(const std::string& site) { return WithSite("成功同步 %s !", site); }
std::string SyncPartlyDoneText(const std::string& site) { return WithSite("同步 %s 已结束，部分文件未被同步!", site); }
std::string SyncFailedText(const std::string& site) { return WithSite("同步 %s 失败!", site); }
std::string SyncStoppedText(const std::string& site) { return WithSite("同步 %s 已停止", site); }
std::string LoginGaveUpText(const std::string& site) { return WithSite("登陆 %s 失败，断开连接...", site); }

// The queue is taken from the main window, so the window's sync list and this run share their
// tasks.
CSyncRun::CSyncRun(CMainFrame& frame) : frame_(frame), queue_(frame.SyncQueueList()) {}

CSyncRun::~CSyncRun() {
    // The workers end first (each destructor ends its thread); what they finished is kept.
    workers_.clear();
    Flush();
}

// Records why SyncSite declined and returns false, so each early exit fits in one line.
bool CSyncRun::Refuse(SyncRunResult result) {
    result_ = result;
    return false;
}

// ---- Starting a run ----

bool CSyncRun::SyncSite(const SyncRequest& request) {
    UserPorts& ports = frame_.Ports();
    sitedb::CSiteDatabase& sites = frame_.Sites();
    if (request.siteTreePath.empty()) {
        // No site was chosen in the sync-site box.
        ports.MessageBox(kSelectSiteText, MB_OK | MB_ICONWARNING);
        return Refuse(SyncRunResult::Refused);
    }
    // Refused unless the path names a site in the sync database that is a sync site.
    WebSiteRecord* site = sites.LoadSite(sitedb::SiteKind::Sync, request.siteTreePath);
    if (!site || !site->IsSyncSite()) {
        ports.MessageBox(kSelectSiteText, MB_OK | MB_ICONWARNING);
        return Refuse(SyncRunResult::Refused);
    }
    if (sync::LocalRootFolder(*site).empty()) {
        ports.MessageBox(sync::kNoLocalRootText, MB_OK | MB_ICONWARNING);
        return Refuse(SyncRunResult::Refused);
    }
    frame_.SwitchView(kViewSyncList);
    sites.Tree(sitedb::SiteKind::Sync).Select(request.siteTreePath);
    ports.RefreshView(View::SyncSiteTree);
    if (running_) {
        if (ports.MessageBox(kAskStopRunningSyncText, MB_OKCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2) != IDOK) {
            // result_ keeps the running sync's value, since that run carries on.
            return false;  // the running sync goes on
        }
        StopRunningSync();
        // Stopping may have let the site cache go: take the site again.
        site = sites.LoadSite(sitedb::SiteKind::Sync, request.siteTreePath);
        if (!site) return Refuse(SyncRunResult::Refused);
    }

    // Nothing from an earlier run may leak into the counters or the queue of this one.
    queue_.Clear();
    frame_.SetSyncQueueCount(0);
    runningTransfers_ = 0;
    unknownSelection_.clear();
    tasksDone_ = 0;
    bytesOfDoneTasks_ = 0;
    taskCountAtStart_ = 0;
    bytesAtStart_ = 0;
    cancelled_ = false;

    // An anonymous login uses the options' anonymous password: nothing to ask.
    if (!(site->flags & sync::kSiteSavePassword) && !(site->flags & sync::kSiteAnonymous)) {
        const std::optional<std::string> password = ports.InputPassword(kPasswordPrompt);
        if (!password) return Refuse(SyncRunResult::Refused);
        site->password = *password;
    }

    if (!BuildTaskList(request, *site)) {
        queue_.Clear();
        return Refuse(SyncRunResult::Refused);
    }
    frame_.SetSyncQueueCount(int(queue_.Count()));
    // All three counts are zero, so no file differs between the two sides.
    if (site->localOnlyCount + site->modifiedCount + site->remoteOnlyCount == 0) {
        ports.MessageBox(kNothingToSyncText, MB_OK | MB_ICONINFORMATION);
        queue_.Clear();
        return Refuse(SyncRunResult::NothingToSync);
    }

    SyncDialogState dialog;
    dialog.siteName = site->name;
    dialog.localOnly = {site->localOnlyCount, site->localOnlyBytes};
    dialog.remoteOnly = {site->remoteOnlyCount, site->remoteOnlyBytes};
    dialog.modified = {site->modifiedCount, site->modifiedBytes};
    // Choices given for this run win over the site's standing ones.
    dialog.choices = request.choices ? *request.choices : ChoicesOf(*site);
    // The dialog is shown only when the options ask for sync confirmation; a cancelled dialog
    // empties the queue.
    if (sites.Options().Flag(sitedb::kOptPromptFlags, sitedb::kConfirmSync) && !ports.ShowSyncDialog(dialog)) {
        queue_.Clear();
        frame_.SetSyncQueueCount(0);
        return Refuse(SyncRunResult::Refused);
    }
    // Choices that fail validation fall back to the site's stored ones.
    if (!ValidChoices(dialog.choices)) dialog.choices = ChoicesOf(*site);
    // Choices made in the dialog become the site's standing choices; choices given for this run
    // only do not.
    if (!request.choices) StoreChoices(dialog.choices, *site);
    choices_ = dialog.choices;
    // The dialog's total follows the choices, so it can come to zero even when files differ (every
    // group set to skip, say).
    const SyncCount total = SyncDialogTotal(dialog);
    if (total.files == 0) {
        ports.MessageBox(kNothingToSyncText, MB_OK | MB_ICONINFORMATION);
        queue_.Clear();
        frame_.SetSyncQueueCount(0);
        return Refuse(SyncRunResult::NothingToSync);
    }
    frame_.AddLog(PrepareToSyncText(site->name, total.files, total.bytes), kLogSyncStarting, true);

    // The previous run's duration goes into the running total before the new start time is
    // stamped; the end is then set equal to the start, so a run with no result yet counts zero
    // seconds.
    site->syncSeconds += uint32_t(sync::SecondsBetween(site->lastSyncStart, site->lastSyncEnd));
    site->lastSyncStart = LocalNow();
    site->lastSyncEnd = site->lastSyncStart;

    // The run works on its own copy of the site from here on.
    site_ = *site;
    siteTreePath_ = request.siteTreePath;
    // The writer is made per run for the database path of this site.
    records_ = std::make_unique<CSyncRecordWriter>(sites.SyncDatabasePathOf(site_));
    firewall_ = sitedb::FtpFirewallFromRecord(sites.FtpProxy());
    siteChanged_ = true;

    // Must come after choices_ is set, because PrepareSyncTasks reads it.
    PrepareSyncTasks(site_);
    // The records of local deletes go at once; the site record goes with the run's first flush
    // (or its end), which spares a short run a commit.
    if (records_->Pending() > 0) Flush();
    frame_.SetSyncQueueCount(int(queue_.Count()));
    if (queue_.Empty()) {
        // Everything was handled in preparation (local deletes, dropped tasks): the site record
        // still goes to disk, and the observer hears of a run that never connected.
        Flush();
        frame_.AddLog(SyncDoneText(site_.name), kLogSyncDone, true);
        result_ = SyncRunResult::AllSynced;
        if (endObserver_) endObserver_(result_);
        return true;
    }

    running_ = true;
    // Both the cache and the run's copy are marked running, so views of the cache show it.
    site->running = site_.running = 1;
    site_.workerCount = 0;
    // Counted after preparation, so dropped tasks are not part of the start count, while tasks
    // kept undone are.
    site_.taskCount = taskCountAtStart_ = uint32_t(queue_.Count());
    for (const TransferTask& task : queue_.Tasks()) {
        // A server delete moves no bytes, so it adds nothing to the byte total; BytesDone and
        // TaskFinished leave it out in the same way.
        if (!(task.flags & queue::kTaskDeleteRemote)) bytesAtStart_ += task.size;
    }
    result_ = SyncRunResult::Running;
    const uint32_t option = sites.Options().DWord(sitedb::kOptMaxSyncQueues);
    // Example: an option of 0 gives 1 worker, and 25 gives 10.
    maxWorkers_ = int(std::clamp<uint32_t>(option, 1, kMaxSyncWorkers));
    frame_.Window().SetTimer(kSyncFlushTimerId, kSyncFlushPeriodMs);
    // starting_ must be set before the first StartNextWorker, which may clear it at once (no task,
    // or the limit already reached). The start timer is then armed only while more workers may
    // follow.
    starting_ = true;
    StartNextWorker();
    if (starting_) frame_.Window().SetTimer(kSyncStartTimerId, kSyncWorkerStartGapMs);
    return true;
}

bool CSyncRun::BuildTaskList(const SyncRequest& request, WebSiteRecord& site) {
    sitedb::CSiteDatabase& sites = frame_.Sites();
    const sitedb::SystemOptions& options = sites.Options();
    // Tasks queued from here on decide text or binary mode from the system options and the file
    // name.
    queue_.SetTextModeRule([&options](const std::string& name) { return sitedb::IsTextTransfer(options, name, true); });
    if (request.wholeSite && options.Flag(sitedb::kOptGeneralFlags, sitedb::kRefreshOnSync)) {
        // With refresh-on-sync set, the site command rescans the site and the refresh fills the
        // queue itself.
        return sitedb::RefreshSite(sites, &frame_.ActivityLog(), request.siteTreePath, sync::ScanMode::Refresh, &queue_);
    }
    // Without a refresh (or for a selection) the records tell what is due: the whole root, or the
    // selected files and folders.
    const std::string path = sites.SyncDatabasePathOf(site);
    // An empty path stands for the local root, so the whole site is walked from the records.
    const std::vector<std::string> paths = request.wholeSite ? std::vector<std::string>{""} : request.selection;
    const SelectionWalk walk = QueueSelection(site, path, paths, queue_);
    if (!walk.opened) {
        frame_.Ports().MessageBox(sitedb::CannotOpenText(path), MB_OK | MB_ICONERROR);
        return false;
    }
    // Kept so the front ends can report the selected paths the database did not know.
    unknownSelection_ = walk.unknown;
    return true;
}

void CSyncRun::StopRunningSync() {
    // Each thread is cancelled and handed to the window for later destruction, not destroyed while
    // it may still be reporting.
    for (Worker& worker : workers_) {
        worker.thread->Cancel();
        frame_.DestroyWorkerLater(std::move(worker.thread));
    }
    workers_.clear();
    frame_.Window().KillTimer(kSyncStartTimerId);
    frame_.Window().KillTimer(kSyncFlushTimerId);
    starting_ = false;
    // running_ is cleared before Flush, so a flush that cannot open the database drops its changes
    // instead of keeping them for a run that no longer exists.
    running_ = false;
    site_.running = 0;
    site_.workerCount = 0;
    Flush();
    // The cached record is marked as no longer running, since SyncSite had marked it.
    if (WebSiteRecord* cached = frame_.Sites().LoadSite(sitedb::SiteKind::Sync, siteTreePath_)) cached->running = 0;
    frame_.AddLog(SyncStoppedText(site_.name), kLogSyncStopped, true);
    result_ = SyncRunResult::Stopped;
    if (endObserver_) endObserver_(result_);
}

// ---- Preparing the tasks ----

bool CSyncRun::DeleteLocalFile(const TransferTask& task) {
    const std::string path = LocalPathOf(task);
    struct stat st {};
    // A file that is already gone counts as deleted; any other stat error keeps it.
    if (::stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) return true;  // gone already
        frame_.AddLog(path + ": " + std::strerror(errno), kLogTransferError, true);
        return false;
    }
    // The task's two reserved words hold the write time seen by the scan; a file whose time
    // differs has changed since, so it is kept.
    const FILETIME seen{task.reserved1, task.reserved2};
    if (!(FileTimeFromTimespec(st.st_mtim) == seen)) {
        frame_.AddLog("Not deleted, changed since it was checked: " + path, kLogTransferError, true);
        return false;
    }
    // The read-only attribute of Windows is the missing write permission here.
    ::chmod(path.c_str(), st.st_mode | S_IWUSR);
    // ENOENT here means the file went between the stat and the unlink, which still counts as
    // deleted.
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        frame_.AddLog(path + ": " + std::strerror(errno), kLogTransferError, true);
        return false;
    }
    return true;
}

void CSyncRun::DropTask(uint32_t id, SyncTaskOutcome outcome) {
    // The observer is told before Remove, while the task still exists in the queue.
    if (const TransferTask* task = queue_.Find(id); task && taskObserver_) taskObserver_(*task, outcome);
    queue_.Remove(id);
}

void CSyncRun::KeepUndone(TransferTask& task) {
    // The task stays in the queue as stopped, so EndRun counts it as left over.
    task.state = queue::kTaskStopped;
    queue_.UpdateRow(task);
    if (taskObserver_) taskObserver_(task, SyncTaskOutcome::Skipped);
}

void CSyncRun::PrepareSyncTasks(WebSiteRecord& site) {
    constexpr uint32_t kDeleteBoth = queue::kTaskDeleteRemote | queue::kTaskDeleteLocal;
    std::vector<uint32_t> ids;
    // The ids are copied first because DropTask removes tasks from the queue while this loop runs.
    for (const TransferTask& task : queue_.Tasks()) ids.push_back(task.id);
    for (uint32_t id : ids) {
        TransferTask& task = *queue_.Find(id);
        task.password = site.password;
        // Text-mode transfers may change their length on the way, so they never resume from a byte
        // offset.
        if (task.flags & queue::kTaskTextMode) task.flags &= ~queue::kTaskResumable;
        const bool local = task.flags & queue::kTaskLocalPresent;
        const bool remote = task.flags & queue::kTaskRemotePresent;
        bool drop = false;
        bool download = false;
        if (local && !remote) {
            switch (choices_.localOnly) {
            case sync::kLocalOnlyUpload: break;
            case sync::kLocalOnlyDelete:
                // Both delete flags are set and the download flag cleared, so the record change
                // treats the file as gone on both sides.
                task.flags = (task.flags | kDeleteBoth) & ~queue::kTaskDownload;
                // Nothing is on the server: the local file and its record go at once, and the
                // task with them.
                if (DeleteLocalFile(task)) {
                    UpdateFileRecord(task, false);
                    DropTask(id, SyncTaskOutcome::Done);
                } else {
                    KeepUndone(task);
                }
                continue;
            // Any other choice skips the task.
            default: drop = true;
            }
        } else if (remote && !local) {
            switch (choices_.remoteOnly) {
            case sync::kRemoteOnlyDownload: download = true; break;
            // The server copy is deleted later by a worker; nothing local exists to delete.
            case sync::kRemoteOnlyDelete: task.flags = (task.flags | kDeleteBoth) & ~queue::kTaskDownload; break;
            default: drop = true;
            }
        } else {
            switch (choices_.modified) {
            // The local copy wins: the task stays an upload even if the scan marked it a download.
            case sync::kModifiedUpload: task.flags &= ~queue::kTaskDownload; break;
            case sync::kModifiedDownload: download = true; break;
            case sync::kModifiedDeleteRemote:
                // Only the server copy goes; the local file stays.
                task.flags = (task.flags | queue::kTaskDeleteRemote) & ~queue::kTaskDownload;
                break;
            case sync::kModifiedDeleteBoth:
                task.flags = (task.flags | kDeleteBoth) & ~queue::kTaskDownload;
                // The server copy goes through a worker, and the record with it; a local file
                // changed since it was checked stays, and so does the server copy.
                if (!DeleteLocalFile(task)) {
                    KeepUndone(task);
                    continue;
                }
                break;
            default: drop = true;
            }
        }
        if (drop) {
            DropTask(id, SyncTaskOutcome::Skipped);
            continue;
        }
        if (download) {
            // The address becomes the source and the local path the target.
            task.flags |= queue::kTaskDownload;
            std::swap(task.source, task.target);
        }
        // A download arrives in a temporary file that a failed run removes: it always starts at
        // the beginning.
        if (task.IsDownload()) task.flags &= ~queue::kTaskResumable;
        queue_.UpdateRow(task);
    }
}

// ---- Workers ----

void CSyncRun::StartNextWorker() {
    // No new worker after the run ended or was cancelled, or once the worker limit is reached; a
    // missing waiting task ends the start phase.
    TransferTask* task = running_ && !cancelled_ && site_.workerCount < maxWorkers_ ? queue_.NextWaiting() : nullptr;
    if (!task) {
        FinishStarting();
        return;
    }
    task->state = queue::kTaskRunning;
    // Both ticks start now, so the first row refresh and the first record save count from the
    // start of the task.
    task->lastProgressTick = task->lastSaveTick = TimeOfDayMilliseconds();
    queue_.UpdateRow(*task);
    StartSyncWorker(*task, site_);
    // After a worker that failed to start, workerCount stays the same and the timer tries the next
    // waiting task.
    if (site_.workerCount >= maxWorkers_) FinishStarting();
}

void CSyncRun::FinishStarting() {
    // Repeated calls are harmless: only the first one kills the timer and checks for the end.
    if (!starting_) return;
    starting_ = false;
    frame_.Window().KillTimer(kSyncStartTimerId);
    // Covers a start phase that ends with no worker alive, such as every start failing.
    EndRunIfDone();
}

void CSyncRun::StartSyncWorker(TransferTask& task, WebSiteRecord& site) {
    // The thread holds this run as its owner and reports back through the notify window.
    auto thread = std::make_unique<CFtpThread>(this);
    CFtpSession& session = thread->GetSession();
    ConfigureFtpSession(session, frame_.Sites().Options(), firewall_, frame_.LocalAddresses());
    // Downloads keep their temporary name until they are complete, so that a failed download
    // never leaves a half-written file in the site's folder (where the next run would upload
    // it) nor spoils the local copy it was to replace.
    session.SetFlag(kFtpTempFile, true);
    session.SetFlag(kFtpCreateFolders, true);
    thread->SetJob(kSyncJob);
    // The thread keeps pointers to site_ and firewall_, which are members of the run and so stay
    // put while it works.
    thread->SetSite(&site, &firewall_);
    thread->SetNotifyWindow(&frame_.NotifyTarget(), WM_SYNC_NOTIFY, true);
    // A resumable task resumes from its bytes done; any other task starts from 0.
    thread->SetTask(task, (task.flags & queue::kTaskResumable) ? task.partDone[0] : 0, 0);
    try {
        thread->Start();
    } catch (const tavrin::CThreadException& e) {
        frame_.AddLog(e.what(), kLogTransferError, true);
        // A thread that cannot start leaves its task stopped in the queue; no worker is recorded
        // and workerCount is unchanged.
        task.state = queue::kTaskStopped;
        queue_.UpdateRow(task);
        if (taskObserver_) taskObserver_(task, SyncTaskOutcome::Failed);
        return;
    }
    ++site.workerCount;
    workers_.push_back({std::move(thread), task.id});
}

// Entries whose thread has already been handed away are skipped.
CSyncRun::Worker* CSyncRun::FindWorker(uint32_t threadId) {
    for (Worker& worker : workers_) {
        if (worker.thread && worker.thread->GetID() == threadId) return &worker;
    }
    return nullptr;
}

void CSyncRun::OnSyncNotify(uint32_t code, uint32_t threadId) {
    // Handled first, because the logged-out worker must also be erased from workers_.
    if (code == kFtpNotifyLoggedOut) {
        OnWorkerLoggedOut(threadId);
        return;
    }
    Worker* worker = FindWorker(threadId);
    if (!worker) return;
    if (code == kFtpNotifyBlockMoved) OnBlockMoved(*worker);
    else if (code == kFtpNotifyJobEnded) OnJobEnded(*worker);
}

void CSyncRun::OnBlockMoved(Worker& worker) {
    TransferTask* task = queue_.Find(worker.taskId);
    if (!task) return;
    // Block sizes of zero or less add nothing to the bytes done.
    const int32_t block = worker.thread->GetLastBlockSize();
    if (block > 0) task->partDone[0] += uint64_t(block);
    const uint32_t now = TimeOfDayMilliseconds();
    const uint32_t sinceRow = ElapsedMs(now, task->lastProgressTick);
    // The row is redrawn at most about once a second, and is given the time since its last redraw.
    if (sinceRow > kRowUpdateMs) {
        queue_.UpdateRow(*task, sinceRow);
        task->lastProgressTick = now;
    }
    // An interrupted transfer goes on from what its record says.
    if (ElapsedMs(now, task->lastSaveTick) > kProgressSaveMs) {
        task->lastSaveTick = now;
        UpdateFileRecord(*task, false);
    }
}

void CSyncRun::OnJobEnded(Worker& worker) {
    TransferTask* task = queue_.Find(worker.taskId);
    if (!task) {
        // A worker whose task has left the queue has nothing to report into, so it is simply let
        // go.
        worker.thread->Quit();
        return;
    }
    const int lastCode = worker.thread->GetLastCode();
    switch (lastCode) {
    case int(kFtpNotifyLoginFailed): {
        // After Cancel, a failed login is not retried.
        if (cancelled_) {
            Abandon(worker);
            return;
        }
        const uint32_t maxAttempts = frame_.Sites().Options().DWord(sitedb::kOptMaxConnectAttempts);
        // A maximum of 0 means no limit. Example: with a maximum of 3, a worker that has tried
        // twice logs in again, and one that has tried three times gives up.
        if (maxAttempts == 0 || uint32_t(worker.thread->GetLoginAttempts()) < maxAttempts) {
            worker.thread->Run();  // another login attempt, with the same job
            return;
        }
        // The server's last reply goes into the log first, with no log code, so the reason
        // precedes the give-up line.
        frame_.AddLog(worker.thread->GetLastReply(), -1, true);
        frame_.AddLog(LoginGaveUpText(site_.name), kLogLoginFailed, true);
        Abandon(worker);
        return;
    }
    case int(kFtpNotifyTransferDone):
    case int(kFtpNotifyDeleteDone):
        TaskFinished(worker, *task, lastCode);
        return;
    case int(kFtpNotifyFolderFailed):
    case int(kFtpNotifyTransferFailed):
    case int(kFtpNotifyDeleteFailed):
        TaskFailed(worker, *task, lastCode);
        return;
    default:
        // Any other code gives the task up.
        Abandon(worker);
    }
}

void CSyncRun::TaskFinished(Worker& worker, TransferTask& task, int lastCode) {
    task.state = queue::kTaskCompleted;
    queue_.UpdateRow(task);
    --runningTransfers_;
    // Only a completed transfer counts as finished for the record; a completed delete does not.
    UpdateFileRecord(task, lastCode == int(kFtpNotifyTransferDone));
    frame_.Ports().RefreshView(View::SyncSiteTree);
    siteChanged_ = true;
    ++tasksDone_;
    if (!(task.flags & queue::kTaskDeleteRemote)) bytesOfDoneTasks_ += task.size;
    if (taskObserver_) taskObserver_(task, SyncTaskOutcome::Done);
    // The observer has been told, so the task can leave the queue.
    queue_.Remove(task.id);
    frame_.SetSyncQueueCount(int(queue_.Count()));
    worker.taskId = 0;

    // The same worker, still logged in, takes the next waiting task; after Cancel it takes none.
    TransferTask* next = cancelled_ ? nullptr : queue_.NextWaiting();
    if (!next) {
        // Nothing waits any more: no further worker either.
        FinishStarting();
        --site_.workerCount;
        worker.thread->Quit();
        return;
    }
    next->lastProgressTick = next->lastSaveTick = TimeOfDayMilliseconds();
    next->state = queue::kTaskRunning;
    queue_.UpdateRow(*next);
    worker.taskId = next->id;
    // The resume offset follows the same rule as in StartSyncWorker.
    worker.thread->SetTask(*next, (next->flags & queue::kTaskResumable) ? next->partDone[0] : 0, 0);
    worker.thread->Run();
}

void CSyncRun::TaskFailed(Worker& worker, TransferTask& task, int lastCode) {
    std::string text = worker.thread->GetErrorText();
    // Without an error text, the session's last error number is logged instead.
    if (text.empty()) text = "FTP Last Error: " + std::to_string(worker.thread->GetSession().GetLastError());
    frame_.AddLog(text, kLogTransferError, true);
    if (lastCode == int(kFtpNotifyTransferFailed)) {
        if (task.IsDownload()) {
            // The temporary file of a failed download goes: the download starts afresh next time.
            const std::string& opened = worker.thread->GetSession().GetOpenedFileName();
            // Only a file whose name ends in ".wtp" is removed, so nothing under any other name is
            // touched by accident.
            if (opened.size() > 4 && opened.compare(opened.size() - 4, 4, ".wtp") == 0) ::unlink(opened.c_str());
        } else {
            // What went out so far is kept in the record, for a resume.
            UpdateFileRecord(task, false);
        }
    }
    Abandon(worker);
}

void CSyncRun::Abandon(Worker& worker) {
    // The worker no longer counts toward the limit, though its entry stays until it logs out.
    --site_.workerCount;
    if (TransferTask* task = queue_.Find(worker.taskId)) {
        task->state = queue::kTaskStopped;
        queue_.UpdateRow(*task);
        if (taskObserver_) taskObserver_(*task, SyncTaskOutcome::Failed);
    }
    worker.taskId = 0;
    worker.thread->Quit();
}

void CSyncRun::OnWorkerLoggedOut(uint32_t threadId) {
    // Found by iterator rather than FindWorker, since the entry must be erased.
    const auto found = std::find_if(workers_.begin(), workers_.end(), [threadId](const Worker& worker) {
        return worker.thread && worker.thread->GetID() == threadId;
    });
    if (found == workers_.end()) return;
    // The worker waits in this report: it goes once the handler is done.
    frame_.DestroyWorkerLater(std::move(found->thread));
    workers_.erase(found);
    // This may have been the last worker, so the run may end here.
    EndRunIfDone();
}

void CSyncRun::EndRunIfDone() {
    // Three conditions end a run: it is running, no worker is still to be started, and every
    // worker has logged out.
    if (running_ && !starting_ && workers_.empty()) EndRun();
}

void CSyncRun::EndRun() {
    running_ = false;
    frame_.Window().KillTimer(kSyncFlushTimerId);
    site_.running = 0;
    site_.workerCount = 0;
    siteChanged_ = true;
    // siteChanged_ is set first so that the site record with the run's statistics is always
    // written, even when no record change is pending.
    Flush();
    if (WebSiteRecord* cached = frame_.Sites().LoadSite(sitedb::SiteKind::Sync, siteTreePath_)) cached->running = 0;
    frame_.Ports().RefreshView(View::MainList);
    if (queue_.Empty()) {
        frame_.AddLog(SyncDoneText(site_.name), kLogSyncDone, true);
        result_ = SyncRunResult::AllSynced;
    } else if (queue_.Count() >= taskCountAtStart_) {
        frame_.AddLog(SyncFailedText(site_.name), kLogSyncFailed, true);
        result_ = SyncRunResult::Failed;
    } else {
        frame_.AddLog(SyncPartlyDoneText(site_.name), kLogSyncDone, true);
        result_ = SyncRunResult::SomeLeft;
    }
    if (endObserver_) endObserver_(result_);
}

void CSyncRun::Cancel() {
    if (!running_) return;
    cancelled_ = true;
    // Each worker's current step fails; the workers then log out through their usual reports, and
    // the run ends there.
    for (Worker& worker : workers_) worker.thread->Cancel();
    // Stops the start phase so no further worker is started.
    FinishStarting();
}

// ---- Timers ----

void CSyncRun::OnTimer(UINT id) {
    if (id == kSyncStartTimerId) {
        StartNextWorker();
    } else if (id == kSyncFlushTimerId) {
        Flush();
    }
}

// ---- Records and the site ----

void CSyncRun::UpdateFileRecord(const TransferTask& task, bool finished) {
    // Before the first run there is no writer, and the change is dropped.
    if (!records_) return;
    const std::string local = LocalPathOf(task);
    RecordUpdate update;
    // The task's aux fields name the record when the queue filled them; otherwise the folder comes
    // from the local path below the local root and the element from the file name.
    update.folder = task.aux1.empty() ? sync::StorageFolderBelowRoot(sync::LocalRootFolder(site_), local) : task.aux1;
    update.element = task.aux2.empty() ? NameOf(local) : task.aux2;
    update.flags = task.flags;
    // partDone[0] holds the bytes done so far, so a later run can resume from it.
    update.bytesDone = task.partDone[0];
    update.size = task.size;
    update.finished = finished;
    update.localFile = local;
    records_->Add(std::move(update));
}

void CSyncRun::Flush() {
    if (records_ && records_->Pending() > 0) {
        // A failed write keeps its changes pending while the run goes on; once the run has ended
        // they are dropped and those files stay due. In both cases the site record waits as well.
        if (!records_->Flush(site_)) {
            // Not written now (the file is held elsewhere); kept for the next flush, and given up
            // when the run ends: those files simply stay due.
            if (!running_) records_->Discard();
            return;
        }
        siteChanged_ = true;
    }
    if (siteChanged_) SaveSiteRecord();
}

void CSyncRun::SaveSiteRecord() {
    // Cleared first, so a site missing from the cache is not tried again on every flush.
    siteChanged_ = false;
    sitedb::CSiteDatabase& sites = frame_.Sites();
    WebSiteRecord* cached = sites.LoadSite(sitedb::SiteKind::Sync, siteTreePath_);
    if (!cached) return;
    // The run's copy holds the statistics; the cache keeps the site's run-time words.
    CopySiteRecord(site_, *cached);
    // Saved under the folder part of the tree path, with the updated cache record.
    sites.SaveSite(sitedb::SplitSitePath(siteTreePath_).first, *cached, sitedb::kSaveUpdateSite, false);
    // The run's copy takes the cache's modified value after the save, so later copies do not
    // overwrite it with an old one.
    site_.modified = cached->modified;
}

// ---- Progress ----

uint64_t CSyncRun::BytesDone() const {
    uint64_t bytes = bytesOfDoneTasks_;
    for (const Worker& worker : workers_) {
        const TransferTask* task = queue_.Find(worker.taskId);
        // Each running task counts at most its size, so bytes done can never run past the total.
        // Example: size 1000 with 1200 done counts 1000. Server deletes count nothing.
        if (task && !(task->flags & queue::kTaskDeleteRemote)) bytes += std::min(task->partDone[0], task->size);
    }
    return bytes;
}

std::vector<SyncWorkerView> CSyncRun::Workers() const {
    std::vector<SyncWorkerView> views;
    for (const Worker& worker : workers_) {
        // Entries whose thread has already been handed away are left out of the view.
        if (!worker.thread) continue;
        views.push_back({worker.thread->GetID(), queue_.Find(worker.taskId)});
    }
    return views;
}

}  // namespace palomir::app
