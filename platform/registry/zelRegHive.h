#pragma once

#include "platform/registry/zelRegistry.h"

#include <cstddef>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The tree of one hive in memory and its text form, which is both the hive file's content
// (after a first line "kemro-registry 1") and what a dump prints.
//
// Names compare by their ASCII-lowercased form and keep their first spelling. Children and
// values keep their order of creation; lookups go through a table from lowercased name to
// position, so that reading a file takes time linear in its size.

struct zelRegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data; // REG_SZ data ends with its NUL
};

class zelRegNode {
public:
    explicit zelRegNode(std::string name) : m_name(std::move(name)) {}

    const std::string& name() const { return m_name; }

    size_t subkeyCount() const { return m_subkeys.size(); }
    zelRegNode& subkeyAt(size_t index) const { return *m_subkeys[index]; }
    zelRegNode* findSubkey(const std::string& name) const;
    // The existing subkey of that name, or a new one appended with this spelling.
    zelRegNode& subkey(const std::string& name, bool* created = nullptr);
    bool removeSubkey(const std::string& name);

    size_t valueCount() const { return m_values.size(); }
    const zelRegValue& valueAt(size_t index) const { return m_values[index]; }
    const zelRegValue* findValue(const std::string& name) const;
    // Replaces the data of an existing value in its place, or appends a new one.
    void setValue(const std::string& name, DWORD type, std::vector<BYTE> data);
    bool removeValue(const std::string& name);

    void clear();
    bool empty() const { return m_subkeys.empty() && m_values.empty(); }

private:
    std::string m_name;
    std::vector<std::unique_ptr<zelRegNode>> m_subkeys;
    std::unordered_map<std::string, size_t> m_subkeyIndex;
    std::vector<zelRegValue> m_values;
    std::unordered_map<std::string, size_t> m_valueIndex;
};

// Limits every name and file is held to.
constexpr size_t ZEL_REG_MAX_DEPTH = 512;             // components of a key path
constexpr size_t ZEL_REG_MAX_FILE_SIZE = 64u << 20;   // bytes of one hive file

std::string zelRegFold(const std::string& name);

// Splits a key path at its back slashes, dropping empty components. False for a component
// that is too long or holds a control character, or for a path deeper than the limit.
bool zelRegSplitPath(const char* path, std::vector<std::string>& components);

// Whether a value of this type and size may be stored.
bool zelRegIsValidValue(DWORD type, size_t size);

// Appends the text of node (whose full name, root first, is keyPath) and of its subkeys.
// withRootLine prints node's own header line even when it has no values.
void zelRegFormatTree(const zelRegNode& node, const std::string& keyPath, bool withRootLine,
                      std::string& out);

// The first line of a hive file.
extern const char* const zelRegFileSignature;

// Reads a hive file's text into root (emptied first); rootName is the name its key lines must
// start with ("HKCU"). False, with a message naming the line, for any text that is not exactly
// what zelRegFormatTree writes after the signature line.
bool zelRegParseHive(const char* text, size_t size, const std::string& rootName,
                     zelRegNode& root, std::string& error);
