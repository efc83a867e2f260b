// The remote check command ("远程检查") on the window thread: one CRCheckThread walks the sync
// site's server (reporting with WM_RCHECK_NOTIFY) while the window merges every remote file
// it reports into the site's sync database (CRemoteCheckMerge), holding the database open and
// locked for the length of the check.
//
// The check is announced with "准备检查站点 %s 的FTP服务器" (code 1005), shows
// "远程检查: %d" in status pane 1 as files come in, and ends with
// "在FTP服务器上检查了 %d 个文件，%s 有 %d 个同样的文件" (1006) or " 远程检查失败!" (1007), all
// kept in the activity log. Entries skipped for unsafe names are logged (code 3004) one by one.
// After a successful check the site record keeps the check's start and end (stamp3, stamp4)
// and the category counters counted from the records, and is saved.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ftp/FtpFirewallSettings.h"
#include "ftp/RCheckThread.h"
#include "sync/RemoteCheckMerge.h"
#include "sync/WebSiteRecord.h"

namespace palomir::app {

class CMainFrame;

// "准备检查站点 %s 的FTP服务器", "在FTP服务器上检查了 %d 个文件，%s 有 %d 个同样的文件",
// "远程检查: %d".
std::string RemoteCheckStartText(const std::string& siteName);
std::string RemoteCheckDoneText(int filesChecked, const std::string& siteName, int sameFiles);
std::string RemoteCheckPaneText(int filesChecked);

class CRemoteCheck {
public:
    enum class Outcome { None, Running, Done, Failed };

    // Installs the WM_RCHECK_NOTIFY handler on the frame's window.
    explicit CRemoteCheck(CMainFrame& frame);
    ~CRemoteCheck();
    CRemoteCheck(const CRemoteCheck&) = delete;
    CRemoteCheck& operator=(const CRemoteCheck&) = delete;

    // The command for the sync site at `treePath`: with a check running, asks
    // "远程检查已在运行，中断吗?" and stops it only on Yes; asks for the password when the site
    // does not keep it; opens the sync database ("无法打开文件: \r\n" + path when it cannot) and
    // starts the worker. True when a check was started.
    bool Start(const std::string& treePath);
    // Ends the running check now; it counts as failed.
    void Stop();

    bool IsRunning() const { return outcome_ == Outcome::Running; }
    // Whether a worker of a check is still alive (it logs out after the check's end).
    bool HasWorker() const { return worker_ != nullptr; }
    Outcome LastOutcome() const { return outcome_; }
    int FilesChecked() const { return filesChecked_; }
    int SameFiles() const { return sameFiles_; }
    CRCheckThread* Worker() { return worker_.get(); }

    // WM_RCHECK_NOTIFY.
    void OnNotify(uint32_t code, uint32_t thread);

private:
    void Finish(bool walkSucceeded);

    CMainFrame& frame_;
    std::string treePath_;
    std::unique_ptr<sync::WebSiteRecord> site_;  // the checked site, as the worker uses it
    FtpFirewallSettings firewall_;
    std::unique_ptr<sync::CRemoteCheckMerge> merge_;
    std::string mergeError_;
    std::unique_ptr<CRCheckThread> worker_;
    Outcome outcome_ = Outcome::None;
    int filesChecked_ = 0;
    int sameFiles_ = 0;
};

}  // namespace palomir::app
