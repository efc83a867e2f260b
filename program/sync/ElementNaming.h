// Which element name each entry of a local folder gets in the sync database.
//
// A name of at most 30 UTF-16 code units that the compound file accepts is stored under itself.
// A name with "!" (which element names cannot hold) is stored with every "!" replaced by the
// first character of kBangSubstitutes for which no entry of that name (ignoring case) is in the
// local folder. Every other name gets a Windows-style 8.3 short name (platform/ShortName.h),
// and a file stored under a short name keeps its long name after its record:
//   - names longer than 30 code units, names with "\" or ":", names that are not UTF-8;
//   - names that differ from another name of the folder only in case (element names ignore
//     case, Linux names do not): one of them keeps the plain name (the one already stored under
//     exactly that name, else the first in byte order), the others are stored like long names,
//     so every local file has its own record.
// A file's short name is found again on a rescan through the long name kept after its record,
// so it stays the same when siblings come and go; a folder's short name is the first free
// candidate of its long name, which changes only on a collision of the name hashes.
//
// A remote check records a long-named file that exists only on the server under a generated
// name instead (GeneratedElementName: the name cut short, then "~0", "~1", ...), with the long
// name after the record like a short-named file; once the file exists locally, a scan finds
// that record again through its long name just as it finds a short-named one.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace palomir::sync {

inline constexpr size_t kMaxPlainElementUnits = 30;
inline constexpr std::string_view kBangSubstitutes = "~@#$%^&()_+-=`,{}[];'ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct NamingEntry {
    std::string name;       // the local name
    bool isFolder = false;
};

// An element already in the folder's storage.
struct ExistingElement {
    std::string name;  // exactly as stored
    bool isStorage = false;
};

struct ElementChoice {
    std::string element;           // the element name
    bool keepsLongName = false;    // a file stored under a short name: its long name follows the record
    bool invalidName = false;      // a "!" name for which every substitute collides: no element
};

// The long name kept after an existing stream's record (empty when it keeps none); nothing
// when the stream cannot be read.
using LongNameReader = std::function<std::optional<std::string>(const std::string& element)>;

// The element names of a folder's entries, in the order of `entries`. `existing` lists the
// elements of the folder's storage (empty for a new storage); `readLongName` is asked only for
// existing streams that may hold the record of a file with a short name.
std::vector<ElementChoice> ChooseElementNames(const std::vector<NamingEntry>& entries,
                                              const std::vector<ExistingElement>& existing,
                                              const LongNameReader& readLongName);

// The element name a remote check gives a long-named file known only on the server: the long
// name cut to 30 UTF-16 code units less the length of "~%d", the characters an element name
// cannot hold ("!", ":", "/", "\") turned into "_", then "~%d" with `counter`. Empty when the
// long name is not UTF-8.
std::string GeneratedElementName(std::string_view longName, unsigned counter);
// Whether `element` is one of `longName`'s generated names (ignoring case).
bool IsGeneratedElementNameOf(std::string_view longName, std::string_view element);

// Whether two element names name the same element (the compound file's case rule).
bool SameElementName(std::string_view a, std::string_view b);

// The key under which an element name is compared: equal keys name the same element (the name
// with every UTF-16 code unit in upper case, as UTF-8). Empty for a text that is not UTF-8.
std::string ElementNameKey(std::string_view name);

}  // namespace palomir::sync
