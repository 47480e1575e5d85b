#pragma once

#include "platform/registry/zelRegistry.h"

#include <string>
#include <vector>

// An opened registry key that closes itself: the convenience layer over zelRegistry.h for code
// of our own (the Reg* calls stay available through handle()). Every call returns the Reg*
// result code.
class zelRegKey {
public:
    zelRegKey() = default;
    ~zelRegKey() { close(); }
    zelRegKey(zelRegKey&& other) noexcept : m_key(other.m_key) { other.m_key = nullptr; }
    zelRegKey& operator=(zelRegKey&& other) noexcept;
    zelRegKey(const zelRegKey&) = delete;
    zelRegKey& operator=(const zelRegKey&) = delete;

    LONG open(HKEY parent, const char* subKey, REGSAM access = KEY_READ);
    LONG create(HKEY parent, const char* subKey, REGSAM access = KEY_ALL_ACCESS);
    void close();

    HKEY handle() const { return m_key; }
    bool isOpen() const { return m_key != nullptr; }

    LONG getString(const char* name, std::string& out) const;     // REG_SZ only
    LONG getDword(const char* name, DWORD& out) const;            // REG_DWORD only
    LONG getBinary(const char* name, std::vector<BYTE>& out) const; // any type's bytes
    LONG setString(const char* name, const std::string& value);
    LONG setDword(const char* name, DWORD value);
    LONG setBinary(const char* name, const std::vector<BYTE>& value);
    LONG deleteValue(const char* name);

    // Names of the subkeys or of the values in enumeration order.
    LONG subkeyNames(std::vector<std::string>& out) const;
    LONG valueNames(std::vector<std::string>& out) const;

private:
    HKEY m_key = nullptr;
};
