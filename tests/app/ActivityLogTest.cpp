// The activity log: entries in the log list, kept entries in the log file day by day (read back
// by us and by python3-olefile), the file's creation and the never-wipe rule.
#include "app/ActivityLog.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <sstream>

#include "app/ColumnTables.h"
#include "app/LogCodes.h"
#include "app/MainFrame.h"
#include "app/ScriptedUserPorts.h"
#include "support/TestSupport.h"

namespace palomir::app {
namespace {

using test::TempDir;

// Builds a time stamp on the given day and hour, always at minute 8 and second 7, which is where
// the 0800 and 0700 pairs in the stored header checked below come from.
SYSTEMTIME Day(uint16_t year, uint16_t month, uint16_t day, uint16_t hour = 9) {
    SYSTEMTIME time;
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = 8;
    time.wSecond = 7;
    return time;
}

// Every element of a compound file as python3-olefile reads it: path -> "S", or "F size hex".
std::map<std::string, std::string> ReadWithOlefile(const std::string& path) {
    // A non-zero exit of the helper fails the expectation, but parsing still goes on over whatever
    // output came back.
    const test::CommandResult r = test::RunCommand(
        {test::PythonPath(), test::SourceDir() + "/tests/sitedb/olefile_tree.py", path}, {}, false);
    EXPECT_EQ(r.exitCode, 0) << r.output;
    std::map<std::string, std::string> elements;
    std::istringstream lines(r.output);
    std::string line;
    while (std::getline(lines, line)) {
        // rfind with start 0 can only match at position 0, so this is a prefix test; lines
        // starting with neither "S " nor "F " are skipped.
        if (line.rfind("S ", 0) == 0) {
            elements[line.substr(2)] = "S";
        } else if (line.rfind("F ", 0) == 0) {
            // Size and hex text are found from the right, so a path with spaces still parses: for
            // "F QCount 4 00000000" hexAt is 10, sizeAt is 8, the key is "QCount" and the value "F
            // 4 00000000".
            const size_t hexAt = line.rfind(' ');
            const size_t sizeAt = line.rfind(' ', hexAt - 1);
            elements[line.substr(2, sizeAt - 2)] = "F " + line.substr(sizeAt + 1);
        }
    }
    return elements;
}

// Lower-case, two digits per byte, high half first, so {0xe8, 0x07} gives "e807", the form in
// which whole streams are compared with the helper's output.
std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    for (uint8_t byte : bytes) {
        hex += digits[byte >> 4];
        hex += digits[byte & 15];
    }
    return hex;
}

class ActivityLogTest : public testing::Test {
protected:
    ActivityLogTest() { list.InsertColumns(kLogColumns); }

    TempDir dir;
    // Declared after dir, so it is initialised from an already built directory.
    std::string path = dir / "Data/AppLog.ldt";
    ScriptedUserPorts ports;
    CReportModel list;
};

TEST_F(ActivityLogTest, AddLogShowsCodesDefaultTextsReplyLinesAndImages) {
    // With code -1 the shown code comes from the reply's leading digits and the message is the
    // rest, with the separating spaces and a trailing CRLF dropped: "230  User logged in.\r\n"
    // shows 230 and "User logged in.".
    const struct {
        const char* text;
        int code;
        bool shown;
        int shownCode;
        const char* message;
        int image;
    } cases[] = {
        {"", kLogConnected, true, 2001, "成功连接主机", 16},
        {"550 x\r\n", -1, true, 550, "x", 21},  // a reply line as the session gives it
        {"550 No such file.", -1, true, 550, "No such file.", 21},
        {"230  User logged in.\r\n", -1, true, 230, "User logged in.", 16},
        {"550 x", -1, false, 0, "", 0},  // shorter than 6 characters: ignored
        {"421", -1, false, 0, "", 0},
        {"", 220, true, 220, "", 22},  // a code without a default text
        {"", kLogSyncDone, true, 1002, "成功同步 %s !", 17},  // placeholders stay as they are
        {"   site prepared", kLogSyncStarting, true, 1001, "site prepared", 19},
        {"", 4711, true, 4711, "", 18},  // any other code
    };
    CActivityLog log(ports, list, path);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int before = list.GetItemCount();
        log.AddLog(c.text, c.code, false);
        if (!c.shown) {
            EXPECT_EQ(list.GetItemCount(), before);
            continue;
        }
        ASSERT_EQ(list.GetItemCount(), before + 1);
        const int row = before;
        EXPECT_EQ(list.GetItemImage(row, 0), c.image);
        // Only the HH:MM:SS shape is checked, since the time is the clock's.
        EXPECT_TRUE(std::regex_match(list.GetItemText(row, 1), std::regex("[0-2][0-9]:[0-5][0-9]:[0-6][0-9]")))
            << list.GetItemText(row, 1);
        EXPECT_EQ(list.GetItemText(row, 2), std::to_string(c.shownCode));
        EXPECT_EQ(list.GetItemText(row, 3), c.message);
    }
    EXPECT_FALSE(test::FileExists(path)) << "entries not kept never touch the file";
    EXPECT_TRUE(ports.Calls().empty());
}

TEST_F(ActivityLogTest, KeptEntriesOfTwoDaysLandInTwoDayStoragesWithConsecutiveNumbers) {
    std::vector<uint8_t> firstStream;
    {
        // Scoped because the open log holds the file exclusively; the helper and the second log
        // below can open it only after this one is gone.
        CActivityLog log(ports, list, path);
        // Number 0 is only a starting value: SaveLogEntry writes the assigned number back into the
        // entry.
        LogEntry first{Day(2024, 1, 5), 0, 1002, "成功同步 site !", ""};
        LogEntry second{Day(2024, 1, 6, 23), 0, 550, "No such file.", "extra"};
        ASSERT_TRUE(log.SaveLogEntry(first));
        ASSERT_TRUE(log.SaveLogEntry(second));
        EXPECT_EQ(first.number, 1u);
        EXPECT_EQ(second.number, 2u);
        // Encoded after the save, so the expected stream carries number 1.
        firstStream = EncodeLogEntry(first);

        EXPECT_EQ(log.ListLogDays(), (std::vector<uint32_t>{20240105, 20240106}));
        const std::vector<LogEntry> day = log.ReadLogDay(20240106);
        ASSERT_EQ(day.size(), 1u);
        EXPECT_EQ(day[0].number, 2u);
        EXPECT_EQ(day[0].code, 550);
        EXPECT_EQ(day[0].message, "No such file.");
        EXPECT_EQ(day[0].extra, "extra");
        EXPECT_EQ(day[0].time, Day(2024, 1, 6, 23));
        EXPECT_TRUE(log.ReadLogDay(20240107).empty());
    }
    // The header is 28 bytes, then the message and its zero byte (no extra text: nothing).
    ASSERT_EQ(firstStream.size(), kLogEntryHeaderSize + std::string("成功同步 site !").size() + 1);

    const auto elements = ReadWithOlefile(path);
    EXPECT_EQ(elements.at("Queue"), "S");
    EXPECT_EQ(elements.at("His"), "S");
    EXPECT_EQ(elements.at("WebSite"), "S");
    // Each counter is a four-byte little-endian value: WCount is 2 after two saved entries, the
    // other two stay 0.
    EXPECT_EQ(elements.at("QCount"), "F 4 00000000");
    EXPECT_EQ(elements.at("HCount"), "F 4 00000000");
    EXPECT_EQ(elements.at("WCount"), "F 4 02000000");
    EXPECT_EQ(elements.at("WebSync\\20240105"), "S");
    EXPECT_EQ(elements.at("WebSync\\20240106"), "S");
    // The first stream is compared whole; for the second only "F 48 " (5 characters) and the 56
    // hex digits of its 28-byte header are.
    EXPECT_EQ(elements.at("WebSync\\20240105\\1"),
              "F " + std::to_string(firstStream.size()) + " " + Hex(firstStream));
    // 48 bytes: 2024 = e8 07, January, day of week 0, the 6th, 23:08:07.000, number 2, code
    // 550, lengths 13 and 5; then the two texts with their zero bytes.
    EXPECT_EQ(elements.at("WebSync\\20240106\\2").substr(0, 5 + 56),
              "F 48 e807010000000600170008000700000002000000260200000d000500");
    // The ten elements named above plus one more, so the file holds nothing else.
    EXPECT_EQ(elements.size(), 11u);

    // The numbers go on from the file's counter after a restart.
    CActivityLog again(ports, list, path);
    LogEntry third{Day(2024, 1, 6), 0, 3004, "FTP Last Error: 104", ""};
    ASSERT_TRUE(again.SaveLogEntry(third));
    // Numbering goes on from WCount's 2, and entry 3 joins entry 2 in the storage of the 6th.
    EXPECT_EQ(third.number, 3u);
    EXPECT_EQ(again.ReadLogDay(20240106).size(), 2u);
}

TEST_F(ActivityLogTest, ClearLogEmptiesTheListButTheDayStillShowsTheKeptEntries) {
    TempDir home;
    CMainFrame frame(ports, home.path());
    ASSERT_TRUE(frame.OnCreate());
    // true keeps this entry in the file; the second one is only shown.
    frame.AddLog("kept", kLogSyncStarting, true);
    frame.AddLog("shown only", kLogConnected, false);
    EXPECT_EQ(frame.LogList().GetItemCount(), 2);
    frame.ClearLog();
    EXPECT_EQ(frame.LogList().GetItemCount(), 0);

    // The day view reads the file, so the kept entry comes back after ClearLog emptied the list,
    // with its number 1 as item data; the shown-only entry does not.
    frame.ShowLogDay(LogDayNumber(LocalNow()));
    EXPECT_EQ(frame.CurrentView(), kViewLogList);
    CReportModel& day = frame.MainList(kViewLogList);
    ASSERT_EQ(day.GetItemCount(), 1);
    EXPECT_EQ(day.GetItemText(0, 2), "1001");
    EXPECT_EQ(day.GetItemText(0, 3), "kept");
    EXPECT_EQ(day.GetItemImage(0, 0), 19);
    EXPECT_EQ(day.GetItemData(0), 1u);
    EXPECT_TRUE(test::FileExists(home / "Data/AppLog.ldt"));
}

TEST_F(ActivityLogTest, AFileThatExistsButCannotBeOpenedIsNeverReplaced) {
    const std::string garbage = "not a compound file, but somebody's data";
    test::WriteFile(path, garbage);
    CActivityLog log(ports, list, path);
    // The file is no compound file, so opening fails and its bytes are left as they are.
    EXPECT_FALSE(log.OpenLogFile());
    log.AddLog("still shown", kLogSyncDone, true);
    EXPECT_EQ(list.GetItemCount(), 1);
    EXPECT_EQ(test::ReadFile(path), garbage);
    const auto boxes = ports.CallsOf(ScriptedUserPorts::CallKind::MessageBox);
    // Two message boxes in all; the first names the file after a fixed text and a CRLF.
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, "无法打开文件: \r\n" + path);
}

TEST_F(ActivityLogTest, TheOpenFileIsHeldExclusivelyForTheLifeOfTheLog) {
    CActivityLog first(ports, list, path);
    ASSERT_TRUE(first.OpenLogFile());
    {
        ScriptedUserPorts otherPorts;
        CActivityLog second(otherPorts, list, path);
        // A second log on the same path cannot open the held file and reports once through its own
        // ports; the first can still save afterwards.
        EXPECT_FALSE(second.OpenLogFile());
        EXPECT_EQ(otherPorts.CallsOf(ScriptedUserPorts::CallKind::MessageBox).size(), 1u);
    }
    LogEntry entry{Day(2023, 12, 31), 0, 1003, "同步 s 失败!", ""};
    EXPECT_TRUE(first.SaveLogEntry(entry));
    EXPECT_EQ(entry.number, 1u);
}

TEST(LogEntryTest, TheStoredFormRoundTripsAndRefusesShortData) {
    // The header keeps each text length in two bytes, so at most 0xFFFF bytes fit; 0xFFFE letters
    // plus a three-byte character make 0x10001, and the stored message ends after the letters
    // rather than inside the character.
    const std::string longMessage = std::string(0xFFFF - 1, 'a') + "同";  // cut before the 3-byte character
    const struct {
        LogEntry entry;
        std::string storedMessage;
    } cases[] = {
        {{Day(2024, 2, 29), 17, -5, "", ""}, ""},
        {{Day(2024, 2, 29), 18, 550, "m", ""}, "m"},
        {{Day(2024, 2, 29), 19, 1, "", "only extra"}, ""},
        {{Day(2024, 2, 29), 20, 1, longMessage, ""}, std::string(0xFFFF - 1, 'a')},
    };
    for (const auto& c : cases) {
        const std::vector<uint8_t> bytes = EncodeLogEntry(c.entry);
        const auto decoded = DecodeLogEntry(bytes.data(), bytes.size());
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->time, c.entry.time);
        EXPECT_EQ(decoded->number, c.entry.number);
        EXPECT_EQ(decoded->code, c.entry.code);
        EXPECT_EQ(decoded->message, c.storedMessage);
        EXPECT_EQ(decoded->extra, c.entry.extra);
        EXPECT_FALSE(DecodeLogEntry(bytes.data(), kLogEntryHeaderSize - 1));
        // Only checked when the encoding has bytes after the header.
        if (bytes.size() > kLogEntryHeaderSize) {
            // Shorter than the texts it states.
            EXPECT_FALSE(DecodeLogEntry(bytes.data(), kLogEntryHeaderSize + 0));
        }
    }
}

}  // namespace
}  // namespace palomir::app
