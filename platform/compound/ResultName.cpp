// Names of storage result codes, for messages.
#include <cstdio>

#include "platform/compound/StorageTypes.h"

namespace palomir::compound {

// Gives the symbolic name of a code in the table. Any other code comes back as "0x" and eight
// upper-case hex digits, so every code gets printable text.
std::string ResultName(HRESULT hr) {
    struct Known {
        HRESULT code;
        const char* name;
    };
    // A static table built once and searched in order, so the first entry with a matching code
    // supplies the name.
    static const Known known[] = {
        {S_OK, "S_OK"},
        {S_FALSE, "S_FALSE"},
        {E_PENDING, "E_PENDING"},
        {E_OUTOFMEMORY, "E_OUTOFMEMORY"},
        {STG_E_INVALIDFUNCTION, "STG_E_INVALIDFUNCTION"},
        {STG_E_FILENOTFOUND, "STG_E_FILENOTFOUND"},
        {STG_E_PATHNOTFOUND, "STG_E_PATHNOTFOUND"},
        {STG_E_TOOMANYOPENFILES, "STG_E_TOOMANYOPENFILES"},
        {STG_E_ACCESSDENIED, "STG_E_ACCESSDENIED"},
        {STG_E_INSUFFICIENTMEMORY, "STG_E_INSUFFICIENTMEMORY"},
        {STG_E_INVALIDPOINTER, "STG_E_INVALIDPOINTER"},
        {STG_E_DISKISWRITEPROTECTED, "STG_E_DISKISWRITEPROTECTED"},
        {STG_E_WRITEFAULT, "STG_E_WRITEFAULT"},
        {STG_E_READFAULT, "STG_E_READFAULT"},
        {STG_E_SHAREVIOLATION, "STG_E_SHAREVIOLATION"},
        {STG_E_LOCKVIOLATION, "STG_E_LOCKVIOLATION"},
        {STG_E_FILEALREADYEXISTS, "STG_E_FILEALREADYEXISTS"},
        {STG_E_INVALIDPARAMETER, "STG_E_INVALIDPARAMETER"},
        {STG_E_MEDIUMFULL, "STG_E_MEDIUMFULL"},
        {STG_E_INVALIDHEADER, "STG_E_INVALIDHEADER"},
        {STG_E_INVALIDNAME, "STG_E_INVALIDNAME"},
        {STG_E_UNKNOWN, "STG_E_UNKNOWN"},
        {STG_E_UNIMPLEMENTEDFUNCTION, "STG_E_UNIMPLEMENTEDFUNCTION"},
        {STG_E_INVALIDFLAG, "STG_E_INVALIDFLAG"},
        {STG_E_REVERTED, "STG_E_REVERTED"},
        {STG_E_OLDFORMAT, "STG_E_OLDFORMAT"},
        {STG_E_DOCFILECORRUPT, "STG_E_DOCFILECORRUPT"},
        {STG_E_DOCFILETOOLARGE, "STG_E_DOCFILETOOLARGE"},
    };
    for (const auto& k : known) {
        if (k.code == hr) return k.name;
    }
    // Sixteen bytes hold the ten characters plus the terminator. The cast to unsigned prints a
    // negative (failure) code as its bit pattern, not with a minus sign.
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08X", unsigned(hr));
    return text;
}

}  // namespace palomir::compound
