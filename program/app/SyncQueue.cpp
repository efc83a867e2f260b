/*
 * Builds the sync run's tasks and keeps them in a list, with an id-to-iterator map, while the grid
 * mirrors them row by row. MakeSyncTask maps a seed onto a waiting task with one part. List order
 * is run order, and the map gives direct lookup and removal by id, because list iterators stay
 * valid when other tasks are erased.
 */
#include "app/SyncQueue.h"

#include "app/TaskRows.h"

namespace palomir::app {

using queue::TransferTask;

TransferTask MakeSyncTask(const sync::SyncTaskSeed& seed, bool textMode) {
    TransferTask task = queue::MakeNewTransferTask();
    task.reserved1 = seed.localWriteTime.dwLowDateTime;
    task.reserved2 = seed.localWriteTime.dwHighDateTime;
    task.size = seed.size;
    task.flags = seed.flags;
    // The text-mode flag comes only from the caller's rule result.
    if (textMode) task.flags |= queue::kTaskTextMode;
    // A transfer cut short last time goes on where its record says.
    if (seed.bytesDone > 0) task.flags |= queue::kTaskResumable;
    task.state = queue::kTaskWaiting;
    task.partCount = 1;
    task.partDone[0] = seed.bytesDone;
    task.target = seed.target;
    task.source = seed.source;
    task.aux1 = seed.aux1;
    task.aux2 = seed.aux2;
    return task;
}

void CSyncQueue::Clear() {
    tasks_.clear();
    byId_.clear();
    grid_.DeleteAllItems();
    // Resetting the counter makes the next run's ids start at 1 again.
    nextId_ = 0;
}

void CSyncQueue::AddSyncTask(const sync::SyncTaskSeed& seed) {
    const size_t slash = seed.source.rfind('/');
    // The rule sees only the part after the last '/', e.g. "a/b/page.htm" gives "page.htm"; with
    // no rule set, nothing goes as text.
    const std::string name = slash == std::string::npos ? seed.source : seed.source.substr(slash + 1);
    TransferTask task = MakeSyncTask(seed, textMode_ && textMode_(name));
    // Pre-increment makes the first id 1, so 0 is never a task id.
    task.id = ++nextId_;
    tasks_.push_back(std::move(task));
    auto it = std::prev(tasks_.end());
    byId_[it->id] = it;
    UpdateTaskRow(grid_, *it, true, 0, true);
}

TransferTask* CSyncQueue::Find(uint32_t id) {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &*found->second;
}

const TransferTask* CSyncQueue::Find(uint32_t id) const {
    const auto found = byId_.find(id);
    return found == byId_.end() ? nullptr : &*found->second;
}

// Scans from the head, so the earliest queued waiting task runs first; tasks in other states are
// passed over.
TransferTask* CSyncQueue::NextWaiting() {
    for (TransferTask& task : tasks_) {
        if (task.state == queue::kTaskWaiting) return &task;
    }
    return nullptr;
}

void CSyncQueue::Remove(uint32_t id) {
    const auto found = byId_.find(id);
    if (found == byId_.end()) return;
    // The cached row is trusted only when it is in range and its item data still equals the id,
    // since deleting earlier rows shifts later ones; otherwise the row is searched for by data.
    const int row = found->second->row >= 0 && found->second->row < grid_.GetItemCount() &&
                            grid_.GetItemData(found->second->row) == id
                        ? found->second->row
                        : grid_.FindItemByData(id);
    // A task whose row is gone is still removed from the list and the map.
    if (row >= 0) grid_.DeleteItem(row);
    tasks_.erase(found->second);
    byId_.erase(found);
}

void CSyncQueue::UpdateRow(TransferTask& task, uint32_t elapsedMs) { UpdateTaskRow(grid_, task, false, elapsedMs, true); }

}  // namespace palomir::app
