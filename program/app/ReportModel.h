// The row model behind every grid of the program.
//
// A grid is a list of columns defined from a ColumnDef table and of rows; each row holds one
// text and one image index per column, an item-data word and a selected flag. The program works
// on it with the classic grid operations (InsertItem, SetItemText, GetNextSelectedItem,
// LockRedraw, ...); the front end shows it and learns about every change through the change
// hook. It belongs to the window thread: only that thread may call it.
//
// Change notifications, in the order a Qt item model needs them:
// - AboutToInsertRows / RowsInserted and AboutToRemoveRows / RowsRemoved around row changes,
// - CellsChanged after texts or images changed, SelectionChanged after selection changes,
// - AboutToReset / Reset around anything bigger (columns redefined, all rows deleted, image
//   set changed).
// While the redraw is locked (LockRedraw(true) ... LockRedraw(false), nesting) no single
// change is reported: the first change sends AboutToReset, the final unlock sends Reset.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/ColumnDef.h"

namespace palomir::app {

struct ModelChange {
    enum class Kind {
        AboutToReset,
        Reset,
        AboutToInsertRows,
        RowsInserted,
        AboutToRemoveRows,
        RowsRemoved,
        CellsChanged,
        SelectionChanged,
    };
    Kind kind;
    int firstRow = 0;  // row range, both ends included (rows and cells kinds)
    int lastRow = 0;
    int firstColumn = 0;  // column range of CellsChanged
    int lastColumn = 0;
};

// A column as defined: its descriptor and its header text.
struct ReportColumn {
    ColumnDef def;
    std::string header;
};

class CReportModel {
public:
    using ChangeHook = std::function<void(const ModelChange&)>;

    // The one listener (the front end's model adapter); empty to remove.
    void SetChangeHook(ChangeHook hook) { hook_ = std::move(hook); }

    // ---- Columns ----
    // Removes the columns and defines `count` columns from `table` in order, header texts
    // loaded from the string resources. Rows stay; their cells follow the new columns.
    void InsertColumns(int count, const ColumnDef* table);
    void InsertColumns(std::span<const ColumnDef> table) {
        InsertColumns(int(table.size()), table.data());
    }
    void DeleteAllColumns();
    int GetColumnCount() const { return int(columns_.size()); }
    // The column `column` (0 <= column < GetColumnCount()).
    const ReportColumn& GetColumn(int column) const { return columns_.at(size_t(column)); }
    bool IsColumnVisible(int column) const;

    // The image set the grid draws its images from.
    void SetImageSet(int imageSet);
    int GetImageSet() const { return imageSet_; }

    // ---- Rows ----
    int GetItemCount() const { return int(rows_.size()); }
    // Inserts a row before `row` (appends when `row` is negative or past the end) with the
    // first column's text and image and the item data. Returns the new row's index.
    int InsertItem(int row, const std::string& text, int image = -1, uint64_t data = 0);
    bool DeleteItem(int row);
    void DeleteAllItems();

    // Texts and images of a cell; false (or empty / -1) for a row or column that does not exist.
    bool SetItemText(int row, int column, const std::string& text);
    std::string GetItemText(int row, int column) const;
    bool SetItemImage(int row, int column, int image);
    int GetItemImage(int row, int column = 0) const;
    bool SetItemData(int row, uint64_t data);
    uint64_t GetItemData(int row) const;
    // The first row at or after `start` whose item data equals `data`, or -1.
    int FindItemByData(uint64_t data, int start = 0) const;

    // ---- Selection ----
    bool SelectItem(int row, bool selected);
    bool IsItemSelected(int row) const;
    void SelectAll(bool selected);
    int GetSelectedCount() const;
    // The selected rows in order: the first, then the next after `previous`; -1 after the last.
    int GetFirstSelectedItem() const { return GetNextSelectedItem(-1); }
    int GetNextSelectedItem(int previous) const;

    // ---- Redraw lock ----
    void LockRedraw(bool lock);
    bool IsRedrawLocked() const { return lockDepth_ > 0; }

private:
    struct Cell {
        std::string text;
        int image = -1;
    };
    struct Row {
        std::vector<Cell> cells;
        uint64_t data = 0;
        bool selected = false;
    };

    bool ValidRow(int row) const { return row >= 0 && row < int(rows_.size()); }
    bool ValidCell(int row, int column) const;
    size_t CellCount() const { return columns_.empty() ? 1 : columns_.size(); }
    // Reports a change; while locked, turns the first one into AboutToReset.
    void Notify(const ModelChange& change);
    // Wraps a change that invalidates everything in AboutToReset / Reset.
    void BeginReset();
    void EndReset();

    std::vector<ReportColumn> columns_;
    std::vector<Row> rows_;
    int imageSet_ = 0;
    int lockDepth_ = 0;
    bool resetPending_ = false;  // AboutToReset sent during the current lock
    ChangeHook hook_;
};

}  // namespace palomir::app
