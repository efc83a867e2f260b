/*
 * Chooses the process-wide default DES key. It resets to the built-in key, then takes a non-empty
 * environment variable or, failing that, a value from the profile. It reports where the key came
 * from and, if it was refused, why.
 */
#include "tavrin/DesKeySetting.h"

#include <cstdlib>

#include "tavrin/ExDes.h"
#include "tavrin/IniFile.h"

namespace tavrin {

DesKeySettingResult LoadDesKeySetting(const std::string& profilePath) {
    DesKeySettingResult result;
    // Reset first, so that every early return leaves the built-in key and not one from an earlier
    // call.
    CExDes::SetDefaultKey(CExDes::kBuiltInKey);
    std::string key;
    if (const char* env = std::getenv(kDesKeyEnvironment); env && *env) {
        key = env;
        result.source = std::string("environment variable ") + kDesKeyEnvironment;
    } else {
        CIniFile profile(profilePath);
        if (!profile.ReadFile()) {
            // A missing profile simply means no setting; one that cannot be read is an error.
            if (!profile.GetError().empty()) {
                result.ok = false;
                result.error = "profile " + profilePath + ": " + profile.GetError() +
                               " The built-in DES key stays in use.";
            }
            return result;
        }
        key = profile.GetValue(kDesKeySection, kDesKeyName);
        // An error after the lookup means the value is absent; the result keeps its initial state
        // and the built-in key stays set.
        if (!profile.GetError().empty()) return result;  // no such value: nothing set
        result.source = "profile " + profilePath + " [" + kDesKeySection + "] " + kDesKeyName;
    }
    std::string why;
    // Only the length is checked; a refused key leaves the built-in key from the reset in place.
    if (!CExDes::SetDefaultKey(key, &why)) {
        result.ok = false;
        result.error = result.source + " refused: " + why + ". The built-in DES key stays in use.";
        result.source = "built-in";
    }
    return result;
}

}  // namespace tavrin
