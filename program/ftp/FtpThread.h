// CFtpThread: FTP work off the window thread. One worker owns one CFtpSession; the window thread
// describes a job (a site, a queue entry, names to rename or delete, a raw command, job bits),
// runs it, and the worker reports each step to its notify target with a code (FtpNotify.h) and
// its thread identifier. The same class serves site-sync transfers, the FTP browse view and the
// queue's FTP entries.
//
// How the window thread drives a worker (every call below on the window thread):
//
//   auto worker = std::make_unique<CFtpThread>(owner);
//   worker->GetSession().SetTimeouts(...);               // and SetBypassList, flags
//   worker->SetSite(&site, &firewall);                   // or SetTargetItem
//   worker->SetNotifyWindow(&notifyTarget, WM_SYNC_NOTIFY, true);
//   worker->SetJob(kFtpJobChangeFolder | kFtpJobTransfer);
//   worker->SetTask(task, offset, 0);
//   worker->Start();                 // first job; later jobs: set them, then Run()
//
// A new job is set and run only while the activity status is AS_IDLE (then Start) or AS_DONE
// (then Run); the status is already AS_DONE when code 21 arrives, so the handler of 21 may set
// the next job and call Run. Results (the getters) are read in the handler of 21 or later.
// Cancel() may be called at any time from any thread: the running step fails and the job ends
// with its codes. To let the worker go: job kFtpJobLogout and Run (it logs out and answers 28),
// or Stop(code, 0) (it logs out on the stop command and ends). Never wait for the worker inside
// the handler of one of its sent reports, and never destroy it there: it is blocked until the
// handler returns. The destructor ends a running thread (Kill), first setting the abort bit and
// abandoning the worker's reports at its notify target so that it cannot stay blocked in one.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "ftp/FtpFirewallSettings.h"
#include "ftp/FtpItemRecord.h"
#include "ftp/FtpNotify.h"
#include "ftp/FtpSession.h"
#include "tavrin/Thread.h"

namespace palomir {

namespace sync {
struct WebSiteRecord;
}
namespace queue {
struct TransferTask;
}

// Job bits; one run performs the set bits in this order (after making sure of the login).
enum FtpJobBit : uint32_t {
    kFtpJobChangeFolder = 0x0001,  // ChangeToTargetFolder: 5 / 4 (on 4 the next four are skipped)
    kFtpJobList = 0x0002,          // LIST of the current folder into the result text: 17 / 18
    kFtpJobTransfer = 0x0004,      // Transfer of the target file: 7 / 6
    kFtpJobRawCommand = 0x0008,    // the raw command: 10 / 9, or 14 / 13 for "MKD..."
    kFtpJobRename = 0x0010,        // rename each item: 12 / 11 per item
    kFtpJobDelete = 0x0020,        // delete each item: 16 / 15 per item
    kFtpJobProbe = 0x0040,         // SYST, REST 100, the target's size: 17 / 18
    kFtpJobLogout = 0x8000,        // only log out: 28
};

// Mode strings of the item list.
inline constexpr const char* kFtpItemFolder = "d";
inline constexpr const char* kFtpItemLink = "l";
inline constexpr const char* kFtpItemFile = "-";

class CFtpThread : public tavrin::CThread {
public:
    explicit CFtpThread(void* ownerObject = nullptr, tavrin::HWND ownerWindow = nullptr);
    ~CFtpThread() override;

    // ---- The job (window thread, while no job runs) ----

    // The site whose login and passive option are used, and the firewall settings (both must
    // outlive the jobs). When the relative folder is empty, it is derived from the local file.
    virtual void SetSite(const sync::WebSiteRecord* site, const FtpFirewallSettings* firewall);
    // A transfer (or, for an entry with kTaskDeleteRemote, a delete) of one queue entry, from
    // `startOffset` for `length` bytes (0: to the end).
    void SetTask(const queue::TransferTask& task, uint64_t startOffset, uint64_t length);
    // The session's target becomes `item`, logged in as `user` with `password`.
    void SetTargetItem(const FtpItemRecord& item, const std::string& user, const std::string& password);
    // The target's remote folder becomes folder + "/" + subFolder.
    void SetTargetFolder(const std::string& folder, const std::string& subFolder);
    // For n items: names 0..n-1, new names n..2n-1 (rename), mode strings 2n..3n-1 (delete).
    void SetItems(std::vector<std::string> items);
    void SetRawCommand(const std::string& command);
    void SetJob(uint32_t jobBits);
    // Where the reports go: `target` with `message`. With `enable` false or no target, nowhere.
    void SetNotifyWindow(FtpNotifyTarget* target, uint32_t message, bool enable);
    // Log out and in again before the next job.
    void SetReLogin(bool reLogin);

    // Any thread, at any time: the running step fails and the job ends normally.
    void Cancel();
    // Window thread, while the worker is idle or done: lets the worker go. It logs out and
    // answers 28, after which its owner destroys it (CMainFrame::DestroyWorkerLater).
    void Quit();

    // The session, for the settings the window gives it before a job (time-outs, bypass list,
    // flags, reply window) and for the details of a failure after one.
    CFtpSession& GetSession() { return session_; }
    const CFtpSession& GetSession() const { return session_; }

    // ---- Results (in the handler of code 21 or later) ----

    // The last code reported by a step of the job (code 21 itself is not counted).
    int32_t GetLastCode() const { return lastCode_.load(); }
    // Logins tried since the last successful job (consecutive failures).
    int32_t GetLoginAttempts() const { return loginAttempts_.load(); }
    uint32_t GetEntryId() const { return entryId_; }
    uint32_t GetEntryFlags() const { return entryFlags_; }
    const std::string& GetRemotePath() const { return remotePath_; }
    // Site sync: the file's folder below the site's local root as a storage path of the sync
    // database ("A\B\", empty at the root), and its name there.
    const std::string& GetRelativeFolder() const { return relativeFolder_; }
    const std::string& GetRelativeName() const { return relativeName_; }
    int32_t GetItemsDone() const { return itemsDone_.load(); }
    const std::vector<std::string>& GetItems() const { return items_; }
    const std::string& GetRawCommand() const { return rawCommand_; }
    const std::string& GetSubFolderName() const { return subFolderName_; }
    // The LIST output, or the last SYST / REST reply of a probe.
    const std::string& GetResultText() const { return resultText_; }
    uint32_t GetJob() const { return jobBits_.load(); }
    bool TestJob(uint32_t bits) const { return (jobBits_.load() & bits) != 0; }
    bool GetReLogin() const { return reLogin_; }
    const sync::WebSiteRecord* GetSite() const { return site_; }
    // Through the session.
    const FtpItemRecord& GetTarget() const { return session_.GetTarget(); }
    int32_t GetLastBlockSize() const { return session_.GetLastBlockSize(); }
    const std::string& GetErrorText() const { return session_.GetErrorText(); }
    const std::string& GetLastReply() const { return session_.GetLastReply(); }
    int GetReplyCode() const { return session_.GetReplyCode(); }

protected:
    uint32_t ThreadHandler() override { return RunHandlerLoop(); }
    // One job: the set job bits in order, each step reported; ends with AS_DONE and code 21.
    // False when the login failed.
    bool RunJob() override;
    // On the stop command and for kFtpJobLogout: log out, AS_DONE, code 28.
    void OnStop() override;
    void OnKillRequested() override;

    // Reports `code` to the notify target: sent (the worker waits for the handler) or posted.
    // Every code but 21 becomes the last code.
    void SendCode(uint32_t code);
    void PostCode(uint32_t code);
    // True once the worker is being ended by force: the job skips its remaining steps.
    bool Ending() const { return IsKillRequested(); }

private:
    // The steps of RunJob.
    bool EnsureLoggedIn();
    void RunRawCommand();
    void RenameItems();
    void DeleteItems();
    bool DeleteItem(const std::string& name, const std::string& mode);
    void Probe();
    // The session reports transfer progress to the notify target exactly while the job holds
    // a transfer and reports are on.
    void UpdateProgressWindow();
    // The local file's folder below the site's local root, when it lies there.
    void DeriveRelativeFolder();

    std::atomic<int32_t> lastCode_{0};
    std::atomic<int32_t> loginAttempts_{0};
    CFtpSession session_;
    const sync::WebSiteRecord* site_ = nullptr;
    std::string remotePath_;
    std::string relativeFolder_;
    std::string relativeName_;
    std::vector<std::string> items_;
    std::atomic<int32_t> itemsDone_{0};
    bool notifyEnabled_ = false;
    FtpNotifyTarget* notifyTarget_ = nullptr;
    uint32_t notifyMessage_ = 0;
    bool reLogin_ = false;
    uint32_t entryId_ = 0;
    std::string resultText_;
    std::string rawCommand_;
    std::string subFolderName_;
    uint32_t entryFlags_ = 0;
    std::atomic<uint32_t> jobBits_{0};
};

}  // namespace palomir
