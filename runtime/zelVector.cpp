/*
 * Keeps object pointers in a heap array that is replaced by a larger one when full. Of its
 * m_capacity slots the first m_count are in use, and m_ownsItems, fixed at construction, decides
 * whether removal and destruction delete the objects.
 */
#include "runtime/zelVector.h"

#include <algorithm>
#include <climits>

zelVector::zelVector(zelInt32 initialSize, zelInt32 growthStep, bool ownsItems)
    : m_growthStep(growthStep), m_ownsItems(ownsItems) {
    if (initialSize > 0) {
        m_items = std::make_unique<zelObject*[]>(initialSize);
        m_capacity = initialSize;
        // The null slots count as elements: after an initial size of 4, the first addElement
        // stores at index 4 and returns 5.
        m_count = initialSize;
    }
}

zelVector::~zelVector() {
    removeAllElements();
}

zelInt32 zelVector::addElement(zelObject* item) {
    if (m_count + 1 > m_capacity) {
        zelInt32 grown;
        if (m_growthStep > 0)
            grown = m_capacity > INT_MAX - m_growthStep ? INT_MAX : m_capacity + m_growthStep;
        else
            grown = m_capacity > INT_MAX / 2 ? INT_MAX : m_capacity * 2;
        // Doubling 0 stays 0, so m_count + 1 lifts it to 1; from there the capacity runs 2, 4, 8.
        const zelInt32 newCapacity = std::max(grown, m_count + 1);
        auto items = std::make_unique<zelObject*[]>(newCapacity);
        std::copy(m_items.get(), m_items.get() + m_count, items.get());
        m_items = std::move(items);
        m_capacity = newCapacity;
    }
    m_items[m_count] = item;
    return ++m_count;
}

zelObject* zelVector::elementAt(zelInt32 index) const {
    return index >= 0 && index < m_count ? m_items[index] : nullptr;
}

void zelVector::removeElementAt(zelInt32 index) {
    if (index < 0 || index >= m_count)
        return;
    zelObject* const item = m_items[index];
    std::copy(m_items.get() + index + 1, m_items.get() + m_count, m_items.get() + index);
    --m_count;
    m_items[m_count] = nullptr;
    // Deleted last, when the array no longer refers to the item.
    if (m_ownsItems)
        delete item;
}

void zelVector::removeAllElements() {
    if (m_ownsItems) {
        for (zelInt32 i = 0; i < m_count; ++i) {
            delete m_items[i];
            m_items[i] = nullptr;
        }
    }
    m_count = 0;
    m_capacity = 0;
}
