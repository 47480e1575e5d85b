#pragma once

#include "runtime/zelMutex.h"
#include "runtime/zelTypes.h"

#include <memory>
#include <vector>

namespace zel::mediaSvc {

class accessUnitPool;

// One access unit of a live stream: its bytes, its times in ticks of the
// stream's time scale, its duration (0 until known) and the flags a track
// reader hands out. Units come from a pool and go back to it, so a steady
// stream reuses the same buffers.
class accessUnit {
public:
    explicit accessUnit(accessUnitPool* pool) : m_pool(pool) {}
    accessUnit(const accessUnit&) = delete;
    accessUnit& operator=(const accessUnit&) = delete;

    // Room for n bytes; the old bytes are not kept. 0, or 1 (no buffer left)
    // when memory runs out.
    int reserve(zelUInt32 n);

    zelUInt8* payload() { return m_data.get(); }
    const zelUInt8* payload() const { return m_data.get(); }
    zelUInt32 payloadLength() const { return m_used; }
    // At most the capacity.
    void setPayloadLength(zelUInt32 n) { m_used = n <= m_capacity ? n : m_capacity; }
    zelUInt32 payloadCapacity() const { return m_capacity; }

    accessUnitPool* pool() const { return m_pool; }
    zelUInt64 decodingTime = 0;
    zelUInt64 compositionTime = 0;
    zelUInt32 duration = 0;
    zelUInt32 flags = 0;

private:
    std::unique_ptr<zelUInt8[]> m_data;
    zelUInt32 m_used = 0;
    zelUInt32 m_capacity = 0;
    accessUnitPool* const m_pool;
};

using accessUnitPtr = std::unique_ptr<accessUnit>;

// Where the units of one stream come from and go back to. Units of exactly
// the pool's unit size are kept for reuse; larger ones are made on demand and
// freed when given back. The pool does not bound the number of units.
class accessUnitPool {
public:
    explicit accessUnitPool(zelUInt32 unitSize) : m_unitSize(unitSize) {}
    accessUnitPool(const accessUnitPool&) = delete;
    accessUnitPool& operator=(const accessUnitPool&) = delete;

    // A unit with room for n bytes (0 means the unit size) and no payload;
    // null when memory runs out.
    accessUnitPtr get(zelUInt32 n = 0);
    // Takes the unit back; the caller's pointer becomes null.
    void put(accessUnitPtr& unit);

    zelUInt32 unitSize() const { return m_unitSize; }
    std::size_t freeCount();

private:
    const zelUInt32 m_unitSize;
    zelMutexObj m_lock; // guards the free list
    std::vector<accessUnitPtr> m_free;
};

} // namespace zel::mediaSvc
