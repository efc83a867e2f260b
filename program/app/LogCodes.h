// The activity log's codes: the default text of an entry made with a code and no text, and the
// category image the log list shows for a code.
#pragma once

namespace palomir::app {

// Log codes of the program's own entries (FTP reply codes are used as they come).
inline constexpr int kLogCheckLocal = 1000;         // "%s - 检查本地文件"
inline constexpr int kLogSyncStarting = 1001;       // "即将同步 %s"
inline constexpr int kLogSyncDone = 1002;           // "成功同步 %s !"
inline constexpr int kLogSyncFailed = 1003;         // "同步 %s 失败!"
inline constexpr int kLogSyncStopped = 1004;        // "同步 %s 已停止"
inline constexpr int kLogRemoteCheckStart = 1005;
inline constexpr int kLogRemoteCheckDone = 1006;    // "在FTP服务器上检查了 %d 个文件，%s 有 %d 个同样的文件"
inline constexpr int kLogRemoteCheckFailed = 1007;  // " 远程检查失败!"
inline constexpr int kLogLoginFailed = 1008;        // "连接 %s 失败"
inline constexpr int kLogConnecting = 2000;         // "正在连接 %s."
inline constexpr int kLogConnected = 2001;          // "成功连接主机"
inline constexpr int kLogConnectFailed = 2002;      // "连接 %s 失败"
inline constexpr int kLogDialing = 3000;            // "正在拨号..."
inline constexpr int kLogHungUp = 3001;             // "已断开拨号网络"
inline constexpr int kLogCannotOpenFile = 3003;     // "无法打开文件，请检查是否有足够的硬盘空间"
inline constexpr int kLogTransferError = 3004;

// The default text of a code, used as it stands (its placeholders are not filled); empty for a
// code without one.
const char* DefaultLogText(int code);
// The category image of a code in the log list (18 for any code not in the table).
int LogImageOfCode(int code);

}  // namespace palomir::app
