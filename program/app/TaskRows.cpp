/*
 * Turns a TransferTask into the texts and state image of its queue-list row; UpdateTaskRow writes
 * them, touching only cells whose text or image changed. The row index cached in task.row is
 * trusted only while that row's item data still equals the task's id, otherwise the row is
 * searched by id. Speed comes from the bytes done since the last update, which are stored back in
 * doneBytes.
 */
#include "app/TaskRows.h"

#include <cstdio>

namespace palomir::app {

using queue::TransferTask;

int TaskStateImage(const TransferTask& task) {
    switch (task.state) {
    case queue::kTaskStopped: return kTaskImageStopped;
    case queue::kTaskWaiting: return kTaskImageWaiting;
    case queue::kTaskRunning:
        if (task.IsDownload()) return kTaskImageDownloading;
        return (task.flags & queue::kTaskDeleteRemote) ? kTaskImageDeletingRemote : kTaskImageUploading;
    case queue::kTaskStateThree: return kTaskImageStateThree;
    case queue::kTaskCompleted: return kTaskImageCompleted;
    default: return kTaskImageStopped;
    }
}

std::string TaskFileName(const TransferTask& task) {
    // A download's target is a local path, so either separator counts: "C:\dl\a.txt" gives
    // "a.txt"; other targets split on "/" only.
    const size_t cut = task.IsDownload() ? task.target.find_last_of("/\\") : task.target.rfind('/');
    return cut == std::string::npos ? task.target : task.target.substr(cut + 1);
}

uint64_t TaskBytesDone(const TransferTask& task) {
    uint64_t sum = 0;
    // Parts beyond kMaxTaskParts are ignored even when partCount is larger.
    for (int i = 0; i < task.partCount && i < queue::kMaxTaskParts; ++i) sum += task.partDone[size_t(i)];
    return sum;
}

std::string TaskDoneText(const TransferTask& task) {
    if (task.state == queue::kTaskCompleted) return "100%";
    if (task.size == 0) return {};
    const uint64_t done = TaskBytesDone(task);
    // Whole per cent, clamped at 100: size 200 with 50 bytes done gives "25%".
    return std::to_string(done >= task.size ? 100 : done * 100 / task.size) + "%";
}

std::string RemainingTimeText(uint64_t seconds) {
    char text[48];
    // 3725 seconds gives "1:02:05"; hours are not wrapped.
    std::snprintf(text, sizeof text, "%llu:%02u:%02u", static_cast<unsigned long long>(seconds / 3600),
                  unsigned(seconds / 60 % 60), unsigned(seconds % 60));
    return text;
}

std::string TaskDataText(const TransferTask& task, bool syncList) {
    std::string text = std::to_string(task.state) + "\n" + std::to_string(task.flags) + "\n" +
                       std::to_string(task.lastProgressTick) + "\n" + std::to_string(task.lastSaveTick) + "\n" +
                       std::to_string(task.doneBytes) + "\n";
    for (int i = 0; i < task.partCount && i < queue::kMaxTaskParts; ++i)
        text += std::to_string(task.partDone[size_t(i)]) + "\n";
    text += task.user + "\n";
    text += (syncList ? std::string() : task.password) + "\n";
    if (syncList) text += task.aux1 + "\n" + task.aux2 + "\n";
    return text;
}

void UpdateTaskRow(CReportModel& grid, TransferTask& task, bool insert, uint32_t elapsedMs, bool syncList) {
    int row;
    if (insert) {
        row = grid.InsertItem(-1, "", TaskStateImage(task), task.id);
    } else {
        row = task.row >= 0 && task.row < grid.GetItemCount() && grid.GetItemData(task.row) == task.id
                  ? task.row
                  : grid.FindItemByData(task.id);
        if (row < 0) return;
        const int image = TaskStateImage(task);
        if (grid.GetItemImage(row, kTaskColumnState) != image) grid.SetItemImage(row, kTaskColumnState, image);
    }
    task.row = row;
    const uint64_t done = TaskBytesDone(task);
    const auto set = [&](int column, const std::string& text) {
        // Columns the grid lacks are skipped, and an equal text is not rewritten.
        if (column < grid.GetColumnCount() && grid.GetItemText(row, column) != text) grid.SetItemText(row, column, text);
    };
    set(kTaskColumnName, TaskFileName(task));
    set(kTaskColumnSize, task.size ? std::to_string(task.size) : std::string());
    set(kTaskColumnDone, TaskDoneText(task));
    if (elapsedMs > 0) {
        // Example: doneBytes 1000, done 6000 and 500 ms give 10000 B/s; with size 26000 the
        // remaining 20000 bytes show "0:00:02". With elapsedMs 0 the speed, remaining time and
        // doneBytes stay as they were.
        const uint64_t speed = done > task.doneBytes ? (done - task.doneBytes) * 1000 / elapsedMs : 0;
        task.doneBytes = done;
        set(kTaskColumnSpeed, std::to_string(speed));
        set(kTaskColumnRemaining,
            speed && task.size > done ? RemainingTimeText((task.size - done) / speed) : std::string());
    }
    set(kTaskColumnSource, task.source);
    set(kTaskColumnTarget, task.target);
    set(kTaskColumnData, TaskDataText(task, syncList));
    if (!syncList) {
        set(kTaskColumnComment, task.comment);
        set(kTaskColumnParts, std::to_string(task.partCount));
    }
}

}  // namespace palomir::app
