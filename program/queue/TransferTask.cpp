/*
 * Builds a new queue entry whose two times, and whose two ticks, each come from one reading.
 */
#include "queue/TransferTask.h"

namespace palomir::queue {

TransferTask MakeNewTransferTask() {
    TransferTask task;
    task.addedTime = LocalNow();
    task.endTime = task.addedTime;
    task.lastProgressTick = TimeOfDayMilliseconds();
    task.lastSaveTick = task.lastProgressTick;
    return task;
}

}  // namespace palomir::queue
