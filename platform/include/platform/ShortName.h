// Windows-style 8.3 short names for file names that cannot be used as they are.
//
// Linux keeps no short names, so we make them: a deterministic function of the long name that
// gives a numbered sequence of candidates in the form Windows uses once plain "LONGNA~1" names
// run out: two characters of the name, four hexadecimal digits of a hash of the whole name,
// "~" and the number, then up to three characters of the extension ("AB12CD~1.HTM"). Because
// the hash covers every byte of the long name, the first candidate of two different long names
// almost never collides, so a name keeps its short name when siblings come and go; the
// numbered candidates resolve the rare collisions. Short names use only A-Z, 0-9 and
// $%'-_@~`{}^#&() (no "!"), so they are valid compound-file element names as well.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace palomir {

// The index-th candidate (1-based) of `longName`. Bytes of the name that are not ASCII letters,
// digits or the characters above are skipped ("+,;=[]" become "_"); lower case letters become
// upper case. Always 3 to 12 characters.
std::string ShortNameCandidate(std::string_view longName, unsigned index);

// The first candidate that `isTaken` does not report as taken. The caller decides what taken
// means among the siblings (normally: equal ignoring case to a sibling's name).
std::string GenerateShortName(std::string_view longName,
                              const std::function<bool(const std::string&)>& isTaken);

// The candidate number when `name` is one of `longName`'s candidates (ignoring case), else 0.
unsigned ShortNameCandidateIndex(std::string_view longName, std::string_view name);

}  // namespace palomir
