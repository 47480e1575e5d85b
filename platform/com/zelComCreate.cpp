/*
 * Finds COM classes through the registry, loads their server libraries and has them create
 * objects. A class id leads to a server path, loadServer turns the path into an exported function,
 * and the class object obtained from that makes the instance. Loaded libraries are shared by all
 * threads in one locked map, while the text of the last error is kept per thread.
 */
#include "platform/com/zelComCreate.h"

#include "platform/com/zelComModule.h"
#include "platform/registry/zelRegKey.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdio>
#include <map>
#include <mutex>

namespace {

thread_local std::string t_lastError;

// Returns hr unchanged so that callers can record the message and leave in one statement; trace
// also prints it to stderr.
HRESULT fail(HRESULT hr, const std::string& text, bool trace)
{
    t_lastError = text;
    if (trace)
        std::fprintf(stderr, "kemro com: %s\n", text.c_str());
    return hr;
}

using GetClassObjectFunction = HRESULT (*)(REFCLSID, REFIID, void**);

// The export name of the server at path, in entry. Servers stay loaded: objects and class
// objects of theirs may be held anywhere.
HRESULT loadServer(const std::string& path, const char* name, void*& entry, bool trace = true)
{
    static std::mutex lock;
    static std::map<std::string, void*> loaded;
    struct stat info;
    if (path.empty() || path[0] != '/')
        return fail(CO_E_DLLNOTFOUND, "server path \"" + path + "\" is not absolute", trace);
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return fail(CO_E_DLLNOTFOUND, "server \"" + path + "\" is not a regular file", trace);
    // Held through dlopen, so two threads cannot load the same path at once. The mutex is not
    // recursive, so a server's static initialisers must not call back into this loader.
    std::lock_guard<std::mutex> guard(lock);
    // Creates a null slot for a new path, and the reference lets dlopen's result land directly in
    // the map.
    void*& handle = loaded[path];
    if (!handle) {
        // RTLD_NOW makes unresolved symbols fail here instead of at a later call. RTLD_LOCAL keeps
        // the exports, which have the same names in each server, from binding across libraries.
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const char* why = dlerror();
            // Removes the empty slot; handle refers into it and must not be used afterwards. A
            // later call tries the load again.
            loaded.erase(path);
            return fail(CO_E_DLLNOTFOUND,
                        "cannot load server \"" + path + "\": " + (why ? why : "unknown error"), trace);
        }
    }
    entry = dlsym(handle, name);
    if (!entry)
        return fail(CO_E_ERRORINDLL, "server \"" + path + "\" has no " + name, trace);
    return S_OK;
}

} // namespace

std::string zelComLastError() { return t_lastError; }

bool zelComServerFile(REFCLSID clsid, std::string& path)
{
    zelRegKey key;
    path.clear();
    return key.open(HKEY_CLASSES_ROOT, ("CLSID\\" + zelGuidToString(clsid) + "\\InprocServer32").c_str()) ==
               ERROR_SUCCESS &&
           key.getString("", path) == ERROR_SUCCESS;
}

// The context and the reserved pointer are ignored. An unregistered class is only recorded,
// whereas a server that cannot be loaded is also printed.
HRESULT CoGetClassObject(REFCLSID clsid, DWORD, void*, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    const std::string id = zelGuidToString(clsid);
    std::string path;
    if (!zelComServerFile(clsid, path))
        return fail(REGDB_E_CLASSNOTREG, "class " + id + " is not registered", false);
    void* address = nullptr;
    HRESULT hr = loadServer(path, "DllGetClassObject", address);
    if (FAILED(hr))
        return hr;
    hr = reinterpret_cast<GetClassObjectFunction>(address)(clsid, iid, object);
    if (FAILED(hr))
        return fail(hr, "server \"" + path + "\" gives no class object for " + id, false);
    t_lastError.clear();
    return hr;
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object)
{
    if (!object)
        return E_POINTER;
    *object = nullptr;
    zelComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.putVoid());
    if (FAILED(hr))
        return hr;
    // The factory is needed only for this call; the smart pointer drops its reference on return.
    hr = factory->CreateInstance(outer, iid, object);
    if (FAILED(hr))
        return fail(hr, "class " + zelGuidToString(clsid) + " made no object", false);
    return hr;
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    zelRegKey key;
    std::string text;
    if (progId.empty() || key.open(HKEY_CLASSES_ROOT, (progId + "\\CLSID").c_str()) != ERROR_SUCCESS ||
        key.getString("", text) != ERROR_SUCCESS || !zelGuidFromString(text, *clsid))
        return fail(CO_E_CLASSSTRING, "ProgID \"" + progId + "\" is not registered", false);
    return S_OK;
}

HRESULT zelCLSIDFromText(const std::string& text, CLSID* clsid)
{
    if (!clsid)
        return E_POINTER;
    // A leading brace settles the form: malformed text such as "{12" is rejected and not tried as
    // a ProgID. Empty text goes on to CLSIDFromProgID, which refuses it.
    if (!text.empty() && text[0] == '{')
        return zelGuidFromString(text, *clsid) ? S_OK
                                               : fail(CO_E_CLASSSTRING, "\"" + text + "\" is no CLSID", false);
    return CLSIDFromProgID(text, clsid);
}

HRESULT zelComRegisterServerFile(const std::string& path, bool doRegister)
{
    void* address = nullptr;
    const HRESULT hr = loadServer(path, doRegister ? "DllRegisterServer" : "DllUnregisterServer", address);
    if (FAILED(hr))
        return hr;
    // Cleared before the server runs, so its own failure code normally comes back without a
    // message. The library stays loaded even after unregistering.
    t_lastError.clear();
    return reinterpret_cast<HRESULT (*)()>(address)();
}

// Checks that the file loads and exports DllGetClassObject without calling it. Failures are not
// printed; they show in the result and in zelComLastError.
HRESULT zelComLoadServerFile(const std::string& path)
{
    void* address = nullptr;
    const HRESULT hr = loadServer(path, "DllGetClassObject", address, false);
    if (SUCCEEDED(hr))
        t_lastError.clear();
    return hr;
}
