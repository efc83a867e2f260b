// What the site, refresh and options commands share: terminal user ports, the site database
// in the home's data folder (created on first use) with both site trees loaded, and a log
// sink that prints the activity-log entries.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "CliCommand.h"
#include "app/LogSink.h"
#include "app/TerminalUserPorts.h"
#include "sitedb/SiteDatabase.h"

namespace palomir::cli {

// Prints each entry as "CODE TEXT" on the output stream.
class PrintingLogSink : public app::LogSink {
public:
    explicit PrintingLogSink(FILE* out) : out_(out) {}
    void AddLog(int code, const std::string& text) override;

private:
    FILE* out_;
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
