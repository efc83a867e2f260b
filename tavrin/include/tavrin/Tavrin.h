// Tavrin: the shared library of storage, data, socket and thread classes used by Palomir.
#pragma once

namespace tavrin {
// The library's version text.
const char* TavrinVersion();
}  // namespace tavrin
