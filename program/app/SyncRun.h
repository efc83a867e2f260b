// The sync run of the main window: synchronising a sync site (or a selection of its files) with
// its FTP server.
//
// A run is: idle -> preparing (SyncSite: load the site, ask for the password, build the task
// list by a database refresh or from the records, show the sync dialog, log "prepare to sync",
// PrepareSyncTasks) -> running (1 to N CFtpThread workers, started 100 ms apart, each logged in
// once and given task after task) -> ended (the last worker logged out; "成功同步 %s !",
// "同步 %s 已结束，部分文件未被同步!" or "同步 %s 失败!" in the activity log). Everything here
// runs on the window thread; workers report with WM_SYNC_NOTIFY (codes 8, 21 and 28 are handled)
// and never touch a record, the site or the queue.
//
// Local files that a standing choice deletes are deleted only while their last-write time is
// still the one the scan (or the record) saw: a file edited in the meantime is kept and stays
// due (with a note in the log); its task stays in the queue undone, so the run does not report
// it as synchronised, and a server copy that was to go with it stays too.
//
// Results reach the sync database through CSyncRecordWriter, a few times a second and at the
// end of the run, and the site record is saved with them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/SyncDialog.h"
#include "app/SyncQueue.h"
#include "app/SyncRecordWriter.h"
#include "app/WindowMessages.h"
#include "ftp/FtpFirewallSettings.h"
#include "ftp/FtpThread.h"
#include "queue/TransferTask.h"
#include "sync/WebSiteRecord.h"

namespace palomir::app {

class CMainFrame;

// Timers of the run on the main window's message window.
inline constexpr UINT kSyncStartTimerId = 0x407;  // the next worker, 100 ms after the last
inline constexpr UINT kSyncFlushTimerId = 0x408;  // the collected record changes go to disk
inline constexpr uint32_t kSyncWorkerStartGapMs = 100;
inline constexpr uint32_t kSyncFlushPeriodMs = 500;

// Texts of the run.
inline constexpr const char* kSelectSiteText = "请选择一个站点";
inline constexpr const char* kAskStopRunningSyncText = "您希望中断同步过程吗?";
inline constexpr const char* kPasswordPrompt = "请输入密码:";
inline constexpr const char* kNothingToSyncText = "本地文件没有改变，无需同步";

// "%s prepare to sync %d files, %s bytes".
std::string PrepareToSyncText(const std::string& site, uint32_t files, uint64_t bytes);
// "成功同步 %s !", "同步 %s 已结束，部分文件未被同步!", "同步 %s 失败!", "同步 %s 已停止".
std::string SyncDoneText(const std::string& site);
std::string SyncPartlyDoneText(const std::string& site);
std::string SyncFailedText(const std::string& site);
std::string SyncStoppedText(const std::string& site);
// "登陆 %s 失败，断开连接...".
std::string LoginGaveUpText(const std::string& site);

// How the last run went.
enum class SyncRunResult {
    None,           // no run yet
    Refused,        // no site, a prompt cancelled, the database unreadable, the dialog cancelled
    NothingToSync,  // "本地文件没有改变，无需同步"
    Running,
    AllSynced,      // every task done
    SomeLeft,       // some tasks left in the queue
    Failed,         // no task done
    Stopped,        // ended by a new run
};

// What a sync command asks for.
struct SyncRequest {
    std::string siteTreePath;             // the site chosen in the sync-site box ("My Webs\site")
    bool wholeSite = true;                // the site command; false: the selection command
    std::vector<std::string> selection;   // selected files and folders, relative to the local root
    std::optional<SyncChoices> choices;   // choices for this run only, leaving the site's alone
};

// A running worker as a front end shows it.
struct SyncWorkerView {
    uint32_t threadId = 0;
    const queue::TransferTask* task = nullptr;  // null between tasks
};

// What happened to a task, for the front ends' listings.
enum class SyncTaskOutcome { Done, Failed, Skipped };

class CSyncRun {
public:
    explicit CSyncRun(CMainFrame& frame);
    ~CSyncRun();
    CSyncRun(const CSyncRun&) = delete;
    CSyncRun& operator=(const CSyncRun&) = delete;

    // The commands "同步站点" (whole site) and the selection command. True when a run was
    // started (it may have ended at once, when nothing needed a connection).
    bool SyncSite(const SyncRequest& request);

    // Applies the run's choices to the queued tasks: numbers and passwords, the decision table
    // (local deletes done at once), dropped tasks removed.
    void PrepareSyncTasks(sync::WebSiteRecord& site);
    // Creates, configures and starts one worker on `task`.
    void StartSyncWorker(queue::TransferTask& task, sync::WebSiteRecord& site);
    // WM_SYNC_NOTIFY: a worker's report.
    void OnSyncNotify(uint32_t code, uint32_t threadId);
    // The run's timers (kSyncStartTimerId, kSyncFlushTimerId); others are ignored.
    void OnTimer(UINT id);
    // Collects the result of a task for the sync database; `finished` when its transfer
    // completed.
    void UpdateFileRecord(const queue::TransferTask& task, bool finished);

    // Stops the run: every worker's running step fails and no further task is handed out; the
    // run then ends through its workers' reports as usual. Tasks keep their bytes done.
    void Cancel();

    bool IsRunning() const { return running_; }
    SyncRunResult Result() const { return result_; }
    CSyncQueue& Queue() { return queue_; }
    const sync::WebSiteRecord& Site() const { return site_; }
    const SyncChoices& Choices() const { return choices_; }
    // Selected paths of the last selection command that named nothing in the database.
    const std::vector<std::string>& UnknownSelection() const { return unknownSelection_; }

    // Progress for the front ends.
    uint32_t TaskCountAtStart() const { return taskCountAtStart_; }
    uint32_t TasksDone() const { return tasksDone_; }
    uint64_t BytesAtStart() const { return bytesAtStart_; }
    // Bytes of the finished tasks plus those of the running ones.
    uint64_t BytesDone() const;
    std::vector<SyncWorkerView> Workers() const;
    // The running-transfer counter of the main window (lowered by every finished task).
    int RunningTransfers() const { return runningTransfers_; }

    // Told about every task that leaves the run (done, failed, or dropped by a choice), and
    // about the end of a run.
    void SetTaskObserver(std::function<void(const queue::TransferTask&, SyncTaskOutcome)> observer) {
        taskObserver_ = std::move(observer);
    }
    void SetEndObserver(std::function<void(SyncRunResult)> observer) { endObserver_ = std::move(observer); }

private:
    struct Worker {
        std::unique_ptr<CFtpThread> thread;
        uint32_t taskId = 0;  // 0 between tasks
    };

    // SyncSite's steps.
    bool BuildTaskList(const SyncRequest& request, sync::WebSiteRecord& site);
    bool Refuse(SyncRunResult result);
    // Stops the workers of a running sync and forgets the run (a new one replaces it).
    void StopRunningSync();
    // Deletes a local file for a delete choice while its write time is the task's.
    bool DeleteLocalFile(const queue::TransferTask& task);
    // Drops a task from the queue (and tells the observer).
    void DropTask(uint32_t id, SyncTaskOutcome outcome);
    // Leaves a task in the queue undone (state 0): the run reports it as not synchronised.
    void KeepUndone(queue::TransferTask& task);

    // The start phase: a new worker on the next waiting task, 100 ms after the previous one,
    // while the workers are fewer than the option's number and tasks wait.
    void StartNextWorker();
    void FinishStarting();
    Worker* FindWorker(uint32_t threadId);
    void OnBlockMoved(Worker& worker);
    void OnJobEnded(Worker& worker);
    void OnWorkerLoggedOut(uint32_t threadId);
    void TaskFinished(Worker& worker, queue::TransferTask& task, int lastCode);
    void TaskFailed(Worker& worker, queue::TransferTask& task, int lastCode);
    // Gives up the worker's task (state 0, left in the queue) and lets the worker go.
    void Abandon(Worker& worker);
    void EndRunIfDone();
    void EndRun();

    // Writes the collected record changes and then the site record.
    void Flush();
    void SaveSiteRecord();

    CMainFrame& frame_;
    CSyncQueue queue_;
    std::unique_ptr<CSyncRecordWriter> records_;
    FtpFirewallSettings firewall_;
    std::vector<Worker> workers_;

    // The run's site: a copy of the cached record that the workers use for the whole run, so
    // that nothing done to the site cache meanwhile can pull it away from under them.
    sync::WebSiteRecord site_;
    std::string siteTreePath_;
    SyncChoices choices_;
    bool running_ = false;
    bool starting_ = false;   // the start phase still starts workers
    bool cancelled_ = false;
    bool siteChanged_ = false;
    SyncRunResult result_ = SyncRunResult::None;
    int runningTransfers_ = 0;
    int maxWorkers_ = 1;
    uint32_t taskCountAtStart_ = 0;
    uint32_t tasksDone_ = 0;
    uint64_t bytesAtStart_ = 0;
    uint64_t bytesOfDoneTasks_ = 0;
    std::vector<std::string> unknownSelection_;

    std::function<void(const queue::TransferTask&, SyncTaskOutcome)> taskObserver_;
    std::function<void(SyncRunResult)> endObserver_;
};

}  // namespace palomir::app
