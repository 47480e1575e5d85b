/*
 * Recycles the buffers of a stream's units through a locked free list.
 */
#include "server/mediaSvc/accessUnit.h"

#include <new>

namespace zel::mediaSvc {

int accessUnit::reserve(zelUInt32 n) {
    if (m_capacity >= n)
        return 0;
    // The old buffer goes first, so a failed allocation leaves an empty unit with capacity 0.
    m_data.reset();
    m_capacity = 0;
    m_used = 0;
    m_data.reset(new (std::nothrow) zelUInt8[n]);
    if (!m_data)
        return 1;
    m_capacity = n;
    return 0;
}

accessUnitPtr accessUnitPool::get(zelUInt32 n) {
    if (n == 0)
        n = m_unitSize;
    {
        zelMutexGuard guard(m_lock);
        // Kept units have exactly the unit size. With a size of 1000, a request for 200 may reuse
        // one, while 1500 gets a new unit that put later frees.
        if (!m_free.empty() && m_unitSize >= n) {
            accessUnitPtr unit = std::move(m_free.back());
            m_free.pop_back();
            unit->setPayloadLength(0);
            return unit;
        }
    }
    accessUnitPtr unit(new (std::nothrow) accessUnit(this));
    if (!unit || unit->reserve(n > m_unitSize ? n : m_unitSize) != 0)
        return nullptr;
    return unit;
}

void accessUnitPool::put(accessUnitPtr& unit) {
    if (!unit)
        return;
    // Moved out before the size test, so the caller's pointer is null even when the unit is
    // dropped.
    accessUnitPtr taken = std::move(unit);
    if (taken->payloadCapacity() != m_unitSize)
        return; // a unit made for one large payload is not kept
    taken->setPayloadLength(0);
    taken->decodingTime = 0;
    taken->compositionTime = 0;
    taken->duration = 0;
    taken->flags = 0;
    zelMutexGuard guard(m_lock);
    m_free.push_back(std::move(taken));
}

std::size_t accessUnitPool::freeCount() {
    zelMutexGuard guard(m_lock);
    return m_free.size();
}

} // namespace zel::mediaSvc
