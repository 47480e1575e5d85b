#pragma once

#include "runtime/zelEnumeration.h"
#include "runtime/zelHashChain.h"
#include "runtime/zelObject.h"

// Chained hash table from 32-bit keys to object pointers, which it never
// deletes. A null value is never stored. Not locked: its owner serialises use.
class zelHashtable : public zelObject {
public:
    // A bucket count of 0 (or less) means 1; a load factor of 0 (or less) means 0.75.
    explicit zelHashtable(zelInt32 bucketCount = 101, float loadFactor = 0.75f);
    ~zelHashtable() override;

    zelHashtable(const zelHashtable&) = delete;
    zelHashtable& operator=(const zelHashtable&) = delete;

    zelObject* get(zelInt32 key) const;
    // Returns the value the key held before, or null.
    zelObject* put(zelInt32 key, zelObject* value);
    zelObject* remove(zelInt32 key);
    void clear();

    zelInt32 size() const;
    zelInt32 bucketCount() const;

private:
    friend class EnumeratorKey;
    friend class EnumeratorValue;
    using Table = zel::detail::HashChain<zelInt32, zelObject*>;
    Table m_table;
};

// Enumerators walk buckets from the last to the first. They end early, rather
// than read freed memory, when the table is rehashed or cleared under them.
class EnumeratorKey : public zelEnumerationInt32 {
public:
    explicit EnumeratorKey(const zelHashtable& table);
    bool hasMoreElements() override;
    zelInt32 nextElement() override; // -1 at the end
private:
    zelHashtable::Table::Cursor m_cursor;
};

class EnumeratorValue : public zelEnumeration {
public:
    explicit EnumeratorValue(const zelHashtable& table);
    bool hasMoreElements() override;
    zelObject* nextElement() override; // null at the end
private:
    zelHashtable::Table::Cursor m_cursor;
};
