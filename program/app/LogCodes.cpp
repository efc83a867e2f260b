/*
 * Maps a log code to its default entry text and its log-list image through a single table sorted
 * by code. Both lookups go through FindCode, so a code's text and its image always come from the
 * same row.
 */
#include "app/LogCodes.h"

#include <algorithm>
#include <iterator>

namespace palomir::app {

namespace {

// A null text gives an empty default text, while the row's image still applies.
struct LogCodeInfo {
    int code;
    const char* text;  // null: no default text
    int image;
};

// The image for any code with no row in the table.
constexpr int kImageOtherCode = 18;

// Sorted by code.
constexpr LogCodeInfo kLogCodes[] = {
    {220, nullptr, 22},
    {230, nullptr, 16},
    {350, nullptr, 19},
    {421, nullptr, 14},
    {530, nullptr, 14},
    {550, nullptr, 21},
    {kLogCheckLocal, "%s - 检查本地文件", 19},
    {kLogSyncStarting, "即将同步 %s", 19},
    {kLogSyncDone, "成功同步 %s !", 17},
    {kLogSyncFailed, "同步 %s 失败!", 11},
    {kLogSyncStopped, "同步 %s 已停止", 11},
    {kLogRemoteCheckStart, nullptr, 19},
    {kLogRemoteCheckDone, "在FTP服务器上检查了 %d 个文件，%s 有 %d 个同样的文件", 17},
    {kLogRemoteCheckFailed, " 远程检查失败!", 11},
    {kLogLoginFailed, "连接 %s 失败", 14},
    {kLogConnecting, "正在连接 %s.", 19},
    {kLogConnected, "成功连接主机", 16},
    {kLogConnectFailed, "连接 %s 失败", 14},
    {kLogDialing, "正在拨号...", 12},
    {kLogHungUp, "已断开拨号网络", 13},
    {kLogCannotOpenFile, "无法打开文件，请检查是否有足够的硬盘空间", 18},
    {kLogTransferError, nullptr, 11},
};

// lower_bound needs the table sorted, so the order is checked at compile time. A row added out of
// order fails the build instead of becoming unfindable.
static_assert(std::is_sorted(std::begin(kLogCodes), std::end(kLogCodes),
                             [](const LogCodeInfo& a, const LogCodeInfo& b) { return a.code < b.code; }));

const LogCodeInfo* FindCode(int code) {
    const auto found = std::lower_bound(std::begin(kLogCodes), std::end(kLogCodes), code,
                                        [](const LogCodeInfo& info, int key) { return info.code < key; });
    // lower_bound returns the first row whose code is not below the key. For example, 500 lands on
    // the 530 row, which does not match, so the result is null.
    return found != std::end(kLogCodes) && found->code == code ? found : nullptr;
}

}  // namespace

const char* DefaultLogText(int code) {
    const LogCodeInfo* info = FindCode(code);
    // An unknown code and a known code without text both give "", never null.
    return info && info->text ? info->text : "";
}

int LogImageOfCode(int code) {
    const LogCodeInfo* info = FindCode(code);
    return info ? info->image : kImageOtherCode;
}

}  // namespace palomir::app
