// The row model: column tables, rows, selection and change notifications.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ColumnTables.h"
#include "app/ReportModel.h"

namespace palomir::app {
namespace {

using Kind = ModelChange::Kind;

// Each entry pairs a column table with the headers, widths and hidden index the grid expects. The
// style of each column is then checked against one derived from its kind, so a new column kind
// needs its own branch in the expected-style chain below.
TEST(ReportModelTest, ColumnTablesDefineTheGridsHeaders) {
    const struct {
        const char* name;
        std::span<const ColumnDef> table;
        std::vector<std::string> headers;
        std::vector<int> widths;
        int hidden;  // index of the hidden column, -1 for none
    } lists[] = {
        {"ftp", kFtpFileColumns,
         {"文件类型图标", "文件名", "大小", "类别", "远程修改时间", "文件属性", "大小"},
         {20, 80, 80, 80, 80, 80, 20},
         6},
        {"sync", kSyncFileColumns,
         {"文件同步状态", "文件类型图标", "文件名", "大小", "类别", "本地修改时间", "远程修改时间",
          "同步时间"},
         {20, 20, 80, 80, 80, 80, 80, 80},
         -1},
        {"log", kLogColumns, {"日志类别", "日志时间", "日志代码", "日志信息"}, {20, 80, 60, 500}, -1},
        {"history", kHistoryColumns,
         {"文件同步状态", "文件类型图标", "文件名", "大小", "队列加入时间", "结束时间", "源文件",
          "目标文件"},
         {20, 20, 80, 50, 80, 80, 140, 60},
         -1},
        {"queue", kTransferQueueColumns,
         {"活动类型图标", "文件类型图标", "文件名", "大小", "已完成", "波特率", "剩余时间", "源文件",
          "目标文件", "数据", "注释", "连接次数"},
         {20, 20, 60, 60, 40, 56, 50, 180, 60, 10, 80, 20},
         9},
    };
    // A fresh model per list keeps columns from the previous table out of the count.
    for (const auto& list : lists) {
        CReportModel model;
        model.InsertColumns(list.table);
        ASSERT_EQ(model.GetColumnCount(), int(list.headers.size())) << list.name;
        for (int i = 0; i < model.GetColumnCount(); ++i) {
            const ReportColumn& column = model.GetColumn(i);
            EXPECT_EQ(column.header, list.headers[size_t(i)]) << list.name << " " << i;
            EXPECT_EQ(column.def.width, list.widths[size_t(i)]) << list.name << " " << i;
            // Only the column at `hidden` may be invisible. With -1 no index matches, so every
            // column must be visible. For example, the ftp list hides index 6, its trailing size
            // column.
            EXPECT_EQ(model.IsColumnVisible(i), i != list.hidden) << list.name << " " << i;
            // Image columns carry the image styles, text columns the plain one.
            const uint32_t style = column.def.kind == kColumnStateImage ? kStyleImageColumn
                                   : column.def.kind == kColumnFileIcon ? kStyleIconNameColumn
                                                                        : kStylePlainColumn;
            EXPECT_EQ(column.def.style, style) << list.name << " " << i;
        }
    }
    // The site-sync queue shows the first ten columns of the FTP/HTTP queue.
    CReportModel syncQueue;
    // The count overload takes a prefix of the table. With kSyncQueueColumnCount that prefix is 10
    // columns, so its last column is index 9, the column hidden in the full queue list.
    syncQueue.InsertColumns(kSyncQueueColumnCount, kTransferQueueColumns);
    EXPECT_EQ(syncQueue.GetColumnCount(), 10);
    EXPECT_EQ(syncQueue.GetColumn(9).header, "数据");
    // Sizes, done and speed columns are right-aligned numbers.
    for (int i : {3, 4, 5, 6}) EXPECT_EQ(kTransferQueueColumns[i].format, kFormatNumber) << i;
}

TEST(ReportModelTest, RowsHoldTextsImagesAndItemData) {
    CReportModel model;
    model.InsertColumns(kSyncQueueColumnCount, kTransferQueueColumns);
    // InsertItem returns the index the row landed at. On an empty model -1 gives 0, 99 is clamped
    // to the end (1), and 0 inserts in front. The rows holding data 7 and 9 therefore move to rows
    // 1 and 2. The third and fourth arguments are the image and the item data.
    EXPECT_EQ(model.InsertItem(-1, "", 15, 7), 0);
    EXPECT_EQ(model.InsertItem(99, "", 11, 9), 1);  // past the end: appended
    EXPECT_EQ(model.InsertItem(0, "", 3, 8), 0);    // before the first
    ASSERT_EQ(model.GetItemCount(), 3);
    EXPECT_EQ(model.GetItemData(0), 8u);
    EXPECT_EQ(model.GetItemData(1), 7u);
    EXPECT_EQ(model.GetItemImage(0), 3);
    EXPECT_EQ(model.GetItemImage(2), 11);

    // A cell in a hidden column is stored and read back like any visible one.
    EXPECT_TRUE(model.SetItemText(1, 9, "1\n16\n0\n0\n0\n"));  // the hidden column holds data
    EXPECT_TRUE(model.SetItemText(1, 2, "index.html"));
    EXPECT_TRUE(model.SetItemImage(1, 0, 4));
    EXPECT_EQ(model.GetItemText(1, 9), "1\n16\n0\n0\n0\n");
    EXPECT_EQ(model.GetItemText(1, 2), "index.html");
    EXPECT_EQ(model.GetItemImage(1), 4);
    // The two-argument form reads a sub-item image, and column 2 has none, so it gives -1. The
    // one-argument form returns the image just set on column 0.
    EXPECT_EQ(model.GetItemImage(1, 2), -1);

    // Cells and rows that do not exist.
    EXPECT_FALSE(model.SetItemText(1, 10, "x"));  // only 10 columns defined
    // Row 3 is one past the last of three rows. Out-of-range setters return false, and getters
    // fall back to "", -1 and 0.
    EXPECT_FALSE(model.SetItemText(3, 0, "x"));
    EXPECT_FALSE(model.SetItemImage(-1, 0, 1));
    EXPECT_EQ(model.GetItemText(5, 0), "");
    EXPECT_EQ(model.GetItemImage(5), -1);
    EXPECT_EQ(model.GetItemData(5), 0u);
    EXPECT_FALSE(model.DeleteItem(3));

    EXPECT_EQ(model.FindItemByData(9), 2);
    // A start of 3 leaves row 2 outside the search, so its data 9 is not found.
    EXPECT_EQ(model.FindItemByData(9, 3), -1);
    EXPECT_EQ(model.FindItemByData(42), -1);
    EXPECT_TRUE(model.SetItemData(2, 42));
    EXPECT_EQ(model.FindItemByData(42), 2);

    // Deleting row 0 shifts the others up, so the row with data 7 and "index.html" becomes row 0.
    EXPECT_TRUE(model.DeleteItem(0));
    EXPECT_EQ(model.GetItemText(0, 2), "index.html");
    EXPECT_EQ(model.GetItemData(0), 7u);

    // Redefining the columns keeps the rows; the cells follow the new columns.
    model.InsertColumns(kTransferQueueColumns);
    // Replacing the columns keeps the cells by index. Column 2 survives, and the 12-column queue
    // table makes column 11 writable.
    EXPECT_EQ(model.GetItemText(0, 2), "index.html");
    EXPECT_TRUE(model.SetItemText(0, 11, "5"));
    model.InsertColumns(kLogColumns);
    // Under the 4-column log table, column 2 still reads back, but column 11 lies beyond the
    // column count and reads empty.
    EXPECT_EQ(model.GetItemText(0, 2), "index.html");
    EXPECT_EQ(model.GetItemText(0, 11), "");

    model.DeleteAllItems();
    EXPECT_EQ(model.GetItemCount(), 0);
}

TEST(ReportModelTest, SelectedRowsAreWalkedInOrder) {
    CReportModel model;
    model.InsertColumns(kLogColumns);
    // Six rows, with texts "0" to "5".
    for (int i = 0; i < 6; ++i) model.InsertItem(-1, std::to_string(i));
    EXPECT_EQ(model.GetFirstSelectedItem(), -1);
    model.SelectItem(4, true);
    model.SelectItem(1, true);
    model.SelectItem(2, true);
    // Deselecting row 2 leaves rows 4 and 1 selected.
    model.SelectItem(2, false);
    // The last row is 5, so row 6 is refused with false.
    EXPECT_FALSE(model.SelectItem(6, true));

    std::vector<int> walked;
    // The walk ends on a negative result and yields rows in ascending order, even though row 4 was
    // selected before row 1.
    for (int row = model.GetFirstSelectedItem(); row >= 0; row = model.GetNextSelectedItem(row))
        walked.push_back(row);
    EXPECT_EQ(walked, (std::vector<int>{1, 4}));
    EXPECT_EQ(model.GetSelectedCount(), 2);

    // Deleting the selected row 1 shifts row 4 to row 3, which keeps its selection. Text "4" shows
    // it is the same row.
    model.DeleteItem(1);  // the selection moves with its rows
    EXPECT_EQ(model.GetFirstSelectedItem(), 3);
    EXPECT_EQ(model.GetItemText(3, 0), "4");
    EXPECT_EQ(model.GetNextSelectedItem(3), -1);

    // Five rows remain after the deletion, so all five are selected.
    model.SelectAll(true);
    EXPECT_EQ(model.GetSelectedCount(), 5);
    model.SelectAll(false);
    EXPECT_EQ(model.GetFirstSelectedItem(), -1);
}

// Records the notifications with the row count the listener sees at that moment.
struct ChangeLog {
    struct Seen {
        Kind kind;
        int first;
        int last;
        // The item count read inside the hook, which shows whether a notification came before or
        // after the rows changed.
        int rowsSeen;
        // Defaulted equality compares all four fields, so whole expected lists can be compared at
        // once.
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    void Attach(CReportModel& model) {
        // The hook holds `this` and the model by reference, so the log and the model must outlive
        // any change that fires it.
        model.SetChangeHook([this, &model](const ModelChange& change) {
            seen.push_back({change.kind, change.firstRow, change.lastRow, model.GetItemCount()});
        });
    }
};

TEST(ReportModelTest, ChangesAreAnnouncedBeforeAndReportedAfter) {
    CReportModel model;
    model.InsertColumns(kLogColumns);
    model.InsertItem(-1, "a");
    ChangeLog log;
    log.Attach(model);

    model.InsertItem(1, "b");
    model.SetItemText(0, 3, "成功连接主机");
    model.SetItemText(0, 3, "成功连接主机");  // unchanged: nothing to report
    model.SelectItem(1, true);
    model.DeleteItem(0);
    model.SetItemData(0, 5);  // item data is not shown
    model.DeleteAllItems();
    model.DeleteAllItems();  // already empty

    // The insert at row 1 is announced while one row exists and reported once two do. Rewriting
    // the same text reports nothing, and item data reports nothing. The first DeleteAllItems
    // becomes an AboutToReset/Reset pair with rows 0 and 0, and the second, on an empty model,
    // adds no entry.
    const std::vector<ChangeLog::Seen> expected = {
        {Kind::AboutToInsertRows, 1, 1, 1}, {Kind::RowsInserted, 1, 1, 2},
        {Kind::CellsChanged, 0, 0, 2},      {Kind::SelectionChanged, 1, 1, 2},
        {Kind::AboutToRemoveRows, 0, 0, 2}, {Kind::RowsRemoved, 0, 0, 1},
        {Kind::AboutToReset, 0, 0, 1},      {Kind::Reset, 0, 0, 0},
    };
    EXPECT_EQ(log.seen, expected);
}

TEST(ReportModelTest, ALockedRedrawReportsOneResetAtTheFinalUnlock) {
    CReportModel model;
    model.InsertColumns(kTransferQueueColumns);
    ChangeLog log;
    log.Attach(model);

    // A lock and unlock with no change in between must leave the log empty.
    model.LockRedraw(true);
    model.LockRedraw(false);
    EXPECT_TRUE(log.seen.empty()) << "a lock without changes reports nothing";

    model.LockRedraw(true);
    // The announcement is seen with 0 rows, before the insert takes effect.
    model.InsertItem(-1, "");  // the first change announces the reset before it happens
    // The nested lock raises the depth, so the inner unlock at 206 keeps the redraw locked.
    model.LockRedraw(true);
    for (int i = 0; i < 50; ++i) model.SetItemText(0, 2, std::to_string(i));
    model.InsertItem(-1, "");
    model.LockRedraw(false);
    EXPECT_TRUE(model.IsRedrawLocked());
    // The deletion and the column change made while locked fold into the same single reset.
    model.DeleteItem(0);
    model.InsertColumns(kLogColumns);
    // The outermost unlock reports Reset, seen with 1 row: two inserts minus one deletion.
    model.LockRedraw(false);
    model.LockRedraw(false);  // unbalanced unlock is ignored
    EXPECT_FALSE(model.IsRedrawLocked());

    const std::vector<ChangeLog::Seen> expected = {{Kind::AboutToReset, 0, 0, 0},
                                                   {Kind::Reset, 0, 0, 1}};
    EXPECT_EQ(log.seen, expected);

    // Unlocked again: single changes are reported one by one.
    model.InsertItem(-1, "");
    // Once unlocked, an insert adds its AboutToInsertRows/RowsInserted pair to the two reset
    // entries, giving 4.
    EXPECT_EQ(log.seen.size(), 4u);
}

TEST(ReportModelTest, ColumnsAndImageSetChangesResetTheView) {
    CReportModel model;
    ChangeLog log;
    log.Attach(model);
    model.InsertColumns(kFtpFileColumns);
    model.SetImageSet(kImageSetFtpList);
    model.SetImageSet(kImageSetFtpList);
    EXPECT_EQ(model.GetImageSet(), kImageSetFtpList);
    model.DeleteAllColumns();
    EXPECT_EQ(model.GetColumnCount(), 0);
    // InsertColumns, the first SetImageSet and DeleteAllColumns each add an AboutToReset/Reset
    // pair. Repeating the same image set adds none, hence 3 pairs.
    ASSERT_EQ(log.seen.size(), 6u);
    for (size_t i = 0; i < log.seen.size(); ++i)
        EXPECT_EQ(log.seen[i].kind, i % 2 ? Kind::Reset : Kind::AboutToReset);
}

}  // namespace
}  // namespace palomir::app
