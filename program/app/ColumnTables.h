// The column tables of the program's grids.
#pragma once

#include <span>

#include "app/ColumnDef.h"

namespace palomir::app {

// Main list, view 0: a listed FTP folder (7 columns, the last hidden).
extern const ColumnDef kFtpFileColumns[7];
// Main list, view 1: the files of a sync site (8 columns).
extern const ColumnDef kSyncFileColumns[8];
// The log list of the "Output Log" bar and of view 2 (4 columns).
extern const ColumnDef kLogColumns[4];
// Main list showing a day of completed transfers (8 columns).
extern const ColumnDef kHistoryColumns[8];
// The FTP/HTTP queue list (12 columns, "数据" hidden); the site-sync queue list uses the
// first kSyncQueueColumnCount of them.
extern const ColumnDef kTransferQueueColumns[12];
inline constexpr int kSyncQueueColumnCount = 10;

// Image sets of the main list's views.
inline constexpr int kImageSetSyncList = 1;
inline constexpr int kImageSetFtpList = 2;
inline constexpr int kImageSetLogList = 4;

}  // namespace palomir::app
