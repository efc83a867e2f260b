// The sync dialog ("同步站点") of a site-sync run: what each category holds, the site's three
// standing choices as radio groups, and the total to synchronise, recomputed whenever a choice
// changes. The front ends show it through UserPorts::ShowSyncDialog; this file holds its data,
// its texts and its arithmetic so that every front end shows the same.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "sync/WebSiteRecord.h"

namespace palomir::app {

inline constexpr const char* kSyncDialogTitle = "同步站点";
inline constexpr const char* kSyncTotalLabel = "同步数量:";
inline constexpr const char* kLocalOnlyGroupLabel = "仅存在于本地的文件";
inline constexpr const char* kRemoteOnlyGroupLabel = "仅存在于远程的文件";
inline constexpr const char* kModifiedGroupLabel = "已修改且同时存在于本地与远程的文件";

// The three standing choices of a site (WebSiteRecord offsets 264, 266, 268).
struct SyncChoices {
    uint16_t localOnly = sync::kLocalOnlyUpload;     // 0 上载, 1 删除, 2 忽略
    uint16_t remoteOnly = sync::kRemoteOnlyIgnore;   // 0 下载, 1 删除, 2 忽略
    uint16_t modified = sync::kModifiedUpload;       // 0 上载, 1 下载, 2 忽略, 3 远程删除, 4 同时删除

    bool operator==(const SyncChoices&) const = default;
};
SyncChoices ChoicesOf(const sync::WebSiteRecord& site);
void StoreChoices(const SyncChoices& choices, sync::WebSiteRecord& site);
// Whether each choice names one of its group's buttons.
bool ValidChoices(const SyncChoices& choices);

// The labels of each group's buttons, in button order.
const std::vector<const char*>& LocalOnlyChoiceLabels();   // "上载", "删除", "忽略"
const std::vector<const char*>& RemoteOnlyChoiceLabels();  // "下载", "删除", "忽略"
const std::vector<const char*>& ModifiedChoiceLabels();    // "上载", "下载", "忽略", "远程删除", "同时删除"

struct SyncCount {
    uint32_t files = 0;
    uint64_t bytes = 0;
};

struct SyncDialogState {
    std::string siteName;
    SyncCount localOnly;
    SyncCount remoteOnly;
    SyncCount modified;
    SyncChoices choices;
};

// The total to synchronise under the state's choices: a category whose choice is upload or
// download adds its files and bytes, a delete adds its files only, ignore adds nothing.
SyncCount SyncDialogTotal(const SyncDialogState& state);
// "%d Files, %s Bytes".
std::string SyncCountText(const SyncCount& count);
// The dialog as lines of label and value: the site, each category with its count and the chosen
// button, and "同步数量:" with the total.
std::vector<std::pair<std::string, std::string>> SyncDialogLines(const SyncDialogState& state);

}  // namespace palomir::app
