// Window message numbers and parameter types of the main window.
//
// Workers report to the main window with these messages: the first parameter is a
// notification code, the second the worker's thread identifier (see CMessageWindow).
#pragma once

#include <cstdint>

namespace palomir::app {

using UINT = uint32_t;
using WPARAM = uint64_t;  // first parameter, unsigned, pointer-wide
using LPARAM = int64_t;   // second parameter, signed, pointer-wide
using LRESULT = int64_t;  // a handler's answer to a sent message

inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_TIMER = 0x0113;  // wParam: the timer identifier
inline constexpr UINT WM_USER = 0x0400;

// code / thread: site-sync progress and results.
inline constexpr UINT WM_SYNC_NOTIFY = WM_USER + 7;  // 0x407
// code / thread: the FTP browse view's worker.
inline constexpr UINT WM_FTP_NOTIFY = WM_USER + 9;  // 0x409
// 1 (show the welcome text) or 2 (disconnected) / thread: posted by the window to itself.
inline constexpr UINT WM_SHOW_PROMPT = WM_USER + 11;  // 0x40B
// icon id / mouse message: the tray icon.
inline constexpr UINT WM_TRAY_NOTIFY = WM_USER + 14;  // 0x40E
// code / thread: the banner and news fetch.
inline constexpr UINT WM_BANNER_NOTIFY = WM_USER + 16;  // 0x410
// 0 / 0: a link handed over from outside.
inline constexpr UINT WM_ADD_URL = WM_USER + 17;  // 0x411
// code / thread: the remote check.
inline constexpr UINT WM_RCHECK_NOTIFY = WM_USER + 19;  // 0x413
// code / thread: an HTTP worker of the transfer queue.
inline constexpr UINT WM_HTTP_TASK_NOTIFY = WM_USER + 20;  // 0x414
// code / thread: an FTP worker of the transfer queue.
inline constexpr UINT WM_FTP_TASK_NOTIFY = WM_USER + 21;  // 0x415
// code / thread: the FTP worker that renames or deletes files of the sync list on the server.
inline constexpr UINT WM_SYNC_EDIT_NOTIFY = WM_USER + 22;  // 0x416
// bytes / thread: posted after every transferred data block.
inline constexpr UINT WM_TRANSFER_BYTES = WM_USER + 100;  // 0x464
// view (0 FTP list, 1 sync list, 2 log list) / 0: switch the main list.
inline constexpr UINT WM_SWITCH_VIEW = WM_USER + 1001;  // 0x7E9

// The right mouse button was released over the tray icon (lParam of WM_TRAY_NOTIFY).
inline constexpr LPARAM WM_RBUTTONUP = 0x0205;

}  // namespace palomir::app
