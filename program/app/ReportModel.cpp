/*
 * Keeps the columns and rows of a grid in vectors and reports each change to one hook. Row inserts
 * and removals send a notice before and after the vector changes. Cell and selection edits send
 * one notice afterwards, and only when the value really differs. Column, image-set and clear-all
 * changes go through BeginReset/EndReset. lockDepth_ and resetPending_ are shared by Notify,
 * EndReset and LockRedraw: Notify sends AboutToReset once per lock, EndReset stays quiet while
 * locked, and the last unlock sends the matching Reset.
 */
#include "app/ReportModel.h"

#include "app/StringTable.h"

namespace palomir::app {

namespace {

// Builds a row-range change; the column range stays 0..0 unless the caller sets it afterwards.
ModelChange RowChange(ModelChange::Kind kind, int first, int last) {
    ModelChange change{kind};
    change.firstRow = first;
    change.lastRow = last;
    return change;
}

}  // namespace

void CReportModel::Notify(const ModelChange& change) {
    // While locked, single changes are dropped; only the first change of the lock becomes
    // AboutToReset, so a listener sees one AboutToReset ... Reset pair however many edits happen
    // inside it.
    if (lockDepth_ > 0) {
        if (!resetPending_) {
            resetPending_ = true;
            if (hook_) hook_(ModelChange{ModelChange::Kind::AboutToReset});
        }
        return;
    }
    if (hook_) hook_(change);
}

void CReportModel::BeginReset() { Notify(ModelChange{ModelChange::Kind::AboutToReset}); }

void CReportModel::EndReset() {
    // Skipped while locked: BeginReset's AboutToReset then went through the lock path, and the
    // final LockRedraw(false) sends the matching Reset.
    if (lockDepth_ == 0 && hook_) hook_(ModelChange{ModelChange::Kind::Reset});
}

void CReportModel::LockRedraw(bool lock) {
    if (lock) {
        ++lockDepth_;
        return;
    }
    // An unlock without a lock is ignored, so the depth never goes below zero.
    if (lockDepth_ == 0) return;
    // Only the outermost unlock sends Reset, and only if some change happened during the lock; a
    // lock with no edits sends nothing.
    if (--lockDepth_ == 0 && resetPending_) {
        resetPending_ = false;
        if (hook_) hook_(ModelChange{ModelChange::Kind::Reset});
    }
}

void CReportModel::InsertColumns(int count, const ColumnDef* table) {
    BeginReset();
    columns_.clear();
    // A null table defines no columns whatever the count says.
    for (int i = 0; i < count && table; ++i)
        columns_.push_back({table[i], LoadString(table[i].header)});
    // Every row follows the new cell count, keeping the texts of columns that still exist; since
    // CellCount is at least 1, rows keep their first cell even after DeleteAllColumns.
    for (Row& row : rows_) row.cells.resize(CellCount());
    EndReset();
}

void CReportModel::DeleteAllColumns() { InsertColumns(0, nullptr); }

bool CReportModel::IsColumnVisible(int column) const {
    return column >= 0 && column < GetColumnCount() && columns_[size_t(column)].def.visible != 0;
}

void CReportModel::SetImageSet(int imageSet) {
    if (imageSet == imageSet_) return;
    BeginReset();
    imageSet_ = imageSet;
    EndReset();
}

int CReportModel::InsertItem(int row, const std::string& text, int image, uint64_t data) {
    // Out-of-range positions append: with 3 rows, a row of 7 or -1 becomes 3.
    if (row < 0 || row > GetItemCount()) row = GetItemCount();
    Notify(RowChange(ModelChange::Kind::AboutToInsertRows, row, row));
    Row inserted;
    // CellCount() is at least 1, so cells[0] exists even when no column is defined.
    inserted.cells.resize(CellCount());
    inserted.cells[0] = Cell{text, image};
    inserted.data = data;
    rows_.insert(rows_.begin() + row, std::move(inserted));
    Notify(RowChange(ModelChange::Kind::RowsInserted, row, row));
    return row;
}

bool CReportModel::DeleteItem(int row) {
    if (!ValidRow(row)) return false;
    Notify(RowChange(ModelChange::Kind::AboutToRemoveRows, row, row));
    rows_.erase(rows_.begin() + row);
    Notify(RowChange(ModelChange::Kind::RowsRemoved, row, row));
    return true;
}

void CReportModel::DeleteAllItems() {
    if (rows_.empty()) return;
    BeginReset();
    rows_.clear();
    EndReset();
}

bool CReportModel::ValidCell(int row, int column) const {
    return ValidRow(row) && column >= 0 && column < int(CellCount());
}

bool CReportModel::SetItemText(int row, int column, const std::string& text) {
    if (!ValidCell(row, column)) return false;
    std::string& cell = rows_[size_t(row)].cells[size_t(column)].text;
    // An unchanged value returns true without sending a notice.
    if (cell == text) return true;
    cell = text;
    ModelChange change = RowChange(ModelChange::Kind::CellsChanged, row, row);
    change.firstColumn = change.lastColumn = column;
    Notify(change);
    return true;
}

std::string CReportModel::GetItemText(int row, int column) const {
    if (!ValidCell(row, column)) return {};
    return rows_[size_t(row)].cells[size_t(column)].text;
}

bool CReportModel::SetItemImage(int row, int column, int image) {
    if (!ValidCell(row, column)) return false;
    int& cell = rows_[size_t(row)].cells[size_t(column)].image;
    if (cell == image) return true;
    cell = image;
    ModelChange change = RowChange(ModelChange::Kind::CellsChanged, row, row);
    change.firstColumn = change.lastColumn = column;
    Notify(change);
    return true;
}

int CReportModel::GetItemImage(int row, int column) const {
    if (!ValidCell(row, column)) return -1;
    return rows_[size_t(row)].cells[size_t(column)].image;
}

bool CReportModel::SetItemData(int row, uint64_t data) {
    if (!ValidRow(row)) return false;
    rows_[size_t(row)].data = data;  // not shown: no notification
    return true;
}

uint64_t CReportModel::GetItemData(int row) const {
    return ValidRow(row) ? rows_[size_t(row)].data : 0;
}

int CReportModel::FindItemByData(uint64_t data, int start) const {
    // A negative start is read as 0.
    for (int row = start < 0 ? 0 : start; row < GetItemCount(); ++row) {
        if (rows_[size_t(row)].data == data) return row;
    }
    return -1;
}

bool CReportModel::SelectItem(int row, bool selected) {
    if (!ValidRow(row)) return false;
    bool& flag = rows_[size_t(row)].selected;
    if (flag == selected) return true;
    flag = selected;
    Notify(RowChange(ModelChange::Kind::SelectionChanged, row, row));
    return true;
}

bool CReportModel::IsItemSelected(int row) const {
    return ValidRow(row) && rows_[size_t(row)].selected;
}

// Sends one SelectionChanged covering the first to the last row that changed, unchanged rows
// between them included. Example: rows 0 to 4 with rows 1 and 3 selected; SelectAll(true) changes
// rows 0, 2 and 4 and reports rows 0 to 4. No notice is sent when nothing changed.
void CReportModel::SelectAll(bool selected) {
    int first = -1, last = -1;
    for (int row = 0; row < GetItemCount(); ++row) {
        bool& flag = rows_[size_t(row)].selected;
        if (flag == selected) continue;
        flag = selected;
        if (first < 0) first = row;
        last = row;
    }
    if (first >= 0) Notify(RowChange(ModelChange::Kind::SelectionChanged, first, last));
}

int CReportModel::GetSelectedCount() const {
    int count = 0;
    for (const Row& row : rows_) count += row.selected ? 1 : 0;
    return count;
}

int CReportModel::GetNextSelectedItem(int previous) const {
    // Any negative previous starts the search at row 0.
    for (int row = previous < 0 ? 0 : previous + 1; row < GetItemCount(); ++row) {
        if (rows_[size_t(row)].selected) return row;
    }
    return -1;
}

}  // namespace palomir::app
