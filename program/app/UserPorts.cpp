/*
 * Maps a message-box type word to its buttons and default answer; e.g. MB_YESNO | MB_DEFBUTTON3
 * names a third button the set lacks, so the default falls back to IDYES.
 */
#include "app/UserPorts.h"

namespace palomir::app {

std::vector<int> MessageBoxButtonSet(uint32_t type) {
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL: return {IDOK, IDCANCEL};
    case MB_YESNOCANCEL: return {IDYES, IDNO, IDCANCEL};
    case MB_YESNO: return {IDYES, IDNO};
    default: return {IDOK};
    }
}

int DefaultMessageBoxAnswer(uint32_t type) {
    const std::vector<int> buttons = MessageBoxButtonSet(type);
    size_t index = 0;
    switch (type & MB_DEFMASK) {
    case MB_DEFBUTTON2: index = 1; break;
    case MB_DEFBUTTON3: index = 2; break;
    default: break;
    }
    return index < buttons.size() ? buttons[index] : buttons.front();
}

}  // namespace palomir::app
