// Costs of the activity log: keeping an entry (counter, day storage, stream, commit) and reading
// a day back for the log tree. A sync run keeps a few entries per run, a failed transfer one:
// keeping must stay far below a transfer's time, and a full day must read back at once.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/ActivityLog.h"
#include "app/ColumnTables.h"

namespace palomir::app {
namespace {

// A user-ports stand-in: the log only shows failures, which the benchmark does not make.
class SilentPorts : public UserPorts {
public:
    int MessageBox(const std::string&, uint32_t, const std::string&) override { return IDOK; }
    std::optional<std::string> InputLine(const std::string&, const std::string& text, const std::string&) override {
        return text;
    }
    void ShowWaitCursor() override {}
    void HideWaitCursor() override {}
    void SetStatusPane(int, const std::string&) override {}
    void RefreshView(View) override {}
};

class LogFolder {
public:
    LogFolder() {
        char pattern[] = "/tmp/palomir-logbench-XXXXXX";
        path_ = ::mkdtemp(pattern);
    }
    ~LogFolder() { std::filesystem::remove_all(path_); }
    std::string File() const { return path_ + "/AppLog.ldt"; }

private:
    std::string path_;
};

LogEntry SampleEntry(uint16_t day) {
    LogEntry entry;
    entry.time = LocalNow();
    entry.time.wDay = day;
    entry.code = 3004;
    entry.message = "FTP data connection closed, downloaded 1048576bytes of 4194304bytes";
    return entry;
}

// One kept entry, committed, in a file that already holds `state.range(0)` entries.
void BM_SaveLogEntry(benchmark::State& state) {
    LogFolder folder;
    SilentPorts ports;
    CReportModel list;
    CActivityLog log(ports, list, folder.File());
    for (int64_t i = 0; i < state.range(0); ++i) {
        LogEntry entry = SampleEntry(uint16_t(1 + i % 28));
        log.SaveLogEntry(entry);
    }
    for (auto _ : state) {
        LogEntry entry = SampleEntry(15);
        if (!log.SaveLogEntry(entry)) state.SkipWithError("save failed");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SaveLogEntry)->Arg(0)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Reading a day of `state.range(0)` entries and filling the list with them.
void BM_ReadLogDay(benchmark::State& state) {
    LogFolder folder;
    SilentPorts ports;
    CReportModel list;
    list.InsertColumns(kLogColumns);
    CActivityLog log(ports, list, folder.File());
    for (int64_t i = 0; i < state.range(0); ++i) {
        LogEntry entry = SampleEntry(3);
        log.SaveLogEntry(entry);
    }
    const uint32_t day = LogDayNumber(SampleEntry(3).time);
    for (auto _ : state) {
        FillLogRows(list, log.ReadLogDay(day));
        if (list.GetItemCount() != state.range(0)) state.SkipWithError("entries missing");
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadLogDay)->Arg(100)->Arg(2000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace palomir::app
