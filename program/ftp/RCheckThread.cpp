#include "ftp/RCheckThread.h"

#include <cstdio>

#include "ftp/FtpListParser.h"
#include "platform/DataHome.h"
#include "queue/TransferTask.h"
#include "sync/WebSiteRecord.h"

namespace palomir {

namespace {

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

// A folder path of the walks without "\" and with a trailing "/" ("" stays "").
std::string FolderPath(std::string path) {
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    while (!path.empty() && path.front() == '/') path.erase(path.begin());
    if (!path.empty() && path.back() != '/') path += '/';
    return path;
}

bool IsLink(const FtpItemRecord& item) { return !item.mode.empty() && item.mode[0] == 'l'; }

// "ftp://host[:port]" + remote root + "/": where the site's files are on the server.
std::string RemoteRootUrl(const sync::WebSiteRecord& site) {
    std::string url = "ftp://" + site.host;
    if (site.port != 0 && site.port != sync::kDefaultFtpPort) url += ":" + std::to_string(site.port);
    std::string root = site.remoteRoot;
    for (char& c : root) {
        if (c == '\\') c = '/';
    }
    if (root.empty() || root.front() != '/') root.insert(root.begin(), '/');
    if (root.back() != '/') root += '/';
    return url + root;
}

// The remote root's folders joined by "/" for a local path ("public_html/"; "" for none).
std::string RootAsLocalPath(const std::string& remoteRoot) {
    std::string path;
    size_t pos = 0;
    while (pos <= remoteRoot.size()) {
        size_t end = remoteRoot.find_first_of("/\\", pos);
        if (end == std::string::npos) end = remoteRoot.size();
        if (end > pos) path += remoteRoot.substr(pos, end - pos) + "/";
        pos = end + 1;
    }
    return path;
}

}  // namespace

CRCheckThread::CRCheckThread(void* ownerObject, tavrin::HWND ownerWindow) : CFtpThread(ownerObject, ownerWindow) {}

CRCheckThread::~CRCheckThread() {
    // The walk uses this object's members: end the thread while they are whole.
    Kill(0, true);
}

std::vector<std::unique_ptr<queue::TransferTask>> CRCheckThread::TakeFoundEntries() {
    std::vector<std::unique_ptr<queue::TransferTask>> taken;
    taken.swap(found_);
    return taken;
}

bool CRCheckThread::RunJob() {
    // The window may set the next job while it handles code 21: the walk follows the job as it
    // was when this run began.
    const uint32_t job = GetJob();
    // Freed before the logout reports 28, after which the window may look at them.
    if (job & kFtpJobLogout) FreeFoundEntries();
    const bool result = CFtpThread::RunJob();
    if (job & kFtpJobLogout) return result;
    if ((job & kRCheckJobWalk) && GetSession().IsLoggedIn() && !Ending()) {
        SetActivityStatus(tavrin::AS_BUSY);
        if (job & kRCheckJobRemoteCheck) {
            SendCode(RemoteCheck() ? kRCheckNotifyCheckDone : kRCheckNotifyCheckFailed);
        } else {
            RecursiveList();
            SendCode(kRCheckNotifyListDone);
        }
    }
    SetActivityStatus(tavrin::AS_DONE);
    SendCode(kRCheckNotifyWalkEnded);
    return result;
}

bool CRCheckThread::MustStop() const {
    const CFtpSession& session = GetSession();
    return session.TimedOut() || session.TestFlag(kFtpAbort) || !session.IsLoggedIn() || Ending();
}

bool CRCheckThread::ListLevel(const std::string& relative, RemoteWalkLevel& level) {
    std::string listing;
    if (!GetSession().List(listing)) return false;
    for (const std::string& line : SplitListingLines(listing)) {
        FtpItemRecord item;
        if (!ParseListLine(line, item)) continue;
        // The folder itself and its parent, as some servers list them.
        if (item.isFolder && (item.name == "." || item.name == "..")) continue;
        if (!IsSafeRemoteName(item.name)) {
            skippedNames_.push_back(relative + item.name);
            continue;
        }
        level.items.push_back(std::move(item));
    }
    return true;
}

// ---- The remote check ----

bool CRCheckThread::RemoteCheck() {
    filesChecked_ = 0;
    levels_.clear();
    skippedNames_.clear();
    walkError_.clear();
    const sync::WebSiteRecord* site = GetSite();
    if (!site) {
        walkError_ = "No site to check";
        return false;
    }
    if (!GetSession().ChangeFolder(site->remoteRoot, "")) return false;
    const bool ok = WalkCheckFolder("", "", 0);
    levels_.clear();
    return ok;
}

bool CRCheckThread::WalkCheckFolder(const std::string& relative, const std::string& name, int depth) {
    if (depth > kMaxWalkDepth) {
        char text[96];
        std::snprintf(text, sizeof text, "FTP folder tree deeper than %d levels, remote check stopped", kMaxWalkDepth);
        walkError_ = text;
        return false;
    }
    CFtpSession& session = GetSession();
    const std::string& root = GetSite()->remoteRoot;
    levels_.emplace_back();
    levels_.back().folder = name;
    if (!ListLevel(relative, levels_.back())) return false;
    const size_t level = levels_.size() - 1;
    for (size_t i = 0; i < levels_[level].items.size(); ++i) {
        levels_[level].current = i;
        const FtpItemRecord& item = levels_[level].items[i];
        if (IsLink(item)) continue;
        if (!item.isFolder) {
            ++filesChecked_;
            SendCode(kRCheckNotifyFileChecked);
            if (Ending()) return false;
            continue;
        }
        const std::string folder = item.name;
        const std::string child = relative + folder + "/";
        if (!session.ChangeFolder(root, child)) {
            // A folder the server does not let us enter is left out; anything else ends the check.
            if (MustStop() || session.GetReplyClass() < 4) return false;
            continue;
        }
        if (!WalkCheckFolder(child, folder, depth + 1)) return false;
        if (!session.ChangeFolder(root, relative) || MustStop()) return false;
    }
    levels_.pop_back();
    return true;
}

// ---- The recursive download list ----

bool CRCheckThread::RecursiveList() {
    FreeFoundEntries();
    levels_.clear();
    skippedNames_.clear();
    walkError_.clear();
    CFtpSession& session = GetSession();
    resumable_ = false;
    // Restarts are for binary transfers; some servers refuse any REST in text mode.
    session.SendCommand("TYPE I");
    if (session.SendCommand("REST 100")) {
        resumable_ = StartsWith(session.GetLastReply(), "350");
        session.Target().resumeSupported = resumable_ ? 1 : 0;
        session.SendCommand("REST 0");
    }
    const sync::WebSiteRecord* site = GetSite();
    if (!site) {
        walkError_ = "No site to list";
        return false;
    }
    if (localRoot_.empty()) localRoot_ = sync::LocalRootFolder(*site);
    localRoot_ = WithTrailingSlash(localRoot_);
    const bool ok = WalkListFolder(FolderPath(GetTarget().remoteFolder), true, 0);
    levels_.clear();
    return ok;
}

bool CRCheckThread::WalkListFolder(const std::string& path, bool fromItems, int depth) {
    if (depth > kMaxWalkDepth) {
        char text[96];
        std::snprintf(text, sizeof text, "FTP folder tree deeper than %d levels, listing stopped", kMaxWalkDepth);
        walkError_ = text;
        return false;
    }
    RemoteWalkLevel level;
    if (fromItems) {
        // The entries the user selected, last to first: names, then mode strings, then sizes.
        const std::vector<std::string>& items = GetItems();
        const size_t count = items.size() / 3;
        for (size_t i = count; i-- > 0;) {
            FtpItemRecord item;
            item.name = items[i];
            item.mode = items[count + i];
            item.isFolder = StartsWith(item.mode, "d") || StartsWith(item.mode, "l");
            item.SetSize(std::strtoull(items[2 * count + i].c_str(), nullptr, 10));
            if (!IsSafeRemoteName(item.name)) {
                skippedNames_.push_back(path + item.name);
                continue;
            }
            level.items.push_back(std::move(item));
        }
    } else {
        if (!GetSession().ChangeFolder(GetSite()->remoteRoot, path)) return false;
        if (!ListLevel(path, level)) return false;
    }
    for (const FtpItemRecord& item : level.items) {
        if (Ending()) return false;
        // A link found inside a folder is not followed (it may lead back up); one the user
        // selected is.
        if (!fromItems && IsLink(item)) continue;
        if (item.isFolder) {
            if (!WalkListFolder(path + item.name + "/", false, depth + 1)) return false;
            continue;
        }
        AddFoundEntry(path, item, resumable_);
    }
    return true;
}

void CRCheckThread::AddFoundEntry(const std::string& path, const FtpItemRecord& item, bool resumable) {
    const sync::WebSiteRecord& site = *GetSite();
    auto entry = std::make_unique<queue::TransferTask>(queue::MakeNewTransferTask());
    entry->flags = queue::kTaskFtp | queue::kTaskDownload | queue::kTaskOwnLogin | queue::kTaskRemotePresent;
    if (resumable) entry->flags |= queue::kTaskResumable;
    entry->state = queue::kTaskWaiting;
    entry->partCount = 1;
    entry->source = RemoteRootUrl(site) + path + item.name;
    entry->user = site.user;
    entry->password = site.password;
    entry->size = item.Size();
    // The server's time of the file, as the listing gives it (read as local time).
    if (item.modified.wYear != 0) {
        const FILETIME modified = FileTimeFromTimespec(timespec{LocalSystemTimeToUnix(item.modified), 0});
        entry->reserved1 = modified.dwLowDateTime;
        entry->reserved2 = modified.dwHighDateTime;
    }
    switch (layout_) {
    case kLayoutByHost:
        entry->target = localRoot_ + site.host + "/" + item.name;
        break;
    case kLayoutWholePath:
        entry->target = localRoot_ + site.host + "/" + RootAsLocalPath(site.remoteRoot) + path + item.name;
        break;
    default:
        entry->target = localRoot_ + item.name;
        break;
    }
    found_.push_back(std::move(entry));
    SendCode(kRCheckNotifyEntryFound);
}

}  // namespace palomir
