#pragma once

#include "platform/registry/zelRegistry.h"

#include <functional>
#include <memory>
#include <string>

// One copy of the registry store: the three hive files in one folder, the parsed hives kept in
// memory, and the calls of zelRegistry.h on its own roots.
//
// Each hive is the file "registry-HKCU.txt", "registry-HKCR.txt" or "registry-HKLM.txt" (UTF-8
// text in the form of dump() below) beside a lock file of the same name ending in ".lock".
// Reads take a shared flock on the lock file, changes an exclusive one; a change is written to
// a temporary file in the same folder, flushed to the disk and renamed over the hive, so that a
// reader (or a process killed mid-write) never leaves or sees half a file. Before each call a
// store re-reads a hive whose file changed since it last read it (inode, size, modification
// time, and a change count kept in the lock file), whoever changed it: another process, or
// another copy of this library in this process (the player program and the control each link
// their own).
//
// A hive file with lines that cannot be read keeps the keys and values that can: the file as
// it was is saved beside it as "registry-HKCU.txt.corrupt" (".corrupt.1", ".corrupt.2" and on
// when those are taken: a saved copy is never replaced), the hive is written again without the
// lost lines, and one warning names each lost line and why. A file that is no hive at all (no
// signature line, too large, not a regular file) is renamed to such a name, and the hive starts
// empty.
//
// Warnings go to standard error, one line each, unless a warning sink is set.
//
// Nothing is written outside the store's folder.
class zelRegistryStore {
public:
    // A store on the hive files of folder (created when missing on first write).
    explicit zelRegistryStore(std::string folder);
    ~zelRegistryStore();
    zelRegistryStore(const zelRegistryStore&) = delete;
    zelRegistryStore& operator=(const zelRegistryStore&) = delete;

    // The store of this copy of the library, in getAppDataFolder(), made on first use. The
    // Reg* functions use it for the roots.
    static zelRegistryStore& process();

    const std::string& folder() const;

    // How long a call waits for another process's lock on a hive before it fails with a
    // warning (ZEL_REG_LOCK_WAIT_MS unless set).
    void setLockWait(long milliseconds);

    // Where the store's warnings go, one line each without its line feed ("registry file
    // /path/registry-HKCU.txt, line 3: bad dword; the line is left out"); an empty sink sends
    // them to standard error as "warning: " and the line. Called during the store's calls.
    using WarningSink = std::function<void(const std::string& line)>;
    void setWarningSink(WarningSink sink);

    // The Reg* calls that take a root, on this store's roots (an opened key passed in acts on
    // the store that opened it, as with the free functions).
    LONG openKeyEx(HKEY key, const char* subKey, DWORD options, REGSAM access, PHKEY result);
    LONG createKeyEx(HKEY key, const char* subKey, REGSAM access, PHKEY result,
                     DWORD* disposition);
    LONG deleteKey(HKEY key, const char* subKey);
    LONG deleteTree(HKEY key, const char* subKey);

    // The text of a key and its subkeys, depth first in enumeration order: "[HKCU\Path\To\Key]"
    // per key, then one line per value: "Name"=sz:"text", "Name"=dword:00000002 or
    // "Name"=hex:01,ff, with @ for the default value; texts and names in double quotes with \\,
    // \" and \xHH for control characters. The root's line appears only when the root has values.
    // path is "HKCU", "HKCR" or "HKLM" optionally followed by "\Sub\Key" (any case; also the
    // long names HKEY_CURRENT_USER...). ERROR_FILE_NOT_FOUND for a missing key,
    // ERROR_INVALID_PARAMETER for an unknown root.
    LONG dump(const std::string& path, std::string& out);

    // Splits "HKCU\Sub\Key" (or a long root name) into a root and the path below it.
    static bool splitRootPath(const std::string& path, HKEY& root, std::string& subKey);

    struct Impl;

private:
    friend Impl& zelRegImpl(zelRegistryStore& store);
    std::unique_ptr<Impl> m_impl;
};
