#pragma once

#include "platform/registry/zelRegistry.h"

#include <cstddef>
#include <memory>
#include <cstdint>
#include <string>
#include <vector>

// The tree of one hive in memory and its text form, which is both the hive file's content
// (after a first line "kemro-registry 1") and what a dump prints.
//
// Names compare by their ASCII-lowercased form and keep their first spelling. Children and
// values keep their order of creation; lookups go through a hash table of positions (one
// allocation per table, not per name), so that reading a file takes time linear in its size.

struct zelRegValue {
    std::string name;
    DWORD type = REG_NONE;
    std::vector<BYTE> data; // REG_SZ data ends with its NUL
};

// Positions of names in a list, found by the names' lowercased hash.
class zelRegNameIndex {
public:
    static constexpr size_t npos = static_cast<size_t>(-1);
    template <class NameOf>
    size_t find(const std::string& name, NameOf nameOf) const;
    void insert(const std::string& name, size_t position); // name must be absent
    template <class NameOf>
    void rebuild(size_t count, NameOf nameOf);
    void clear();

private:
    struct Slot {
        std::uint32_t position = 0; // 0: empty, else position + 1
        std::uint32_t hash = 0;
    };
    void grow();
    std::vector<Slot> m_slots;
    size_t m_count = 0;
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
    zelRegNameIndex m_subkeyIndex;
    std::vector<zelRegValue> m_values;
    zelRegNameIndex m_valueIndex;
};

// Limits every name and file is held to.
constexpr size_t ZEL_REG_MAX_DEPTH = 512;             // components of a key path
constexpr size_t ZEL_REG_MAX_FILE_SIZE = 64u << 20;   // bytes of one hive file
constexpr long ZEL_REG_LOCK_WAIT_MS = 10000;         // longest wait for another process's lock

std::string zelRegFold(const std::string& name);
bool zelRegSameName(const std::string& a, const std::string& b);
std::uint32_t zelRegNameHash(const std::string& name);

template <class NameOf>
size_t zelRegNameIndex::find(const std::string& name, NameOf nameOf) const {
    if (m_slots.empty())
        return npos;
    std::uint32_t hash = zelRegNameHash(name);
    size_t mask = m_slots.size() - 1;
    for (size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = m_slots[i];
        if (slot.position == 0)
            return npos;
        if (slot.hash == hash && zelRegSameName(nameOf(slot.position - 1), name))
            return slot.position - 1;
    }
}

template <class NameOf>
void zelRegNameIndex::rebuild(size_t count, NameOf nameOf) {
    clear();
    for (size_t i = 0; i < count; ++i)
        insert(nameOf(i), i);
}

// Splits a key path at its back slashes, dropping empty components. False for a component
// that is too long or holds a control character, or for a path deeper than the limit.
bool zelRegSplitPath(const char* path, std::vector<std::string>& components);

// Whether a value of this type and size may be stored.
bool zelRegIsValidValue(DWORD type, size_t size);

// Appends the text of node (whose full name, root first, is keyPath) and of its subkeys.
// withRootLine prints node's own header line even when it has no values.
void zelRegFormatTree(const zelRegNode& node, const std::string& keyPath, bool withRootLine,
                      std::string& out);

// Appends one value's line as zelRegFormatTree writes it ("Name"=sz:"text", @=dword:...).
void zelRegFormatValue(const zelRegValue& value, std::string& out);

// The first line of a hive file.
extern const char* const zelRegFileSignature;

// A line of a hive file that could not be read (0: the file as a whole), and why.
struct zelRegSkippedLine {
    size_t line = 0;
    std::string why;
};

enum class zelRegReadResult {
    whole,      // every line was read
    damaged,    // the lines in the list could not be read; the rest was
    unreadable, // no hive file at all (no signature, too large, empty): nothing was read
};

// Reads a hive file's text into root (emptied first), keeping every key and value that can be
// read; rootName is the name its key lines must start with ("HKCU"). A line that is not exactly
// what zelRegFormatTree writes is left out and listed in skipped; the values under a key line
// that cannot be read are left out with it (its entry says how many). Lines end in a line feed,
// or a carriage return and a line feed.
zelRegReadResult zelRegReadHive(const char* text, size_t size, const std::string& rootName,
                                zelRegNode& root, std::vector<zelRegSkippedLine>& skipped);

// The strict form: true only when every line was read; otherwise false with a message naming
// the first line that could not be read ("line 3: bad dword").
bool zelRegParseHive(const char* text, size_t size, const std::string& rootName,
                     zelRegNode& root, std::string& error);
