// The DES key setting: lets the key that hides stored passwords be changed without a rebuild.
//
// The key comes from the environment variable PALOMIR_DES_KEY when it is set and not empty, else from the
// value DesKey in section [Security] of the program's profile file, else it stays the built-in
// "q#7&K+w2". A key must be exactly 8 bytes; any other is refused and the built-in key stays.
// Passwords stored under one key read back only under the same key.
#pragma once

#include <string>

namespace tavrin {

inline constexpr const char* kDesKeyEnvironment = "PALOMIR_DES_KEY";
inline constexpr const char* kDesKeySection = "Security";
inline constexpr const char* kDesKeyName = "DesKey";

struct DesKeySettingResult {
    // False when a key was given but refused; the message (which never shows the key) says why.
    bool ok = true;
    // Where the key in force came from: "built-in", the environment variable, or the profile.
    std::string source = "built-in";
    std::string error;
};

// Reads the setting (environment first, then the profile file at `profilePath`) and makes the
// key the default of every CExDes created afterwards. Call once at start-up.
DesKeySettingResult LoadDesKeySetting(const std::string& profilePath);

}  // namespace tavrin
