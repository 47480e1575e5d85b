/*
 * Stores object pointers under 32-bit keys by forwarding to the shared chained table, and wraps
 * that table's cursor to hand out keys or values. An enumerator points into the table, so the
 * table must outlive it.
 */
#include "runtime/zelHashtable.h"

zelHashtable::zelHashtable(zelInt32 bucketCount, float loadFactor)
    : m_table(bucketCount, loadFactor) {}

zelHashtable::~zelHashtable() = default;

zelObject* zelHashtable::get(zelInt32 key) const {
    return m_table.get(key);
}

// A null value changes nothing, even for a key already present.
zelObject* zelHashtable::put(zelInt32 key, zelObject* value) {
    return m_table.put(key, value);
}

zelObject* zelHashtable::remove(zelInt32 key) {
    return m_table.remove(key);
}

void zelHashtable::clear() {
    m_table.clear();
}

zelInt32 zelHashtable::size() const {
    return m_table.size();
}

zelInt32 zelHashtable::bucketCount() const {
    return m_table.bucketCount();
}

EnumeratorKey::EnumeratorKey(const zelHashtable& table) : m_cursor(table.m_table) {}

bool EnumeratorKey::hasMoreElements() {
    return m_cursor.hasMore();
}

// A stored key of -1 reads like the end, so hasMoreElements() must tell them apart.
zelInt32 EnumeratorKey::nextElement() {
    const auto* entry = m_cursor.take();
    return entry ? entry->key : -1;
}

EnumeratorValue::EnumeratorValue(const zelHashtable& table) : m_cursor(table.m_table) {}

bool EnumeratorValue::hasMoreElements() {
    return m_cursor.hasMore();
}

zelObject* EnumeratorValue::nextElement() {
    const auto* entry = m_cursor.take();
    return entry ? entry->value : nullptr;
}
