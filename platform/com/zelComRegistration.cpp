#include "platform/com/zelComModule.h"

#include "platform/registry/zelRegistrar.h"

namespace {

HRESULT fromRegistryCode(LONG code)
{
    return code == ERROR_SUCCESS ? S_OK : makeHresult(0x80070000u | (static_cast<std::uint32_t>(code) & 0xFFFF));
}

zelRegScriptKey key(std::string name, zelRegMarking marking,
                    std::vector<zelRegScriptValue> values = {},
                    std::vector<zelRegScriptKey> subkeys = {})
{
    zelRegScriptKey result;
    result.name = std::move(name);
    result.marking = marking;
    result.values = std::move(values);
    result.subkeys = std::move(subkeys);
    return result;
}

zelRegScriptValue text(std::string name, std::string value)
{
    return zelRegScriptValue::sz(std::move(name), std::move(value));
}

} // namespace

zelRegScript zelStandardClassScript(const CLSID& clsid, const std::string& description,
                                    const std::string& progId,
                                    const std::string& versionIndependentProgId, bool control)
{
    using M = zelRegMarking;
    const std::string id = zelGuidToString(clsid);
    zelRegScript script;
    script.root = HKEY_CLASSES_ROOT;
    if (!progId.empty())
        script.keys.push_back(key(progId, M::plain, {text("", description)},
                                  {key("CLSID", M::plain, {text("", id)})}));
    if (!versionIndependentProgId.empty()) {
        std::vector<zelRegScriptKey> subkeys = {key("CLSID", M::plain, {text("", id)})};
        if (!progId.empty())
            subkeys.push_back(key("CurVer", M::plain, {text("", progId)}));
        script.keys.push_back(key(versionIndependentProgId, M::plain, {text("", description)},
                                  std::move(subkeys)));
    }
    std::vector<zelRegScriptKey> classKeys;
    if (!progId.empty())
        classKeys.push_back(key("ProgID", M::plain, {text("", progId)}));
    if (!versionIndependentProgId.empty())
        classKeys.push_back(key("VersionIndependentProgID", M::plain,
                                {text("", versionIndependentProgId)}));
    classKeys.push_back(key("InprocServer32", M::plain,
                            {text("", "%MODULE%"), text("ThreadingModel", "Apartment")}));
    if (control) {
        classKeys.push_back(key("Programmable", M::forceRemoval));
        classKeys.push_back(key("Control", M::forceRemoval));
    }
    script.keys.push_back(key("CLSID", M::keepOnRemoval, {},
                              {key(id, M::forceRemoval, {text("", description)},
                                   std::move(classKeys))}));
    return script;
}

HRESULT zelComServerRegister(const zelComClass* map, std::size_t count, const void* module)
{
    const std::string path = zelModulePath(module);
    if (path.empty())
        return E_FAIL;
    const zelRegReplacements replacements = {{"MODULE", path}};
    for (std::size_t i = 0; i < count; ++i) {
        if (!map[i].registration)
            continue;
        const HRESULT hr = fromRegistryCode(zelApplyRegScript(*map[i].registration(), replacements, true));
        if (FAILED(hr))
            return hr;
    }
    return S_OK;
}

HRESULT zelComServerUnregister(const zelComClass* map, std::size_t count, const void* module)
{
    const zelRegReplacements replacements = {{"MODULE", zelModulePath(module)}};
    for (std::size_t i = 0; i < count; ++i)
        if (map[i].registration)
            zelApplyRegScript(*map[i].registration(), replacements, false);
    return S_OK;
}
