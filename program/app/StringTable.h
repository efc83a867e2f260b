// The program's string resources: texts addressed by number, as the column tables and the
// commands refer to them.
#pragma once

#include <cstdint>
#include <string>

namespace palomir::app {

// Sync status of a file in the lists.
enum : uint32_t {
    IDS_SYNC_STATE_DUE = 224,          // "需要同步"
    IDS_SYNC_STATE_REMOTE_ONLY = 225,  // "仅在远地"
    IDS_SYNC_STATE_LOCAL_ONLY = 226,   // "仅在本地"
    IDS_SYNC_STATE_IN_STEP = 227,      // "正常"
};

// Column headers of the grids.
enum : uint32_t {
    IDS_COL_FILE_ICON = 6001,    // "文件类型图标"
    IDS_COL_FILE_NAME = 6002,    // "文件名"
    IDS_COL_SIZE = 6003,         // "大小"
    IDS_COL_CATEGORY = 6004,     // "类别"
    IDS_COL_REMOTE_TIME = 6005,  // "远程修改时间"
    IDS_COL_ATTRIBUTES = 6006,   // "文件属性"
    IDS_COL_SYNC_STATE = 6007,   // "文件同步状态"
    IDS_COL_LOCAL_TIME = 6008,   // "本地修改时间"
    IDS_COL_SYNC_TIME = 6009,    // "同步时间"
    IDS_COL_LOG_CATEGORY = 6010, // "日志类别"
    IDS_COL_LOG_TIME = 6011,     // "日志时间"
    IDS_COL_LOG_CODE = 6012,     // "日志代码"
    IDS_COL_LOG_MESSAGE = 6013,  // "日志信息"
    IDS_COL_ADDED_TIME = 6014,   // "队列加入时间"
    IDS_COL_END_TIME = 6015,     // "结束时间"
    IDS_COL_SOURCE = 6016,       // "源文件"
    IDS_COL_TARGET = 6017,       // "目标文件"
    IDS_COL_ACTIVITY = 6018,     // "活动类型图标"
    IDS_COL_DONE = 6019,         // "已完成"
    IDS_COL_SPEED = 6020,        // "波特率"
    IDS_COL_REMAINING = 6021,    // "剩余时间"
    IDS_COL_DATA = 6022,         // "数据"
    IDS_COL_COMMENT = 6023,      // "注释"
    IDS_COL_PARTS = 6024,        // "连接次数"
};

// The text of string resource `id`; empty when there is none.
std::string LoadString(uint32_t id);

}  // namespace palomir::app
