// The rows of the two queue lists: how a TransferTask is shown in the FTP/HTTP queue (12
// columns) and in the site-sync queue (the first 10), one row per entry, the entry's id as the
// row's item data.
//
//   0 state image: state 0 -> 11, 1 -> 15, 2 -> 3 (download), 4 (upload) or 23 (upload with
//     the server-delete bit 0x40), 3 -> 14, 4 -> 9
//   1 file icon (drawn by the front end from the file name)
//   2 file name   3 size ("" while unknown)   4 per cent done ("100%" when completed)
//   5 speed in bytes per second   6 remaining time "h:mm:ss"   7 source   8 target
//   9 the hidden data text        10 comment   11 part count (FTP/HTTP list only)
#pragma once

#include <cstdint>
#include <string>

#include "app/ReportModel.h"
#include "queue/TransferTask.h"

namespace palomir::app {

// Columns of the queue lists.
inline constexpr int kTaskColumnState = 0;
inline constexpr int kTaskColumnIcon = 1;
inline constexpr int kTaskColumnName = 2;
inline constexpr int kTaskColumnSize = 3;
inline constexpr int kTaskColumnDone = 4;
inline constexpr int kTaskColumnSpeed = 5;
inline constexpr int kTaskColumnRemaining = 6;
inline constexpr int kTaskColumnSource = 7;
inline constexpr int kTaskColumnTarget = 8;
inline constexpr int kTaskColumnData = 9;
inline constexpr int kTaskColumnComment = 10;
inline constexpr int kTaskColumnParts = 11;

// State images of the first column.
inline constexpr int kTaskImageStopped = 11;
inline constexpr int kTaskImageWaiting = 15;
inline constexpr int kTaskImageDownloading = 3;
inline constexpr int kTaskImageUploading = 4;
inline constexpr int kTaskImageDeletingRemote = 23;
inline constexpr int kTaskImageStateThree = 14;
inline constexpr int kTaskImageCompleted = 9;

int TaskStateImage(const queue::TransferTask& task);
// The file name: the target's part after its last "/" (or "\" for a download's local path).
std::string TaskFileName(const queue::TransferTask& task);
// Bytes done over the entry's parts.
uint64_t TaskBytesDone(const queue::TransferTask& task);
// "100%" for a completed entry, else the whole per cent of the bytes done ("" while the size is
// unknown).
std::string TaskDoneText(const queue::TransferTask& task);
// "%d:%02d:%02d" (hours, minutes, seconds).
std::string RemainingTimeText(uint64_t seconds);
// The hidden data text: state, flags, the two ticks and doneBytes, each part's bytes done,
// then user and password and, for the site-sync list, aux1 and aux2, each followed by "\n".
// Site-sync entries live in memory, so their rows leave the password slot empty: a secret has
// no business in a grid the front end can show or export.
std::string TaskDataText(const queue::TransferTask& task, bool syncList);

// Writes an entry into its row: with `insert` a new row is appended (item data = id);
// otherwise the row whose item data is the id is updated (nothing when there is none). With an
// elapsed time above 0 the speed over that time is shown (bytes done since doneBytes) and
// doneBytes becomes the bytes done; the remaining time follows from the speed.
void UpdateTaskRow(CReportModel& grid, queue::TransferTask& task, bool insert, uint32_t elapsedMs, bool syncList);

}  // namespace palomir::app
