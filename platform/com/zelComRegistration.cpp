/*
 * Builds the registry scripts of classes and type libraries, and applies those of a server's
 * object map. The builders only assemble nested keys in memory and leave %MODULE% and %MODULEDIR%
 * as placeholders. Registering and unregistering find the server's path, turn it into replacements
 * and hand each entry's script to zelApplyRegScript, with a flag for the direction. Parents shared
 * with other servers are marked keepOnRemoval, while keys named by a GUID are marked forceRemoval.
 */
#include "platform/com/zelComModule.h"

#include "platform/registry/zelRegistrar.h"

namespace {

using M = zelRegMarking;

// Wraps a registry error as a failing HRESULT by keeping its low 16 bits under 0x80070000: code 5
// becomes 0x80070005, which is negative and so passes FAILED.
HRESULT fromRegistryCode(LONG code)
{
    return code == ERROR_SUCCESS ? S_OK : makeHresult(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFF));
}

zelRegScriptKey key(std::string name, M marking, std::vector<zelRegScriptValue> values = {},
                    std::vector<zelRegScriptKey> subkeys = {})
{
    return zelRegScriptKey::make(std::move(name), marking, std::move(values), std::move(subkeys));
}

zelRegScriptValue text(std::string name, std::string value)
{
    return zelRegScriptValue::sz(std::move(name), std::move(value));
}

// %MODULE%, the server's absolute path, and %MODULEDIR%, its folder.
zelRegReplacements moduleReplacements(const std::string& path)
{
    // For "/opt/app/server.so" the folder is "/opt/app", without the final slash. A path with no
    // slash gives an empty folder.
    const std::size_t slash = path.rfind('/');
    return {{"MODULE", path}, {"MODULEDIR", slash == std::string::npos ? std::string() : path.substr(0, slash)}};
}

} // namespace

zelRegScript zelClassScript(const zelClassRegistration& rows)
{
    const std::string id = zelGuidToString(rows.clsid);
    // Used for both ProgID keys; the CLSID\{...} key takes rows.description whatever is chosen
    // here.
    const std::string& progIdDescription =
        rows.progIdDescription.empty() ? rows.description : rows.progIdDescription;
    zelRegScript script;
    script.root = HKEY_CLASSES_ROOT;
    if (!rows.progId.empty())
        script.keys.push_back(key(rows.progId, M::plain, {text("", progIdDescription)},
                                  {key("CLSID", M::plain, {text("", id)})}));
    if (!rows.versionIndependentProgId.empty()) {
        std::vector<zelRegScriptKey> subkeys = {key("CLSID", M::plain, {text("", id)})};
        // CurVer leads from the version-independent name to the current one, so it needs a ProgID.
        // With "Demo.Thing.1" and "Demo.Thing", the key Demo.Thing\CurVer holds "Demo.Thing.1".
        if (!rows.progId.empty())
            subkeys.push_back(key("CurVer", M::plain, {text("", rows.progId)}));
        script.keys.push_back(key(rows.versionIndependentProgId, M::plain,
                                  {text("", progIdDescription)}, std::move(subkeys)));
    }
    script.keys.insert(script.keys.end(), rows.keys.begin(), rows.keys.end());
    std::vector<zelRegScriptKey> classKeys;
    if (!rows.progId.empty())
        classKeys.push_back(key("ProgID", M::plain, {text("", rows.progId)}));
    if (!rows.versionIndependentProgId.empty())
        classKeys.push_back(key("VersionIndependentProgID", M::plain,
                                {text("", rows.versionIndependentProgId)}));
    // The placeholder is filled in only when the script is applied, so the same script serves
    // wherever the server's file lies.
    classKeys.push_back(key("InprocServer32", M::plain,
                            {text("", "%MODULE%"), text("ThreadingModel", "Apartment")}));
    if (rows.control) {
        // These two keys carry no values: their presence alone is the mark.
        classKeys.push_back(key("Programmable", M::forceRemoval));
        classKeys.push_back(key("Control", M::forceRemoval));
    }
    classKeys.insert(classKeys.end(), rows.classRows.begin(), rows.classRows.end());
    // CLSID is the parent of all registered classes, so it must survive removal; only this class's
    // own {...} key below it is marked to go.
    script.keys.push_back(key("CLSID", M::keepOnRemoval, {},
                              {key(id, M::forceRemoval, {text("", rows.description)},
                                   std::move(classKeys))}));
    return script;
}

zelRegScript zelStandardClassScript(const CLSID& clsid, const std::string& description,
                                    const std::string& progId,
                                    const std::string& versionIndependentProgId, bool control)
{
    // progIdDescription stays empty here, so zelClassScript falls back to the description for the
    // ProgID keys.
    zelClassRegistration rows;
    rows.clsid = clsid;
    rows.description = description;
    rows.progId = progId;
    rows.versionIndependentProgId = versionIndependentProgId;
    rows.control = control;
    return zelClassScript(rows);
}

zelRegScript zelTypeLibraryScript(const GUID& libid, const std::string& version,
                                  const std::string& description,
                                  const std::vector<zelTypeLibraryInterface>& interfaces)
{
    const std::string id = zelGuidToString(libid);
    zelRegScript script;
    script.root = HKEY_CLASSES_ROOT;
    // For version "1.0" the file's row ends up at TypeLib\{libid}\1.0\0\linux.
    script.keys.push_back(key(
        "TypeLib", M::keepOnRemoval, {},
        {key(id, M::forceRemoval, {},
             {key(version, M::plain, {text("", description)},
                  {key("0", M::plain, {}, {key("linux", M::plain, {text("", "%MODULE%")})}),
                   key("FLAGS", M::plain, {text("", "0")}),
                   key("HELPDIR", M::plain, {text("", "%MODULEDIR%")})})})}));
    std::vector<zelRegScriptKey> interfaceKeys;
    // Each interface points back to the library by libid and version, so both must match the
    // TypeLib key written above.
    for (const zelTypeLibraryInterface& item : interfaces)
        interfaceKeys.push_back(
            key(zelGuidToString(item.iid), M::forceRemoval, {text("", item.name)},
                {key("ProxyStubClsid32", M::plain, {text("", "{00020424-0000-0000-C000-000000000046}")}),
                 key("TypeLib", M::plain, {text("", id), text("Version", version)})}));
    script.keys.push_back(key("Interface", M::keepOnRemoval, {}, std::move(interfaceKeys)));
    return script;
}

HRESULT zelComServerRegister(const zelComClass* map, std::size_t count, const void* module)
{
    const std::string path = zelModulePath(module);
    // Without a path the InprocServer32 rows would name no file, so nothing is written at all.
    if (path.empty())
        return E_FAIL;
    const zelRegReplacements replacements = moduleReplacements(path);
    for (std::size_t i = 0; i < count; ++i) {
        if (!map[i].registration)
            continue;
        // Stops at the first failure; classes already written stay registered until
        // zelComServerUnregister removes them.
        const HRESULT hr = fromRegistryCode(zelApplyRegScript(*map[i].registration(), replacements, true));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT zelComServerUnregister(const zelComClass* map, std::size_t count, const void* module)
{
    const zelRegReplacements replacements = moduleReplacements(zelModulePath(module));
    // Results are ignored so that a failure on one class does not keep the others from being
    // removed.
    for (std::size_t i = 0; i < count; ++i)
        if (map[i].registration)
            zelApplyRegScript(*map[i].registration(), replacements, false);
    return S_OK;
}
