// The player control's in-process server: its object map of one class and the four exports.

#include "control/DUD4Udizoz.h"
#include "control/zelControlRegistration.h"
#include "control/zelPlayerControlIds.h"
#include "platform/com/zelComModule.h"

namespace {

const zelComClass objectMap[] = {
    {&CLSID_MP4Player, &DUD4Udizoz::create, nullptr},
};

std::string thisModule();

} // namespace

KEMRO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)
{
    return zelComServerGetClassObject(objectMap, 1, clsid, iid, object);
}

KEMRO_COM_EXPORT HRESULT DllCanUnloadNow() { return zelComServerCanUnloadNow(); }

KEMRO_COM_EXPORT HRESULT DllRegisterServer()
{
    return zelControlRegistration::registerServer(thisModule());
}

KEMRO_COM_EXPORT HRESULT DllUnregisterServer()
{
    return zelControlRegistration::unregisterServer(thisModule());
}

namespace {

std::string thisModule() { return zelModulePath(reinterpret_cast<const void*>(&DllRegisterServer)); }

} // namespace
