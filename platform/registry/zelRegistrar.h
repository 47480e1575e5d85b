#pragma once

#include "platform/registry/zelRegistry.h"

#include <string>
#include <utility>
#include <vector>

// Applies a registration script, given as data, to the registry: forward when a module
// registers itself, backward when it unregisters.
//
// A script is a list of keys under one root, each with a marking, an optional default value,
// named values and subkeys. Texts of key names and of values may hold %NAME% (replaced by the
// value given for NAME, e.g. %MODULE% by the module's full path) and %% (a single %).
//
// Forward: every key is opened or created; a force-removal key is first deleted with all its
// contents and then written again; the default and named values are set.
// Backward: the named values (and the default value the script sets) are deleted; a plain key
// is then deleted only when nothing else remains in it (no subkey, no value); a keep-on-removal
// key stays whatever it holds; a force-removal key is deleted with all its contents. Keys that
// are missing are skipped. Backward never fails.

enum class zelRegMarking { plain, keepOnRemoval, forceRemoval };

struct zelRegScriptValue {
    std::string name; // empty: the default value
    DWORD type = REG_SZ;
    std::string text;         // REG_SZ
    DWORD number = 0;         // REG_DWORD
    std::vector<BYTE> bytes;  // REG_BINARY

    static zelRegScriptValue sz(std::string name, std::string text);
    static zelRegScriptValue dword(std::string name, DWORD number);
    static zelRegScriptValue binary(std::string name, std::vector<BYTE> bytes);
};

struct zelRegScriptKey {
    std::string name; // one path component or several separated by back slashes
    zelRegMarking marking = zelRegMarking::plain;
    std::vector<zelRegScriptValue> values; // the default value, if any, among them
    std::vector<zelRegScriptKey> subkeys;

    static zelRegScriptKey make(std::string name, zelRegMarking marking,
                                std::vector<zelRegScriptValue> values = {},
                                std::vector<zelRegScriptKey> subkeys = {});
};

struct zelRegScript {
    HKEY root = HKEY_CLASSES_ROOT; // a root, or an opened key the script's keys go below
    std::vector<zelRegScriptKey> keys;
};

using zelRegReplacements = std::vector<std::pair<std::string, std::string>>;

// Forward (doRegister) or backward. Forward returns the first failing call's code (and stops
// there) or ERROR_INVALID_PARAMETER for a %NAME% without a replacement, checked before
// anything is changed; backward always returns ERROR_SUCCESS.
LONG zelApplyRegScript(const zelRegScript& script, const zelRegReplacements& replacements,
                       bool doRegister);
