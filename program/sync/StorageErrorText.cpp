/*
 * Maps a storage result code to the text the local scan shows when a storage or stream of the sync
 * database can be neither opened nor created. A fixed table pairs each known code with one text
 * for storages and one for streams, and a null text means that kind has no text of its own. When
 * no text applies, the engine's reason is used, and when that is empty the code's name is used.
 */
#include "sync/StorageErrorText.h"

namespace palomir::sync {

using namespace compound;

namespace {

// One table row. The ElementKind passed to StorageErrorText picks which of the two texts is used.
struct ErrorText {
    HRESULT code;
    const char* storage;  // null: no text of its own
    const char* stream;
};

// Rows are searched in order and the first row whose code equals the result decides. A code with
// no row behaves like a row whose text is null.
constexpr ErrorText kTexts[] = {
    {STG_E_TOOMANYOPENFILES,
     "The storage object was not created because there are too many open files. ",
     "The stream was not created because there are too many open files. "},
    {STG_E_ACCESSDENIED, "Not enough permissions to create storage object. ",
     "Not enough permissions to create stream. "},
    {STG_E_FILEALREADYEXISTS,
     "The name specified for the storage object already exists in the storage object and the grfmode flag includes the flag STGM_FAILIFTHERE. ",
     "The name specified for the stream already exists in the storage object and the grfmode flag includes the value STGM_FAILIFTHERE. "},
    {STG_E_INVALIDPOINTER, "The pointer specified for the storage object was not valid. ",
     "The pointer specified for the stream object was invalid. "},
    {STG_E_INSUFFICIENTMEMORY, "The storage object was not created due to a lack of memory. ",
     "The stream was not created due to a lack of memory. "},
    {E_OUTOFMEMORY, "The storage object was not created due to a lack of memory. ",
     "The stream was not created due to a lack of memory. "},
    {STG_E_INVALIDFLAG, "The value specified for the grfMode flag is not a valid STGM enumeration value. ", nullptr},
    {STG_E_INVALIDFUNCTION, "The specified combination of grfMode flags is not supported. ",
     "The specified combination of grfMode flags is not supported; for example, when this method is called without the STGM_SHARE_EXCLUSIVE flag. "},
    {STG_E_INVALIDNAME, "Not a valid value for pwcsName. ", "Invalid value for pwcsName. "},
    {STG_E_INVALIDPARAMETER, "One of the parameters was not valid. ", "One of the parameters was invalid. "},
    {STG_E_REVERTED,
     "The storage object has been invalidated by a revert operation above it in the transaction tree. ", nullptr},
    {E_PENDING, nullptr,
     "Asynchronous Storage only: Part or all of the necessary data is currently unavailable. For more information see IFillLockBytes and Asynchronous Storage. "},
    {STG_S_CONVERTED,
     "The existing stream with the specified name was replaced with a new storage object containing a single stream called CONTENTS. The new storage object will be added. ",
     nullptr},
};

}  // namespace

std::string StorageErrorText(HRESULT hr, ElementKind kind, const std::string& engineText) {
    for (const ErrorText& entry : kTexts) {
        // A matching row ends the search even when its text for this kind is null. For example,
        // STG_E_REVERTED for a Stream does not go on looking and falls through to the fallback
        // below.
        if (entry.code != hr) continue;
        const char* text = kind == ElementKind::Storage ? entry.storage : entry.stream;
        if (text) return text;
        break;
    }
    // If the engine gave no reason, ResultName supplies the code's name, so the caller always gets
    // some text.
    return engineText.empty() ? ResultName(hr) : engineText;
}

}  // namespace palomir::sync
