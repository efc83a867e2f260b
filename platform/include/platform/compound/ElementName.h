// Element names of compound files: UTF-16 in the file, UTF-8 at our interfaces.
//
// A name has 1 to 31 UTF-16 code units and none of "/", "\", ":", "!". Names are compared as
// the format orders siblings: the shorter name first, names of equal length code unit by code
// unit after mapping each unit to upper case (simple Unicode mapping), as unsigned numbers.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace palomir::compound {

inline constexpr size_t kMaxNameUnits = 31;

// UTF-8 to UTF-16. Lone surrogates encoded as three bytes (as names read from a file may hold
// them) are accepted so that every stored name round-trips. False on malformed input.
bool Utf8ToUtf16(std::string_view utf8, std::u16string& out);
// UTF-16 to UTF-8 (lone surrogates as three-byte sequences).
std::string Utf16ToUtf8(std::u16string_view utf16);

// The number of UTF-16 code units of a UTF-8 name, or SIZE_MAX when it is malformed.
size_t NameLengthInUnits(std::string_view utf8);

// True for a name the engine accepts for new or renamed elements.
bool IsValidElementName(std::u16string_view name);

// The upper case of one UTF-16 code unit.
char16_t UpcaseUnit(char16_t unit);

// <0 when a sorts before b, 0 when they name the same element, >0 after.
int CompareElementNames(std::u16string_view a, std::u16string_view b);

}  // namespace palomir::compound
