/*
 * Shows activity log entries in a grid and keeps chosen ones in a compound log file, then reads
 * them back by day. The file is opened lazily by OpenLogFile, or read-only by
 * OpenLogFileForReading, and then shared by every method through file_. readOnly_, once set, makes
 * SaveLogEntry refuse and makes LocateExisting walk paths part by part. Saving reads and bumps the
 * root counter stream, writes one stream per entry under its day's storage, then commits the root.
 * Reading lists day storages and entry streams, skipping names that are not plain decimals.
 */
#include "app/ActivityLog.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "app/LogCodes.h"
#include "platform/DataHome.h"
#include "platform/LittleEndian.h"
#include "sitedb/DataFiles.h"

namespace palomir::app {

using namespace compound;

namespace {

// A decimal element name ("20240105", "17") as its number.
bool ParseElementNumber(const std::string& name, uint32_t& number) {
    // Only a whole decimal string counts: "17a" stops early, "" is rejected, and values past 32
    // bits fail with an error.
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    return error == std::errc() && end == name.data() + name.size() && !name.empty();
}

// A failed enumeration yields an empty list rather than a partial one.
std::vector<STATSTG> ElementsOfCurrent(tavrin::CExStorage& file) {
    std::vector<STATSTG> elements;
    IStorage* storage = file.GetCurrentStg();
    if (!storage || Failed(storage->EnumElements(&elements))) elements.clear();
    return elements;
}

// Commits through the root storage, so every change in the file becomes durable at once; false
// when no root is open.
bool Commit(tavrin::CExStorage& file) {
    IStorage* root = file.GetRootStorage();
    return root && Succeeded(root->Commit(STGC_DEFAULT));
}

// Keeps the trailing slash: "/d/AppLog.ldt" gives "/d/"; a name without '/' gives "" because npos
// + 1 wraps to 0.
std::string FolderOf(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

}  // namespace

CActivityLog::CActivityLog(UserPorts& ports, CReportModel& logList, std::string path)
    : ports_(ports), logList_(logList), path_(std::move(path)) {}

CActivityLog::~CActivityLog() { file_.Close(); }

// ---- The file ----

bool CActivityLog::OpenLogFile() {
    if (file_.IsOpen()) return true;
    if (file_.OpenSSFile(path_, tavrin::kStgModeOpen)) return true;
    // Only a file that does not exist is made; one that exists and fails to open is left alone.
    if (sitedb::PathExists(path_) || !CreateLogFile() || !file_.OpenSSFile(path_, tavrin::kStgModeOpen)) {
        // Reached when the file exists but failed to open, or when creating or reopening it
        // failed.
        ports_.MessageBox(sitedb::CannotOpenText(path_), MB_OK | MB_ICONERROR);
        return false;
    }
    return true;
}

bool CActivityLog::OpenLogFileForReading() {
    if (file_.IsOpen()) return true;
    if (!file_.OpenSSFile(path_, tavrin::kStgModeRead)) {
        ports_.MessageBox(sitedb::CannotOpenText(path_), MB_OK | MB_ICONERROR);
        return false;
    }
    // Set only after a successful open, and never cleared for the life of this object.
    readOnly_ = true;
    return true;
}

bool CActivityLog::LocateExisting(const std::string& path) {
    if (!readOnly_) return file_.LocateStorage(path, false);
    if (!file_.LocateStorage("", false)) return false;
    // "WebSync\20240105" enters "WebSync" and then "20240105"; empty parts from doubled
    // backslashes are skipped, and the loop stops once begin passes the end.
    for (size_t begin = 0; begin <= path.size();) {
        size_t end = path.find('\\', begin);
        if (end == std::string::npos) end = path.size();
        if (end > begin && !file_.EnterStorage(path.substr(begin, end - begin), tavrin::kStgModeRead)) return false;
        begin = end + 1;
    }
    return true;
}

// Builds the new file under a temporary name and moves it into place complete, so that a
// crash meanwhile never leaves a half-made log file under the real name.
bool CActivityLog::CreateLogFile() {
    if (!MakeFolders(FolderOf(path_))) return false;
    // The process id keeps the name apart from other processes; a leftover from an earlier try is
    // removed first.
    const std::string building = path_ + ".new-" + std::to_string(::getpid());
    ::unlink(building.c_str());
    tavrin::CExStorage file;
    if (!sitedb::CreateNewDataFile(file, building)) return false;
    const uint8_t zero[4] = {};
    // Each counter stream starts as four zero bytes.
    bool ok = file.CreateStorage("Queue", false) && file.CreateStream("QCount", zero, sizeof zero) &&
              file.CreateStorage("His", false) && file.CreateStream("HCount", zero, sizeof zero) &&
              file.CreateStorage("WebSite", false) && file.CreateStream(kLogCountStream, zero, sizeof zero);
    // The commit is tried even when creating an element failed; the result is false if either step
    // failed.
    ok = Commit(file) && ok;
    file.Close();
    // On failure only the temporary file is removed; the real path is never touched.
    if (!ok || !sitedb::MoveNewFileIntoPlace(building, path_)) {
        ::unlink(building.c_str());
        return false;
    }
    return true;
}

// ---- Entries ----

void CActivityLog::AddLog(const std::string& text, int code, bool keep) {
    LogEntry entry;
    entry.time = LocalNow();
    if (code >= 0) {
        entry.code = code;
        entry.message = text.empty() ? DefaultLogText(code) : text;
    } else {
        // A server reply line: "550 text".
        if (text.size() < 6) return;
        // Non-digit leading characters leave the code 0; "550 Denied\r\n" gives code 550 and
        // message "Denied".
        int replyCode = 0;
        std::from_chars(text.data(), text.data() + 3, replyCode);
        entry.code = replyCode;
        entry.message = text.substr(4);
        while (!entry.message.empty() && (entry.message.back() == '\n' || entry.message.back() == '\r')) {
            entry.message.pop_back();
        }
    }
    // A message made only of blanks becomes empty, since erase(0, npos) clears it.
    entry.message.erase(0, entry.message.find_first_not_of(" \t"));
    AppendLogRow(logList_, entry);
    if (keep) SaveLogEntry(entry);
}

bool CActivityLog::SaveLogEntry(LogEntry& entry) {
    // The counter lives in the root, so the root is made current first.
    if (readOnly_ || !OpenLogFile() || !file_.LocateStorage("", false)) return false;
    uint8_t count[4] = {};
    ULONG got = 0;
    // A file without a counter starts one.
    if (!file_.GetStream(kLogCountStream, count, sizeof count, &got)) got = 0;
    // A missing or short counter counts as 0, so the first entry gets 1; a stored 41 gives 42.
    const uint32_t number = (got == sizeof count ? LoadLE32(count) : 0) + 1;
    StoreLE32(count, number);
    if (!file_.SetStream(kLogCountStream, count, sizeof count, 0, false, true)) return false;
    entry.number = number;

    const std::string day = std::to_string(LogDayNumber(entry.time));
    const std::vector<uint8_t> bytes = EncodeLogEntry(entry);
    const bool written = file_.LocateStorage(std::string(kLogEntriesStorage) + "\\" + day, true) &&
                         file_.CreateStream(std::to_string(number), bytes.data(), ULONG(bytes.size()));
    // Commits even if the entry failed to be written, so the counter change is kept; false if
    // either step failed.
    return Commit(file_) && written;
}

void CActivityLog::ClearLog() { logList_.DeleteAllItems(); }

// ---- Reading back ----

std::vector<uint32_t> CActivityLog::ListLogDays() {
    std::vector<uint32_t> days;
    // Only storages with decimal names count as days.
    if (!OpenLogFile() || !LocateExisting(kLogEntriesStorage)) return days;
    for (const STATSTG& element : ElementsOfCurrent(file_)) {
        uint32_t day = 0;
        if (element.type == STGTY_STORAGE && ParseElementNumber(element.name, day)) days.push_back(day);
    }
    std::sort(days.begin(), days.end());
    return days;
}

std::vector<LogEntry> CActivityLog::ReadLogDay(uint32_t day) {
    std::vector<LogEntry> entries;
    if (!OpenLogFile() || !LocateExisting(std::string(kLogEntriesStorage) + "\\" + std::to_string(day))) {
        return entries;
    }
    for (const STATSTG& element : ElementsOfCurrent(file_)) {
        uint32_t number = 0;
        if (element.type != STGTY_STREAM || !ParseElementNumber(element.name, number)) continue;
        // An entry is the header and two texts of at most 64 KiB each.
        if (element.size > kLogEntryHeaderSize + 2 * (kMaxLogTextLength + 1)) continue;
        std::vector<uint8_t> bytes(size_t(element.size));
        ULONG got = 0;
        if (!file_.GetStream(element.name, bytes.data(), ULONG(bytes.size()), &got)) continue;
        // Decoding uses the bytes actually read, which may be fewer than the reported size.
        if (auto entry = DecodeLogEntry(bytes.data(), got)) entries.push_back(std::move(*entry));
    }
    std::sort(entries.begin(), entries.end(),
              [](const LogEntry& a, const LogEntry& b) { return a.number < b.number; });
    return entries;
}

// ---- Rows ----

void AppendLogRow(CReportModel& grid, const LogEntry& entry) {
    const int row = grid.InsertItem(-1, "", LogImageOfCode(entry.code), entry.number);
    char text[32];
    // 9:05:03 is shown as "09:05:03".
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", entry.time.wHour, entry.time.wMinute, entry.time.wSecond);
    grid.SetItemText(row, 1, text);
    grid.SetItemText(row, 2, std::to_string(entry.code));
    grid.SetItemText(row, 3, entry.message);
}

void FillLogRows(CReportModel& grid, const std::vector<LogEntry>& entries) {
    // Redraw stays locked while the grid is emptied and refilled.
    grid.LockRedraw(true);
    grid.DeleteAllItems();
    for (const LogEntry& entry : entries) AppendLogRow(grid, entry);
    grid.LockRedraw(false);
}

}  // namespace palomir::app
