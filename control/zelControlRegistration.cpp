#include "control/zelControlRegistration.h"

#include "control/zelPlayerControlIds.h"
#include "platform/registry/zelRegKey.h"
#include "platform/registry/zelRegistrar.h"

#include <filesystem>
#include <system_error>
#include <vector>

namespace zelControlRegistration {

namespace {

using M = zelRegMarking;

zelRegScriptKey key(std::string name, M marking, std::vector<zelRegScriptValue> values = {},
                    std::vector<zelRegScriptKey> subkeys = {})
{
    zelRegScriptKey result;
    result.name = std::move(name);
    result.marking = marking;
    result.values = std::move(values);
    result.subkeys = std::move(subkeys);
    return result;
}

zelRegScriptValue sz(std::string name, std::string value)
{
    return zelRegScriptValue::sz(std::move(name), std::move(value));
}

HRESULT fromRegistryCode(LONG code)
{
    return code == ERROR_SUCCESS ? S_OK
                                 : makeHresult(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFF));
}

zelRegReplacements replacements(const std::string& modulePath)
{
    std::string folder = modulePath;
    const auto slash = folder.rfind('/');
    folder = slash == std::string::npos ? std::string() : folder.substr(0, slash);
    return {{"MODULE", modulePath}, {"MODULEDIR", folder}};
}

zelRegScriptKey contentType(const char* name, const std::string& clsid)
{
    return key(name, M::plain, {sz("CLSID", clsid), sz("Extension", ".mp4")});
}

zelRegScriptKey interfaceKey(const IID& iid, const char* name, const std::string& libid)
{
    return key(zelGuidToString(iid), M::forceRemoval, {sz("", name)},
               {key("ProxyStubClsid32", M::plain, {sz("", "{00020424-0000-0000-C000-000000000046}")}),
                key("TypeLib", M::plain, {sz("", libid), sz("Version", "1.0")})});
}

} // namespace

const zelRegScript& classScript()
{
    static const zelRegScript script = [] {
        const std::string clsid = zelGuidToString(CLSID_MP4Player);
        const std::string libid = zelGuidToString(LIBID_KemroTerminal);
        const char* description = "MP4Player Class";
        zelRegScript s;
        s.root = HKEY_CLASSES_ROOT;
        s.keys.push_back(key(kPlayerProgId, M::plain, {sz("", description)},
                             {key("CLSID", M::plain, {sz("", clsid)})}));
        s.keys.push_back(key(kPlayerVersionIndependentProgId, M::plain, {sz("", description)},
                             {key("CLSID", M::plain, {sz("", clsid)}),
                              key("CurVer", M::plain, {sz("", kPlayerProgId)})}));
        s.keys.push_back(key(".mp4", M::plain,
                             {sz("", "mpeg4file"), sz("Content Type", "application/MPEG-4")}));
        s.keys.push_back(key("mpeg4file", M::plain, {sz("", "MPEG-4 File")}));
        s.keys.push_back(key(
            "MIME", M::keepOnRemoval, {},
            {key("Database", M::keepOnRemoval, {},
                 {key("Content Type", M::keepOnRemoval, {},
                      {contentType("video/x-mpeg-4", clsid), contentType("video/mp4", clsid),
                       contentType("video/mpeg4", clsid),
                       contentType("application/MPEG-4", clsid)})})}));
        s.keys.push_back(key(
            "CLSID", M::keepOnRemoval, {},
            {key(clsid, M::forceRemoval, {sz("", "Kemro MPEG-4 Terminal ActiveX Control")},
                 {key("ProgID", M::plain, {sz("", kPlayerProgId)}),
                  key("VersionIndependentProgID", M::plain, {sz("", kPlayerVersionIndependentProgId)}),
                  key("Programmable", M::forceRemoval),
                  key("InprocServer32", M::plain,
                      {sz("", "%MODULE%"), sz("ThreadingModel", "Apartment")}),
                  key("Control", M::forceRemoval),
                  key("Insertable", M::forceRemoval),
                  key("ToolboxBitmap32", M::forceRemoval, {sz("", "%MODULE%, 101")}),
                  key("EnableFullPage", M::forceRemoval, {}, {key(".mp4", M::forceRemoval)}),
                  key("MiscStatus", M::plain, {sz("", "0")},
                      {key("1", M::plain, {sz("", "131473")})}),
                  key("TypeLib", M::plain, {sz("", libid)}),
                  key("Version", M::plain, {sz("", "1.0")})})}));
        return s;
    }();
    return script;
}

const zelRegScript& typeLibraryScript()
{
    static const zelRegScript script = [] {
        const std::string libid = zelGuidToString(LIBID_KemroTerminal);
        zelRegScript s;
        s.root = HKEY_CLASSES_ROOT;
        s.keys.push_back(key(
            "TypeLib", M::keepOnRemoval, {},
            {key(libid, M::forceRemoval, {},
                 {key("1.0", M::plain, {sz("", "Kemro MPEG-4 Terminal ActiveX Control Type Library")},
                      {key("0", M::plain, {}, {key("linux", M::plain, {sz("", "%MODULE%")})}),
                       key("FLAGS", M::plain, {sz("", "0")}),
                       key("HELPDIR", M::plain, {sz("", "%MODULEDIR%")})})})}));
        s.keys.push_back(key("Interface", M::keepOnRemoval, {},
                             {interfaceKey(IID_IMP4Player, "IMP4Player", libid),
                              interfaceKey(DIID__IMP4PlayerEvents, "_IMP4PlayerEvents", libid)}));
        return s;
    }();
    return script;
}

HRESULT registerServer(const std::string& modulePath)
{
    if (modulePath.empty())
        return E_FAIL;
    const zelRegReplacements values = replacements(modulePath);
    HRESULT hr = fromRegistryCode(zelApplyRegScript(classScript(), values, true));
    if (SUCCEEDED(hr))
        hr = fromRegistryCode(zelApplyRegScript(typeLibraryScript(), values, true));
    updatePlugins(modulePath, true);
    return hr;
}

HRESULT unregisterServer(const std::string& modulePath)
{
    updatePlugins(modulePath, false);
    const zelRegReplacements values = replacements(modulePath);
    const HRESULT classes = fromRegistryCode(zelApplyRegScript(classScript(), values, false));
    const HRESULT library = fromRegistryCode(zelApplyRegScript(typeLibraryScript(), values, false));
    return FAILED(classes) ? classes : library;
}

int updatePlugins(const std::string& modulePath, bool install)
{
    const auto slash = modulePath.rfind('/');
    const std::string source =
        (slash == std::string::npos ? std::string(".") : modulePath.substr(0, slash)) + "/npkemro.so";
    zelRegKey mozilla;
    if (mozilla.open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Mozilla", KEY_READ) != ERROR_SUCCESS)
        return 0;
    std::vector<std::string> folders;
    std::vector<std::string> products;
    mozilla.subkeyNames(products);
    for (const std::string& product : products) {
        zelRegKey extensions;
        std::string folder;
        if (extensions.open(HKEY_LOCAL_MACHINE,
                            ("SOFTWARE\\Mozilla\\" + product + "\\Extensions").c_str(),
                            KEY_READ) == ERROR_SUCCESS &&
            extensions.getString("Plugins", folder) == ERROR_SUCCESS)
            folders.push_back(folder);
    }
    {
        zelRegKey netscape;
        std::string folder;
        if (netscape.open(HKEY_CURRENT_USER, "Software\\Netscape\\Netscape Navigator\\Main",
                          KEY_READ) == ERROR_SUCCESS &&
            netscape.getString("Install Directory", folder) == ERROR_SUCCESS)
            folders.push_back(folder + "/Program/Plugins");
    }
    {
        zelRegKey paths;
        std::string folder;
        if (paths.open(HKEY_LOCAL_MACHINE,
                       "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\Netscape.exe",
                       KEY_READ) == ERROR_SUCCESS &&
            paths.getString("Path", folder) == ERROR_SUCCESS)
            folders.push_back(folder + "/Plugins");
    }
    std::error_code error;
    const bool present = std::filesystem::is_regular_file(source, error);
    int done = 0;
    for (const std::string& folder : folders) {
        const std::string target = folder + "/npkemro.so";
        error.clear();
        if (install) {
            if (present && std::filesystem::copy_file(source, target,
                                                      std::filesystem::copy_options::overwrite_existing,
                                                      error))
                ++done;
        } else if (std::filesystem::remove(target, error)) {
            ++done;
        }
    }
    return done;
}

} // namespace zelControlRegistration
