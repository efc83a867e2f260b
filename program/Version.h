#pragma once

namespace palomir {
// The program's version text, e.g. "0.1.0".
const char* PalomirVersion();
}  // namespace palomir
