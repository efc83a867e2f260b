/*
 * Renames or deletes entries of a sync site's file list on the server, on the local disk and in
 * the site's sync database. Rename and Delete check the names against the database and ask the
 * user. They then store the job in kind_, treePath_, folder_, names_ and newName_ and hand the
 * server part to an FTP worker through StartWorker. The worker's notices reach OnNotify, which
 * mirrors each server success locally, records failures in failed_, sets the outcome at the job's
 * end and releases the worker after logout. A rename of something not on the server skips the
 * worker entirely.
 */
#include "app/SyncListEdit.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/FtpWorkerSetup.h"
#include "app/LogCodes.h"
#include "app/MainFrame.h"
#include "ftp/RemoteWalk.h"
#include "sitedb/DataFiles.h"
#include "sitedb/ProxySettings.h"
#include "sync/StorageErrorText.h"
#include "sync/SyncFolderView.h"
#include "sync/SyncRecordStream.h"
#include "tavrin/ExStorage.h"

namespace palomir::app {

using namespace compound;
namespace fs = std::filesystem;

namespace {

constexpr DWORD kOpenMode = 0x12;

// A folder of the sync list as OpenSyncFolder takes it: "" for the root, else "a/b/".
std::string ListFolder(std::string folder) {
    while (!folder.empty() && folder.front() == '/') folder.erase(folder.begin());
    // Leading slashes are already stripped; adding one trailing slash turns "/a/b" into "a/b/",
    // while "" and "/" both end as "" for the root.
    if (!folder.empty() && folder.back() != '/') folder += '/';
    return folder;
}

// Drops trailing slashes for the worker's target folder: "a/b/" becomes "a/b".
std::string FolderOf(std::string folder) {
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

// Whether a record at or below `element` has the server's copy.
bool OnServer(const sync::CSyncFolderView& view, const std::string& element, bool isStorage) {
    // A stream counts as on the server when its record has the remote-present bit, and also when
    // the record cannot be read.
    if (!isStorage) {
        sync::SyncFileRecord record;
        std::string longName;
        return !sync::ReadRecordElement(view.Storage(), element, record, longName) ||
               (record.state & sync::kStateRemotePresent) != 0;
    }
    std::optional<sync::CSyncFolderView> child = view.Child(element);
    // A child folder that cannot be opened or loaded counts as on the server. Otherwise the folder
    // is on the server when any stream or storage below it is, so an empty folder, or one holding
    // only local records, is not.
    if (!child || !child->Load()) return true;
    for (const STATSTG& stat : child->Elements()) {
        if (stat.type != STGTY_STREAM && stat.type != STGTY_STORAGE) continue;
        if (OnServer(*child, stat.name, stat.type == STGTY_STORAGE)) return true;
    }
    return false;
}

// Moves `from` to `to` unless something is at `to`.
bool RenameNoReplace(const std::string& from, const std::string& to, int& error) {
    // RENAME_NOREPLACE makes the move fail with EEXIST instead of overwriting whatever is at `to`.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    error = errno;
    // EINVAL and ENOSYS mean the flag is not available here; any other errno goes back to the
    // caller.
    if (error != EINVAL && error != ENOSYS) return false;
    // A file system without the flag: look first.
    struct stat st {};
    if (::lstat(to.c_str(), &st) == 0) {
        error = EEXIST;
        return false;
    }
    if (::rename(from.c_str(), to.c_str()) == 0) return true;
    error = errno;
    return false;
}

// Deletes a local file, or a folder with everything in it, making it writable first.
bool RemoveLocal(const std::string& path, bool isFolder, std::error_code& error) {
    struct stat st {};
    // A path that is already gone counts as deleted.
    if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT;
    if (!isFolder || !S_ISDIR(st.st_mode)) {
        // Files get the owner write bit before unlinking; a symbolic link is unlinked without
        // changing its target's mode.
        if (!S_ISLNK(st.st_mode)) ::chmod(path.c_str(), st.st_mode | S_IWUSR);
        if (::unlink(path.c_str()) == 0) return true;
        error.assign(errno, std::generic_category());
        return false;
    }
    ::chmod(path.c_str(), st.st_mode | S_IRWXU);
    // Before removing a folder, every folder below it gets full owner access and every file gets
    // owner write, so remove_all can enter and clear them; symbolic links are left alone.
    for (fs::recursive_directory_iterator it(path, fs::directory_options::skip_permission_denied, error), end;
         !error && it != end; it.increment(error)) {
        if (it->is_directory(error) && !it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, error);
        } else if (!it->is_symlink(error)) {
            fs::permissions(it->path(), fs::perms::owner_write, fs::perm_options::add, error);
        }
        // An error on one entry is cleared so the walk goes on; only an error from increment
        // itself ends the loop.
        error.clear();
    }
    // The result depends on remove_all alone.
    fs::remove_all(path, error);
    return !error;
}

}  // namespace

CSyncListEdit::CSyncListEdit(CMainFrame& frame) : frame_(frame) {
    // The handler passes the notice code and the sending thread's id on to OnNotify.
    frame_.Window().SetHandler(WM_SYNC_EDIT_NOTIFY, [this](WPARAM code, LPARAM thread) -> LRESULT {
        OnNotify(uint32_t(code), uint32_t(thread));
        return 0;
    });
}

CSyncListEdit::~CSyncListEdit() = default;

bool CSyncListEdit::OpenFolder(const sync::WebSiteRecord& site, const std::string& folder, tavrin::CExStorage& database,
                               std::optional<sync::CSyncFolderView>& view) {
    // Without a local root folder the user is warned and no database is opened.
    if (sync::LocalRootFolder(site).empty()) {
        frame_.Ports().MessageBox(sync::kNoLocalRootText, MB_OK | MB_ICONWARNING);
        return false;
    }
    const std::string path = frame_.Sites().SyncDatabasePathOf(site);
    if (!database.OpenSSFile(path, tavrin::kStgModeOpen)) {
        frame_.Ports().MessageBox(sitedb::CannotOpenText(path), MB_OK | MB_ICONERROR);
        return false;
    }
    // The view is cleared first, so a failed OpenSyncFolder leaves the caller with false and an
    // empty view even if one was passed in.
    view.reset();
    std::optional<sync::CSyncFolderView> opened =
        sync::OpenSyncFolder(database.GetRootStorage(), sync::LocalRootFolder(site), ListFolder(folder));
    if (opened) view.emplace(std::move(*opened));
    return view.has_value();
}

const sync::WebSiteRecord* CSyncListEdit::SiteAt(const std::string& treePath) {
    const sync::WebSiteRecord* site = frame_.Sites().LoadSite(sitedb::SiteKind::Sync, treePath);
    // Only a sync site is accepted; a missing or non-sync site gives the warning and nullptr.
    if (!site || !site->IsSyncSite()) {
        frame_.Ports().MessageBox("请选择一个站点", MB_OK | MB_ICONWARNING);
        return nullptr;
    }
    return site;
}

bool CSyncListEdit::Rename(const std::string& treePath, const std::string& folder, const std::string& name) {
    // While IsRunning() holds, a new rename is refused without a message.
    if (IsRunning()) return false;
    UserPorts& ports = frame_.Ports();
    const sync::WebSiteRecord* site = SiteAt(treePath);
    if (!site) return false;
    bool isStorage = false;
    bool onServer = true;
    bool taken = false;
    std::optional<std::string> newName;
    {
        // The database and view live only inside this block, so they are released before the
        // worker starts; RenameLocally reopens them for the local half.
        tavrin::CExStorage database;
        std::optional<sync::CSyncFolderView> view;
        if (!OpenFolder(*site, folder, database, view)) return false;
        const std::string element = view->ElementOf(name, &isStorage);
        // A name with no element in the list ends the command without a message.
        if (element.empty()) return false;
        newName = ports.InputLine("Rename " + name + " to:", name);
        // Cancel, an empty text or the unchanged name all count as cancelled.
        if (!newName || newName->empty() || *newName == name) {
            outcome_ = Outcome::Cancelled;
            return false;
        }
        if (!IsSafeRemoteName(*newName)) {
            ports.MessageBox("文件名无效: " + PrintableName(*newName), MB_OK | MB_ICONWARNING);
            return false;
        }
        struct stat st {};
        // The new name is taken when the database already has an element for it, or when something
        // exists under that name in the local folder.
        taken = !view->ElementOf(*newName).empty() ||
                (!view->LocalPath().empty() && ::lstat((view->LocalPath() + *newName).c_str(), &st) == 0);
        // Decides below whether the server needs to be involved at all.
        onServer = OnServer(*view, element, isStorage);
    }
    if (taken) {
        ports.MessageBox("文件名 " + *newName + " 已存在", MB_OK | MB_ICONWARNING);
        return false;
    }
    // Job state is stored before either path, so RenameLocally and OnNotify read the same names
    // and folder.
    kind_ = Kind::Rename;
    treePath_ = treePath;
    folder_ = folder;
    names_ = {name};
    newName_ = *newName;
    failed_ = false;
    if (!onServer) {
        // Nothing of it is on the server: only the local side changes.
        outcome_ = RenameLocally() ? Outcome::Done : Outcome::Failed;
        return outcome_ == Outcome::Done;
    }
    // The worker gets one triple: the old name, the new name, and whether it is a folder or a
    // file.
    return StartWorker(*site, kFtpJobChangeFolder | kFtpJobRename,
                       {name, *newName, isStorage ? kFtpItemFolder : kFtpItemFile});
}

bool CSyncListEdit::Delete(const std::string& treePath, const std::string& folder, const std::vector<std::string>& names) {
    // Refused while a job runs or when no names are given.
    if (IsRunning() || names.empty()) return false;
    UserPorts& ports = frame_.Ports();
    const sync::WebSiteRecord* site = SiteAt(treePath);
    if (!site) return false;
    std::vector<std::string> found;
    std::vector<std::string> modes;
    {
        tavrin::CExStorage database;
        std::optional<sync::CSyncFolderView> view;
        if (!OpenFolder(*site, folder, database, view)) return false;
        for (const std::string& name : names) {
            bool isStorage = false;
            // Names unknown to the list, or unsafe as remote names, are skipped; only the rest are
            // asked about and sent.
            if (view->ElementOf(name, &isStorage).empty() || !IsSafeRemoteName(name)) continue;
            found.push_back(name);
            modes.push_back(isStorage ? kFtpItemFolder : kFtpItemFile);
        }
    }
    // When nothing is left to delete, no question is asked.
    if (found.empty()) return false;
    std::string question = "您希望删除下列文件或目录吗?\r\n";
    for (const std::string& name : found) question += name + "\r\n";
    if (ports.MessageBox(question, MB_YESNO | MB_ICONQUESTION) != IDYES) {
        outcome_ = Outcome::Cancelled;
        return false;
    }
    kind_ = Kind::Delete;
    treePath_ = treePath;
    folder_ = folder;
    // names_ keeps the order of the items sent, so OnNotify can find the deleted name from the
    // worker's count of finished items.
    names_ = found;
    failed_ = false;
    // items becomes three blocks of equal length: the names, then as many empty entries, then each
    // name's folder or file mode; two names give 6 entries.
    std::vector<std::string> items = found;
    items.resize(2 * found.size());
    items.insert(items.end(), modes.begin(), modes.end());
    return StartWorker(*site, kFtpJobChangeFolder | kFtpJobDelete, std::move(items));
}

bool CSyncListEdit::StartWorker(const sync::WebSiteRecord& site, uint32_t job, std::vector<std::string> items) {
    sitedb::CSiteDatabase& sites = frame_.Sites();
    site_ = std::make_unique<sync::WebSiteRecord>(site);
    // The password is asked for only when the site neither keeps it nor logs in anonymously.
    // Cancel ends the command as cancelled, and the entered text goes only into the copy in site_.
    if (!(site_->flags & sync::kSiteSavePassword) && !(site_->flags & sync::kSiteAnonymous)) {
        const std::optional<std::string> password = frame_.Ports().InputLine("请输入密码:", "");
        if (!password) {
            outcome_ = Outcome::Cancelled;
            return false;
        }
        site_->password = *password;
    }
    firewall_ = sitedb::FtpFirewallFromRecord(sites.FtpProxy());
    // A previous worker still alive is handed to the frame for later destruction instead of being
    // destroyed here.
    if (worker_) frame_.DestroyWorkerLater(std::move(worker_));
    worker_ = std::make_unique<CFtpThread>(this);
    ConfigureFtpSession(worker_->GetSession(), sites.Options(), firewall_, frame_.LocalAddresses());
    // The worker receives pointers to site_ and firewall_, which are members so that those
    // pointers stay valid while it runs.
    worker_->SetSite(site_.get(), &firewall_);
    worker_->SetTargetFolder(site_->remoteRoot, FolderOf(folder_));
    worker_->SetItems(std::move(items));
    worker_->SetNotifyWindow(&frame_.NotifyTarget(), WM_SYNC_EDIT_NOTIFY, true);
    worker_->SetJob(job);
    // Running is set before Start; if Start throws, the worker is dropped and the outcome becomes
    // Failed.
    outcome_ = Outcome::Running;
    try {
        worker_->Start();
    } catch (tavrin::CThreadException* e) {
        delete e;
        worker_.reset();
        outcome_ = Outcome::Failed;
        return false;
    }
    return true;
}

void CSyncListEdit::OnNotify(uint32_t code, uint32_t thread) {
    // Notices from any thread other than the current worker's are ignored, as are notices arriving
    // after the worker is gone.
    if (!worker_ || thread != worker_->GetID()) return;
    switch (code) {
    case kFtpNotifyRenameDone:
        if (!RenameLocally()) failed_ = true;
        break;
    case kFtpNotifyDeleteDone: {
        // GetItemsDone counts finished items, so the item just deleted sits at that count minus
        // one in names_; after the first deletion the count is 1 and names_[0] is removed locally.
        const int32_t index = worker_->GetItemsDone() - 1;
        // An index outside names_ is ignored.
        if (index >= 0 && size_t(index) < names_.size() && !DeleteLocally(names_[size_t(index)])) failed_ = true;
        break;
    }
    // Each of these failures marks the job failed and logs the server's reply or the worker's
    // error text.
    case kFtpNotifyRenameFailed:
    case kFtpNotifyDeleteFailed:
    case kFtpNotifyFolderFailed:
    case kFtpNotifyLoginFailed:
        failed_ = true;
        LogServerFailure();
        break;
    case kFtpNotifyJobEnded: {
        // A rename that the server never answered counts as failed too.
        const bool renamed = kind_ != Kind::Rename || worker_->GetLastCode() == int32_t(kFtpNotifyRenameDone);
        // The outcome changes only while still Running, so an outcome decided earlier is kept.
        if (outcome_ == Outcome::Running) outcome_ = !failed_ && renamed ? Outcome::Done : Outcome::Failed;
        frame_.Ports().RefreshView(View::MainList);
        // The worker is asked to quit but not released here; the release happens on
        // kFtpNotifyLoggedOut.
        worker_->Quit();
        break;
    }
    case kFtpNotifyLoggedOut:
        // Destruction is handed to the frame rather than done inside the worker's own notice.
        frame_.DestroyWorkerLater(std::move(worker_));
        break;
    default:
        break;
    }
}

void CSyncListEdit::LogServerFailure() {
    const std::string& reply = worker_->GetLastReply();
    // A reply of at least six characters that starts with a digit 1 to 5 is logged as a server
    // reply, first line only. Otherwise the worker's own error text is logged when there is one.
    if (reply.size() >= 6 && reply[0] >= '1' && reply[0] <= '5') {
        frame_.AddLog(reply.substr(0, reply.find_first_of("\r\n")), -1, true);
    } else if (!worker_->GetErrorText().empty()) {
        frame_.AddLog(worker_->GetErrorText(), kLogTransferError, true);
    }
}

bool CSyncListEdit::RenameLocally() {
    UserPorts& ports = frame_.Ports();
    // The site and database are loaded again from treePath_, because this runs either from a later
    // worker notice or directly for a local-only rename.
    const sync::WebSiteRecord* site = frame_.Sites().LoadSite(sitedb::SiteKind::Sync, treePath_);
    tavrin::CExStorage database;
    std::optional<sync::CSyncFolderView> view;
    if (!site || !OpenFolder(*site, folder_, database, view)) return false;
    const std::string& name = names_.front();
    bool isStorage = false;
    const std::string element = view->ElementOf(name, &isStorage);
    if (element.empty()) return false;
    // The entry on disk is renamed first. If that fails, the database is left untouched and the
    // user sees the path and the system error.
    if (const sync::LocalEntry* local = view->LocalEntryOf(element)) {
        int error = 0;
        const std::string from = view->LocalPath() + local->name;
        if (!RenameNoReplace(from, view->LocalPath() + newName_, error)) {
            ports.MessageBox("无法重命名文件: \r\n" + from + "\r\n" + std::strerror(error), MB_OK | MB_ICONERROR);
            return false;
        }
        // Reloads the view so it sees the renamed local entry.
        view->Load();
    }
    IStorage* storage = view->Storage();
    // ChoiceFor gives the element name that stores the new name. An invalid name fails with
    // STG_E_INVALIDNAME, and the element is renamed only when its name actually changes.
    const sync::ElementChoice choice = view->ChoiceFor(newName_, isStorage);
    HRESULT hr = S_OK;
    if (choice.invalidName) hr = STG_E_INVALIDNAME;
    else if (!sync::SameElementName(choice.element, element)) hr = storage->RenameElement(element, choice.element);
    if (Succeeded(hr) && !isStorage) {
        // The long name kept after the record follows the new name.
        RefPtr<IStream> stream;
        sync::SyncFileRecord record;
        std::string longName;
        // The stream is opened under whichever name it now has. Its record is rewritten with the
        // new name as its long name when choice.keepsLongName is set, otherwise with an empty long
        // name.
        hr = storage->OpenStream(sync::SameElementName(choice.element, element) ? element : choice.element, kOpenMode,
                                 stream.Put());
        if (Succeeded(hr) && sync::ReadRecordStream(stream.get(), record, longName))
            hr = sync::WriteRecordStream(stream.get(), record, choice.keepsLongName ? newName_ : std::string());
    }
    // Changes reach the file only through Commit on the root storage; any earlier failure skips
    // the Commit.
    if (Succeeded(hr)) hr = database.GetRootStorage()->Commit(STGC_DEFAULT);
    if (Failed(hr)) {
        ports.MessageBox(sync::StorageErrorText(hr, isStorage ? sync::ElementKind::Storage : sync::ElementKind::Stream,
                                                storage->LastErrorText()) +
                             "\r\n" + newName_,
                         MB_OK | MB_ICONERROR);
    }
    // The database is closed and the main list refreshed whether or not the rename worked.
    database.Close();
    ports.RefreshView(View::MainList);
    return Succeeded(hr);
}

bool CSyncListEdit::DeleteLocally(const std::string& name) {
    UserPorts& ports = frame_.Ports();
    const sync::WebSiteRecord* site = frame_.Sites().LoadSite(sitedb::SiteKind::Sync, treePath_);
    tavrin::CExStorage database;
    std::optional<sync::CSyncFolderView> view;
    if (!site || !OpenFolder(*site, folder_, database, view)) return false;
    bool isStorage = false;
    const std::string element = view->ElementOf(name, &isStorage);
    if (element.empty()) return false;
    // The local copy goes first. If removing it fails, the database element is kept and false is
    // returned, which OnNotify records as a failure.
    if (const sync::LocalEntry* local = view->LocalEntryOf(element)) {
        std::error_code error;
        const std::string localPath = view->LocalPath() + local->name;
        if (!RemoveLocal(localPath, local->isFolder, error)) {
            ports.MessageBox("无法删除文件: \r\n" + localPath + "\r\n" + error.message(), MB_OK | MB_ICONERROR);
            return false;
        }
    }
    // The element leaves the database only once the local copy is gone or when there was none;
    // refreshing the list is left to the end of the job.
    HRESULT hr = view->Storage()->DestroyElement(element);
    if (Succeeded(hr)) hr = database.GetRootStorage()->Commit(STGC_DEFAULT);
    database.Close();
    return Succeeded(hr);
}

}  // namespace palomir::app
