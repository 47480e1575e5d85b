/*
 * Looks up interfaces in an object's table, keeps the module's lock count and prints the trace for
 * calls on a wrong thread. zelComImpl takes a lock when constructed and drops it when destroyed.
 */
#include "platform/com/zelUnknown.h"

#include <cstdio>

namespace {
std::atomic<long> g_moduleLocks{0};
} // namespace

HRESULT zelQueryInterface(REFIID iid, void** object, std::initializer_list<zelInterfaceEntry> table)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    for (const zelInterfaceEntry& entry : table) {
        if (entry.iid == iid) {
            // This reference belongs to the caller, who must release it.
            entry.object->AddRef();
            *object = entry.object;
            return S_OK;
        }
    }
    return E_NOINTERFACE;
}

void zelComModuleLock() { g_moduleLocks.fetch_add(1, std::memory_order_relaxed); }
void zelComModuleUnlock() { g_moduleLocks.fetch_sub(1, std::memory_order_acq_rel); }
long zelComModuleLockCount() { return g_moduleLocks.load(std::memory_order_acquire); }

void zelApartmentCheck::reportWrongThread(const char* what)
{
    std::fprintf(stderr, "kemro com: %s called on a thread other than its object's\n", what);
}
