#pragma once

#include <string>

// An application's profile in the registry, as the player program's class library keeps it:
// sections are subkeys of HKEY_CURRENT_USER "Software\<company>\<application>", entries are
// values in them. Integers are REG_DWORD values, texts REG_SZ values. Reads of a missing key or
// value, or of a value of another type, give the default; failed writes return false and leave
// the profile as it was.
class zelRegProfile {
public:
    zelRegProfile(std::string company, std::string application);

    // "Software\<company>\<application>"
    const std::string& keyPath() const { return m_keyPath; }

    int GetProfileInt(const char* section, const char* entry, int defaultValue) const;
    std::string GetProfileString(const char* section, const char* entry,
                                 const char* defaultValue = "") const;
    bool WriteProfileInt(const char* section, const char* entry, int value);
    // A null value deletes the entry; a null entry deletes the whole section.
    bool WriteProfileString(const char* section, const char* entry, const char* value);

private:
    std::string sectionPath(const char* section) const;
    std::string m_keyPath;
};
