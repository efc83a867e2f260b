// The sync run end to end, in process: a main window (CMainFrame) with scripted user ports, a
// home folder with its site database, sync sites over local folders of a temporary folder, and a
// real FTP server on loopback whose copy of the site the tests compare with the local tree.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "FtpTestServers.h"
#include "SyncTestSupport.h"
#include "app/MainFrame.h"
#include "app/ScriptedUserPorts.h"
#include "app/SyncRun.h"

namespace palomir::test {

// Scripted ports whose sync dialog can also run a step of the test while it is shown (between
// the scan and the preparation of the tasks).
class SyncTestPorts : public app::ScriptedUserPorts {
public:
    bool ShowSyncDialog(app::SyncDialogState& state) override {
        if (onSyncDialog) onSyncDialog(state);
        return ScriptedUserPorts::ShowSyncDialog(state);
    }
    std::function<void(app::SyncDialogState&)> onSyncDialog;
};

// Relative path -> content.
using FileTree = std::map<std::string, std::string>;
FileTree ReadTree(const std::string& folder);
// The paths in which two trees differ (missing on one side or with other content), each with a
// short note; empty when the trees are equal.
std::vector<std::string> TreeDifferences(const FileTree& expected, const FileTree& actual);

class SyncRunFixture {
public:
    SyncRunFixture();
    ~SyncRunFixture();

    // Starts pyftpdlib (logging to ServerLog) or the given server, and the main window.
    bool Start(const PyftpdlibOptions& options = {});
    bool Start(std::unique_ptr<RealFtpServer> server);

    // Defines a sync site over the local folder sites/NAME/ (made when missing) with the given
    // remote root, as the site sheet does (its database built by the scan). Returns the tree path.
    std::string DefineSite(const std::string& name, const std::string& remoteRoot, bool savePassword = true);
    std::string LocalRoot(const std::string& name) const { return temp_ / ("sites/" + name + "/"); }
    std::string ServerFolder(const std::string& remoteRoot) const;
    void WriteLocal(const std::string& site, const std::string& relative, const std::string& bytes);

    // Runs a sync and pumps the window until it has ended.
    app::SyncRunResult Sync(const app::SyncRequest& request);
    app::SyncRunResult SyncSite(const std::string& name, std::optional<app::SyncChoices> choices = {});
    // Pumps until the running sync has ended; false on time-out.
    bool WaitForRunEnd();

    // The server log since the last mark: commands received, with the number of the control
    // connection each came on, and the control connections opened.
    struct ServerCommand {
        int connection = 0;
        std::string line;
    };
    void MarkServerLog();
    std::vector<ServerCommand> ServerLog() const;
    int ServerConnections() const;
    // The commands starting with `prefix` (e.g. "STOR "), without the connection numbers.
    std::vector<std::string> CommandsStartingWith(const std::string& prefix) const;

    // The records of a site's sync database (paths of element names joined by "\").
    DbTree Records(const std::string& site) const;
    // The log list: code and message of every entry made in this window.
    std::vector<std::pair<int, std::string>> LogLines() const;
    bool Logged(int code, const std::string& message) const;
    // Message box texts shown so far.
    std::vector<std::string> Messages() const;

    app::CMainFrame& Frame() { return *frame_; }
    app::CSyncRun& Run() { return frame_->SyncRun(); }
    sitedb::SystemOptions& Options() { return frame_->Sites().Options(); }
    RealFtpServer& Server() { return *server_; }
    const std::string& Home() const { return home_; }

    SyncTestPorts ports;

private:
    struct LogLine {
        int connection = 0;
        std::string text;  // "CONNECT" or "CMD <line>"
    };
    std::vector<LogLine> LogSinceMark() const;

    TempDir temp_;
    std::string home_;
    std::string serverLog_;
    size_t serverLogMark_ = 0;
    std::unique_ptr<RealFtpServer> server_;
    std::unique_ptr<app::CMainFrame> frame_;
};

}  // namespace palomir::test
