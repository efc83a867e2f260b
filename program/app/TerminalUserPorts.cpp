/*
 * Answers the app core's user requests on a pair of C streams. MessageBox prints caption, icon
 * label and text, then takes the button set and default from MessageBoxButtonSet and
 * DefaultMessageBoxAnswer: one button or a non-interactive session returns the default at once,
 * otherwise it prompts until a blank line picks the default or a letter picks a button. InputLine
 * and ShowSyncDialog build on the same reading and printing helpers, and SetStatusPane keeps the
 * three pane texts, echoing pane 1 only on change.
 */
#include "app/TerminalUserPorts.h"

#include <cctype>

#include "app/SyncDialog.h"

namespace palomir::app {

namespace {

const char* ButtonName(int answer) {
    switch (answer) {
    case IDOK: return "OK";
    case IDCANCEL: return "Cancel";
    case IDYES: return "Yes";
    case IDNO: return "No";
    default: return "?";
    }
}

const char* IconLabel(uint32_t type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR: return "error: ";
    case MB_ICONWARNING: return "warning: ";
    default: return "";
    }
}

// The answer a typed line picks: the button whose name starts with its first letter.
std::optional<int> MatchButton(const std::vector<int>& buttons, const std::string& line) {
    size_t first = line.find_first_not_of(" \t");
    if (first == std::string::npos) return std::nullopt;
    // Compared case-insensitively with each button name's initial, so "y", "Yes" and " no" pick
    // IDYES, IDYES and IDNO; a letter of no button in the set gives nothing and the caller asks
    // again.
    const int letter = std::tolower(static_cast<unsigned char>(line[first]));
    for (int button : buttons) {
        const int initial = std::tolower(static_cast<unsigned char>(ButtonName(button)[0]));
        if (initial == letter) return button;
    }
    return std::nullopt;
}

}  // namespace

TerminalUserPorts::TerminalUserPorts(FILE* in, FILE* out, bool interactive, bool echoStatus)
    : in_(in), out_(out), interactive_(interactive), echoStatus_(echoStatus) {}

std::optional<std::string> TerminalUserPorts::ReadLine() {
    std::string line;
    int c;
    bool any = false;
    while ((c = std::fgetc(in_)) != EOF) {
        any = true;
        if (c == '\n') break;
        line.push_back(char(c));
    }
    // Nothing only when no character was read at all; an empty line ended by a newline is an empty
    // string. A trailing "\r" is dropped.
    if (!any) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return line;
}

// Texts of the program use "\r\n" line ends; the terminal wants "\n".
void TerminalUserPorts::PrintText(const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
        // Only a "\r" directly before "\n" is dropped; a lone "\r" is printed.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        std::fputc(text[i], out_);
    }
}

int TerminalUserPorts::MessageBox(const std::string& text, uint32_t type,
                                  const std::string& caption) {
    if (!caption.empty()) std::fprintf(out_, "[%s] ", caption.c_str());
    std::fputs(IconLabel(type), out_);
    PrintText(text);
    std::fputc('\n', out_);
    const std::vector<int> buttons = MessageBoxButtonSet(type);
    const int fallback = DefaultMessageBoxAnswer(type);
    if (buttons.size() == 1) {
        std::fflush(out_);
        return fallback;
    }
    std::string choices;
    for (int button : buttons) {
        if (!choices.empty()) choices += "/";
        choices += ButtonName(button);
    }
    if (!interactive_) {
        std::fprintf(out_, "(%s) -> %s (default; no terminal to ask)\n", choices.c_str(),
                     ButtonName(fallback));
        std::fflush(out_);
        return fallback;
    }
    for (;;) {
        std::fprintf(out_, "%s [%s]? ", choices.c_str(), ButtonName(fallback));
        std::fflush(out_);
        const std::optional<std::string> line = ReadLine();
        if (!line) {
            // End of input means the user gives up: the most cautious answer of the set.
            std::fputc('\n', out_);
            // IDCANCEL is tried before IDNO: a Yes/No/Cancel box gives Cancel, a Yes/No box gives
            // No, an OK/Cancel box gives Cancel.
            for (int answer : {IDCANCEL, IDNO}) {
                for (int button : buttons)
                    if (button == answer) return answer;
            }
            return fallback;
        }
        if (line->find_first_not_of(" \t") == std::string::npos) return fallback;
        if (const auto picked = MatchButton(buttons, *line)) return *picked;
    }
}

std::optional<std::string> TerminalUserPorts::InputLine(const std::string& prompt,
                                                        const std::string& defaultText,
                                                        const std::string& caption) {
    if (!caption.empty()) std::fprintf(out_, "[%s] ", caption.c_str());
    PrintText(prompt);
    if (!interactive_) {
        std::fprintf(out_, " -> \"%s\" (default; no terminal to ask)\n", defaultText.c_str());
        std::fflush(out_);
        return defaultText;
    }
    if (!defaultText.empty()) std::fprintf(out_, " [%s]", defaultText.c_str());
    std::fputs(" ", out_);
    std::fflush(out_);
    const std::optional<std::string> line = ReadLine();
    if (!line) {
        std::fputc('\n', out_);
        return std::nullopt;
    }
    // An empty line confirms the default text, while end of input cancels with nothing.
    if (line->empty()) return defaultText;
    return line;
}

bool TerminalUserPorts::ShowSyncDialog(SyncDialogState& state) {
    std::fprintf(out_, "[%s]\n", kSyncDialogTitle);
    for (const auto& [label, value] : SyncDialogLines(state)) std::fprintf(out_, "  %s %s\n", label.c_str(), value.c_str());
    std::fflush(out_);
    // The box is OK/Cancel with OK as first and default button, so without a terminal the dialog
    // is confirmed.
    return MessageBox(kSyncDialogTitle, MB_OKCANCEL | MB_ICONQUESTION) == IDOK;
}

void TerminalUserPorts::SetStatusPane(int pane, const std::string& text) {
    if (pane < 1 || pane > kStatusPaneCount) return;
    std::string& current = panes_[size_t(pane - 1)];
    // Unchanged text returns early, so pane 1 is echoed once per change.
    if (current == text) return;
    current = text;
    if (echoStatus_ && pane == 1) {
        PrintText(text);
        std::fputc('\n', out_);
        std::fflush(out_);
    }
}

std::string TerminalUserPorts::StatusPane(int pane) const {
    if (pane < 1 || pane > kStatusPaneCount) return {};
    return panes_[size_t(pane - 1)];
}

}  // namespace palomir::app
