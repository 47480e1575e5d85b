/*
 * Applies a script of keys and values to the registry or takes it back out. zelApplyRegScript
 * expands the placeholders of the whole script into a copy before it touches the registry.
 * Registering goes from the top down, since a subkey is created through its parent's open handle,
 * and stops at the first error. Unregistering goes from the bottom up, since a plain key is
 * deleted once nothing is left in it, and carries on past failures.
 */
#include "platform/registry/zelRegistrar.h"

#include "platform/registry/zelRegHive.h"
#include "platform/registry/zelRegKey.h"

// setValue later reads the field that type selects, so the two must agree.
zelRegScriptValue zelRegScriptValue::sz(std::string name, std::string text) {
    zelRegScriptValue value;
    value.name = std::move(name);
    value.type = REG_SZ;
    value.text = std::move(text);
    return value;
}

zelRegScriptValue zelRegScriptValue::dword(std::string name, DWORD number) {
    zelRegScriptValue value;
    value.name = std::move(name);
    value.type = REG_DWORD;
    value.number = number;
    return value;
}

zelRegScriptValue zelRegScriptValue::binary(std::string name, std::vector<BYTE> bytes) {
    zelRegScriptValue value;
    value.name = std::move(name);
    value.type = REG_BINARY;
    value.bytes = std::move(bytes);
    return value;
}

zelRegScriptKey zelRegScriptKey::make(std::string name, zelRegMarking marking,
                                      std::vector<zelRegScriptValue> values,
                                      std::vector<zelRegScriptKey> subkeys) {
    zelRegScriptKey key;
    key.name = std::move(name);
    key.marking = marking;
    key.values = std::move(values);
    key.subkeys = std::move(subkeys);
    return key;
}

namespace {

// Replaces %NAME% and %%; false for a name without a replacement or a lone %.
bool expand(const std::string& text, const zelRegReplacements& replacements, std::string& out) {
    out.clear();
    size_t pos = 0;
    while (pos < text.size()) {
        size_t start = text.find('%', pos);
        if (start == std::string::npos) {
            out.append(text, pos, std::string::npos);
            break;
        }
        out.append(text, pos, start - pos);
        size_t end = text.find('%', start + 1);
        if (end == std::string::npos)
            return false;
        // With X replaced by 1, "a%X%b%%" gives "a1b%": the text between the first pair is looked
        // up, and the adjacent pair yields a single %.
        if (end == start + 1) {
            out += '%';
        } else {
            std::string name = zelRegFold(text.substr(start + 1, end - start - 1));
            bool found = false;
            for (const auto& replacement : replacements) {
                // Names match without regard to ASCII case, and the first match in the list wins.
                // Its text is added as it stands, so a % inside it is not expanded again.
                if (zelRegFold(replacement.first) == name) {
                    out += replacement.second;
                    found = true;
                    break;
                }
            }
            if (!found)
                return false;
        }
        pos = end + 1;
    }
    return true;
}

bool expandKey(const zelRegScriptKey& key, const zelRegReplacements& replacements,
               zelRegScriptKey& out) {
    out.marking = key.marking;
    if (!expand(key.name, replacements, out.name))
        return false;
    // Checks the expanded name, as a replacement may bring in back slashes or control characters.
    // A name without components, such as a lone back slash, is refused because it names no key
    // below the parent.
    std::vector<std::string> components;
    if (!zelRegSplitPath(out.name.c_str(), components) || components.empty())
        return false;
    for (const zelRegScriptValue& value : key.values) {
        zelRegScriptValue copy = value;
        if (!expand(value.name, replacements, copy.name) ||
            (value.type == REG_SZ && !expand(value.text, replacements, copy.text)))
            return false;
        out.values.push_back(std::move(copy));
    }
    for (const zelRegScriptKey& subkey : key.subkeys) {
        out.subkeys.emplace_back();
        // The recursion appends to the new element's own lists, not to out.subkeys, so the
        // reference to back() stays valid.
        if (!expandKey(subkey, replacements, out.subkeys.back()))
            return false;
    }
    return true;
}

LONG setValue(zelRegKey& key, const zelRegScriptValue& value) {
    const char* name = value.name.c_str();
    switch (value.type) {
    case REG_SZ:
        return key.setString(name, value.text);
    case REG_DWORD:
        return key.setDword(name, value.number);
    case REG_BINARY:
        return key.setBinary(name, value.bytes);
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

LONG registerKey(HKEY parent, const zelRegScriptKey& key) {
    // The old tree goes first, so that the key ends up with just what the script lists. A key that
    // was not there is no error.
    if (key.marking == zelRegMarking::forceRemoval) {
        LONG status = RegDeleteTree(parent, key.name.c_str());
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return status;
    }
    zelRegKey opened;
    if (LONG status = opened.create(parent, key.name.c_str()))
        return status;
    for (const zelRegScriptValue& value : key.values) {
        if (LONG status = setValue(opened, value))
            return status;
    }
    // opened must stay open through the recursion, which creates the subkeys relative to its
    // handle.
    for (const zelRegScriptKey& subkey : key.subkeys) {
        if (LONG status = registerKey(opened.handle(), subkey))
            return status;
    }
    return ERROR_SUCCESS;
}

void unregisterKey(HKEY parent, const zelRegScriptKey& key) {
    if (key.marking == zelRegMarking::forceRemoval) {
        RegDeleteTree(parent, key.name.c_str());
        return;
    }
    zelRegKey opened;
    if (opened.open(parent, key.name.c_str(), KEY_ALL_ACCESS) != ERROR_SUCCESS)
        return;
    // Subkeys go before the emptiness test below: one that has to stay, because it still holds
    // other data, keeps this key too.
    for (const zelRegScriptKey& subkey : key.subkeys)
        unregisterKey(opened.handle(), subkey);
    for (const zelRegScriptValue& value : key.values)
        opened.deleteValue(value.name.c_str());
    // A marking other than plain keeps the key itself, even if it is empty now.
    if (key.marking != zelRegMarking::plain)
        return;
    std::vector<std::string> subkeys;
    std::vector<std::string> values;
    if (opened.subkeyNames(subkeys) != ERROR_SUCCESS || opened.valueNames(values) != ERROR_SUCCESS)
        return;
    // Released before the deletion, so that this function no longer holds a handle to the key.
    opened.close();
    if (subkeys.empty() && values.empty())
        RegDeleteKey(parent, key.name.c_str());
}

} // namespace

LONG zelApplyRegScript(const zelRegScript& script, const zelRegReplacements& replacements,
                       bool doRegister) {
    std::vector<zelRegScriptKey> keys(script.keys.size());
    for (size_t i = 0; i < keys.size(); ++i) {
        // A name that cannot be expanded, even in the last key, ends the call before the first
        // change. Unregistering then removes nothing and still returns success.
        if (!expandKey(script.keys[i], replacements, keys[i]))
            return doRegister ? ERROR_INVALID_PARAMETER : ERROR_SUCCESS;
    }
    if (!doRegister) {
        for (const zelRegScriptKey& key : keys)
            unregisterKey(script.root, key);
        return ERROR_SUCCESS;
    }
    for (const zelRegScriptKey& key : keys) {
        if (LONG status = registerKey(script.root, key))
            return status;
    }
    return ERROR_SUCCESS;
}
