// TransferTask: one entry of the FTP/HTTP queue or of the site-sync queue, as a plain record
// owned by whoever holds it (the add operation, a worker's caller, a load loop).
//
// This is the record in memory. Its stored form (a 112-byte header and the texts) belongs to the
// queue's saving and loading, which keep its 32-bit size fields as they are on disk; in memory the
// byte counts (size, the parts' bytes done, doneBytes) are 64-bit so that files past 4 GiB are
// counted right.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/SystemTime.h"

namespace palomir::queue {

// Bits of TransferTask::flags.
inline constexpr uint32_t kTaskFtp = 0x0010;           // FTP transfer (clear: HTTP)
inline constexpr uint32_t kTaskDownload = 0x0020;      // remote to local; every HTTP entry has it
inline constexpr uint32_t kTaskDeleteRemote = 0x0040;  // site sync: delete the server copy
inline constexpr uint32_t kTaskDeleteLocal = 0x0080;   // site sync: delete the local copy
inline constexpr uint32_t kTaskResumable = 0x0100;     // the server accepts ranges / restarts
inline constexpr uint32_t kTaskOwnLogin = 0x0200;      // log in with the entry's user and password
inline constexpr uint32_t kTaskTextMode = 0x0400;      // FTP in text (ASCII) mode; never split
inline constexpr uint32_t kTaskLocalPresent = 0x1000;  // site sync: the file exists locally
inline constexpr uint32_t kTaskRemotePresent = 0x2000; // site sync: the file exists on the server

// TransferTask::state.
enum TaskState : uint16_t {
    kTaskStopped = 0,
    kTaskWaiting = 1,
    kTaskRunning = 2,
    kTaskStateThree = 3,  // shown with its own image; the queue itself never sets it
    kTaskCompleted = 4,
};

inline constexpr int kMaxTaskParts = 10;
inline constexpr uint16_t kNewTaskParts = 5;

struct TransferTask {
    uint32_t reserved1 = 0;  // site sync: the local file's last-write time (FILETIME low part)
    uint32_t reserved2 = 0;  // ... and its high part
    SYSTEMTIME addedTime;    // when the entry was created ("队列加入时间")
    SYSTEMTIME endTime;      // when it moved to the history ("结束时间")
    uint32_t id = 0;         // entry number and stream name; 0 for an entry never saved
    uint64_t size = 0;       // total size in bytes; 0 while unknown (32-bit when stored)
    uint32_t flags = 0;
    uint16_t state = kTaskStopped;
    uint16_t partCount = kNewTaskParts;  // 1 to 10
    std::array<uint64_t, kMaxTaskParts> partDone{};  // bytes done per part (32-bit when stored)
    // Text lengths of the stored form, filled only when the entry is written (lenPassword is
    // the length of the enciphered password).
    uint16_t lenSource = 0;
    uint16_t lenTarget = 0;
    uint16_t lenUser = 0;
    uint16_t lenPassword = 0;
    uint16_t lenAux1 = 0;
    uint16_t lenAux2 = 0;
    uint16_t lenComment = 0;

    std::string target;    // local path of a download; remote address of an upload
    std::string source;    // the URL of a download; local path of an upload
    std::string user;      // used with kTaskOwnLogin
    std::string password;  // clear text in memory
    std::string aux1;      // site sync: the folder's storage path in the sync database
    std::string aux2;      // site sync: the file's element name there
    std::string comment;

    uint64_t doneBytes = 0;         // sum of partDone at the last display update
    uint32_t lastProgressTick = 0;  // ms of the local day of the last display update
    uint32_t lastSaveTick = 0;      // ms of the local day of the last progress save
    int32_t row = -1;               // row index hint in its list; -1 when unknown

    bool IsDownload() const { return (flags & kTaskDownload) != 0; }
};

// A new entry: both times now (local), 5 parts, row -1, both ticks the time of day now,
// everything else 0 or empty.
TransferTask MakeNewTransferTask();

}  // namespace palomir::queue
