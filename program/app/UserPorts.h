// The ports through which the app core talks to the user.
//
// The app core never draws anything itself: every message box, text prompt, wait cursor,
// status pane and view refresh goes through one UserPorts object. The Qt GUI answers them with
// dialogs and widgets, palomir-cli with prompts on the terminal (TerminalUserPorts.h), the tests
// with scripted answers (ScriptedUserPorts.h). All calls are made on the window thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace palomir::app {

struct SyncDialogState;

// Message box type word: one button set, optionally one icon and one default-button flag,
// or-ed together as on Windows (e.g. MB_YESNOCANCEL | MB_ICONQUESTION | MB_DEFBUTTON2).
inline constexpr uint32_t MB_OK = 0x00000000;
inline constexpr uint32_t MB_OKCANCEL = 0x00000001;
inline constexpr uint32_t MB_YESNOCANCEL = 0x00000003;
inline constexpr uint32_t MB_YESNO = 0x00000004;
inline constexpr uint32_t MB_TYPEMASK = 0x0000000F;

inline constexpr uint32_t MB_ICONERROR = 0x00000010;  // also MB_ICONSTOP, MB_ICONHAND
inline constexpr uint32_t MB_ICONQUESTION = 0x00000020;
inline constexpr uint32_t MB_ICONWARNING = 0x00000030;  // also MB_ICONEXCLAMATION
inline constexpr uint32_t MB_ICONINFORMATION = 0x00000040;  // also MB_ICONASTERISK
inline constexpr uint32_t MB_ICONMASK = 0x000000F0;

// Which button answers when the user just confirms (Enter), or when nobody can be asked.
inline constexpr uint32_t MB_DEFBUTTON1 = 0x00000000;
inline constexpr uint32_t MB_DEFBUTTON2 = 0x00000100;
inline constexpr uint32_t MB_DEFBUTTON3 = 0x00000200;
inline constexpr uint32_t MB_DEFMASK = 0x00000F00;

// Answers of a message box.
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

// The status bar panes the program writes: 1 queue and long-operation messages, 2 the total
// transferred, 3 the speed.
inline constexpr int kStatusPaneCount = 3;

// Views whose contents live outside the row models and that must be redrawn when their data
// changed. Grids built on CReportModel announce their own changes and need no refresh call.
enum class View {
    MainListCaption,  // the summary text above the main list
    MainList,         // which grid the main list shows (after a view switch)
    FtpSiteTree,      // "FTP" tab of the Workspace bar
    SyncSiteTree,     // "同步站点" tab
    LogTree,          // "日志" tab
    FtpBrowseButtons, // enabled state of the FTP view's commands
    TrayIcon,         // the tray icon changed (CMainFrame::GetTrayIcon)
    WindowVisibility, // the main window was hidden into or shown from the tray
};

class UserPorts {
public:
    virtual ~UserPorts() = default;

    // A modal message box. `type` combines a button set, an icon and a default button as above.
    // Returns the answer: IDOK, IDCANCEL, IDYES or IDNO (one of the buttons of the set).
    virtual int MessageBox(const std::string& text, uint32_t type = MB_OK,
                           const std::string& caption = {}) = 0;

    // A one-line input dialog with `prompt` pre-filled with `defaultText`. Returns the text
    // the user confirmed (OK), or nothing when the user cancelled.
    virtual std::optional<std::string> InputLine(const std::string& prompt,
                                                 const std::string& defaultText,
                                                 const std::string& caption = {}) = 0;

    // The wait cursor around a long operation; calls nest (show, show, hide, hide).
    virtual void ShowWaitCursor() = 0;
    virtual void HideWaitCursor() = 0;

    // Sets the text of status pane 1 to 3; other pane numbers are ignored.
    virtual void SetStatusPane(int pane, const std::string& text) = 0;

    // Asks the front end to redraw one view from the app core's state.
    virtual void RefreshView(View view) = 0;

    // A one-line input dialog for a secret (a password): the answer is not shown while typed.
    // Returns the text, or nothing when the user cancelled. By default an input line.
    virtual std::optional<std::string> InputPassword(const std::string& prompt, const std::string& caption = {}) {
        return InputLine(prompt, {}, caption);
    }

    // The sync dialog of a site-sync run (SyncDialog.h): shows `state`, lets the user change
    // its three choices (the total is recomputed with SyncDialogTotal at every change) and
    // returns true for OK, with the chosen choices in `state`, or false for Cancel. When nobody
    // can be asked the dialog is confirmed as it stands (OK is its default button).
    virtual bool ShowSyncDialog(SyncDialogState& state) {
        (void)state;
        return true;
    }
};

// The answers of the buttons of `type`'s set, left to right (an unknown set counts as MB_OK).
std::vector<int> MessageBoxButtonSet(uint32_t type);

// The button that answers a message box of `type` when nobody can be asked: the default
// button of the set (MB_DEFBUTTON1 to 3), the first one when the flag names no button of it.
int DefaultMessageBoxAnswer(uint32_t type);

}  // namespace palomir::app
