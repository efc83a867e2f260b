// The activity log: entries shown in the log list of the "Output Log" bar and, when their writer
// asks for it, kept in the log file "AppLog.ldt" of the data folder, where the log tree reads
// them back day by day. The same file holds the saved transfer queue and the transfer history
// (the queue reaches the open file through File()).
//
// The file is opened at the first use and then stays open, exclusively, for the life of this
// object (the main window's). A missing file is created with its six elements ("Queue",
// "QCount", "His", "HCount", "WebSite", "WCount"); a file that exists but cannot be opened
// (locked by another process, damaged, not readable) is never replaced: the open fails with
// "无法打开文件: \r\n" + path and the file stays as it is. Every kept entry is committed at once.
//
// Layout of kept entries: storage "WebSync", in it one storage per day named by the date number
// (20240105), in that one stream per entry named by its number in decimal; the numbers come
// from the 4-byte counter stream "WCount" in the root. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/LogEntry.h"
#include "app/LogSink.h"
#include "app/ReportModel.h"
#include "app/UserPorts.h"
#include "tavrin/ExStorage.h"

namespace palomir::app {

inline constexpr const char* kLogEntriesStorage = "WebSync";
inline constexpr const char* kLogCountStream = "WCount";

class CActivityLog : public LogSink {
public:
    // `logList` is the grid that shows the entries (its 4 log columns defined by its owner);
    // `path` the log file.
    CActivityLog(UserPorts& ports, CReportModel& logList, std::string path);
    ~CActivityLog() override;
    CActivityLog(const CActivityLog&) = delete;
    CActivityLog& operator=(const CActivityLog&) = delete;

    const std::string& Path() const { return path_; }

    // Opens the file unless it is open (creating it when missing). On failure shows
    // "无法打开文件: \r\n" + path and returns false; the next use tries again.
    bool OpenLogFile();
    // Opens an existing file for reading only, never creating or changing it (for looking into
    // the log from the command line); the reading operations below then work on it and nothing
    // can be kept. On failure shows "无法打开文件: \r\n" + path and returns false.
    bool OpenLogFileForReading();
    bool IsOpen() const { return file_.IsOpen(); }
    // The open file, for the other keepers of the file (the queue); open it first.
    tavrin::CExStorage& File() { return file_; }

    // Makes an entry of the current local time, shows it in the log list and keeps it when
    // `keep`. With `code` 0 or more the message is `text`, or the code's default text when
    // `text` is empty. With a negative `code`, `text` is a server reply line: its first three
    // characters give the code and the text from its fifth character on the message (without
    // the line end); a line shorter than 6 characters is ignored. Leading blanks are trimmed.
    void AddLog(const std::string& text, int code, bool keep);
    // The engine's entries (refreshes, runs) are kept.
    void AddLog(int code, const std::string& text) override { AddLog(text, code, true); }

    // Keeps an entry: gives it the next number from "WCount" and writes it into the storage of
    // its day. False when the file cannot be opened or written.
    bool SaveLogEntry(LogEntry& entry);

    // "清除日志": empties the log list; kept entries stay in the file.
    void ClearLog();

    // ---- Reading back, for the log tree ----

    // The days that have kept entries, as date numbers, oldest first.
    std::vector<uint32_t> ListLogDays();
    // The kept entries of a day in number order (entries that cannot be read are left out).
    std::vector<LogEntry> ReadLogDay(uint32_t day);

private:
    bool CreateLogFile();
    // Makes the storage at `path` ("A\B") current without creating anything.
    bool LocateExisting(const std::string& path);

    UserPorts& ports_;
    CReportModel& logList_;
    const std::string path_;
    tavrin::CExStorage file_;
    bool readOnly_ = false;
};

// The log list row of an entry: its category image, "%02d:%02d:%02d", the code, the message;
// the entry's number as the row's data.
void AppendLogRow(CReportModel& grid, const LogEntry& entry);
// Replaces the rows of `grid` by one row per entry.
void FillLogRows(CReportModel& grid, const std::vector<LogEntry>& entries);

}  // namespace palomir::app
