/*
 * Picks each local entry's element name in four passes: plain names with "!" replaced, then a
 * choice among names that share a case-folded key, then reuse of existing short-named records
 * found through their stored long names, then fresh short names from GenerateShortName. Every
 * comparison goes through ElementNameKey. Sorted KeySet tables built from the existing elements,
 * the local names and the claimed plain names answer the lookups, and each is sealed before it is
 * searched. Entries set aside in passes 1 and 2, and plain holders that yield in pass 3, get short
 * names in pass 4. GeneratedElementName and IsGeneratedElementNameOf build and recognise the
 * "~counter" names that pass 3 also accepts.
 */
#include "sync/ElementNaming.h"

#include <algorithm>
#include <string>

#include "platform/ShortName.h"
#include "platform/compound/ElementName.h"

namespace palomir::sync {

namespace {

using compound::UpcaseUnit;
using compound::Utf16ToUtf8;
using compound::Utf8ToUtf16;

// Whether a name can be stored under itself once its "!" are replaced.
bool FitsPlain(std::string_view name) {
    // "!" is not rejected here, because pass 1 replaces it afterwards. For pure ASCII each byte is
    // one UTF-16 unit, so the byte count is the unit count and no conversion is needed.
    bool ascii = true;
    for (const char c : name) {
        if (c == '\0' || c == '/' || c == '\\' || c == ':') return false;
        ascii &= static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) return !name.empty() && name.size() <= kMaxPlainElementUnits;
    std::u16string units;
    // Text that is not UTF-8 never fits plain, so it goes to a short name.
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

// A set of keys, sorted once: a folder's names are looked up many times and never change.
class KeySet {
public:
    // Add may be called any number of times, but Seal must follow before any Find, since Find
    // binary-searches the sorted vector.
    void Add(std::string key, size_t value) { items_.emplace_back(std::move(key), value); }
    void Seal() { std::sort(items_.begin(), items_.end()); }
    // The value of `key`, or SIZE_MAX.
    size_t Find(const std::string& key) const {
        // Pairs sort by key, then by value, so with duplicate keys lower_bound lands on the
        // smallest value of that key.
        const auto found = std::lower_bound(items_.begin(), items_.end(), std::make_pair(key, size_t(0)));
        return found != items_.end() && found->first == key ? found->second : SIZE_MAX;
    }
    bool Contains(const std::string& key) const { return Find(key) != SIZE_MAX; }

private:
    std::vector<std::pair<std::string, size_t>> items_;
};

}  // namespace

std::string ElementNameKey(std::string_view name) {
    std::string key(name);
    bool ascii = true;
    // ASCII fast path: only a-z are upcased. At the first byte of 0x80 or more the partial result
    // is abandoned, and the whole original name is converted instead.
    for (char& c : key) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            ascii = false;
            break;
        }
        if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
    }
    if (ascii) return key;
    std::u16string units;
    // An empty key marks invalid UTF-8, and an empty name also yields an empty key, so callers
    // treat an empty key as matching nothing.
    if (!Utf8ToUtf16(name, units)) return {};
    for (char16_t& unit : units) unit = UpcaseUnit(unit);
    return Utf16ToUtf8(units);
}

std::string GeneratedElementName(std::string_view longName, unsigned counter) {
    // Example: counter 12 gives "~12" (3 units), so keep is 30 - 3 = 27 units of the long name,
    // and the result is at most 30 units.
    const std::string suffix = "~" + std::to_string(counter);
    std::u16string units;
    if (!Utf8ToUtf16(longName, units)) return {};
    // The guard stops size_t underflow if the suffix were ever as long as the limit. In that case
    // nothing of the long name is kept.
    size_t keep = kMaxPlainElementUnits > suffix.size() ? kMaxPlainElementUnits - suffix.size() : 0;
    keep = std::min(keep, units.size());
    // A surrogate pair is kept whole or not at all.
    if (keep > 0 && keep < units.size() && units[keep - 1] >= 0xD800 && units[keep - 1] <= 0xDBFF) --keep;
    units.resize(keep);
    for (char16_t& unit : units) {
        if (unit == u'!' || unit == u':' || unit == u'/' || unit == u'\\' || unit == 0) unit = u'_';
    }
    return Utf16ToUtf8(units) + suffix;
}

bool IsGeneratedElementNameOf(std::string_view longName, std::string_view element) {
    // The suffix must be one to ten digits after the last "~", so "a~" and "a~x1" are rejected.
    const size_t tilde = element.rfind('~');
    if (tilde == std::string_view::npos || tilde + 1 >= element.size() || element.size() - tilde > 11) return false;
    unsigned long counter = 0;
    for (size_t i = tilde + 1; i < element.size(); ++i) {
        if (element[i] < '0' || element[i] > '9') return false;
        counter = counter * 10 + unsigned(element[i] - '0');
    }
    if (counter > 0xFFFFFFFFul) return false;
    // The name is regenerated from the parsed counter rather than compared textually. "x~01"
    // parses to 1 and regenerates "x~1", which differs, so leading zeros never match.
    const std::string generated = GeneratedElementName(longName, unsigned(counter));
    return !generated.empty() && SameElementName(generated, element);
}

bool SameElementName(std::string_view a, std::string_view b) {
    const std::string ka = ElementNameKey(a);
    // An empty key on either side means no match, so two invalid or empty names are never the same
    // element.
    return !ka.empty() && ka == ElementNameKey(b);
}

std::vector<ElementChoice> ChooseElementNames(const std::vector<NamingEntry>& entries,
                                              const std::vector<ExistingElement>& existing,
                                              const LongNameReader& readLongName) {
    const size_t n = entries.size();
    std::vector<ElementChoice> out(n);

    KeySet existingKeys;
    // Values are indices into `existing`, which later lookups use to read the stored name and
    // kind.
    for (size_t i = 0; i < existing.size(); ++i) existingKeys.Add(ElementNameKey(existing[i].name), i);
    existingKeys.Seal();
    // The local names, needed only to replace "!".
    KeySet localKeys;
    bool localKeysMade = false;

    // 1. Plain names, "!" replaced.
    std::vector<size_t> needShort;
    std::vector<std::pair<std::string, size_t>> plain;  // key, entry
    plain.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const std::string& name = entries[i].name;
        // Names that do not fit plain skip pass 1 and are named in pass 4, or pass 3 for files.
        if (!FitsPlain(name)) {
            needShort.push_back(i);
            continue;
        }
        std::string element = name;
        if (name.find('!') != std::string::npos) {
            if (!localKeysMade) {
                // Built lazily, on the first "!" name only, from every entry including "!" names
                // themselves. A folder without "!" names never pays for it.
                for (size_t k = 0; k < n; ++k) localKeys.Add(ElementNameKey(entries[k].name), k);
                localKeys.Seal();
                localKeysMade = true;
            }
            element.clear();
            // The first substitute whose result matches no local name under case folding wins.
            // "a!b" becomes "a~b" unless the folder already holds "a~b" or "A~B".
            for (const char candidate : kBangSubstitutes) {
                std::string replaced = Replaced(name, '!', candidate);
                if (!localKeys.Contains(ElementNameKey(replaced))) {
                    element = std::move(replaced);
                    break;
                }
            }
            // Every substitute collided. The entry is left with no element and appears in neither
            // later pass, so the caller must check invalidName.
            if (element.empty()) {
                out[i].invalidName = true;
                continue;
            }
        }
        // Two "!" names can still end up with equal keys here. Pass 2 then resolves them like any
        // other case collision.
        plain.emplace_back(ElementNameKey(element), i);
        out[i].element = std::move(element);
    }

    // 2. Names equal but for case: one keeps the plain name, the others go to short names.
    std::sort(plain.begin(), plain.end());
    KeySet claimed;  // key -> entry holding it
    std::vector<bool> yielded(n, false);
    // `plain` is sorted by key, then entry index, so each run of equal keys is one group and its
    // first member has the lowest index.
    for (size_t begin = 0; begin < plain.size();) {
        size_t end = begin + 1;
        while (end < plain.size() && plain[end].first == plain[begin].first) ++end;
        size_t keeper = plain[begin].second;
        if (end - begin > 1) {
            bool keeperStored = false;
            // Preference goes to the member whose element equals, byte for byte, the existing
            // element with this key, so a refresh keeps the record already stored under it.
            if (const size_t found = existingKeys.Find(plain[begin].first); found != SIZE_MAX) {
                for (size_t k = begin; k < end; ++k) {
                    if (out[plain[k].second].element == existing[found].name) {
                        keeper = plain[k].second;
                        keeperStored = true;
                        break;
                    }
                }
            }
            // Otherwise the byte-wise smallest local name keeps the plain name, starting from the
            // lowest index on ties.
            if (!keeperStored) {
                for (size_t k = begin; k < end; ++k) {
                    if (entries[plain[k].second].name < entries[keeper].name) keeper = plain[k].second;
                }
            }
            for (size_t k = begin; k < end; ++k) {
                if (plain[k].second == keeper) continue;
                out[plain[k].second].element.clear();
                needShort.push_back(plain[k].second);
            }
        }
        // Each group's key is claimed exactly once, by its keeper, including single-member groups.
        claimed.Add(plain[begin].first, keeper);
        begin = end;
    }
    claimed.Seal();
    // Nothing needs a short name, so passes 3 and 4 are skipped and readLongName is never called.
    if (needShort.empty()) return out;

    auto byName = [&](size_t a, size_t b) { return entries[a].name < entries[b].name; };
    // Processing in name order makes the assignment independent of the order the file system
    // listed the entries.
    std::sort(needShort.begin(), needShort.end(), byName);
    // Whether a claimed key still belongs to its plain entry.
    auto claimedBy = [&](const std::string& key) {
        const size_t holder = claimed.Find(key);
        // A holder that yielded in pass 3 no longer blocks its key, so pass 4 may reuse it.
        return holder != SIZE_MAX && !yielded[holder] ? holder : SIZE_MAX;
    };

    // 3. A file with a short name finds its record again through the long name kept after it.
    std::vector<std::string> assigned;
    auto isAssigned = [&](const std::string& key) {
        return std::find(assigned.begin(), assigned.end(), key) != assigned.end();
    };
    std::vector<size_t> demoted;
    // Folders are skipped, as are storages among the existing elements, because only a file's
    // stream keeps a long name after its record.
    if (readLongName) {
        for (const size_t i : needShort) {
            if (entries[i].isFolder) continue;
            for (const ExistingElement& element : existing) {
                if (element.isStorage) continue;
                // Only existing streams whose name could have been derived from this long name, as
                // a short-name candidate or a generated "~counter" name, are read.
                if (ShortNameCandidateIndex(entries[i].name, element.name) == 0 &&
                    !IsGeneratedElementNameOf(entries[i].name, element.name))
                    continue;
                const std::string key = ElementNameKey(element.name);
                // A stream already taken by an earlier file in this pass is not offered again.
                if (isAssigned(key)) continue;
                const std::optional<std::string> longName = readLongName(element.name);
                // An unreadable stream, or one whose stored long name differs, is not this file's
                // record.
                if (!longName || *longName != entries[i].name) continue;
                out[i].element = element.name;
                out[i].keepsLongName = true;
                assigned.push_back(key);
                // A local file that happens to carry this short name as its own name yields it.
                if (const size_t holder = claimedBy(key); holder != SIZE_MAX) {
                    out[holder].element.clear();
                    yielded[holder] = true;
                    // A yielded holder goes to the demoted list, so it gets a short name in pass
                    // 4. It never gets a pass-3 lookup.
                    demoted.push_back(holder);
                }
                break;
            }
        }
    }
    // Demoted holders are sorted by name and come after all the entries already waiting for short
    // names.
    std::sort(demoted.begin(), demoted.end(), byName);
    needShort.insert(needShort.end(), demoted.begin(), demoted.end());

    // 4. New short names: free among the names of this folder. A folder may take over a storage
    // of its candidate name (folders keep no long name; that is how they are found again); a
    // file never takes over an existing element, whose record belongs to another long name.
    for (const size_t i : needShort) {
        // Files matched in pass 3 already hold their old element and keep it.
        if (!out[i].element.empty()) continue;
        const bool isFolder = entries[i].isFolder;
        out[i].element = GenerateShortName(entries[i].name, [&](const std::string& candidate) {
            const std::string key = ElementNameKey(candidate);
            // A key is taken when a live plain holder claims it or an earlier entry was assigned
            // it. Otherwise an existing element with that key decides.
            if (claimedBy(key) != SIZE_MAX || isAssigned(key)) return true;
            const size_t found = existingKeys.Find(key);
            if (found == SIZE_MAX) return false;
            // Example: a folder whose candidate matches an existing storage takes it over, but the
            // same candidate matching a stream stays taken.
            return !(isFolder && existing[found].isStorage);
        });
        // Files under short names keep their long name after the record, while folders are found
        // again by regenerating their candidate.
        out[i].keepsLongName = !isFolder;
        assigned.push_back(ElementNameKey(out[i].element));
    }
    return out;
}

}  // namespace palomir::sync
