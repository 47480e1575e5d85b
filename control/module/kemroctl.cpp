// The player control's in-process server: its object map of one class and the four exports.

#include "control/DUD4Udizoz.h"
#include "control/zelControlRegistration.h"
#include "control/zelPlayerControlIds.h"
#include "platform/com/zelComModule.h"

namespace {

const zelComClass objectMap[] = {
    {&CLSID_MP4Player, &DUD4Udizoz::create, &zelControlRegistration::script},
};

const void* thisModule();

} // namespace

KEMRO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return zelComServerGetClassObject(objectMap, 1, clsid, iid, object);
}

KEMRO_COM_EXPORT HRESULT DllCanUnloadNow() { return zelComServerCanUnloadNow(); }

// The registration rows, then the browser plug-in copies (installed whatever the rows gave).
KEMRO_COM_EXPORT HRESULT DllRegisterServer()
{
    const std::string path = zelModulePath(thisModule());
    if (path.empty())
        return E_FAIL;
    const HRESULT hr = zelComServerRegister(objectMap, 1, thisModule());
    zelControlRegistration::updatePlugins(path, true);
    return hr;
}

// The plug-in copies first (best effort), then the rows.
KEMRO_COM_EXPORT HRESULT DllUnregisterServer()
{
    zelControlRegistration::updatePlugins(zelModulePath(thisModule()), false);
    return zelComServerUnregister(objectMap, 1, thisModule());
}

namespace {

const void* thisModule() { return reinterpret_cast<const void*>(&DllRegisterServer); }

} // namespace
