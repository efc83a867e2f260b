/*
 * Drives a whole sync run for tests: a loopback FTP server and a main window on a temporary home,
 * sync sites defined on them, runs pumped to their end, and readers for the outcome (local and
 * server trees, the server log since a mark, sync database records, the log list, message boxes).
 * Start must succeed before any other member, since they all go through frame_ or server_.
 * MarkServerLog sets the line count that the log readers skip, so marking before a run limits them
 * to that run.
 */
#include "SyncRunFixture.h"

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "platform/DataHome.h"
#include "sitedb/DataFiles.h"
#include "sitedb/SiteMaintenance.h"
#include "sitedb/SiteSheet.h"

namespace palomir::test {

namespace fs = std::filesystem;

namespace {
// This is the longest a run may take before WaitForRunEnd gives up and Sync reports it as still
// running.
constexpr auto kRunBound = std::chrono::seconds(90);
}

// A missing folder gives an empty tree. Only regular files are read, keyed by their path relative
// to the folder, e.g. "dir2/sub1/file1.bin".
FileTree ReadTree(const std::string& folder) {
    FileTree tree;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return tree;
    for (const auto& entry : fs::recursive_directory_iterator(folder, ec)) {
        if (!entry.is_regular_file()) continue;
        tree[fs::relative(entry.path(), folder).string()] = ReadFile(entry.path().string());
    }
    return tree;
}

// Both trees are maps, so the notes come sorted: first those for expected paths, then the
// unexpected extras. Differing content of equal size still shows, as "N bytes instead of N".
std::vector<std::string> TreeDifferences(const FileTree& expected, const FileTree& actual) {
    std::vector<std::string> differences;
    for (const auto& [path, content] : expected) {
        const auto found = actual.find(path);
        if (found == actual.end()) {
            differences.push_back(path + ": missing");
        } else if (found->second != content) {
            differences.push_back(path + ": " + std::to_string(found->second.size()) + " bytes instead of " +
                                  std::to_string(content.size()));
        }
    }
    for (const auto& [path, content] : actual) {
        if (!expected.count(path)) differences.push_back(path + ": not expected");
    }
    return differences;
}

// temp_ is declared before home_ and serverLog_, so it is built first and both paths can be
// derived from it.
SyncRunFixture::SyncRunFixture() : home_(temp_ / "home/"), serverLog_(temp_ / "server.log") {}

SyncRunFixture::~SyncRunFixture() {
    // The window goes before the server: its workers log out while the server still answers.
    frame_.reset();
    server_.reset();
}

// Only this overload points the server's log at serverLog_, which is the file the log readers
// parse.
bool SyncRunFixture::Start(const PyftpdlibOptions& options) {
    PyftpdlibOptions withLog = options;
    withLog.logFile = serverLog_;
    return Start(MakePyftpdlibServer(withLog));
}

// The steps run in order and stop at the first failure: the server, then the window, then the site
// database and its sync site tree.
bool SyncRunFixture::Start(std::unique_ptr<RealFtpServer> server) {
    server_ = std::move(server);
    if (!server_->Start()) return false;
    frame_ = std::make_unique<app::CMainFrame>(ports, home_);
    if (!frame_->OnCreate()) return false;
    return frame_->Sites().OpenSiteDatabase() && frame_->Sites().LoadSiteTree(sitedb::SiteKind::Sync);
}

// The local folder is made before the site is defined, and the port is the running server's, so
// Start must come first. An empty result means the definition failed.
std::string SyncRunFixture::DefineSite(const std::string& name, const std::string& remoteRoot, bool savePassword) {
    fs::create_directories(LocalRoot(name));
    sitedb::CSiteDatabase& sites = frame_->Sites();
    sitedb::SiteSheet sheet = sitedb::NewSiteSheet(sitedb::SiteKind::Sync, sites.Options());
    sheet.name = name;
    sheet.host = "127.0.0.1";
    sheet.port = std::to_string(server_->port());
    sheet.user = RealFtpServer::kUser;
    sheet.password = RealFtpServer::kPassword;
    sheet.savePassword = savePassword;
    sheet.passive = true;
    sheet.remoteRoot = remoteRoot;
    sheet.localRoot = LocalRoot(name);
    std::string treePath;
    if (!sitedb::DefineNewSite(sites, &frame_->ActivityLog(), sheet, sitedb::SiteKind::Sync, &treePath)) return {};
    return treePath;
}

// Leading slashes are stripped and a trailing one is added, so "/www" gives the server root plus
// "www/", and "" or "/" give the root itself. The root is used as given, so it must end in a
// separator.
std::string SyncRunFixture::ServerFolder(const std::string& remoteRoot) const {
    std::string folder = server_->root();
    std::string root = remoteRoot;
    while (!root.empty() && root.front() == '/') root.erase(0, 1);
    return folder + root + (root.empty() || root.back() == '/' ? "" : "/");
}

void SyncRunFixture::WriteLocal(const std::string& site, const std::string& relative, const std::string& bytes) {
    WriteFile(LocalRoot(site) + relative, bytes);
}

// The bool from SyncSite is dropped; a refused request still reports through Result() once the
// wait finds nothing running.
app::SyncRunResult SyncRunFixture::Sync(const app::SyncRequest& request) {
    Run().SyncSite(request);
    if (!WaitForRunEnd()) return app::SyncRunResult::Running;
    return Run().Result();
}

app::SyncRunResult SyncRunFixture::SyncSite(const std::string& name, std::optional<app::SyncChoices> choices) {
    app::SyncRequest request;
    // The tree path is the kMyWebs folder and the site name joined by a backslash. No choices
    // means the dialog or the site's standing choices decide.
    request.siteTreePath = std::string(sitedb::kMyWebs) + "\\" + name;
    request.choices = choices;
    return Sync(request);
}

bool SyncRunFixture::WaitForRunEnd() {
    return frame_->Window().PumpUntil([this] { return !Run().IsRunning(); }, kRunBound) == app::WaitResult::Done;
}

// The whole log is read again on every call. Each line counts toward the mark, even one without a
// blank, matching MarkServerLog's count. The number before the first blank is the connection,
// which atoi reads as 0 when it is not numeric.
std::vector<SyncRunFixture::LogLine> SyncRunFixture::LogSinceMark() const {
    std::istringstream in(ReadFile(serverLog_));
    std::vector<LogLine> lines;
    std::string line;
    size_t index = 0;
    while (std::getline(in, line)) {
        if (index++ < serverLogMark_) continue;
        const size_t blank = line.find(' ');
        if (blank == std::string::npos) continue;
        lines.push_back({std::atoi(line.c_str()), line.substr(blank + 1)});
    }
    return lines;
}

void SyncRunFixture::MarkServerLog() {
    std::istringstream in(ReadFile(serverLog_));
    std::string line;
    serverLogMark_ = 0;
    while (std::getline(in, line)) ++serverLogMark_;
}

std::vector<SyncRunFixture::ServerCommand> SyncRunFixture::ServerLog() const {
    std::vector<ServerCommand> commands;
    for (const LogLine& line : LogSinceMark()) {
        // Only "CMD " lines are kept, with that prefix removed.
        if (line.text.compare(0, 4, "CMD ") == 0) commands.push_back({line.connection, line.text.substr(4)});
    }
    return commands;
}

int SyncRunFixture::ServerConnections() const {
    int count = 0;
    // Only lines that are exactly "CONNECT" count.
    for (const LogLine& line : LogSinceMark()) count += line.text == "CONNECT";
    return count;
}

std::vector<std::string> SyncRunFixture::CommandsStartingWith(const std::string& prefix) const {
    std::vector<std::string> found;
    for (const ServerCommand& command : ServerLog()) {
        // Matching is on the command's start, so "STOR " finds "STOR index.html", in log order.
        if (command.line.compare(0, prefix.size(), prefix) == 0) found.push_back(command.line);
    }
    return found;
}

DbTree SyncRunFixture::Records(const std::string& site) const {
    // The database path comes from the home's data folder and the site name.
    return ReadSyncDatabase(sitedb::SyncDatabasePath(DataFolderOf(home_), site));
}

std::vector<std::pair<int, std::string>> SyncRunFixture::LogLines() const {
    std::vector<std::pair<int, std::string>> lines;
    app::CReportModel& log = frame_->LogList();
    for (int row = 0; row < log.GetItemCount(); ++row)
        lines.emplace_back(std::stoi(log.GetItemText(row, 2)), log.GetItemText(row, 3));
    return lines;
}

bool SyncRunFixture::Logged(int code, const std::string& message) const {
    for (const auto& [c, m] : LogLines()) {
        // Both code and message must match exactly.
        if (c == code && m == message) return true;
    }
    return false;
}

std::vector<std::string> SyncRunFixture::Messages() const {
    std::vector<std::string> texts;
    // The scripted ports record every message box, and these are their texts in the order shown.
    for (const auto& call : ports.CallsOf(app::ScriptedUserPorts::CallKind::MessageBox)) texts.push_back(call.text);
    return texts;
}

}  // namespace palomir::test
