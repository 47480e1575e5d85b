#pragma once

#include <cstdint>

// The system registry the control and the player program keep their settings and their class
// registrations in, with the calls, types and result codes of the Windows registry, so that the
// code above reads as it would there.
//
// Contract:
// - Names are the Windows ones without the A/W suffix, in the global namespace: RegOpenKeyEx,
//   RegCreateKeyEx, RegQueryValueEx, RegSetValueEx, RegDeleteKey, RegDeleteTree,
//   RegDeleteValue, RegEnumKeyEx, RegEnumValue, RegCloseKey. Strings are UTF-8 `char`; sizes
//   of names are counted in bytes (chars), sizes of data in bytes. The mini COM layer takes
//   DWORD, LONG, BYTE and the ERROR_ codes from here rather than declaring its own.
// - Three roots, all kept per user: HKEY_CURRENT_USER, HKEY_CLASSES_ROOT and
//   HKEY_LOCAL_MACHINE (the last two are the user's own copies, not machine-wide). Each is one
//   text file in getAppDataFolder() ($XDG_CONFIG_HOME/Kemro). Calls with a root act on the
//   process's store (zelRegistryStore::process()); calls with an opened key act on the store
//   that opened it.
// - Key paths are separated by back slashes; leading, trailing and doubled separators are
//   ignored. Key and value names compare without regard to ASCII case and keep the spelling of
//   their first creation. The empty value name (or null) is the key's default value.
// - Value types REG_SZ (UTF-8 text; the stored size counts the terminating NUL, which is added
//   when the caller's data lacks it), REG_DWORD (4 bytes, host order) and REG_BINARY. Other
//   types are refused with ERROR_INVALID_PARAMETER.
// - Subkeys and values enumerate in the order they were created; replacing a value keeps its
//   place.
// - Results: ERROR_SUCCESS (0); ERROR_FILE_NOT_FOUND (2) for a missing key or value;
//   ERROR_ACCESS_DENIED (5) when the handle was opened without the right the call needs
//   (KEY_QUERY_VALUE to read values, KEY_SET_VALUE to set or delete them, KEY_CREATE_SUB_KEY
//   to create subkeys, KEY_ENUMERATE_SUB_KEYS to enumerate subkeys) and when RegDeleteKey meets
//   a key that still has subkeys; ERROR_INVALID_HANDLE (6) for a null, closed or unknown
//   handle; ERROR_INVALID_PARAMETER (87) for a malformed name, type or size; ERROR_MORE_DATA
//   (234) when the caller's buffer is too small: the needed size is stored in the size
//   argument and nothing is written to the buffer; ERROR_NO_MORE_ITEMS (259) for an
//   enumeration index past the end; ERROR_KEY_DELETED (1018) for a handle whose key was
//   deleted since; ERROR_WRITE_FAULT (29) when the hive file cannot be written.
// - Every change is written to the hive file before the call returns. Several processes (and
//   several copies of this library in one process) may use one hive at once: each call sees
//   the others' completed changes.
// - All calls are safe to make from several threads.

using BYTE = std::uint8_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using LSTATUS = LONG;
using REGSAM = DWORD;

struct zelRegHandle;
using HKEY = zelRegHandle*;
using PHKEY = HKEY*;

// The roots, with their Windows values.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(std::uintptr_t{0x80000000u});
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(std::uintptr_t{0x80000001u});
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(std::uintptr_t{0x80000002u});

// Result codes.
constexpr LONG ERROR_SUCCESS = 0;
constexpr LONG ERROR_FILE_NOT_FOUND = 2;
constexpr LONG ERROR_ACCESS_DENIED = 5;
constexpr LONG ERROR_INVALID_HANDLE = 6;
constexpr LONG ERROR_WRITE_FAULT = 29;
constexpr LONG ERROR_INVALID_PARAMETER = 87;
constexpr LONG ERROR_MORE_DATA = 234;
constexpr LONG ERROR_NO_MORE_ITEMS = 259;
constexpr LONG ERROR_KEY_DELETED = 1018;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;

// Access rights.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_READ = 0x20019;
constexpr REGSAM KEY_WRITE = 0x20006;
constexpr REGSAM KEY_EXECUTE = KEY_READ;
constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyEx (keys are always kept: no volatile keys).
constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
constexpr DWORD REG_CREATED_NEW_KEY = 1;
constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Maximum lengths, in bytes, without the terminating NUL.
constexpr DWORD ZEL_REG_MAX_KEY_NAME = 255;       // one path component
constexpr DWORD ZEL_REG_MAX_VALUE_NAME = 16383;
constexpr DWORD ZEL_REG_MAX_VALUE_SIZE = 1u << 20; // data of one value

// Opens an existing key below key (a root or an opened key). An empty or null subKey opens a
// new handle to key itself. options must be 0.
LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result);

// Opens the key, creating it and its missing parents first. keyClass and security are
// ignored; disposition (may be null) tells whether the key was created.
LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD reserved, char* keyClass, DWORD options,
                    REGSAM access, const void* security, PHKEY result, DWORD* disposition);

// Reads a value. type and data may be null; size is the buffer's size in bytes on entry and
// the value's size on return (needed when data is null). A short buffer gives ERROR_MORE_DATA
// with nothing written.
LONG RegQueryValueEx(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, BYTE* data,
                     DWORD* size);

// Creates or replaces a value. A replaced value keeps its place in the enumeration.
LONG RegSetValueEx(HKEY key, const char* valueName, DWORD reserved, DWORD type, const BYTE* data,
                   DWORD size);

// Deletes a key that has no subkeys (its values go with it); ERROR_ACCESS_DENIED otherwise.
LONG RegDeleteKey(HKEY key, const char* subKey);

// Deletes a key with all its subkeys and values; with an empty or null subKey, deletes the
// subkeys and values of key itself and keeps it.
LONG RegDeleteTree(HKEY key, const char* subKey);

LONG RegDeleteValue(HKEY key, const char* valueName);

// The name of the subkey at index. nameSize holds the buffer's size in chars (room for the
// NUL included) on entry and the name's length without the NUL on return. A short buffer gives
// ERROR_MORE_DATA with nothing written and the needed length (NUL included) in nameSize.
// keyClass, classSize and lastWriteTime are ignored (may be null).
LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                  char* keyClass, DWORD* classSize, void* lastWriteTime);

// The value at index: name as for RegEnumKeyEx, type and data as for RegQueryValueEx. A name
// or data buffer that is too short gives ERROR_MORE_DATA with nothing written.
LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD* reserved,
                  DWORD* type, BYTE* data, DWORD* size);

// Closes an opened key; closing a root does nothing and succeeds.
LONG RegCloseKey(HKEY key);
