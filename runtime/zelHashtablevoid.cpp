/*
 * Looks up pointers by their integer value in the shared chained table, which carries one key and
 * one value enumerator of its own. Walks of the same kind therefore share one position, and a
 * nested walk would move the outer one.
 */
#include "runtime/zelHashtablevoid.h"

// The enumerators read the bucket array as they are built, so m_table must stay declared before
// them.
zelHashtablevoid::zelHashtablevoid(zelInt32 bucketCount, float loadFactor)
    : m_table(bucketCount, loadFactor), m_keys(*this), m_values(*this) {}

zelHashtablevoid::~zelHashtablevoid() = default;

bool zelHashtablevoid::containsKey(const void* key) const {
    return m_table.find(keyOf(key)) != nullptr;
}

void* zelHashtablevoid::get(const void* key) const {
    return m_table.get(keyOf(key));
}

void* zelHashtablevoid::put(const void* key, void* value) {
    return m_table.put(keyOf(key), value);
}

void* zelHashtablevoid::remove(const void* key) {
    return m_table.remove(keyOf(key));
}

void zelHashtablevoid::clear() {
    m_table.clear();
}

zelInt32 zelHashtablevoid::size() const {
    return m_table.size();
}

zelInt32 zelHashtablevoid::bucketCount() const {
    return m_table.bucketCount();
}

EnumeratorKeyvoid::EnumeratorKeyvoid(const zelHashtablevoid& table)
    : m_owner(table), m_cursor(table.m_table) {}

// Takes up the table's current bucket array, which revives a cursor that a rehash or clear has
// stopped.
void EnumeratorKeyvoid::reset() {
    m_cursor.reset(m_owner.m_table);
}

bool EnumeratorKeyvoid::hasMoreElements() {
    return m_cursor.hasMore();
}

std::intptr_t EnumeratorKeyvoid::nextElement() {
    const auto* entry = m_cursor.take();
    return entry ? static_cast<std::intptr_t>(entry->key) : -1;
}

EnumeratorValuevoid::EnumeratorValuevoid(const zelHashtablevoid& table)
    : m_owner(table), m_cursor(table.m_table) {}

void EnumeratorValuevoid::reset() {
    m_cursor.reset(m_owner.m_table);
}

bool EnumeratorValuevoid::hasMoreElements() {
    return m_cursor.hasMore();
}

void* EnumeratorValuevoid::nextElement() {
    const auto* entry = m_cursor.take();
    return entry ? entry->value : nullptr;
}
