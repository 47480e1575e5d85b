#pragma once

#include "platform/com/zelUnknown.h"
#include "platform/registry/zelRegistrar.h"

#include <string>
#include <vector>

// The module side of an in-process server: its object map, its class objects, its lock count
// and the four exported entry points (KEMRO_COM_SERVER_EXPORTS).
//
// - DllGetClassObject: E_POINTER for a null out pointer; otherwise the out pointer is cleared,
//   the CLSID looked up in the map (CLASS_E_CLASSNOTAVAILABLE when unknown), its class object
//   made on first use under the module's lock and asked for the interface.
// - DllCanUnloadNow: S_OK when no object of the server lives and no class object is locked
//   (the lock count is 0), else S_FALSE.
// - DllRegisterServer: writes each class's registration (zelComClass::registration, with
//   %MODULE% the server's absolute path and %MODULEDIR% its folder) into HKEY_CLASSES_ROOT of
//   the registry store; the first failure's HRESULT.
// - DllUnregisterServer: removes them the other way; always S_OK.

inline constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000,
                                          {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** object) = 0;
    virtual HRESULT LockServer(BOOL lock) = 0;

protected:
    ~IClassFactory() = default;
};

// One class of a server's object map.
struct zelComClass {
    const CLSID* clsid;
    // Makes a new object and asks it for iid (the object's own reference is then dropped).
    HRESULT (*create)(REFIID iid, void** object);
    // The class's rows under HKEY_CLASSES_ROOT; null for a class that registers nothing.
    const zelRegScript* (*registration)();
};

// The rows of a creatable class under HKEY_CLASSES_ROOT, in this order: the ProgID and the
// version-independent ProgID keys with their CLSID (and CurVer), the class's further keys, and
// CLSID\{...} (force-removal) with its description, ProgID, VersionIndependentProgID,
// InprocServer32 = %MODULE% with ThreadingModel "Apartment", the marks of a control (Control,
// Programmable) and the class's further rows. Every server's classes are written by it.
struct zelClassRegistration {
    CLSID clsid = GUID_NULL;
    std::string description;              // the default value of CLSID\{...}
    std::string progId;                   // no ProgID key when empty
    std::string versionIndependentProgId; // no such key when empty
    bool control = false;
    std::string progIdDescription;        // the ProgID keys' default value; description when empty
    std::vector<zelRegScriptKey> keys;      // further keys (file types, MIME types)
    std::vector<zelRegScriptKey> classRows; // further subkeys of CLSID\{...}
};
zelRegScript zelClassScript(const zelClassRegistration& rows);
// The standard rows alone. Built once; it outlives the module's use.
zelRegScript zelStandardClassScript(const CLSID& clsid, const std::string& description,
                                    const std::string& progId,
                                    const std::string& versionIndependentProgId, bool control);

// The rows of a type library under HKEY_CLASSES_ROOT: TypeLib\{libid} (force-removal) with
// <version> = description, its "0\linux" = %MODULE%, FLAGS "0" and HELPDIR = %MODULEDIR%; and
// Interface\{iid} (force-removal) = name for each interface it describes, marshalled by the
// automation proxy ({00020424-0000-0000-C000-000000000046}), with its TypeLib and Version.
struct zelTypeLibraryInterface {
    IID iid;
    std::string name;
};
zelRegScript zelTypeLibraryScript(const GUID& libid, const std::string& version,
                                  const std::string& description,
                                  const std::vector<zelTypeLibraryInterface>& interfaces);

HRESULT zelComServerGetClassObject(const zelComClass* map, std::size_t count, REFCLSID clsid,
                                   REFIID iid, void** object);
HRESULT zelComServerCanUnloadNow();
// module is an address inside the server (it names the file to register).
HRESULT zelComServerRegister(const zelComClass* map, std::size_t count, const void* module);
HRESULT zelComServerUnregister(const zelComClass* map, std::size_t count, const void* module);
// The absolute path of the file that holds address; empty when unknown.
std::string zelModulePath(const void* address);

#define KEMRO_COM_EXPORT extern "C" __attribute__((visibility("default")))

// Defines the four exports of a server over its object map (an array of zelComClass).
#define KEMRO_COM_SERVER_EXPORTS(map)                                                          \
    KEMRO_COM_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID iid, void** object)      \
    {                                                                                          \
        return zelComServerGetClassObject(map, sizeof(map) / sizeof(map[0]), clsid, iid,      \
                                          object);                                             \
    }                                                                                          \
    KEMRO_COM_EXPORT HRESULT DllCanUnloadNow() { return zelComServerCanUnloadNow(); }          \
    KEMRO_COM_EXPORT HRESULT DllRegisterServer()                                               \
    {                                                                                          \
        return zelComServerRegister(map, sizeof(map) / sizeof(map[0]),                         \
                                    reinterpret_cast<const void*>(&DllRegisterServer));        \
    }                                                                                          \
    KEMRO_COM_EXPORT HRESULT DllUnregisterServer()                                             \
    {                                                                                          \
        return zelComServerUnregister(map, sizeof(map) / sizeof(map[0]),                       \
                                      reinterpret_cast<const void*>(&DllRegisterServer));      \
    }
