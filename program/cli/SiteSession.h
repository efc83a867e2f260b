// What the site, refresh and options commands share: terminal user ports, the site database
// in the home's data folder (created on first use) with both site trees loaded, and a log
// sink that prints the activity-log entries and keeps them in the activity log file.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "app/ActivityLog.h"
#include "app/LogSink.h"
#include "app/ReportModel.h"
#include "app/TerminalUserPorts.h"
#include "sitedb/SiteDatabase.h"

namespace palomir::cli {

// Prints each entry as "CODE TEXT" on the output stream and keeps it in the activity log file
// at `logPath`, as the program keeps the entries of its refreshes (when the file cannot be
// opened, for instance while the program holds it, the ports say so and the entry is only
// printed).
class PrintingLogSink : public app::LogSink {
public:
    PrintingLogSink(FILE* out, app::UserPorts& ports, std::string logPath)
        : out_(out), activityLog_(ports, unusedList_, std::move(logPath)) {}
    void AddLog(int code, const std::string& text) override;

private:
    FILE* out_;
    app::CReportModel unusedList_;
    app::CActivityLog activityLog_;
};

class SiteSession {
public:
    explicit SiteSession(CliContext& context);

    // Opens the site database and loads both trees; false (after the message) when it fails.
    bool Open();

    sitedb::CSiteDatabase& Database() { return database_; }
    app::UserPorts& Ports() { return ports_; }
    app::LogSink& Log() { return log_; }

private:
    app::TerminalUserPorts ports_;
    PrintingLogSink log_;
    sitedb::CSiteDatabase database_;
};

// The tree path of the one sync site `nameOrPath` means; otherwise "请选择一个站点" through the
// ports (no such site) or a line on `err` (more than one), and nothing.
std::optional<std::string> FindOneSyncSite(sitedb::CSiteDatabase& database, const std::string& nameOrPath, FILE* err);

// Splits "--key value" and "--key=value" options and plain arguments. Options named in
// `switches` take no value. False (after printing the reason) on an option without its value.
struct ParsedArgs {
    std::vector<std::pair<std::string, std::string>> options;  // in order; switches have ""
    std::vector<std::string> positional;
    bool Has(const std::string& key) const;
    const std::string* Value(const std::string& key) const;  // the last one given
};
bool ParseArgs(const std::vector<std::string>& args, const std::vector<std::string>& switches,
               const std::vector<std::string>& valued, ParsedArgs& parsed, FILE* err);

}  // namespace palomir::cli
