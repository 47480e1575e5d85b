#pragma once

#include "platform/com/zelUnknown.h"

#include <string>

// Creating objects of registered in-process servers, as a container does.
//
// A class is found in HKEY_CLASSES_ROOT of the registry store: "CLSID\{...}\InprocServer32"
// names the server's file, "<ProgID>\CLSID" a ProgID's class. Only an absolute path to a
// regular file is loaded (dlopen); a loaded server stays loaded until the process ends. Its
// exported DllGetClassObject gives the class object, whose CreateInstance makes the object.
//
// Failures: an unregistered class REGDB_E_CLASSNOTREG; an unknown ProgID CO_E_CLASSSTRING; a
// path that is not an absolute path to a regular file, or a file that does not load,
// CO_E_DLLNOTFOUND; a server without DllGetClassObject CO_E_ERRORINDLL. Each failure to load
// writes one trace line on standard error, and its text is kept for zelComLastError().

constexpr DWORD CLSCTX_INPROC_SERVER = 0x1;

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, void* reserved, REFIID iid, void** object);
HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID iid, void** object);
HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid);
// A braced CLSID or a ProgID.
HRESULT zelCLSIDFromText(const std::string& text, CLSID* clsid);

// The server's file the registry store names for the class ("CLSID\{...}\InprocServer32"), as
// creation reads it; false when the class is not registered.
bool zelComServerFile(REFCLSID clsid, std::string& path);

// Registers (DllRegisterServer) or unregisters (DllUnregisterServer) the in-process server at
// path, loaded as for creation (and kept loaded): the server's answer, or the failure to load it
// as above (CO_E_ERRORINDLL without that entry point).
HRESULT zelComRegisterServerFile(const std::string& path, bool doRegister);

// Loads the in-process server at path as creation does (and keeps it loaded), calling nothing in
// it: its load-time initialisers run now, on the calling thread, as a program that has yet to
// start threads may want. A failure is told as above but not traced: the creation that follows
// traces its own.
HRESULT zelComLoadServerFile(const std::string& path);

// The text of this thread's last creation failure ("" after a success).
std::string zelComLastError();
