// A sync site over a local folder and a real FTP server (pyftpdlib, or the scripted fake
// server) on loopback, driven through the main window's app core as the program does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "FtpTestServers.h"
#include "SyncTestSupport.h"
#include "app/MainFrame.h"
#include "app/RemoteCheck.h"
#include "app/ScriptedUserPorts.h"

namespace palomir::test {

class RCheckFixture {
public:
    // A pyftpdlib server; the site's remote root is "/site" below its root.
    RCheckFixture();
    // The scripted fake server with `scenarioJson` (remote root "/site").
    explicit RCheckFixture(const std::string& scenarioJson);
    ~RCheckFixture();

    bool ok() const { return ok_; }
    const std::string& Local() const { return local_; }
    std::string RemoteRoot() const;  // the server's folder of the site, ending with "/"
    std::string DatabasePath() const;
    const std::string& TreePath() const { return treePath_; }
    const std::string& Temp() const { return temp_.path(); }

    // A local file relative to the local root, with a write time (seconds since 1970).
    void WriteLocal(const std::string& relative, const std::string& bytes, int64_t seconds);
    // A file on the server, relative to the site's remote root, with a modification time.
    void WriteRemote(const std::string& relative, const std::string& bytes, int64_t seconds);

    // The remote check command; pumps until its worker is gone. The outcome.
    app::CRemoteCheck::Outcome Check();
    // The refresh command (refresh mode).
    bool Refresh();
    DbTree Db() const { return ReadSyncDatabase(DatabasePath()); }
    // The site as the program holds it.
    sync::WebSiteRecord& Site();
    // The messages of the log list, in order, as "CODE TEXT".
    std::vector<std::string> LogLines() const;
    // Pumps the window until `done` or 30 s.
    bool PumpUntil(const std::function<bool()>& done);

    app::ScriptedUserPorts ports;
    std::unique_ptr<app::CMainFrame> frame;
    std::unique_ptr<RealFtpServer> server;
    std::unique_ptr<FakeFtpServer> fake;

private:
    void Build(uint16_t port);

    TempDir temp_;
    std::string local_;
    std::string treePath_;
    bool ok_ = false;
};

// Seconds since 1970, now.
int64_t NowSeconds();

}  // namespace palomir::test
