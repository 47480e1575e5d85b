#pragma once

#include "platform/registry/zelRegistry.h"

#include <functional>
#include <string>
#include <vector>

// What an opened key holds, and the calls the free Reg* functions make on it. Internal to the
// registry library.

class zelRegistryStore;
class zelRegNode;

// Hives in the order of the roots' values: HKCR, HKCU, HKLM.
constexpr int zelRegHiveCount = 3;

struct zelRegHandle {
    zelRegistryStore* store = nullptr; // null once the store is gone
    int hive = 0;
    std::vector<std::string> path; // components with their stored spelling
    REGSAM access = 0;
};

// 0..2 for a root, -1 otherwise.
int zelRegRootIndex(HKEY key);

// A copy of an open handle's state; false for a null, closed or unknown handle.
bool zelRegLookupHandle(HKEY key, zelRegHandle& copy);

LONG zelRegCloseHandle(HKEY key);

// Runs action on the key key stands for (a root of the process's store or an opened key), with
// the hive locked (exclusively when change is set) and up to date. The hive is written when
// the action succeeds and says it changed something.
LONG zelRegWithKey(HKEY key, bool change, REGSAM needed,
                   const std::function<LONG(zelRegNode&, bool& changed)>& action);
