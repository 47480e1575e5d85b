/*
 * Reads and writes an application's settings by section and entry name. Each call builds the
 * section's key path and works through a local zelRegKey that closes on return, so no handle is
 * held between calls.
 */
#include "platform/registry/zelRegProfile.h"

#include "platform/registry/zelRegKey.h"

zelRegProfile::zelRegProfile(std::string company, std::string application)
    : m_keyPath("Software\\" + company + "\\" + application) {}

std::string zelRegProfile::sectionPath(const char* section) const {
    // A null or empty section means the application's own key.
    return section && *section ? m_keyPath + "\\" + section : m_keyPath;
}

int zelRegProfile::GetProfileInt(const char* section, const char* entry, int defaultValue) const {
    zelRegKey key;
    DWORD value = 0;
    if (key.open(HKEY_CURRENT_USER, sectionPath(section).c_str(), KEY_QUERY_VALUE) !=
            ERROR_SUCCESS ||
        key.getDword(entry, value) != ERROR_SUCCESS)
        return defaultValue;
    // Undoes the cast in WriteProfileInt: -1 is stored as 0xFFFFFFFF and comes back as -1.
    return static_cast<int>(value);
}

std::string zelRegProfile::GetProfileString(const char* section, const char* entry,
                                            const char* defaultValue) const {
    zelRegKey key;
    std::string value;
    if (key.open(HKEY_CURRENT_USER, sectionPath(section).c_str(), KEY_QUERY_VALUE) !=
            ERROR_SUCCESS ||
        key.getString(entry, value) != ERROR_SUCCESS)
        return defaultValue ? defaultValue : "";
    return value;
}

bool zelRegProfile::WriteProfileInt(const char* section, const char* entry, int value) {
    zelRegKey key;
    return key.create(HKEY_CURRENT_USER, sectionPath(section).c_str(), KEY_WRITE) ==
               ERROR_SUCCESS &&
           key.setDword(entry, static_cast<DWORD>(value)) == ERROR_SUCCESS;
}

bool zelRegProfile::WriteProfileString(const char* section, const char* entry,
                                       const char* value) {
    // Tested before value, which is ignored here. A section that does not exist counts as deleted.
    if (!entry) {
        LONG status = RegDeleteTree(HKEY_CURRENT_USER, sectionPath(section).c_str());
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    zelRegKey key;
    // Also runs when the entry is to be deleted, so a missing section is created even then.
    if (key.create(HKEY_CURRENT_USER, sectionPath(section).c_str(), KEY_WRITE) != ERROR_SUCCESS)
        return false;
    if (!value) {
        LONG status = key.deleteValue(entry);
        return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND;
    }
    return key.setString(entry, value) == ERROR_SUCCESS;
}
