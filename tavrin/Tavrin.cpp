/*
 * Reports the library version given by the TAVRIN_VERSION build macro.
 */
#include "tavrin/Tavrin.h"

namespace tavrin {
const char* TavrinVersion() { return TAVRIN_VERSION; }
}  // namespace tavrin
