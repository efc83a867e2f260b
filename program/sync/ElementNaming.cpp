#include "sync/ElementNaming.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "platform/ShortName.h"
#include "platform/compound/ElementName.h"

namespace palomir::sync {

namespace {

using compound::UpcaseUnit;
using compound::Utf8ToUtf16;

// Whether a name can be stored under itself once its "!" are replaced.
bool FitsPlain(std::string_view name) {
    std::u16string units;
    if (!Utf8ToUtf16(name, units)) return false;
    if (units.empty() || units.size() > kMaxPlainElementUnits) return false;
    for (const char16_t unit : units) {
        if (unit == 0 || unit == u'/' || unit == u'\\' || unit == u':') return false;
    }
    return true;
}

std::string Replaced(std::string_view name, char from, char to) {
    std::string out(name);
    std::replace(out.begin(), out.end(), from, to);
    return out;
}

}  // namespace

std::u16string ElementNameKey(std::string_view name) {
    std::u16string units;
    if (!Utf8ToUtf16(name, units)) return {};
    for (char16_t& unit : units) unit = UpcaseUnit(unit);
    return units;
}

bool SameElementName(std::string_view a, std::string_view b) {
    const std::u16string ka = ElementNameKey(a);
    return !ka.empty() && ka == ElementNameKey(b);
}

std::vector<ElementChoice> ChooseElementNames(const std::vector<NamingEntry>& entries,
                                              const std::vector<ExistingElement>& existing,
                                              const LongNameReader& readLongName) {
    const size_t n = entries.size();
    std::vector<ElementChoice> out(n);

    std::unordered_set<std::u16string> localKeys;
    for (const NamingEntry& entry : entries) {
        if (std::u16string key = ElementNameKey(entry.name); !key.empty()) localKeys.insert(std::move(key));
    }
    std::unordered_map<std::u16string, size_t> existingByKey;
    for (size_t i = 0; i < existing.size(); ++i) existingByKey.emplace(ElementNameKey(existing[i].name), i);

    // 1. Plain names, "!" replaced.
    std::vector<size_t> needShort;
    std::unordered_map<std::u16string, std::vector<size_t>> groups;
    for (size_t i = 0; i < n; ++i) {
        const std::string& name = entries[i].name;
        if (!FitsPlain(name)) {
            needShort.push_back(i);
            continue;
        }
        std::string plain = name;
        if (name.find('!') != std::string::npos) {
            plain.clear();
            for (const char candidate : kBangSubstitutes) {
                std::string replaced = Replaced(name, '!', candidate);
                if (!localKeys.count(ElementNameKey(replaced))) {
                    plain = std::move(replaced);
                    break;
                }
            }
            if (plain.empty()) {
                out[i].invalidName = true;
                continue;
            }
        }
        out[i].element = std::move(plain);
        groups[ElementNameKey(out[i].element)].push_back(i);
    }

    // 2. Names equal but for case: one keeps the plain name, the others go to short names.
    std::unordered_map<std::u16string, size_t> claimed;  // key -> entry holding it
    for (auto& [key, members] : groups) {
        size_t keeper = members.front();
        bool keeperStored = false;
        if (const auto found = existingByKey.find(key); found != existingByKey.end()) {
            for (const size_t member : members) {
                if (out[member].element == existing[found->second].name) {
                    keeper = member;
                    keeperStored = true;
                    break;
                }
            }
        }
        if (!keeperStored) {
            for (const size_t member : members) {
                if (entries[member].name < entries[keeper].name) keeper = member;
            }
        }
        for (const size_t member : members) {
            if (member == keeper) continue;
            out[member].element.clear();
            needShort.push_back(member);
        }
        claimed.emplace(key, keeper);
    }

    auto byName = [&](size_t a, size_t b) { return entries[a].name < entries[b].name; };
    std::sort(needShort.begin(), needShort.end(), byName);

    // 3. A file with a short name finds its record again through the long name kept after it.
    std::unordered_set<std::u16string> assigned;
    std::vector<size_t> demoted;
    if (readLongName) {
        for (const size_t i : needShort) {
            if (entries[i].isFolder) continue;
            for (const ExistingElement& element : existing) {
                if (element.isStorage || ShortNameCandidateIndex(entries[i].name, element.name) == 0) continue;
                const std::u16string key = ElementNameKey(element.name);
                if (assigned.count(key)) continue;
                const std::optional<std::string> longName = readLongName(element.name);
                if (!longName || *longName != entries[i].name) continue;
                out[i].element = element.name;
                out[i].keepsLongName = true;
                assigned.insert(key);
                // A local file that happens to carry this short name as its own name yields it.
                if (const auto holder = claimed.find(key); holder != claimed.end()) {
                    out[holder->second].element.clear();
                    demoted.push_back(holder->second);
                    claimed.erase(holder);
                }
                break;
            }
        }
    }
    std::sort(demoted.begin(), demoted.end(), byName);
    needShort.insert(needShort.end(), demoted.begin(), demoted.end());

    // 4. New short names: free among the names of this folder. A folder may take over a storage
    // of its candidate name (folders keep no long name; that is how they are found again); a
    // file never takes over an existing element, whose record belongs to another long name.
    for (const size_t i : needShort) {
        if (!out[i].element.empty()) continue;
        const bool isFolder = entries[i].isFolder;
        out[i].element = GenerateShortName(entries[i].name, [&](const std::string& candidate) {
            const std::u16string key = ElementNameKey(candidate);
            if (claimed.count(key) || assigned.count(key)) return true;
            const auto found = existingByKey.find(key);
            if (found == existingByKey.end()) return false;
            return !(isFolder && existing[found->second].isStorage);
        });
        out[i].keepsLongName = !isFolder;
        assigned.insert(ElementNameKey(out[i].element));
    }
    return out;
}

}  // namespace palomir::sync
