// palomir-cli check SITE: the remote check ("远程检查") of one sync site, run by the same app
// core as the program's command, with its progress and its log entries on the terminal.
#include <csignal>
#include <cstdio>

#include "CliCommand.h"
#include "SiteSession.h"
#include "app/MainFrame.h"
#include "app/RemoteCheck.h"
#include "app/TerminalUserPorts.h"
#include "sitedb/SiteMaintenance.h"

namespace palomir::cli {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

volatile std::sig_atomic_t g_interrupted = 0;

void OnInterrupt(int) { g_interrupted = 1; }

// The terminal's ports with the check's progress: on a terminal the pane is redrawn in place,
// otherwise every hundredth file gets a line (and the final count comes with the log entry).
class CheckPorts : public app::TerminalUserPorts {
public:
    explicit CheckPorts(CliContext& context)
        : TerminalUserPorts(stdin, context.err, context.interactive), out_(context.out), live_(context.interactive) {}

    void SetStatusPane(int pane, const std::string& text) override {
        TerminalUserPorts::SetStatusPane(pane, text);
        if (pane != 1) return;
        ++updates_;
        if (live_) {
            std::fprintf(out_, "\r%s", text.c_str());
            std::fflush(out_);
            pending_ = true;
        } else if (updates_ % 100 == 0) {
            std::fprintf(out_, "%s\n", text.c_str());
        }
    }
    // Ends a progress line drawn in place before anything else is printed.
    void EndLine() {
        if (!pending_) return;
        std::fputc('\n', out_);
        pending_ = false;
    }

private:
    FILE* out_;
    bool live_;
    bool pending_ = false;
    long updates_ = 0;
};

int RunCheck(CliContext& context, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    if (!ParseArgs(args, {}, {}, parsed, context.err) || parsed.positional.size() != 1) {
        std::fprintf(context.err, "usage: palomir-cli check SITE\n");
        return kExitUsage;
    }
    CheckPorts ports(context);
    app::CMainFrame frame(ports, context.home);
    frame.OnCreate();
    sitedb::CSiteDatabase& sites = frame.Sites();
    if (!sites.OpenSiteDatabase() || !sites.LoadSiteTree(sitedb::SiteKind::Sync) ||
        !sites.LoadSiteTree(sitedb::SiteKind::Ftp))
        return kExitFailed;
    const std::optional<std::string> treePath = FindOneSyncSite(sites, parsed.positional[0], context.err);
    if (!treePath) return kExitFailed;

    // Every entry of the log list is printed as it comes, once its message is in (and kept in
    // the log file as the program keeps it).
    app::CReportModel& log = frame.LogList();
    constexpr int kMessageColumn = 3;
    log.SetChangeHook([&](const app::ModelChange& change) {
        if (change.kind != app::ModelChange::Kind::CellsChanged || change.lastColumn < kMessageColumn ||
            change.firstColumn > kMessageColumn)
            return;
        ports.EndLine();
        for (int row = change.firstRow; row <= change.lastRow; ++row)
            std::fprintf(context.out, "%s %s\n", log.GetItemText(row, 2).c_str(), log.GetItemText(row, 3).c_str());
        std::fflush(context.out);
    });

    app::CRemoteCheck& check = frame.RemoteCheck();
    if (!check.Start(*treePath)) return kExitFailed;
    // Ctrl-C ends the check (as failed) instead of the process, so the database is closed whole.
    struct sigaction action {}, savedInt {}, savedTerm {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, &savedInt);
    ::sigaction(SIGTERM, &action, &savedTerm);
    while (check.HasWorker()) {
        frame.Window().PumpUntil([&] { return !check.HasWorker() || g_interrupted; }, std::chrono::milliseconds(200));
        if (g_interrupted && check.IsRunning()) check.Stop();
    }
    ::sigaction(SIGINT, &savedInt, nullptr);
    ::sigaction(SIGTERM, &savedTerm, nullptr);
    ports.EndLine();
    return check.LastOutcome() == app::CRemoteCheck::Outcome::Done ? 0 : kExitFailed;
}

}  // namespace

extern const CliCommand kCheckCommand = {
    "check",
    "check SITE                         remote check: read the sync site's server folders into its\n"
    "                                   database (files already on the server in their current form\n"
    "                                   stop counting as changed); exit 0 when the check succeeded",
    RunCheck,
};

}  // namespace palomir::cli
