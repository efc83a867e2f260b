/*
 * Returns the program's version text, taken from the PALOMIR_VERSION macro.
 */
#include "Version.h"

namespace palomir {
const char* PalomirVersion() { return PALOMIR_VERSION; }
}  // namespace palomir
