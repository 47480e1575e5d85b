/*
 * Checks the arguments of the Windows-style registry calls and passes the work on by one of two
 * routes. Calls that open, create or delete keys look up the store of their handle and hand over
 * to it. Calls that read, set, delete or enumerate values, or enumerate subkeys, run a lambda
 * through zelRegWithKey, which finds the node and holds the locks while the lambda runs. A lambda
 * that alters the node says so through its changed flag, and only then is the hive file written.
 * Output buffers are checked for room first and filled last, so a refused call leaves them
 * untouched.
 */
#include "platform/registry/zelRegistry.h"

#include "platform/registry/zelRegHandle.h"
#include "platform/registry/zelRegHive.h"
#include "platform/registry/zelRegistryStore.h"

#include <cstring>

namespace {

// The result refers to storage, so storage must outlive each use of it. A null name becomes the
// empty one, the default value.
const std::string& valueName(const char* name, std::string& storage) {
    storage = name ? name : "";
    return storage;
}

bool isValidValueName(const char* name) {
    return !name || std::strlen(name) <= ZEL_REG_MAX_VALUE_NAME;
}

// Copies a name into a caller's buffer of *size chars, or reports the size needed.
LONG giveName(const std::string& name, char* buffer, DWORD* size) {
    // Only the room is checked here; the callers copy the name once their other checks have
    // passed. The NUL counts: for "Path" a *size of 4 is refused and becomes 5.
    if (!buffer || !size)
        return ERROR_INVALID_PARAMETER;
    if (*size < name.size() + 1) {
        *size = static_cast<DWORD>(name.size() + 1);
        return ERROR_MORE_DATA;
    }
    return ERROR_SUCCESS;
}

// Checks a caller's data buffer against a value's size; nothing is written here.
LONG checkData(const zelRegValue& value, BYTE* data, DWORD* size) {
    if (data && !size)
        return ERROR_INVALID_PARAMETER;
    // Null data passes whatever *size holds: the caller is asking for the size, which giveData
    // then stores.
    if (data && *size < value.data.size()) {
        *size = static_cast<DWORD>(value.data.size());
        return ERROR_MORE_DATA;
    }
    return ERROR_SUCCESS;
}

void giveData(const zelRegValue& value, DWORD* type, BYTE* data, DWORD* size) {
    if (type)
        *type = value.type;
    // An empty vector's data() may be null, which memcpy must not be given even for zero bytes.
    if (data && !value.data.empty())
        std::memcpy(data, value.data.data(), value.data.size());
    if (size)
        *size = static_cast<DWORD>(value.data.size());
}

// The store a root or an opened key belongs to; null for a bad handle.
zelRegistryStore* storeOf(HKEY key) {
    if (zelRegRootIndex(key) >= 0)
        return &zelRegistryStore::process();
    zelRegHandle handle;
    return zelRegLookupHandle(key, handle) ? handle.store : nullptr;
}

} // namespace

LONG RegOpenKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result) {
    zelRegistryStore* store = storeOf(key);
    return store ? store->openKeyEx(key, subKey, options, access, result) : ERROR_INVALID_HANDLE;
}

LONG RegCreateKeyEx(HKEY key, const char* subKey, DWORD, char*, DWORD options, REGSAM access,
                    const void*, PHKEY result, DWORD* disposition) {
    if (options != REG_OPTION_NON_VOLATILE)
        return ERROR_INVALID_PARAMETER;
    zelRegistryStore* store = storeOf(key);
    return store ? store->createKeyEx(key, subKey, access, result, disposition) : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueEx(HKEY key, const char* name, DWORD*, DWORD* type, BYTE* data, DWORD* size) {
    if (!isValidValueName(name))
        return ERROR_INVALID_PARAMETER;
    std::string storage;
    const std::string& wanted = valueName(name, storage);
    return zelRegWithKey(key, false, KEY_QUERY_VALUE, [&](zelRegNode& node, bool&) {
        const zelRegValue* value = node.findValue(wanted);
        if (!value)
            return ERROR_FILE_NOT_FOUND;
        if (LONG status = checkData(*value, data, size)) {
            // A short buffer still yields the type along with the needed size, so the caller can
            // prepare its second call.
            if (status == ERROR_MORE_DATA && type)
                *type = value->type;
            return status;
        }
        giveData(*value, type, data, size);
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueEx(HKEY key, const char* name, DWORD, DWORD type, const BYTE* data, DWORD size) {
    if (!isValidValueName(name) || (!data && size > 0))
        return ERROR_INVALID_PARAMETER;
    std::vector<BYTE> bytes(data, data + size);
    // The NUL is added before the size is validated, so it counts towards the limit. "ab" passed
    // with size 2 is stored as 3 bytes, and an empty text becomes a single NUL.
    if (type == REG_SZ && (bytes.empty() || bytes.back() != 0))
        bytes.push_back(0);
    if (!zelRegIsValidValue(type, bytes.size()))
        return ERROR_INVALID_PARAMETER;
    std::string storage;
    const std::string& wanted = valueName(name, storage);
    return zelRegWithKey(key, true, KEY_SET_VALUE, [&](zelRegNode& node, bool& changed) {
        const zelRegValue* old = node.findValue(wanted);
        // Setting what is already there leaves changed false, so the hive file is not written
        // again. The comparison uses the bytes with the NUL added, as they are stored.
        if (old && old->type == type && old->data == bytes)
            return ERROR_SUCCESS;
        node.setValue(wanted, type, std::move(bytes));
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteKey(HKEY key, const char* subKey) {
    zelRegistryStore* store = storeOf(key);
    return store ? store->deleteKey(key, subKey) : ERROR_INVALID_HANDLE;
}

LONG RegDeleteTree(HKEY key, const char* subKey) {
    zelRegistryStore* store = storeOf(key);
    return store ? store->deleteTree(key, subKey) : ERROR_INVALID_HANDLE;
}

LONG RegDeleteValue(HKEY key, const char* name) {
    if (!isValidValueName(name))
        return ERROR_INVALID_PARAMETER;
    std::string storage;
    const std::string& wanted = valueName(name, storage);
    return zelRegWithKey(key, true, KEY_SET_VALUE, [&](zelRegNode& node, bool& changed) {
        changed = node.removeValue(wanted);
        return changed ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegEnumKeyEx(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, char*, DWORD*,
                  void*) {
    return zelRegWithKey(key, false, KEY_ENUMERATE_SUB_KEYS, [&](zelRegNode& node, bool&) {
        if (index >= node.subkeyCount())
            return ERROR_NO_MORE_ITEMS;
        const std::string& found = node.subkeyAt(index).name();
        if (LONG status = giveName(found, name, nameSize))
            return status;
        // Copies the NUL too but reports the length without it: "Path" takes 5 bytes and *nameSize
        // becomes 4.
        std::memcpy(name, found.c_str(), found.size() + 1);
        *nameSize = static_cast<DWORD>(found.size());
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValue(HKEY key, DWORD index, char* name, DWORD* nameSize, DWORD*, DWORD* type,
                  BYTE* data, DWORD* size) {
    return zelRegWithKey(key, false, KEY_QUERY_VALUE, [&](zelRegNode& node, bool&) {
        if (index >= node.valueCount())
            return ERROR_NO_MORE_ITEMS;
        const zelRegValue& value = node.valueAt(index);
        LONG nameStatus = giveName(value.name, name, nameSize);
        if (nameStatus == ERROR_INVALID_PARAMETER)
            return nameStatus;
        LONG dataStatus = checkData(value, data, size);
        // Both checks have run by now, so when name and data are both too short, both needed sizes
        // are reported at once and a single retry can succeed. A wrong argument takes precedence
        // over a short buffer.
        if (nameStatus || dataStatus)
            return dataStatus == ERROR_INVALID_PARAMETER ? dataStatus : ERROR_MORE_DATA;
        std::memcpy(name, value.name.c_str(), value.name.size() + 1);
        *nameSize = static_cast<DWORD>(value.name.size());
        giveData(value, type, data, size);
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) {
    return zelRegCloseHandle(key);
}
