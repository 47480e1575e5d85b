/*
 * Stores the pointers in one heap array, of which the first m_count slots are in use. Growth,
 * insertion and copying build or reuse an array and carry only the used slots over. The pointers
 * themselves are copied as they are, so two copies of a list name the same objects.
 */
#include "runtime/zelPList.h"

#include <algorithm>
#include <climits>

namespace {

// Doubles at least once from 1 upwards until n fits: 4 for n = 9 goes 8, 16. Past half of INT_MAX
// it jumps to INT_MAX, as another doubling would overflow.
zelInt32 doubledUntil(zelInt32 capacity, zelInt32 n) {
    if (capacity <= 0)
        capacity = 1;
    while (capacity < n)
        capacity = capacity > INT_MAX / 2 ? INT_MAX : capacity * 2;
    return capacity;
}

} // namespace

zelPList::zelPList() {
    reallocate(4);
}

zelPList::~zelPList() = default;

zelPList::zelPList(const zelPList& other) {
    *this = other;
}

zelPList& zelPList::operator=(const zelPList& other) {
    if (&other == this)
        return *this;
    // An array of equal capacity is reused. Otherwise the new one is sized by the other list's
    // count, at least 4, and not by its capacity.
    if (m_capacity != other.m_capacity || !m_items)
        reallocate(std::max(other.m_count, 4));
    std::copy(other.m_items.get(), other.m_items.get() + other.m_count, m_items.get());
    m_count = other.m_count;
    return *this;
}

void zelPList::reallocate(zelInt32 capacity) {
    // Value-initialised: every slot starts at null.
    auto items = std::make_unique<void*[]>(capacity);
    std::copy(m_items.get(), m_items.get() + std::min(m_count, capacity), items.get());
    m_items = std::move(items);
    m_capacity = capacity;
}

void zelPList::ensureCapacity(zelInt32 n, bool zeroFill) {
    if (n <= 0)
        return;
    // A list without storage gets exactly n slots, since there is no capacity to double.
    const zelInt32 capacity = m_capacity == 0 ? n : doubledUntil(m_capacity, n);
    std::unique_ptr<void*[]> items(new void*[capacity]);
    std::copy(m_items.get(), m_items.get() + m_count, items.get());
    if (zeroFill)
        std::fill(items.get() + m_count, items.get() + capacity, nullptr);
    m_items = std::move(items);
    m_capacity = capacity;
}

void zelPList::clear(bool freeStorage) {
    m_count = 0;
    if (freeStorage) {
        m_items.reset();
        m_capacity = 0;
    }
}

zelInt32 zelPList::push(void* item) {
    // Full at 4, the list asks for 6 and gets 8; after clear(true) it asks for 2 and gets 2.
    if (m_count >= m_capacity)
        ensureCapacity(m_count + 2, true);
    m_items[m_count] = item;
    return ++m_count;
}

void* zelPList::pop() {
    if (m_count == 0)
        return nullptr;
    // The slot keeps its old value; only the count says it is free.
    return m_items[--m_count];
}

void* zelPList::top() const {
    return m_count == 0 ? nullptr : m_items[m_count - 1];
}

zelInt32 zelPList::insertAt(void* item, zelInt32 index) {
    if (index < 0 || index > m_count)
        return -1;
    // A new array is built even where the old one has room, so both halves are copied without
    // overlapping.
    const zelInt32 capacity = doubledUntil(m_capacity, m_count + 1);
    auto items = std::make_unique<void*[]>(capacity);
    std::copy(m_items.get(), m_items.get() + index, items.get());
    items[index] = item;
    std::copy(m_items.get() + index, m_items.get() + m_count, items.get() + index + 1);
    m_items = std::move(items);
    m_capacity = capacity;
    return ++m_count;
}

void* zelPList::removeAt(zelInt32 index) {
    if (index < 0 || index >= m_count)
        return nullptr;
    void* const item = m_items[index];
    std::copy(m_items.get() + index + 1, m_items.get() + m_count, m_items.get() + index);
    m_items[--m_count] = nullptr;
    return item;
}

void zelPList::truncate(zelInt32 n) {
    if (n < m_count) {
        // A negative n removes nothing.
        if (n <= 0)
            return;
        // With 5 values and n = 2, slots 3 and 4 become null and 3 values stay.
        std::fill(m_items.get() + m_count - n, m_items.get() + m_count, nullptr);
        m_count -= n;
        return;
    }
    std::fill(m_items.get(), m_items.get() + m_capacity, nullptr);
    m_count = 0;
}
