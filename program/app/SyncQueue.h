// The site-sync queue: the transfer tasks of one sync run, owned by the main window and shown
// one row each in the sync queue list (10 columns, TaskRows.h). It lives in memory only.
//
// The local scan and the selection walk hand it one seed per file that takes part (the sink
// interface); the queue turns each into a waiting task: the local write time in reserved1/2,
// the size, the category's flags, one part whose bytes done are the record's (the task may then
// resume from them: 0x100), the remote address as target and the local path as source (swapped
// later for downloads), aux1/aux2 for files stored under other names, and the tick fields.
// Files that the sync transfer mode sends as text (0x400) never resume.
#pragma once

#include <cstdint>
#include <functional>
#include <list>
#include <string>
#include <unordered_map>

#include "app/ReportModel.h"
#include "queue/TransferTask.h"
#include "sync/SyncTask.h"

namespace palomir::app {

// The waiting task of a seed; `textMode` when the file goes as text.
queue::TransferTask MakeSyncTask(const sync::SyncTaskSeed& seed, bool textMode);

class CSyncQueue : public sync::SyncTaskSink {
public:
    using TextModeRule = std::function<bool(const std::string& fileName)>;

    explicit CSyncQueue(CReportModel& grid) : grid_(grid) {}

    // Which files go as text (by the options' sync transfer mode); none without a rule.
    void SetTextModeRule(TextModeRule rule) { textMode_ = std::move(rule); }

    // Empties the queue and its list.
    void Clear();
    // Queues a seed as a waiting task with the next task number, and appends its row.
    void AddSyncTask(const sync::SyncTaskSeed& seed) override;

    std::list<queue::TransferTask>& Tasks() { return tasks_; }
    const std::list<queue::TransferTask>& Tasks() const { return tasks_; }
    size_t Count() const { return tasks_.size(); }
    bool Empty() const { return tasks_.empty(); }
    queue::TransferTask* Find(uint32_t id);
    const queue::TransferTask* Find(uint32_t id) const;
    // The first waiting task (state 1) from the head, or null.
    queue::TransferTask* NextWaiting();
    // Removes a task and its row.
    void Remove(uint32_t id);
    // Redraws a task's row; with an elapsed time the speed column is computed over it.
    void UpdateRow(queue::TransferTask& task, uint32_t elapsedMs = 0);

private:
    CReportModel& grid_;
    TextModeRule textMode_;
    std::list<queue::TransferTask> tasks_;
    std::unordered_map<uint32_t, std::list<queue::TransferTask>::iterator> byId_;
    uint32_t nextId_ = 0;
};

}  // namespace palomir::app
