/*
 * Converts between a site record's three standing choices and SyncChoices, supplies the button
 * labels of each group, and computes the dialog's total and its label/value lines. Each choice is
 * mapped to one effect: transfer, delete or ignore. SyncDialogTotal and SyncDialogLines both
 * derive from a single SyncDialogState, so the total shown always follows the current choices.
 */
#include "app/SyncDialog.h"

#include "sync/SiteStatistics.h"

namespace palomir::app {

SyncChoices ChoicesOf(const sync::WebSiteRecord& site) {
    return {site.localOnlyAction, site.remoteOnlyAction, site.modifiedAction};
}

void StoreChoices(const SyncChoices& choices, sync::WebSiteRecord& site) {
    site.localOnlyAction = choices.localOnly;
    site.remoteOnlyAction = choices.remoteOnly;
    site.modifiedAction = choices.modified;
}

const std::vector<const char*>& LocalOnlyChoiceLabels() {
    static const std::vector<const char*> labels = {"上载", "删除", "忽略"};
    return labels;
}

const std::vector<const char*>& RemoteOnlyChoiceLabels() {
    static const std::vector<const char*> labels = {"下载", "删除", "忽略"};
    return labels;
}

const std::vector<const char*>& ModifiedChoiceLabels() {
    static const std::vector<const char*> labels = {"上载", "下载", "忽略", "远程删除", "同时删除"};
    return labels;
}

bool ValidChoices(const SyncChoices& choices) {
    // A choice is valid when it is below its group's label count: 3, 3 and 5.
    return choices.localOnly < LocalOnlyChoiceLabels().size() && choices.remoteOnly < RemoteOnlyChoiceLabels().size() &&
           choices.modified < ModifiedChoiceLabels().size();
}

namespace {

enum class Effect { Transfer, Delete, Ignore };

// Any value other than upload or delete, including values past the last button, counts as ignore.
Effect LocalOnlyEffect(uint16_t choice) {
    switch (choice) {
    case sync::kLocalOnlyUpload: return Effect::Transfer;
    case sync::kLocalOnlyDelete: return Effect::Delete;
    default: return Effect::Ignore;
    }
}

Effect RemoteOnlyEffect(uint16_t choice) {
    switch (choice) {
    case sync::kRemoteOnlyDownload: return Effect::Transfer;
    case sync::kRemoteOnlyDelete: return Effect::Delete;
    default: return Effect::Ignore;
    }
}

Effect ModifiedEffect(uint16_t choice) {
    switch (choice) {
    case sync::kModifiedUpload:
    case sync::kModifiedDownload: return Effect::Transfer;
    case sync::kModifiedDeleteRemote:
    case sync::kModifiedDeleteBoth: return Effect::Delete;
    default: return Effect::Ignore;
    }
}

// A delete counts files but no bytes. Example: local-only 4 files and 1000 bytes uploaded,
// remote-only 2 files and 500 bytes deleted, modified ignored; the total is 6 files and 1000
// bytes.
void Add(SyncCount& total, const SyncCount& category, Effect effect) {
    if (effect == Effect::Ignore) return;
    total.files += category.files;
    if (effect == Effect::Transfer) total.bytes += category.bytes;
}

std::string Label(const std::vector<const char*>& labels, uint16_t choice) {
    // A choice with no button shows as "?" instead of indexing past the labels.
    return choice < labels.size() ? labels[choice] : "?";
}

}  // namespace

SyncCount SyncDialogTotal(const SyncDialogState& state) {
    SyncCount total;
    Add(total, state.localOnly, LocalOnlyEffect(state.choices.localOnly));
    Add(total, state.remoteOnly, RemoteOnlyEffect(state.choices.remoteOnly));
    Add(total, state.modified, ModifiedEffect(state.choices.modified));
    return total;
}

std::string SyncCountText(const SyncCount& count) { return sync::CategoryText(count.files, count.bytes); }

std::vector<std::pair<std::string, std::string>> SyncDialogLines(const SyncDialogState& state) {
    return {
        {"站点", state.siteName},
        {kLocalOnlyGroupLabel,
         SyncCountText(state.localOnly) + "  [" + Label(LocalOnlyChoiceLabels(), state.choices.localOnly) + "]"},
        {kRemoteOnlyGroupLabel,
         SyncCountText(state.remoteOnly) + "  [" + Label(RemoteOnlyChoiceLabels(), state.choices.remoteOnly) + "]"},
        {kModifiedGroupLabel,
         SyncCountText(state.modified) + "  [" + Label(ModifiedChoiceLabels(), state.choices.modified) + "]"},
        {kSyncTotalLabel, SyncCountText(SyncDialogTotal(state))},
    };
}

}  // namespace palomir::app
