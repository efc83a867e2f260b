// The texts the local scan shows when a storage or stream of the sync database can be neither
// opened nor created, by result code.
#pragma once

#include <string>

#include "platform/compound/StorageTypes.h"

namespace palomir::sync {

enum class ElementKind { Storage, Stream };

// The text for `hr`; for a code without a text of its own, `engineText` (the engine's reason)
// when given, else the code's name.
std::string StorageErrorText(HRESULT hr, ElementKind kind, const std::string& engineText = {});

// "The stream was not created ..." (stream converted to storage) is a success code.
inline constexpr HRESULT STG_S_CONVERTED = 0x00030200;

}  // namespace palomir::sync
