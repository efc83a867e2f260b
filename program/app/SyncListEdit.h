// Renaming and deleting files and folders of the sync list (commands 32826 "重命名文件或目录" and
// 32827 "删除文件或目录"). The server goes first, through an FTP worker reporting with
// WM_SYNC_EDIT_NOTIFY; the local file and its record follow only after the server reported
// success for that entry, and nothing at all changes when the user cancels.
//
// Rename: "Rename %s to:" with the current name; an empty or unchanged name ends the command.
// A new name that could lead out of the folder ("/", "..") is refused with "文件名无效: %s", one
// the folder already has, locally or among its records, with "文件名 %s 已存在" (the server's
// rename would replace that file, and the record could not take the name). An entry the records
// know only locally (no record of it has the server's copy) is renamed locally at once. The
// record's element takes the new name by the scan's rule (a short name for a long one).
//
// Delete: asks "您希望删除下列文件或目录吗?\r\n" and the names; on Yes the server deletes them one
// by one; each entry it deleted (or did not have) is deleted locally (made writable first) and
// its record or storage destroyed.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ftp/FtpFirewallSettings.h"
#include "ftp/FtpThread.h"
#include "sync/SyncFolderView.h"
#include "sync/WebSiteRecord.h"
#include "tavrin/ExStorage.h"

namespace palomir::app {

class CMainFrame;

inline constexpr uint32_t ID_SYNC_LIST_RENAME = 32826;
inline constexpr uint32_t ID_SYNC_LIST_DELETE = 32827;

class CSyncListEdit {
public:
    enum class Outcome { None, Running, Done, Failed, Cancelled };

    // Installs the WM_SYNC_EDIT_NOTIFY handler on the frame's window.
    explicit CSyncListEdit(CMainFrame& frame);
    ~CSyncListEdit();
    CSyncListEdit(const CSyncListEdit&) = delete;
    CSyncListEdit& operator=(const CSyncListEdit&) = delete;

    // The entry `name` of the sync list's folder `folder` ("a/b/" in local names, "" for the
    // root) of the sync site at `treePath`. True when the rename was started or done.
    bool Rename(const std::string& treePath, const std::string& folder, const std::string& name);
    // The entries `names` of that folder. True when the deletion was started.
    bool Delete(const std::string& treePath, const std::string& folder, const std::vector<std::string>& names);

    bool IsRunning() const { return outcome_ == Outcome::Running; }
    bool HasWorker() const { return worker_ != nullptr; }
    Outcome LastOutcome() const { return outcome_; }

    // WM_SYNC_EDIT_NOTIFY.
    void OnNotify(uint32_t code, uint32_t thread);

private:
    enum class Kind { Rename, Delete };

    // Opens the site's sync database and the list's folder in it ("无法打开文件: \r\n" + path when
    // the database cannot be opened); false when either fails.
    bool OpenFolder(const sync::WebSiteRecord& site, const std::string& folder, tavrin::CExStorage& database,
                    std::optional<sync::CSyncFolderView>& view);
    // The site at `treePath`, or null after "请选择一个站点".
    const sync::WebSiteRecord* SiteAt(const std::string& treePath);
    bool StartWorker(const sync::WebSiteRecord& site, uint32_t job, std::vector<std::string> items);
    bool RenameLocally();
    bool DeleteLocally(const std::string& name);
    void LogServerFailure();

    CMainFrame& frame_;
    Kind kind_ = Kind::Rename;
    std::string treePath_;
    std::string folder_;
    std::vector<std::string> names_;
    std::string newName_;
    bool failed_ = false;
    std::unique_ptr<sync::WebSiteRecord> site_;
    FtpFirewallSettings firewall_;
    std::unique_ptr<CFtpThread> worker_;
    Outcome outcome_ = Outcome::None;
};

}  // namespace palomir::app
