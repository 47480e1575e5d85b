/*
 * Hands out the class objects of a server's object map. A lookup by CLSID finds the map entry,
 * makes its class object on first use under a lock, and asks it for the wanted interface; the
 * class object later passes creation on to the entry's create function. LockServer changes the
 * module's lock count, which the unload query reads.
 */
#include "platform/com/zelComModule.h"

#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

namespace {

// A class object lives as long as its module and holds no lock on it: only its objects and
// LockServer do.
class ClassObject final : public IClassFactory {
public:
    explicit ClassObject(const zelComClass& entry) : m_entry(entry) {}

    HRESULT QueryInterface(REFIID iid, void** object) override
    {
        return zelQueryInterface(iid, object, {{IID_IUnknown, this}, {IID_IClassFactory, this}});
    }
    // The counts are constants because references do not control the lifetime: the static map in
    // zelComServerGetClassObject owns the object.
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) override
    {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        return m_entry.create(iid, object);
    }
    HRESULT LockServer(BOOL lock) override
    {
        if (lock)
            zelComModuleLock();
        else
            zelComModuleUnlock();
        return S_OK;
    }

private:
    const zelComClass& m_entry;
};

std::mutex& moduleLock()
{
    static std::mutex lock;
    return lock;
}

} // namespace

HRESULT zelComServerGetClassObject(const zelComClass* map, std::size_t count, REFCLSID clsid,
                                   REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Keyed by the entry's address, so an object map must stay in place once it has been used.
    static std::map<const zelComClass*, std::unique_ptr<ClassObject>> objects;
    for (std::size_t i = 0; i < count; ++i) {
        if (*map[i].clsid != clsid)
            continue;
        ClassObject* classObject;
        {
            std::lock_guard<std::mutex> guard(moduleLock());
            auto& slot = objects[&map[i]];
            if (!slot)
                slot = std::make_unique<ClassObject>(map[i]);
            // The pointer stays valid after the lock is dropped, since entries are not removed
            // from the map.
            classObject = slot.get();
        }
        const HRESULT hr = classObject->QueryInterface(iid, object);
        if (SUCCEEDED(hr) && !*object)
            return CLASS_E_CLASSNOTAVAILABLE;
        return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT zelComServerCanUnloadNow() { return zelComModuleLockCount() == 0 ? S_OK : S_FALSE; }

std::string zelModulePath(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname)
        return std::string();
    char resolved[PATH_MAX];
    // Makes the loader's name absolute and resolves symbolic links; it fails if the file no longer
    // exists.
    if (!realpath(info.dli_fname, resolved))
        return std::string();
    return resolved;
}
