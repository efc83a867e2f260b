// palomir-cli sync SITE [PATH...]: the commands "同步站点" (whole site) and the selection command,
// run by the app core's sync run inside a main window that this command pumps until the run
// has ended.
//
// The sync dialog becomes flags: --local-only, --remote-only and --modified choose for this run
// only (the site's standing choices stay as they are), --yes confirms without asking. Without
// --yes the dialog is confirmed on a terminal when the option "同步站点前确认" is on. On a
// terminal a live display shows the files and bytes done, the speed and each worker's file;
// otherwise every finished file gets a plain line. The activity-log entries of the run are kept
// in AppLog.ldt and printed. SIGINT and SIGTERM stop the run cleanly: the transfers are aborted,
// what was done is recorded, and a cut upload keeps its bytes for the next run to resume.
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "LogLines.h"
#include "Secret.h"
#include "SiteSession.h"
#include "app/MainFrame.h"
#include "app/SyncRun.h"
#include "app/TaskRows.h"
#include "app/TerminalUserPorts.h"
#include "sitedb/SiteMaintenance.h"
#include "sync/SizeFormat.h"

namespace palomir::cli {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kExitSynced = 0;
constexpr int kExitNotSynced = 1;
constexpr int kExitUsage = 2;

constexpr auto kRedrawPeriod = 250ms;

const char* const kUsage =
    "usage: palomir-cli sync SITE [PATH...] [--local-only upload|delete|ignore]\n"
    "                        [--remote-only download|delete|ignore]\n"
    "                        [--modified upload|download|ignore|delete-remote|delete-both] [--yes]\n";

volatile std::sig_atomic_t gStopSignal = 0;

extern "C" void OnStopSignal(int signal) { gStopSignal = signal; }

// One choice flag: its value names a button of its group.
bool ParseChoice(const std::string& flag, const std::string& value, const std::vector<const char*>& names,
                 uint16_t& choice, FILE* err) {
    for (size_t i = 0; i < names.size(); ++i) {
        if (value == names[i]) {
            choice = uint16_t(i);
            return true;
        }
    }
    std::fprintf(err, "palomir-cli: --%s takes", flag.c_str());
    for (size_t i = 0; i < names.size(); ++i) std::fprintf(err, "%s %s", i ? (i + 1 == names.size() ? " or" : ",") : "", names[i]);
    std::fprintf(err, ", not %s\n", value.c_str());
    return false;
}

// The user ports of the command: the terminal's, with the password from the environment (or a
// prompt without echo) and a sync dialog that --yes confirms at once.
class SyncPorts : public app::TerminalUserPorts {
public:
    SyncPorts(FILE* out, bool interactive, bool assumeYes)
        : TerminalUserPorts(stdin, out, interactive), out_(out), assumeYes_(assumeYes) {}

    std::optional<std::string> InputPassword(const std::string& prompt, const std::string&) override {
        return ReadSecret(prompt, "PALOMIR_SITE_PASSWORD");
    }

    bool ShowSyncDialog(app::SyncDialogState& state) override {
        if (!assumeYes_) return TerminalUserPorts::ShowSyncDialog(state);
        std::fprintf(out_, "[%s]\n", app::kSyncDialogTitle);
        for (const auto& [label, value] : app::SyncDialogLines(state))
            std::fprintf(out_, "  %s %s\n", label.c_str(), value.c_str());
        std::fflush(out_);
        return true;
    }

private:
    FILE* out_;
    bool assumeYes_;
};

// Display width of UTF-8 text, wide (CJK) characters counting two columns.
size_t DisplayWidth(const std::string& text, size_t* cutAt = nullptr, size_t maxWidth = 0) {
    size_t width = 0;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        if (i + length > text.size()) length = text.size() - i;
        const size_t w = length >= 3 ? 2 : 1;
        if (cutAt && width + w > maxWidth) {
            *cutAt = i;
            return width;
        }
        width += w;
        i += length;
    }
    if (cutAt) *cutAt = text.size();
    return width;
}

std::string FitToWidth(const std::string& text, size_t maxWidth) {
    size_t cut = 0;
    DisplayWidth(text, &cut, maxWidth);
    return text.substr(0, cut);
}

const char* ActionOf(const queue::TransferTask& task) {
    if (task.flags & queue::kTaskDeleteRemote) return "delete";
    return task.IsDownload() ? "download" : "upload";
}

// What the user sees of a run: the log entries as they come, and either a live display (a
// terminal) or one line per file that leaves the run.
class SyncConsole {
public:
    SyncConsole(FILE* out, bool live, app::CSyncRun& run) : out_(out), live_(live), run_(run) {}

    void SetLocalRoot(std::string root) { localRoot_ = std::move(root); }

    void PrintLine(const std::string& line) {
        Erase();
        std::fprintf(out_, "%s\n", line.c_str());
        Draw();
        std::fflush(out_);
    }

    // The log list changed: a row is printed once its message is in (the row is made first and
    // its texts are set after), or, for an entry without a message, when the next row comes.
    void LogListChanged(const app::CReportModel& log, const app::ModelChange& change) {
        using Kind = app::ModelChange::Kind;
        if (change.kind == Kind::RowsInserted) {
            PrintLogRows(log, change.firstRow);
        } else if (change.kind == Kind::CellsChanged && change.lastColumn >= kLogMessageColumn &&
                   change.firstColumn <= kLogMessageColumn) {
            PrintLogRows(log, change.lastRow + 1);
        } else if (change.kind == Kind::Reset || change.kind == Kind::RowsRemoved) {
            logRowsPrinted_ = log.GetItemCount();
        }
    }

    void TaskLeft(const queue::TransferTask& task, app::SyncTaskOutcome outcome) {
        const char* what = outcome == app::SyncTaskOutcome::Done     ? "done   "
                           : outcome == app::SyncTaskOutcome::Failed ? "failed "
                                                                     : "skipped";
        if (live_ && outcome == app::SyncTaskOutcome::Done) return;
        char size[48] = "";
        if (!(task.flags & queue::kTaskDeleteRemote))
            std::snprintf(size, sizeof size, "  (%s bytes)", sync::FormatCount64(int64_t(task.size)).c_str());
        PrintLine(std::string(what) + "  " + ActionOf(task) + "  " + Relative(task) + size);
    }

    // Redraws the live display when it is due (or at once with `now`).
    void Tick(bool now = false) {
        if (!live_) return;
        const Clock::time_point t = Clock::now();
        if (!now && t - lastDraw_ < kRedrawPeriod) return;
        Erase();
        Draw();
        std::fflush(out_);
    }

    void Finish() {
        Erase();
        drawing_ = false;
        std::fflush(out_);
    }

    void StartDrawing() { drawing_ = live_; }

private:
    static constexpr int kLogMessageColumn = 3;

    // Prints the log rows not printed yet up to (not including) `end`.
    void PrintLogRows(const app::CReportModel& log, int end) {
        if (logRowsPrinted_ >= end) return;
        Erase();
        for (int row = logRowsPrinted_; row < end; ++row)
            PrintLogRow(out_, log.GetItemText(row, 1), log.GetItemText(row, 2), log.GetItemText(row, kLogMessageColumn));
        logRowsPrinted_ = end;
        Draw();
        std::fflush(out_);
    }

    std::string Relative(const queue::TransferTask& task) const {
        const std::string& local = task.IsDownload() ? task.target : task.source;
        if (!localRoot_.empty() && local.compare(0, localRoot_.size(), localRoot_) == 0) return local.substr(localRoot_.size());
        return local;
    }

    size_t Columns() const {
        winsize size{};
        if (::ioctl(fileno(out_), TIOCGWINSZ, &size) == 0 && size.ws_col > 10) return size.ws_col - 1;
        return 79;
    }

    void Erase() {
        if (!drawing_ || shownLines_ == 0) return;
        std::fprintf(out_, "\r\033[%zuA\033[J", shownLines_);
        shownLines_ = 0;
    }

    void Draw() {
        if (!drawing_) return;
        const Clock::time_point now = Clock::now();
        const uint64_t bytes = run_.BytesDone();
        if (now - speedSampleTime_ >= 1s) {
            const double seconds = std::chrono::duration<double>(now - speedSampleTime_).count();
            speed_ = bytes >= speedSampleBytes_ && speedSampleTime_ != Clock::time_point{}
                         ? uint64_t(double(bytes - speedSampleBytes_) / seconds)
                         : 0;
            speedSampleTime_ = now;
            speedSampleBytes_ = bytes;
        }
        const size_t columns = Columns();
        std::vector<std::string> lines;
        lines.push_back("sync " + run_.Site().name + ": " + std::to_string(run_.TasksDone()) + "/" +
                        std::to_string(run_.TaskCountAtStart()) + " files, " + sync::FormatSize(bytes) + " of " +
                        sync::FormatSize(run_.BytesAtStart()) + ", " + sync::FormatSize(speed_) + "/s");
        int number = 0;
        for (const app::SyncWorkerView& worker : run_.Workers()) {
            ++number;
            std::string line = "  [" + std::to_string(number) + "] ";
            if (worker.task) {
                line += std::string(ActionOf(*worker.task)) + " " + Relative(*worker.task);
                const std::string done = app::TaskDoneText(*worker.task);
                if (!done.empty() && !(worker.task->flags & queue::kTaskDeleteRemote)) line += "  " + done;
            } else {
                line += "-";
            }
            lines.push_back(line);
        }
        for (const std::string& line : lines) std::fprintf(out_, "%s\n", FitToWidth(line, columns).c_str());
        shownLines_ = lines.size();
        lastDraw_ = now;
    }

    FILE* out_;
    bool live_;
    bool drawing_ = false;
    app::CSyncRun& run_;
    std::string localRoot_;
    size_t shownLines_ = 0;
    int logRowsPrinted_ = 0;
    Clock::time_point lastDraw_{};
    Clock::time_point speedSampleTime_{};
    uint64_t speedSampleBytes_ = 0;
    uint64_t speed_ = 0;
};

// A selected path as the run takes it: relative to the site's local root.
std::optional<std::string> SelectionPath(const std::string& path, const std::string& localRoot) {
    if (path.empty() || path[0] != '/') return path;
    std::string root = localRoot;
    if (!root.empty() && root.back() == '/') root.pop_back();
    if (path == root) return std::string();
    if (path.compare(0, root.size() + 1, root + "/") == 0) return path.substr(root.size() + 1);
    return std::nullopt;
}

int RunSync(CliContext& context, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    if (!ParseArgs(args, {"yes"}, {"local-only", "remote-only", "modified"}, parsed, context.err) ||
        parsed.positional.empty()) {
        std::fputs(kUsage, context.err);
        return kExitUsage;
    }
    const bool assumeYes = parsed.Has("yes");
    SyncPorts ports(context.err, context.interactive, assumeYes);
    app::CMainFrame frame(ports, context.home);
    frame.OnCreate();
    sitedb::CSiteDatabase& sites = frame.Sites();
    if (!sites.OpenSiteDatabase()) return kExitNotSynced;
    if (!sites.LoadSiteTree(sitedb::SiteKind::Sync)) {
        ports.MessageBox("无法打开文件: \r\n" + sites.DatabasePath(), app::MB_OK | app::MB_ICONERROR);
        return kExitNotSynced;
    }
    const auto found = sitedb::FindSites(sites, parsed.positional[0], true, false);
    if (found.size() != 1) {
        if (found.size() > 1) {
            std::fprintf(context.err, "palomir-cli: %s names more than one site; give its tree path\n",
                         parsed.positional[0].c_str());
        } else {
            ports.MessageBox(app::kSelectSiteText, app::MB_OK | app::MB_ICONWARNING);
        }
        return kExitNotSynced;
    }
    const sync::WebSiteRecord* site = sites.LoadSite(sitedb::SiteKind::Sync, found.front().treePath);
    if (!site) return kExitNotSynced;

    app::SyncRequest request;
    request.siteTreePath = found.front().treePath;
    request.wholeSite = parsed.positional.size() == 1;
    for (size_t i = 1; i < parsed.positional.size(); ++i) {
        const std::optional<std::string> path = SelectionPath(parsed.positional[i], site->localRoot);
        if (!path) {
            std::fprintf(context.err, "palomir-cli: %s is not inside the site's local folder %s\n",
                         parsed.positional[i].c_str(), site->localRoot.c_str());
            return kExitUsage;
        }
        request.selection.push_back(*path);
    }
    if (parsed.Has("local-only") || parsed.Has("remote-only") || parsed.Has("modified")) {
        app::SyncChoices choices = app::ChoicesOf(*site);
        const struct {
            const char* flag;
            const std::vector<const char*> names;
            uint16_t& choice;
        } flags[] = {
            {"local-only", {"upload", "delete", "ignore"}, choices.localOnly},
            {"remote-only", {"download", "delete", "ignore"}, choices.remoteOnly},
            {"modified", {"upload", "download", "ignore", "delete-remote", "delete-both"}, choices.modified},
        };
        for (const auto& flag : flags) {
            const std::string* value = parsed.Value(flag.flag);
            if (value && !ParseChoice(flag.flag, *value, flag.names, flag.choice, context.err)) return kExitUsage;
        }
        request.choices = choices;
    }

    app::CSyncRun& run = frame.SyncRun();
    SyncConsole console(context.out, ::isatty(fileno(context.out)) != 0, run);
    console.SetLocalRoot(site->localRoot);
    frame.LogList().SetChangeHook([&](const app::ModelChange& change) { console.LogListChanged(frame.LogList(), change); });
    run.SetTaskObserver([&](const queue::TransferTask& task, app::SyncTaskOutcome outcome) { console.TaskLeft(task, outcome); });

    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    action.sa_flags = SA_RESETHAND;  // a second signal ends the program at once
    sigemptyset(&action.sa_mask);
    struct sigaction oldInt {}, oldTerm {};
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);

    run.SyncSite(request);
    for (const std::string& unknown : run.UnknownSelection())
        std::fprintf(context.err, "palomir-cli: %s is not in the site's sync database\n", unknown.c_str());
    console.StartDrawing();
    bool stopping = false;
    while (run.IsRunning()) {
        frame.Window().PumpUntil([&] { return !run.IsRunning() || (gStopSignal && !stopping); }, kRedrawPeriod);
        if (gStopSignal && !stopping) {
            stopping = true;
            console.PrintLine("palomir-cli: stopping the sync (the transfers in progress are cut off)");
            run.Cancel();
        }
        console.Tick();
    }
    console.Finish();
    sigaction(SIGINT, &oldInt, nullptr);
    sigaction(SIGTERM, &oldTerm, nullptr);
    frame.LogList().SetChangeHook({});

    switch (run.Result()) {
    case app::SyncRunResult::AllSynced:
    case app::SyncRunResult::NothingToSync: return kExitSynced;
    default: return kExitNotSynced;
    }
}

}  // namespace

extern const CliCommand kSyncCommand = {
    "sync",
    "sync SITE [PATH...] [--yes]        synchronise a sync site with its FTP server (only the\n"
    "                                   given files and folders, relative to its local folder);\n"
    "                                   for this run only: --local-only upload|delete|ignore,\n"
    "                                   --remote-only download|delete|ignore, --modified\n"
    "                                   upload|download|ignore|delete-remote|delete-both",
    RunSync,
};

}  // namespace palomir::cli
