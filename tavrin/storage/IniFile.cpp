// The INI model: reading line by line, lookups by exact name, writing section by section.
#include "tavrin/IniFile.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace {

// Only ReadFile and GetValue store these texts into m_strError, and nothing here ever clears it,
// so it holds the latest failure even after later calls succeed.
constexpr const char* kErrorOpen = "Unable to open ini file.";
constexpr const char* kErrorKey = "Unable to locate specified key.";
constexpr const char* kErrorValue = "Unable to locate specified value.";

// "%e" with the exponent written with at least three digits, as the files have always held
// it (1.500000e+000).
std::string FormatExponent(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%e", value);
    std::string result = text;
    // For 1.5, snprintf gives "1.500000e+00". The 'e' is at index 8, so the exponent digits start
    // at 10 and number 2. One '0' is inserted, giving "1.500000e+000". Three or more digits, as in
    // "e+100", are left as they are.
    const size_t e = result.find_last_of("eE");
    if (e == std::string::npos || e + 2 > result.size()) return result;  // inf, nan
    const size_t digits = e + 2;  // after the sign
    const size_t count = result.size() - digits;
    if (count < 3) result.insert(digits, 3 - count, '0');
    return result;
}

}  // namespace

// This is a linear search that compares names exactly, case included, and returns the first match
// or -1. The index is valid for both m_names and m_keys, which are kept parallel.
int CIniFile::FindKey(const std::string& strKey) const {
    for (size_t i = 0; i < m_names.size(); ++i) {
        if (m_names[i] == strKey) return static_cast<int>(i);
    }
    return -1;
}

// Searches a key's names the same way. The index found is also used on key.values, which stays
// parallel to key.names.
int CIniFile::FindValue(const Key& key, const std::string& strName) {
    for (size_t i = 0; i < key.names.size(); ++i) {
        if (key.names[i] == strName) return static_cast<int>(i);
    }
    return -1;
}

bool CIniFile::ReadFile() {
    struct stat st;
    // A failed stat returns false without setting m_strError. A directory is refused with the open
    // error.
    if (::stat(m_strPath.c_str(), &st) != 0) return false;
    std::ifstream in(m_strPath, std::ios::binary);
    if (!in || S_ISDIR(st.st_mode)) {
        m_strError = kErrorOpen;
        return false;
    }
    // Lines before any header go under the key with an empty name.
    std::string section;
    std::string line;
    while (std::getline(in, line)) {
        // Read as text: a line end of CR LF counts as one line end.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        // Surrounding brackets are stripped with no trimming, so "[[a]]" gives "a" and "[]" or
        // "[[]]" gives the empty section. " [a]" is not a header, because the line must start with
        // '['.
        if (line.front() == '[' && line.back() == ']') {
            const size_t first = line.find_first_not_of('[');
            const size_t last = line.find_last_not_of(']');
            section = (first == std::string::npos || last == std::string::npos || last < first)
                          ? std::string()
                          : line.substr(first, last - first + 1);
            continue;
        }
        // Splits at the first '=', so "a=b=c" gives name "a" and value "b=c", and "a = b" keeps
        // the spaces in both parts. A line without '=' gets an empty name, so each such line in a
        // section overwrites the previous one. Nothing is cleared first: read entries merge into
        // the current model.
        const size_t equals = line.find('=');
        if (equals == std::string::npos) {
            SetValue(section, std::string(), line, true);
        } else {
            SetValue(section, line.substr(0, equals), line.substr(equals + 1), true);
        }
    }
    // getline ends with fail and eof at a normal end of file, so only bad() marks a read error.
    if (in.bad()) {
        m_strError = kErrorOpen;
        return false;
    }
    return true;
}

bool CIniFile::WriteFile() {
    std::string text;
    for (size_t k = 0; k < m_keys.size(); ++k) {
        const Key& key = m_keys[k];
        // A key whose values were all deleted is left out of the file. A key with an empty name is
        // written as "[]", which ReadFile reads back as the empty section.
        if (key.names.empty()) continue;
        text += "[" + m_names[k] + "]\n";
        for (size_t v = 0; v < key.names.size(); ++v) {
            text += key.names[v] + "=" + key.values[v] + "\n";
        }
        text += "\n";
    }
    // The file is truncated and rewritten whole. The failure check comes after close so that
    // errors during flushing count too. WriteFile never sets m_strError.
    std::ofstream out(m_strPath, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    out.close();
    return !out.fail();
}

void CIniFile::Reset() {
    m_keys.clear();
    m_names.clear();
}

// Returns -1 for a missing key, which is not the same as 0 for a key with no values.
int CIniFile::GetNumValues(const std::string& strKey) const {
    const int k = FindKey(strKey);
    return k < 0 ? -1 : static_cast<int>(m_keys[size_t(k)].names.size());
}

// A stored value may itself be empty, so only m_strError can show that the lookup failed.
std::string CIniFile::GetValue(const std::string& strKey, const std::string& strName) {
    const int k = FindKey(strKey);
    if (k < 0) {
        m_strError = kErrorKey;
        return std::string();
    }
    const Key& key = m_keys[size_t(k)];
    const int v = FindValue(key, strName);
    if (v < 0) {
        m_strError = kErrorValue;
        return std::string();
    }
    return key.values[size_t(v)];
}

// atoi gives 0 for a missing or non-numeric value, and 12 for "12abc".
int CIniFile::GetValueI(const std::string& strKey, const std::string& strName) {
    return std::atoi(GetValue(strKey, strName).c_str());
}

// atof reads FormatExponent's "1.500000e+000" back as 1.5.
double CIniFile::GetValueF(const std::string& strKey, const std::string& strName) {
    return std::atof(GetValue(strKey, strName).c_str());
}

// A new key is appended at the end, so WriteFile writes it last. With bCreate false, only an
// existing name in an existing key is changed, and nothing is added.
bool CIniFile::SetValue(const std::string& strKey, const std::string& strName,
                        const std::string& strValue, bool bCreate) {
    int k = FindKey(strKey);
    if (k < 0) {
        if (!bCreate) return false;
        m_names.push_back(strKey);
        m_keys.emplace_back();
        k = static_cast<int>(m_keys.size()) - 1;
    }
    Key& key = m_keys[size_t(k)];
    const int v = FindValue(key, strName);
    if (v >= 0) {
        key.values[size_t(v)] = strValue;
        return true;
    }
    if (!bCreate) return false;
    key.names.push_back(strName);
    key.values.push_back(strValue);
    return true;
}

bool CIniFile::SetValueI(const std::string& strKey, const std::string& strName, int nValue,
                         bool bCreate) {
    return SetValue(strKey, strName, std::to_string(nValue), bCreate);
}

bool CIniFile::SetValueF(const std::string& strKey, const std::string& strName, double dValue,
                         bool bCreate) {
    return SetValue(strKey, strName, FormatExponent(dValue), bCreate);
}

// Erases the same index in both parallel vectors. The key itself stays, now possibly empty.
bool CIniFile::DeleteValue(const std::string& strKey, const std::string& strName) {
    const int k = FindKey(strKey);
    if (k < 0) return false;
    Key& key = m_keys[size_t(k)];
    const int v = FindValue(key, strName);
    if (v < 0) return false;
    key.names.erase(key.names.begin() + v);
    key.values.erase(key.values.begin() + v);
    return true;
}

// Later keys shift down by one, so indices from earlier FindKey calls no longer hold.
bool CIniFile::DeleteKey(const std::string& strKey) {
    const int k = FindKey(strKey);
    if (k < 0) return false;
    m_keys.erase(m_keys.begin() + k);
    m_names.erase(m_names.begin() + k);
    return true;
}
