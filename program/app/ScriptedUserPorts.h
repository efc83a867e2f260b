// User ports for tests: answers come from queues the test fills beforehand, and every call is
// recorded so the test can check what the user would have seen.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "app/SyncDialog.h"
#include "app/UserPorts.h"

namespace palomir::app {

class ScriptedUserPorts : public UserPorts {
public:
    enum class CallKind { MessageBox, InputLine, ShowWaitCursor, HideWaitCursor, SetStatusPane,
                          RefreshView, SyncDialog };

    struct Call {
        CallKind kind = CallKind::MessageBox;
        std::string text;         // message box text, input prompt, status pane text
        std::string caption;      // message box and input caption
        uint32_t type = 0;        // message box type word
        std::string defaultText;  // input line default
        int pane = 0;             // status pane number
        View view = View::MainList;
        int answer = 0;                    // message box answer given
        std::optional<std::string> input;  // input line answer given
        bool scripted = true;  // false: no queued answer was left, the default was given
        std::optional<SyncDialogState> syncDialog;  // the sync dialog as it was shown
    };

    // Queues the answer of the next message box (IDOK, IDCANCEL, IDYES or IDNO).
    void QueueAnswer(int answer) { answers_.push_back(answer); }
    // Queues the answer of the next input line: a text (OK) or nothing (Cancel).
    void QueueInput(std::optional<std::string> input) { inputs_.push_back(std::move(input)); }
    // Queues the answer of the next sync dialog: OK with these choices, or nothing (Cancel).
    // Without a queued answer the dialog is confirmed as shown.
    void QueueSyncDialog(std::optional<SyncChoices> choices) { syncDialogs_.push_back(choices); }

    int MessageBox(const std::string& text, uint32_t type = MB_OK,
                   const std::string& caption = {}) override;
    std::optional<std::string> InputLine(const std::string& prompt, const std::string& defaultText,
                                         const std::string& caption = {}) override;
    void ShowWaitCursor() override;
    void HideWaitCursor() override;
    void SetStatusPane(int pane, const std::string& text) override;
    void RefreshView(View view) override;
    bool ShowSyncDialog(SyncDialogState& state) override;

    const std::vector<Call>& Calls() const { return calls_; }
    std::vector<Call> CallsOf(CallKind kind) const;
    // The texts of the calls of one kind, in order (e.g. every message box shown).
    std::vector<std::string> TextsOf(CallKind kind) const;
    // Calls that found no queued answer and got the default.
    size_t UnscriptedCount() const;
    // Queued answers not used yet.
    size_t UnusedAnswerCount() const { return answers_.size() + inputs_.size() + syncDialogs_.size(); }
    // The current text of status pane 1 to 3 (empty for other numbers).
    std::string StatusPane(int pane) const;
    // Wait cursors shown and not hidden yet.
    int WaitCursorDepth() const { return waitCursorDepth_; }
    size_t RefreshCount(View view) const;
    void ClearCalls() { calls_.clear(); }

private:
    std::deque<int> answers_;
    std::deque<std::optional<std::string>> inputs_;
    std::deque<std::optional<SyncChoices>> syncDialogs_;
    std::vector<Call> calls_;
    std::array<std::string, kStatusPaneCount> panes_;
    int waitCursorDepth_ = 0;
};

}  // namespace palomir::app
