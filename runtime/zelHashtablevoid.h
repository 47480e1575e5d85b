#pragma once

#include "runtime/zelEnumeration.h"
#include "runtime/zelHashChain.h"

#include <cstdint>

class zelHashtablevoid;

// The table's own enumerators; call reset() before each walk.
class EnumeratorKeyvoid : public zelEnumerationIntPtr {
public:
    explicit EnumeratorKeyvoid(const zelHashtablevoid& table);
    void reset();
    bool hasMoreElements() override;
    std::intptr_t nextElement() override; // the key pointer's value, -1 at the end

private:
    const zelHashtablevoid& m_owner;
    zel::detail::HashChain<std::uintptr_t, void*>::Cursor m_cursor;
};

class EnumeratorValuevoid : public zelEnumerationPvoid {
public:
    explicit EnumeratorValuevoid(const zelHashtablevoid& table);
    void reset();
    bool hasMoreElements() override;
    void* nextElement() override; // null at the end

private:
    const zelHashtablevoid& m_owner;
    zel::detail::HashChain<std::uintptr_t, void*>::Cursor m_cursor;
};

// Chained hash table keyed by pointers: the low 32 bits of the pointer pick the
// bucket, the whole pointer is compared. Values are never deleted and a null
// value is never stored. Not locked: its owner serialises use.
class zelHashtablevoid {
public:
    explicit zelHashtablevoid(zelInt32 bucketCount = 101, float loadFactor = 0.75f);
    ~zelHashtablevoid();

    zelHashtablevoid(const zelHashtablevoid&) = delete;
    zelHashtablevoid& operator=(const zelHashtablevoid&) = delete;

    bool containsKey(const void* key) const;
    void* get(const void* key) const;
    void* put(const void* key, void* value);
    void* remove(const void* key);
    void clear();

    zelInt32 size() const;
    zelInt32 bucketCount() const;

    EnumeratorKeyvoid& keys() { return m_keys; }
    EnumeratorValuevoid& elements() { return m_values; }

private:
    friend class EnumeratorKeyvoid;
    friend class EnumeratorValuevoid;
    static std::uintptr_t keyOf(const void* key) { return reinterpret_cast<std::uintptr_t>(key); }

    zel::detail::HashChain<std::uintptr_t, void*> m_table;
    EnumeratorKeyvoid m_keys;
    EnumeratorValuevoid m_values;
};
