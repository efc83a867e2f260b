// CIniFile: an INI file held in memory as sections of name/value pairs, read, queried, changed
// and written back as a whole.
//
// Section and value names match byte for byte. The empty name is a valid section (the values
// before the first section header) and a valid value name. Nothing is trimmed and there is no
// comment syntax. Sections exist once a value is set in them, in the order they were first set.
#pragma once

#include <string>
#include <vector>

class CIniFile {
public:
    CIniFile() = default;
    explicit CIniFile(const std::string& strPath) : m_strPath(strPath) {}
    virtual ~CIniFile() = default;

    void SetPath(const std::string& strPath) { m_strPath = strPath; }
    const std::string& GetPath() const { return m_strPath; }

    // Loads the file into the model, adding to what is there (Reset first to start empty).
    // False when the file does not exist (error unchanged) or cannot be read
    // ("Unable to open ini file.").
    bool ReadFile();
    // Writes the whole model to the path, replacing the file. Sections without values are left
    // out. Returns false when the file could not be written.
    bool WriteFile();
    // Removes all sections and values.
    void Reset();

    int GetNumKeys() const { return static_cast<int>(m_names.size()); }
    // The number of values of a section, -1 when it does not exist.
    int GetNumValues(const std::string& strKey) const;

    // The value text, or an empty string with error set to "Unable to locate specified key." or
    // "Unable to locate specified value.".
    std::string GetValue(const std::string& strKey, const std::string& strName);
    // The value read as a decimal integer (0 without leading digits) / floating-point number.
    int GetValueI(const std::string& strKey, const std::string& strName);
    double GetValueF(const std::string& strKey, const std::string& strName);

    // Sets a value. A missing section or value is appended when bCreate is true; otherwise the
    // call changes nothing and returns false.
    bool SetValue(const std::string& strKey, const std::string& strName,
                  const std::string& strValue, bool bCreate = true);
    // As SetValue with the text of "%d" / of "%e" with a three-digit exponent (1.500000e+000).
    bool SetValueI(const std::string& strKey, const std::string& strName, int nValue,
                   bool bCreate = true);
    bool SetValueF(const std::string& strKey, const std::string& strName, double dValue,
                   bool bCreate = true);

    // Remove one value / a whole section; false when it does not exist.
    bool DeleteValue(const std::string& strKey, const std::string& strName);
    bool DeleteKey(const std::string& strKey);

    // The message of the last failed lookup or read. It is only ever set, never cleared.
    const std::string& GetError() const { return m_strError; }

private:
    struct Key {
        std::vector<std::string> values;
        std::vector<std::string> names;
    };

    int FindKey(const std::string& strKey) const;
    static int FindValue(const Key& key, const std::string& strName);

    std::string m_strPath;
    std::vector<Key> m_keys;
    std::vector<std::string> m_names;
    std::string m_strError;
};
