// The simple upper-case mapping of BMP code units (generated into UpcaseTable.cpp).
#pragma once

#include <cstddef>

namespace palomir::compound {

struct UpcasePair {
    char16_t unit;
    char16_t upper;
};

extern const UpcasePair kUpcasePairs[];
extern const size_t kUpcasePairCount;

}  // namespace palomir::compound
