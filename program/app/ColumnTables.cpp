/*
 * Holds the fixed column tables that the grids load. Three constexpr helpers build the rows, so
 * each row states only its width, format, header and visibility, while the helper fixes the
 * content kind and sub-item style. The entries are in column order, so moving one moves that
 * column in every grid that loads the table.
 */
#include "app/ColumnTables.h"

#include "app/StringTable.h"

namespace palomir::app {

namespace {

// Every state-image column uses text format, the image-column style and visibility; only the width
// and the header resource differ between tables.
constexpr ColumnDef StateImage(int32_t width, uint32_t header) {
    return {width, kColumnStateImage, kFormatText, header, kStyleImageColumn, true};
}
// Every file-icon column has the same header resource and the icon-name style; only the width
// varies.
constexpr ColumnDef FileIcon(int32_t width) {
    return {width, kColumnFileIcon, kFormatText, IDS_COL_FILE_ICON, kStyleIconNameColumn, true};
}
// `visible` defaults to true. Passing false keeps the column and its data in the grid without
// showing it.
constexpr ColumnDef Plain(int32_t width, int32_t format, uint32_t header, bool visible = true) {
    return {width, kColumnText, format, header, kStylePlainColumn, visible};
}

}  // namespace

// Entry 6 is a second size column, 20 pixels wide and hidden, placed after the visible attributes
// column.
const ColumnDef kFtpFileColumns[7] = {
    FileIcon(20),
    Plain(80, kFormatText, IDS_COL_FILE_NAME),
    Plain(80, kFormatNumber, IDS_COL_SIZE),
    Plain(80, kFormatText, IDS_COL_CATEGORY),
    Plain(80, kFormatDateTime, IDS_COL_REMOTE_TIME),
    Plain(80, kFormatText, IDS_COL_ATTRIBUTES),
    Plain(20, kFormatNumber, IDS_COL_SIZE, false),
};

// The same first columns as the history table, but with three date-time columns (local, remote,
// sync) in place of the history's time, source and target columns.
const ColumnDef kSyncFileColumns[8] = {
    StateImage(20, IDS_COL_SYNC_STATE),
    FileIcon(20),
    Plain(80, kFormatText, IDS_COL_FILE_NAME),
    Plain(80, kFormatNumber, IDS_COL_SIZE),
    Plain(80, kFormatText, IDS_COL_CATEGORY),
    Plain(80, kFormatDateTime, IDS_COL_LOCAL_TIME),
    Plain(80, kFormatDateTime, IDS_COL_REMOTE_TIME),
    Plain(80, kFormatDateTime, IDS_COL_SYNC_TIME),
};

// The message column is far wider (500) than the others because it carries the free text of each
// entry.
const ColumnDef kLogColumns[4] = {
    StateImage(20, IDS_COL_LOG_CATEGORY),
    Plain(80, kFormatDateTime, IDS_COL_LOG_TIME),
    Plain(60, kFormatNumber, IDS_COL_LOG_CODE),
    Plain(500, kFormatText, IDS_COL_LOG_MESSAGE),
};

const ColumnDef kHistoryColumns[8] = {
    StateImage(20, IDS_COL_SYNC_STATE),
    FileIcon(20),
    Plain(80, kFormatText, IDS_COL_FILE_NAME),
    Plain(50, kFormatNumber, IDS_COL_SIZE),
    Plain(80, kFormatDateTime, IDS_COL_ADDED_TIME),
    Plain(80, kFormatDateTime, IDS_COL_END_TIME),
    Plain(140, kFormatText, IDS_COL_SOURCE),
    Plain(60, kFormatText, IDS_COL_TARGET),
};

// The site-sync queue list loads only the first kSyncQueueColumnCount (10) entries, so its last
// column is the hidden data column at index 9. The comment and parts columns appear only in the
// FTP/HTTP queue list, and any change to the first ten entries changes both lists.
const ColumnDef kTransferQueueColumns[12] = {
    StateImage(20, IDS_COL_ACTIVITY),
    FileIcon(20),
    Plain(60, kFormatText, IDS_COL_FILE_NAME),
    Plain(60, kFormatNumber, IDS_COL_SIZE),
    Plain(40, kFormatNumber, IDS_COL_DONE),
    Plain(56, kFormatNumber, IDS_COL_SPEED),
    Plain(50, kFormatNumber, IDS_COL_REMAINING),
    Plain(180, kFormatText, IDS_COL_SOURCE),
    Plain(60, kFormatText, IDS_COL_TARGET),
    Plain(10, kFormatText, IDS_COL_DATA, false),
    Plain(80, kFormatText, IDS_COL_COMMENT),
    Plain(20, kFormatText, IDS_COL_PARTS),
};

}  // namespace palomir::app
