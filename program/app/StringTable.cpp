/*
 * Looks up resource texts by number with a binary search over a constant table ordered by id.
 */
#include "app/StringTable.h"

#include <algorithm>
#include <iterator>

namespace palomir::app {

namespace {

struct Entry {
    uint32_t id;
    const char* text;
};

// Sorted by number.
constexpr Entry kStrings[] = {
    {IDS_SYNC_STATE_DUE, "需要同步"},
    {IDS_SYNC_STATE_REMOTE_ONLY, "仅在远地"},
    {IDS_SYNC_STATE_LOCAL_ONLY, "仅在本地"},
    {IDS_SYNC_STATE_IN_STEP, "正常"},
    {IDS_COL_FILE_ICON, "文件类型图标"},
    {IDS_COL_FILE_NAME, "文件名"},
    {IDS_COL_SIZE, "大小"},
    {IDS_COL_CATEGORY, "类别"},
    {IDS_COL_REMOTE_TIME, "远程修改时间"},
    {IDS_COL_ATTRIBUTES, "文件属性"},
    {IDS_COL_SYNC_STATE, "文件同步状态"},
    {IDS_COL_LOCAL_TIME, "本地修改时间"},
    {IDS_COL_SYNC_TIME, "同步时间"},
    {IDS_COL_LOG_CATEGORY, "日志类别"},
    {IDS_COL_LOG_TIME, "日志时间"},
    {IDS_COL_LOG_CODE, "日志代码"},
    {IDS_COL_LOG_MESSAGE, "日志信息"},
    {IDS_COL_ADDED_TIME, "队列加入时间"},
    {IDS_COL_END_TIME, "结束时间"},
    {IDS_COL_SOURCE, "源文件"},
    {IDS_COL_TARGET, "目标文件"},
    {IDS_COL_ACTIVITY, "活动类型图标"},
    {IDS_COL_DONE, "已完成"},
    {IDS_COL_SPEED, "波特率"},
    {IDS_COL_REMAINING, "剩余时间"},
    {IDS_COL_DATA, "数据"},
    {IDS_COL_COMMENT, "注释"},
    {IDS_COL_PARTS, "连接次数"},
};

// Checked at compile time because LoadString's lower_bound needs the ids in ascending order; an
// entry added out of order stops the build.
static_assert(std::is_sorted(std::begin(kStrings), std::end(kStrings),
                             [](const Entry& a, const Entry& b) { return a.id < b.id; }));

}  // namespace

std::string LoadString(uint32_t id) {
    const auto found =
        std::lower_bound(std::begin(kStrings), std::end(kStrings), id,
                         [](const Entry& entry, uint32_t key) { return entry.id < key; });
    // lower_bound gives the first entry not below id. An unknown id such as 228 lands on the entry
    // for 6001, whose id differs, so the result is empty.
    if (found == std::end(kStrings) || found->id != id) return {};
    return found->text;
}

}  // namespace palomir::app
