/*
 * Builds the remote-check fixture. It starts either a real pyftpdlib server or a scripted fake
 * one, creates a main frame with its own home folder, opens the site database and defines a sync
 * site named web that points at that server and a local www folder; ok_ is set only if every step
 * succeeds. Helpers write files on either side, run a check or a refresh on the site's tree path,
 * and read the log list, pumping the frame's window until the work ends.
 */
#include "RCheckFixture.h"

#include <filesystem>

#include "sitedb/SiteMaintenance.h"

namespace palomir::test {

namespace fs = std::filesystem;

int64_t NowSeconds() { return int64_t(::time(nullptr)); }

RCheckFixture::RCheckFixture() : server(MakePyftpdlibServer()) {
    // If the server does not start, Build never runs and ok stays false.
    if (!server->Start()) return;
    fs::create_directories(server->root() + "site");
    Build(server->port());
}

// With a fake server there is no real folder to write into, so RemoteRoot returns an empty string.
RCheckFixture::RCheckFixture(const std::string& scenarioJson) : fake(std::make_unique<FakeFtpServer>(scenarioJson)) {
    if (!fake->ok()) return;
    Build(fake->port());
}

RCheckFixture::~RCheckFixture() {
    // The frame ends its workers before the server goes.
    frame.reset();
}

void RCheckFixture::Build(uint16_t port) {
    local_ = temp_ / "www/";
    fs::create_directories(local_);
    frame = std::make_unique<app::CMainFrame>(ports, temp_ / "home/");
    frame->OnCreate();
    sitedb::CSiteDatabase& sites = frame->Sites();
    // Both the sync and the FTP site trees must load; any failure returns early and leaves ok_
    // false.
    if (!sites.OpenSiteDatabase() || !sites.LoadSiteTree(sitedb::SiteKind::Sync) ||
        !sites.LoadSiteTree(sitedb::SiteKind::Ftp))
        return;
    // Short time-outs: a test that fails should fail quickly.
    sites.Options().SetDWord(sitedb::kOptConnectTimeout, 5000);
    sites.Options().SetDWord(sitedb::kOptReceiveTimeout, 5000);
    sites.Options().SetDWord(sitedb::kOptSendTimeout, 5000);
    sitedb::SiteSheet sheet = sitedb::NewSiteSheet(sitedb::SiteKind::Sync, sites.Options());
    sheet.name = "web";
    sheet.host = "127.0.0.1";
    sheet.port = std::to_string(port);
    sheet.user = RealFtpServer::kUser;
    sheet.password = RealFtpServer::kPassword;
    sheet.passive = true;
    sheet.remoteRoot = "/site";
    sheet.localRoot = local_;
    // DefineNewSite fills treePath_, which Check, Refresh and Site then use to find this site.
    ok_ = sitedb::DefineNewSite(sites, &frame->ActivityLog(), sheet, sitedb::SiteKind::Sync, &treePath_);
}

std::string RCheckFixture::RemoteRoot() const { return server ? server->root() + "site/" : std::string(); }

std::string RCheckFixture::DatabasePath() const { return frame->Sites().DataFolder() + "web.dat"; }

void RCheckFixture::WriteLocal(const std::string& relative, const std::string& bytes, int64_t seconds) {
    WriteFile(local_ + relative, bytes);
    SetWriteTime(local_ + relative, seconds);
}

void RCheckFixture::WriteRemote(const std::string& relative, const std::string& bytes, int64_t seconds) {
    WriteFile(RemoteRoot() + relative, bytes);
    SetWriteTime(RemoteRoot() + relative, seconds);
}

bool RCheckFixture::PumpUntil(const std::function<bool()>& done) {
    // Waits at most 30 seconds, and a timeout counts as failure.
    return frame->Window().PumpUntil(done, std::chrono::seconds(30)) == app::WaitResult::Done;
}

app::CRemoteCheck::Outcome RCheckFixture::Check() {
    app::CRemoteCheck& check = frame->RemoteCheck();
    // If the check cannot start, its last outcome is returned without pumping.
    if (!check.Start(treePath_)) return check.LastOutcome();
    // The check is finished once it no longer holds a worker.
    PumpUntil([&] { return !check.HasWorker(); });
    return check.LastOutcome();
}

bool RCheckFixture::Refresh() {
    return sitedb::RefreshSite(frame->Sites(), &frame->ActivityLog(), treePath_, sync::ScanMode::Refresh, nullptr);
}

sync::WebSiteRecord& RCheckFixture::Site() { return *frame->Sites().LoadSite(sitedb::SiteKind::Sync, treePath_); }

std::vector<std::string> RCheckFixture::LogLines() const {
    std::vector<std::string> lines;
    const app::CReportModel& list = frame->LogList();
    for (int row = 0; row < list.GetItemCount(); ++row)
        lines.push_back(list.GetItemText(row, 2) + " " + list.GetItemText(row, 3));
    return lines;
}

}  // namespace palomir::test
