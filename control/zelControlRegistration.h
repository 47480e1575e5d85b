#pragma once

#include <string>

struct zelRegScript;

// What the control's server writes into the registry store when it registers itself and
// removes when it unregisters (through the component layer's server registration, its class's
// entry of the object map): the class and its ProgIDs, the ".mp4" type and its MIME types, and
// the type library with the two interfaces (the rows %MODULE% and %MODULEDIR% are filled from
// the server's path). The browser plug-in copies follow folders named in the store.
namespace zelControlRegistration {

// The class's rows and the type library's, in one script.
const zelRegScript* script();

// Copies (install) or deletes the plug-in library "npkemro.so" beside the module into or from
// every browser plug-in folder the store names: "Plugins" of HKEY_LOCAL_MACHINE
// "SOFTWARE\Mozilla\<product>\Extensions", "Install Directory" of HKEY_CURRENT_USER
// "Software\Netscape\Netscape Navigator\Main" + "/Program/Plugins" and "Path" of
// HKEY_LOCAL_MACHINE "SOFTWARE\Microsoft\Windows\CurrentVersion\App Paths\Netscape.exe" +
// "/Plugins"; nothing without "SOFTWARE\Mozilla". Failures are skipped; a copy happens only
// when the plug-in exists. Returns how many files were copied or removed.
int updatePlugins(const std::string& modulePath, bool install);

} // namespace zelControlRegistration
