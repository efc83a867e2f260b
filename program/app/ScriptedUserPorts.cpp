/*
 * Answers each user prompt from the queue of its kind, oldest first, and appends a Call describing
 * the prompt to calls_. A test fills the queues, runs a command, then inspects what was shown.
 * When a queue is empty the call still returns a default answer and is marked unscripted, which
 * UnscriptedCount reports. Status pane texts and the wait-cursor depth are tracked too, so the
 * test can read back the final screen state.
 */
#include "app/ScriptedUserPorts.h"

#include <algorithm>

namespace palomir::app {

namespace {

ScriptedUserPorts::Call MakeCall(ScriptedUserPorts::CallKind kind, const std::string& text = {}) {
    ScriptedUserPorts::Call call;
    call.kind = kind;
    call.text = text;
    return call;
}

}  // namespace

int ScriptedUserPorts::MessageBox(const std::string& text, uint32_t type,
                                  const std::string& caption) {
    Call call = MakeCall(CallKind::MessageBox, text);
    call.caption = caption;
    call.type = type;
    // No queued answer: the answer comes from DefaultMessageBoxAnswer for the type word, and the
    // call is marked unscripted.
    if (answers_.empty()) {
        call.scripted = false;
        call.answer = DefaultMessageBoxAnswer(type);
    } else {
        call.answer = answers_.front();
        answers_.pop_front();
    }
    calls_.push_back(call);
    return call.answer;
}

std::optional<std::string> ScriptedUserPorts::InputLine(const std::string& prompt,
                                                        const std::string& defaultText,
                                                        const std::string& caption) {
    Call call = MakeCall(CallKind::InputLine, prompt);
    call.caption = caption;
    call.defaultText = defaultText;
    // No queued input: the user is taken to confirm the default text. A queued nullopt is returned
    // unchanged and stands for Cancel.
    if (inputs_.empty()) {
        call.scripted = false;
        call.input = defaultText;
    } else {
        call.input = inputs_.front();
        inputs_.pop_front();
    }
    calls_.push_back(call);
    return call.input;
}

void ScriptedUserPorts::ShowWaitCursor() {
    ++waitCursorDepth_;
    calls_.push_back(MakeCall(CallKind::ShowWaitCursor));
}

void ScriptedUserPorts::HideWaitCursor() {
    // An extra hide leaves the depth at zero but is still recorded.
    if (waitCursorDepth_ > 0) --waitCursorDepth_;
    calls_.push_back(MakeCall(CallKind::HideWaitCursor));
}

void ScriptedUserPorts::SetStatusPane(int pane, const std::string& text) {
    Call call = MakeCall(CallKind::SetStatusPane, text);
    call.pane = pane;
    calls_.push_back(call);
    // Every call is recorded, but only panes 1 to kStatusPaneCount keep a text; pane 1 is stored
    // in panes_[0].
    if (pane >= 1 && pane <= kStatusPaneCount) panes_[size_t(pane - 1)] = text;
}

void ScriptedUserPorts::RefreshView(View view) {
    Call call = MakeCall(CallKind::RefreshView);
    call.view = view;
    calls_.push_back(call);
}

bool ScriptedUserPorts::ShowSyncDialog(SyncDialogState& state) {
    Call call = MakeCall(CallKind::SyncDialog, state.siteName);
    // The state is copied before any queued choices are written into it, so the record shows the
    // dialog as it was opened.
    call.syncDialog = state;
    bool ok = true;
    if (syncDialogs_.empty()) {
        call.scripted = false;
    } else {
        const std::optional<SyncChoices> answer = syncDialogs_.front();
        syncDialogs_.pop_front();
        // A queued nullopt cancels and leaves the caller's choices as they were; with no queued
        // answer at all, the dialog counts as OK with the choices unchanged.
        ok = answer.has_value();
        if (ok) state.choices = *answer;
    }
    call.answer = ok ? IDOK : IDCANCEL;
    calls_.push_back(call);
    return ok;
}

std::vector<ScriptedUserPorts::Call> ScriptedUserPorts::CallsOf(CallKind kind) const {
    std::vector<Call> found;
    std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(found),
                 [kind](const Call& call) { return call.kind == kind; });
    return found;
}

std::vector<std::string> ScriptedUserPorts::TextsOf(CallKind kind) const {
    std::vector<std::string> texts;
    for (const Call& call : calls_) {
        if (call.kind == kind) texts.push_back(call.text);
    }
    return texts;
}

size_t ScriptedUserPorts::UnscriptedCount() const {
    return size_t(std::count_if(calls_.begin(), calls_.end(),
                                [](const Call& call) { return !call.scripted; }));
}

std::string ScriptedUserPorts::StatusPane(int pane) const {
    if (pane < 1 || pane > kStatusPaneCount) return {};
    return panes_[size_t(pane - 1)];
}

size_t ScriptedUserPorts::RefreshCount(View view) const {
    return size_t(std::count_if(calls_.begin(), calls_.end(), [view](const Call& call) {
        return call.kind == CallKind::RefreshView && call.view == view;
    }));
}

}  // namespace palomir::app
