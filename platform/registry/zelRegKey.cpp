/*
 * Holds one registry handle, closed when its owner goes away or opens another key, and converts
 * values between registry bytes and C++ types. A key must be opened or created before the other
 * calls have a handle to work on. Reads and listings gather their result in locals and assign the
 * caller's variable on success, so a failed one leaves it as it was.
 */
#include "platform/registry/zelRegKey.h"

// Closes the key held so far, which would leak otherwise. Without the self test, close() would
// drop the very handle about to be taken.
zelRegKey& zelRegKey::operator=(zelRegKey&& other) noexcept {
    if (this != &other) {
        close();
        m_key = other.m_key;
        other.m_key = nullptr;
    }
    return *this;
}

LONG zelRegKey::open(HKEY parent, const char* subKey, REGSAM access) {
    // Runs before parent is used, so parent must not be this object's own handle.
    close();
    return RegOpenKeyEx(parent, subKey, 0, access, &m_key);
}

LONG zelRegKey::create(HKEY parent, const char* subKey, REGSAM access) {
    close();
    return RegCreateKeyEx(parent, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                          &m_key, nullptr);
}

void zelRegKey::close() {
    if (m_key) {
        RegCloseKey(m_key);
        m_key = nullptr;
    }
}

LONG zelRegKey::getBinary(const char* name, std::vector<BYTE>& out) const {
    // The value may change between the two reads: ask again while it grows.
    for (;;) {
        DWORD size = 0;
        LONG status = RegQueryValueEx(m_key, name, nullptr, nullptr, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        std::vector<BYTE> data(size);
        status = RegQueryValueEx(m_key, name, nullptr, nullptr, data.data(), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status == ERROR_SUCCESS) {
            // The second call's size counts, since the value may have shrunk in between: 10 bytes
            // announced but 6 read leave 6.
            data.resize(size);
            out = std::move(data);
        }
        return status;
    }
}

LONG zelRegKey::getString(const char* name, std::string& out) const {
    DWORD type = REG_NONE;
    std::vector<BYTE> data;
    for (;;) {
        DWORD size = 0;
        LONG status = RegQueryValueEx(m_key, name, nullptr, &type, nullptr, &size);
        if (status != ERROR_SUCCESS)
            return status;
        if (type != REG_SZ)
            return ERROR_FILE_NOT_FOUND;
        data.resize(size);
        status = RegQueryValueEx(m_key, name, nullptr, &type, data.data(), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status != ERROR_SUCCESS)
            return status;
        // Checked again because the value may have been replaced by one of another type between
        // the two calls.
        if (type != REG_SZ)
            return ERROR_FILE_NOT_FOUND;
        data.resize(size);
        break;
    }
    // The stored size includes the terminator: "abc" arrives as 4 bytes and leaves 3 characters.
    // Just one NUL is dropped, and data without one is kept whole.
    if (!data.empty() && data.back() == 0)
        data.pop_back();
    out.assign(data.begin(), data.end());
    return ERROR_SUCCESS;
}

LONG zelRegKey::getDword(const char* name, DWORD& out) const {
    DWORD type = REG_NONE;
    DWORD value = 0;
    DWORD size = sizeof value;
    LONG status = RegQueryValueEx(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value),
                                  &size);
    // A value longer than the four-byte buffer cannot be a DWORD, so it is reported like one of
    // another type.
    if (status == ERROR_MORE_DATA || (status == ERROR_SUCCESS && type != REG_DWORD))
        return ERROR_FILE_NOT_FOUND;
    if (status == ERROR_SUCCESS)
        out = value;
    return status;
}

LONG zelRegKey::setString(const char* name, const std::string& value) {
    // Counts the NUL that c_str() supplies, so "abc" is stored as 4 bytes.
    return RegSetValueEx(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                         static_cast<DWORD>(value.size() + 1));
}

LONG zelRegKey::setDword(const char* name, DWORD value) {
    return RegSetValueEx(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                         sizeof value);
}

LONG zelRegKey::setBinary(const char* name, const std::vector<BYTE>& value) {
    return RegSetValueEx(m_key, name, 0, REG_BINARY, value.data(),
                         static_cast<DWORD>(value.size()));
}

LONG zelRegKey::deleteValue(const char* name) {
    return RegDeleteValue(m_key, name);
}

LONG zelRegKey::subkeyNames(std::vector<std::string>& out) const {
    std::vector<std::string> names;
    char name[ZEL_REG_MAX_KEY_NAME + 1];
    for (DWORD index = 0;; ++index) {
        // Set anew on each pass: the call takes the buffer's size, NUL included, and overwrites it
        // with the name's length without the NUL.
        DWORD size = sizeof name;
        LONG status = RegEnumKeyEx(m_key, index, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        names.emplace_back(name, size);
    }
    out = std::move(names);
    return ERROR_SUCCESS;
}

LONG zelRegKey::valueNames(std::vector<std::string>& out) const {
    std::vector<std::string> names;
    std::vector<char> name(ZEL_REG_MAX_VALUE_NAME + 1);
    for (DWORD index = 0;; ++index) {
        DWORD size = static_cast<DWORD>(name.size());
        LONG status = RegEnumValue(m_key, index, name.data(), &size, nullptr, nullptr, nullptr,
                                   nullptr);
        if (status == ERROR_NO_MORE_ITEMS)
            break;
        if (status != ERROR_SUCCESS)
            return status;
        names.emplace_back(name.data(), size);
    }
    out = std::move(names);
    return ERROR_SUCCESS;
}
