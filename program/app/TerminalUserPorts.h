// User ports for palomir-cli: questions on the terminal.
//
// Messages and prompts go to the error stream, answers are read from the input stream. A box
// with one button (OK) only shows its text. When the input is not interactive, nobody is
// asked: a question is answered with its default button and an input line with its default
// text, and the answer is printed after the question so the log shows what was decided. The sync
// dialog shows its lines and asks for OK or Cancel (its choices are not edited here).
#pragma once

#include <array>
#include <cstdio>
#include <optional>
#include <string>

#include "app/UserPorts.h"

namespace palomir::app {

class TerminalUserPorts : public UserPorts {
public:
    // `in` is read for answers when `interactive`; messages go to `out`. With `echoStatus`,
    // every change of status pane 1 is printed too.
    TerminalUserPorts(FILE* in, FILE* out, bool interactive, bool echoStatus = false);

    int MessageBox(const std::string& text, uint32_t type = MB_OK,
                   const std::string& caption = {}) override;
    std::optional<std::string> InputLine(const std::string& prompt, const std::string& defaultText,
                                         const std::string& caption = {}) override;
    void ShowWaitCursor() override {}
    void HideWaitCursor() override {}
    void SetStatusPane(int pane, const std::string& text) override;
    void RefreshView(View) override {}
    // Prints the dialog's lines; asks OK/Cancel on a terminal, else confirms it.
    bool ShowSyncDialog(SyncDialogState& state) override;

    // The current text of status pane 1 to 3 (empty for other numbers).
    std::string StatusPane(int pane) const;

private:
    // Reads one line without its line end; nothing at end of input.
    std::optional<std::string> ReadLine();
    void PrintText(const std::string& text);

    FILE* in_;
    FILE* out_;
    bool interactive_;
    bool echoStatus_;
    std::array<std::string, kStatusPaneCount> panes_;
};

}  // namespace palomir::app
