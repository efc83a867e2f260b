// palomir-cli log: the kept entries of a day, the list of days, bad days, no log file.
#include <gtest/gtest.h>

#include "app/ActivityLog.h"
#include "app/ScriptedUserPorts.h"
#include "support/TestSupport.h"

namespace palomir::test {
namespace {

// Fills only the date and time-of-day fields that the log entries below use.
SYSTEMTIME At(uint16_t year, uint16_t month, uint16_t day, uint16_t hour, uint16_t minute, uint16_t second) {
    SYSTEMTIME time;
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    return time;
}

// Runs "palomir-cli --home <home> log" with the extra arguments. mergeStderr is passed through to
// RunCommand, and the calls that match error text set it.
CommandResult Log(const TempDir& home, std::vector<std::string> args, bool mergeStderr = false) {
    std::vector<std::string> argv = {CliPath(), "--home", home.path(), "log"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, {}, mergeStderr);
}

TEST(LogCliTest, PrintsTheEntriesOfADayAndListsTheDays) {
    TempDir home;
    {
        app::ScriptedUserPorts ports;
        app::CReportModel list;
        app::CActivityLog log(ports, list, home / "Data/AppLog.ldt");
        app::LogEntry entries[] = {
            {At(2024, 1, 5, 9, 8, 7), 0, 1001, "site prepare to sync 2 files, 10 bytes", ""},
            {At(2024, 1, 5, 9, 8, 9), 0, 550, "No such file.\r\nsecond line", "extra text"},
            {At(2024, 1, 6, 23, 0, 0), 0, 1002, "成功同步 site !", ""},
        };
        for (auto& entry : entries) ASSERT_TRUE(log.SaveLogEntry(entry));
        // Today's entry, for the default day.
        log.AddLog("today", 2001, true);
    }
    // The file's bytes are kept so that the later read-only commands can be shown to leave the
    // file unchanged.
    const std::string file = ReadFile(home / "Data/AppLog.ldt");
    const CommandResult day = Log(home, {"20240105"});
    EXPECT_EQ(day.exitCode, 0);
    // Traced from the first two entries: the time, then the number right-aligned ("  1001", "
    // 550"), then the message with its CRLF shown as " | ". Extra text goes on its own line,
    // indented 16 spaces to sit under the message column.
    EXPECT_EQ(day.output,
              "09:08:07  1001  site prepare to sync 2 files, 10 bytes\n"
              "09:08:09   550  No such file. | second line\n"
              "                extra text\n");

    // With no day argument the command shows today's entries, which include the one added through
    // AddLog.
    const CommandResult today = Log(home, {});
    EXPECT_EQ(today.exitCode, 0);
    EXPECT_NE(today.output.find("  2001  today\n"), std::string::npos) << today.output;

    // rfind with position 0 only checks that the output starts with these lines, since today's
    // line follows and its date varies. A count of 1 is written "entry", larger counts "entries".
    const CommandResult days = Log(home, {"--days"});
    EXPECT_EQ(days.exitCode, 0);
    // Then today's day.
    EXPECT_EQ(days.output.rfind("20240105  2024-01-05  2 entries\n"
                                "20240106  2024-01-06  1 entry\n",
                                0),
              0u)
        << days.output;

    // A day without entries prints nothing at all.
    EXPECT_EQ(Log(home, {"20240107"}).output, "");
    EXPECT_TRUE(ReadFile(home / "Data/AppLog.ldt") == file) << "reading changes nothing";

    // While the program holds the file, the command says so and fails.
    app::ScriptedUserPorts ports;
    app::CReportModel list;
    app::CActivityLog holder(ports, list, home / "Data/AppLog.ldt");
    ASSERT_TRUE(holder.OpenLogFile());
    // The locked case exits with 1, unlike the 2 of usage errors. Its message is matched in the
    // merged output.
    const CommandResult locked = Log(home, {"--days"}, true);
    EXPECT_EQ(locked.exitCode, 1);
    EXPECT_NE(locked.output.find("无法打开文件"), std::string::npos) << locked.output;
}

// A day must be eight digits forming a real date, so a dashed date and month 13 are refused. A
// second day, or a day after --days, is a usage error. When no log file exists, valid requests
// succeed with a note instead of failing.
TEST(LogCliTest, RefusesBadDaysAndNeverMakesALogFile) {
    TempDir home;
    const struct {
        std::vector<std::string> args;
        int exitCode;
        const char* text;
    } cases[] = {
        {{"2024-01-05"}, 2, "is not a day"},
        {{"20241305"}, 2, "is not a day"},
        {{"20240105", "20240106"}, 2, "usage: palomir-cli log"},
        {{"--days", "20240105"}, 2, "usage: palomir-cli log"},
        {{"--bogus"}, 2, "unknown option --bogus"},
        {{"20240105"}, 0, "no activity log yet"},
        {{"--days"}, 0, "no activity log yet"},
    };
    for (const auto& c : cases) {
        const CommandResult r = Log(home, c.args, true);
        EXPECT_EQ(r.exitCode, c.exitCode) << r.output;
        EXPECT_NE(r.output.find(c.text), std::string::npos) << r.output;
    }
    // None of the runs, the successful ones included, may create the log file.
    EXPECT_FALSE(FileExists(home / "Data/AppLog.ldt"));
}

}  // namespace
}  // namespace palomir::test
