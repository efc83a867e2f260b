// palomir-cli log: the kept entries of the activity log, day by day (the log tree's "站点同步").
#include <cstdio>
#include <string>

#include "CliCommand.h"
#include "LogLines.h"
#include "SiteSession.h"
#include "app/ActivityLog.h"
#include "app/TerminalUserPorts.h"
#include "sitedb/DataFiles.h"

namespace palomir::cli {

namespace {

constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

// "20240105" as a date number; false for anything else.
bool ParseDay(const std::string& text, uint32_t& day) {
    // Exactly eight digits, so std::stoul below cannot throw.
    if (text.size() != 8 || text.find_first_not_of("0123456789") != std::string::npos) return false;
    day = uint32_t(std::stoul(text));
    // 20240105 gives month 1 and day 5. Any day from 1 to 31 passes for every month.
    const uint32_t month = day / 100 % 100, dayOfMonth = day % 100;
    return month >= 1 && month <= 12 && dayOfMonth >= 1 && dayOfMonth <= 31;
}

int RunLog(CliContext& context, const std::vector<std::string>& args) {
    ParsedArgs parsed;
    // At most one DAY, and not together with --days.
    if (!ParseArgs(args, {"days"}, {}, parsed, context.err) || parsed.positional.size() > 1 ||
        (parsed.Has("days") && !parsed.positional.empty())) {
        std::fprintf(context.err, "usage: palomir-cli log [DAY | --days]\n");
        return kExitUsage;
    }
    // Today unless a DAY is given; ParseDay overwrites it only on success.
    uint32_t day = app::LogDayNumber(LocalNow());
    if (!parsed.positional.empty() && !ParseDay(parsed.positional[0], day)) {
        std::fprintf(context.err, "palomir-cli: %s is not a day; give it as YYYYMMDD (e.g. 20240105)\n",
                     parsed.positional[0].c_str());
        return kExitUsage;
    }

    const std::string path = sitedb::ActivityLogPath(context.dataFolder);
    // Reading never makes a log file.
    if (!sitedb::PathExists(path)) {
        std::fprintf(context.err, "palomir-cli: no activity log yet (%s)\n", path.c_str());
        // A missing log is reported on stderr but still exits 0, as an empty log.
        return 0;
    }
    app::TerminalUserPorts ports(stdin, context.err, context.interactive);
    // The log object is given a report model that this command never reads.
    app::CReportModel unusedList;
    app::CActivityLog log(ports, unusedList, path);
    if (!log.OpenLogFileForReading()) return kExitFailed;

    if (parsed.Has("days")) {
        for (uint32_t logDay : log.ListLogDays()) {
            // Each listed day is read in full just to count its entries.
            const size_t count = log.ReadLogDay(logDay).size();
            // The day number is split back into year, month and day; 20240105 prints as "20240105
            // 2024-01-05".
            std::fprintf(context.out, "%u  %04u-%02u-%02u  %zu %s\n", logDay, logDay / 10000, logDay / 100 % 100,
                         logDay % 100, count, count == 1 ? "entry" : "entries");
        }
        return 0;
    }
    for (const app::LogEntry& entry : log.ReadLogDay(day)) PrintLogEntry(context.out, entry);
    return 0;
}

}  // namespace

extern const CliCommand kLogCommand = {
    "log",
    "log [DAY]                          print the kept activity-log entries of a day (YYYYMMDD,\n"
    "                                   default today): time, code, message\n"
    "log --days                         list the days that have kept entries",
    RunLog,
};

}  // namespace palomir::cli
