// The sync dialog's totals and texts, and the rows of the sync queue list.
#include <gtest/gtest.h>

#include "app/ColumnTables.h"
#include "app/ReportModel.h"
#include "app/SyncDialog.h"
#include "app/SyncQueue.h"
#include "app/TaskRows.h"

namespace palomir::app {
namespace {

TEST(SyncDialog, TotalFollowsEachChoice) {
    SyncDialogState state;
    // The three categories use sizes of distinct magnitude (3000, 50000, 700000), so each expected
    // byte total shows which groups added their bytes; for example 753000 is all three and 703000
    // leaves out the remote-only files.
    state.localOnly = {3, 3000};
    state.remoteOnly = {5, 50000};
    state.modified = {7, 700000};
    // In each case the files count every group that is not ignored, while bytes count only the
    // groups that transfer. For example {0, 1, 2} gives 3 uploaded plus 5 deleted files (8) but
    // only the 3000 uploaded bytes.
    const struct {
        SyncChoices choices;
        uint32_t files;
        uint64_t bytes;
    } cases[] = {
        {{0, 0, 0}, 15, 753000},  // upload, download, upload: files and bytes of all three
        {{0, 2, 0}, 10, 703000},  // only remote ignored
        {{1, 1, 3}, 15, 0},       // deletes count their files only
        {{2, 2, 2}, 0, 0},        // all ignored: nothing to do
        {{2, 0, 1}, 12, 750000},  // download of the remote and the modified files
        {{1, 2, 4}, 10, 0},       // delete both
        {{0, 1, 2}, 8, 3000},
    };
    // The same state is reused, and only its choices change between cases.
    for (const auto& c : cases) {
        state.choices = c.choices;
        const SyncCount total = SyncDialogTotal(state);
        // The streamed choices name the failing case in the test output.
        EXPECT_EQ(total.files, c.files) << c.choices.localOnly << c.choices.remoteOnly << c.choices.modified;
        EXPECT_EQ(total.bytes, c.bytes) << c.choices.localOnly << c.choices.remoteOnly << c.choices.modified;
    }
    // With every group transferring again, the total text formats bytes with thousands separators.
    state.choices = {0, 0, 0};
    EXPECT_EQ(SyncCountText(SyncDialogTotal(state)), "15 Files, 753,000 Bytes");
    const auto lines = SyncDialogLines(state);
    // Five lines are expected; the first is not checked here, the next three are the categories,
    // and the last is the total.
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[1].first, "仅存在于本地的文件");
    // Each category line is its count text, two blanks, then the chosen action in brackets.
    EXPECT_EQ(lines[1].second, "3 Files, 3,000 Bytes  [上载]");
    EXPECT_EQ(lines[2].first, "仅存在于远程的文件");
    EXPECT_EQ(lines[2].second, "5 Files, 50,000 Bytes  [下载]");
    EXPECT_EQ(lines[3].first, "已修改且同时存在于本地与远程的文件");
    EXPECT_EQ(lines[4].first, "同步数量:");
    EXPECT_EQ(lines[4].second, "15 Files, 753,000 Bytes");
    // Choice 4 for the modified group deletes on both sides and labels the line accordingly.
    state.choices = {1, 2, 4};
    EXPECT_EQ(SyncDialogLines(state)[3].second, "7 Files, 700,000 Bytes  [同时删除]");
}

// Each group's highest choice (2, 2, 4) is accepted, and one past it in any single group is
// refused.
TEST(SyncDialog, ChoicesOutsideTheirGroupsAreRefused) {
    EXPECT_TRUE(ValidChoices({2, 2, 4}));
    EXPECT_FALSE(ValidChoices({3, 0, 0}));
    EXPECT_FALSE(ValidChoices({0, 3, 0}));
    EXPECT_FALSE(ValidChoices({0, 0, 5}));
}

TEST(SyncQueueRows, TasksFromSeedsAndTheirRows) {
    CReportModel grid;
    // The queue writes its rows into this grid, so the grid needs the queue's columns before the
    // queue exists.
    grid.InsertColumns(kSyncQueueColumnCount, kTransferQueueColumns);
    CSyncQueue queue(grid);
    // Names matching this rule get the text-mode flag, which is checked on the second task.
    queue.SetTextModeRule([](const std::string& name) { return name.ends_with(".html"); });

    sync::SyncTaskSeed seed;
    // The two halves of the write time end up in reserved1 and reserved2 unchanged.
    seed.localWriteTime = {0x11223344, 0x01d00000};
    seed.size = 5000;
    seed.flags = 0x1210;
    seed.bytesDone = 1000;
    seed.target = "ftp://host/www/a/big.bin";
    seed.source = "/site/a/big.bin";
    seed.aux1 = "A~1\\";
    queue.AddSyncTask(seed);
    // The second task reuses the seed, but with no bytes done and no aux1, so it is neither
    // resumable nor carries aux1.
    seed.flags = 0x3210;
    seed.bytesDone = 0;
    seed.source = "/site/index.html";
    seed.target = "ftp://host/www/index.html";
    seed.aux1.clear();
    queue.AddSyncTask(seed);

    ASSERT_EQ(queue.Count(), 2u);
    queue::TransferTask& first = queue.Tasks().front();
    // Ids follow the order of adding, starting at 1; the second task is 2.
    EXPECT_EQ(first.id, 1u);
    EXPECT_EQ(first.reserved1, 0x11223344u);
    EXPECT_EQ(first.reserved2, 0x01d00000u);
    EXPECT_EQ(first.flags, 0x1210u | queue::kTaskResumable);  // bytes done: it may resume
    EXPECT_EQ(first.state, queue::kTaskWaiting);
    // The seed's bytesDone becomes the single part's done count.
    EXPECT_EQ(first.partCount, 1);
    EXPECT_EQ(first.partDone[0], 1000u);
    const queue::TransferTask& second = queue.Tasks().back();
    EXPECT_EQ(second.flags, 0x3210u | queue::kTaskTextMode);

    ASSERT_EQ(grid.GetItemCount(), 2);
    // Each row's item data is its task's id, which is how Remove and UpdateRow find the row.
    EXPECT_EQ(grid.GetItemData(0), 1u);
    EXPECT_EQ(grid.GetItemImage(0, kTaskColumnState), kTaskImageWaiting);
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnName), "big.bin");
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnSize), "5000");
    // 1000 of 5000 bytes gives 20%.
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnDone), "20%");
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnSource), "/site/a/big.bin");
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnTarget), "ftp://host/www/a/big.bin");
    // A password is set so the data column can be shown to leave its slot empty.
    first.password = "secret";
    queue.UpdateRow(first);
    // State, flags, the ticks, doneBytes, the part, user, an empty password slot, aux1, aux2.
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnData),
              "1\n" + std::to_string(0x1310) + "\n" + std::to_string(first.lastProgressTick) + "\n" +
                  std::to_string(first.lastSaveTick) + "\n0\n1000\n\n\nA~1\\\n\n");

    // Running, with speed and remaining time over an elapsed second.
    first.state = queue::kTaskRunning;
    // The run elapses 1000 ms with 3000 bytes done, against a doneBytes of 0, giving 3000 bytes
    // per second. The remaining 2000 bytes take under a second and show as 0:00:00, and 3000 of
    // 5000 is 60%.
    first.partDone[0] = 3000;
    queue.UpdateRow(first, 1000);
    // A running task without the download flag shows the uploading image.
    EXPECT_EQ(grid.GetItemImage(0, kTaskColumnState), kTaskImageUploading);
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnSpeed), "3000");  // doneBytes was 0
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnRemaining), "0:00:00");
    EXPECT_EQ(grid.GetItemText(0, kTaskColumnDone), "60%");

    // Removing task 1 drops its row, leaving task 2's row at index 0.
    queue.Remove(1);
    EXPECT_EQ(queue.Count(), 1u);
    ASSERT_EQ(grid.GetItemCount(), 1);
    EXPECT_EQ(grid.GetItemData(0), 2u);
    EXPECT_EQ(queue.NextWaiting()->id, 2u);
    queue.Clear();
    EXPECT_EQ(grid.GetItemCount(), 0);
}

TEST(SyncQueueRows, StateImagesAndTexts) {
    queue::TransferTask task;
    const struct {
        uint16_t state;
        uint32_t flags;
        int image;
    } cases[] = {
        {queue::kTaskStopped, 0, 11},      {queue::kTaskWaiting, 0, 15},
        {queue::kTaskRunning, 0x20, 3},    {queue::kTaskRunning, 0x00, 4},
        {queue::kTaskRunning, 0x40, 23},   {queue::kTaskRunning, 0xC0, 23},
        {queue::kTaskStateThree, 0, 14},   {queue::kTaskCompleted, 0, 9},
    };
    // In the running state the image follows the flags, and 0x40 wins over 0x80 (both 0x40 and
    // 0xC0 give 23).
    for (const auto& c : cases) {
        task.state = c.state;
        task.flags = c.flags;
        EXPECT_EQ(TaskStateImage(task), c.image) << c.state << " " << c.flags;
    }
    // Seconds become H:MM:SS with unpadded hours, e.g. 65 gives 0:01:05 and 10807 gives 3:00:07.
    EXPECT_EQ(RemainingTimeText(65), "0:01:05");
    EXPECT_EQ(RemainingTimeText(3 * 3600 + 7), "3:00:07");
    task.state = queue::kTaskCompleted;
    // A completed task shows 100% whatever its parts hold.
    EXPECT_EQ(TaskDoneText(task), "100%");
    // With the download flag the name comes from the target, namely its last path segment, blanks
    // in folders included.
    task.flags = queue::kTaskDownload;
    task.target = "/home/u/a b/c.txt";
    EXPECT_EQ(TaskFileName(task), "c.txt");
}

}  // namespace
}  // namespace palomir::app
