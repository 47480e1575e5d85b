#pragma once

#include "runtime/zelTypes.h"

#include <algorithm>
#include <memory>
#include <utility>

class zelField;

// Tells the scene of the list's node that the list's array changed by bytes
// (zelNode.cpp); nothing for a list outside a node or a node outside a scene.
void zelChargeListBytes(const zelField* list, zelInt64 bytes);

// The array behind every list field: count, capacity and the growth rules the
// lists share. Capacity only grows: by half of itself and at least by the
// list's step, so that n appends cost time linear in n; or to an exact size.
// Taking entries out moves the shorter side, leaving a gap at the front when
// that is the front part, so that n removals from either end cost time linear
// in n; the next growth or a reservation closes the gap.
// Every change of the array's size is charged to the scene of the owning
// list's node, which caps what one scene may hold.
template <typename T> class zelListStorage {
public:
    zelListStorage() = default;
    zelListStorage(const zelListStorage&) = delete;
    zelListStorage& operator=(const zelListStorage&) = delete;

    // The list field whose node's scene pays for the array.
    void setOwner(const zelField* owner) { m_owner = owner; }

    zelInt32 count() const { return m_count; }
    zelInt32 capacity() const { return m_capacity; }
    T* data() { return m_items.get() + m_start; }
    const T* data() const { return m_items.get() + m_start; }
    T& operator[](zelInt32 i) { return m_items[m_start + i]; }
    const T& operator[](zelInt32 i) const { return m_items[m_start + i]; }

    // Opens n entries at index (0..count) and returns false when that is not
    // possible. Grows into a new array when count + n reaches the capacity
    // (reach) or passes it; the open entries are left for the caller.
    bool open(zelInt32 index, zelInt32 n, zelInt32 step, bool reach) {
        if (index < 0 || index > m_count || n < 0)
            return false;
        const zelInt64 needed = static_cast<zelInt64>(m_count) + n;
        if (needed > maxCount)
            return false;
        if (reach ? needed >= m_capacity : needed > m_capacity) {
            if (!regrow(grownCapacity(needed + (reach ? 1 : 0), step), index, n))
                return false;
        } else {
            if (needed > m_capacity - m_start)
                closeGap();
            T* const items = data();
            for (zelInt32 i = m_count - 1; i >= index; --i)
                items[i + n] = std::move(items[i]);
        }
        m_count += n;
        return true;
    }

    // Takes n entries out at index, moving the shorter side over them;
    // capacity is kept.
    void close(zelInt32 index, zelInt32 n) {
        if (n <= 0 || index < 0 || index + n > m_count)
            return;
        T* const items = data();
        if (index < m_count - index - n) {
            for (zelInt32 i = index - 1; i >= 0; --i)
                items[i + n] = std::move(items[i]);
            for (zelInt32 i = 0; i < n; ++i)
                items[i] = T();
            m_start += n;
        } else {
            for (zelInt32 i = index; i + n < m_count; ++i)
                items[i] = std::move(items[i + n]);
            for (zelInt32 i = m_count - n; i < m_count; ++i)
                items[i] = T();
        }
        m_count -= n;
        if (m_count == 0)
            m_start = 0;
    }

    // Count n; a smaller capacity is replaced by exactly n entries, whose values
    // the caller writes.
    bool resizeExact(zelInt32 n) {
        if (n < 0 || n > maxCount)
            return false;
        if (n > m_capacity) {
            std::unique_ptr<T[]> items(new T[static_cast<std::size_t>(n)]());
            m_items = std::move(items);
            m_start = 0;
            setCapacity(n);
        } else if (n > m_capacity - m_start) {
            closeGap();
        }
        for (zelInt32 i = n; i < m_count; ++i)
            (*this)[i] = T();
        m_count = n;
        return true;
    }

    // Keeps the values, grows to at least n entries (zero-filled), count unchanged.
    bool reserveKeeping(zelInt32 n) {
        if (n <= m_capacity - m_start)
            return true;
        if (n <= m_capacity) {
            closeGap();
            return true;
        }
        if (n > maxCount)
            return false;
        return regrow(n, m_count, 0);
    }

    // As reserveKeeping, growing by half at least: for callers that add a few
    // entries at a time.
    bool reserveGrowing(zelInt32 n, zelInt32 step) {
        if (n <= m_capacity - m_start)
            return true;
        if (n <= m_capacity) {
            closeGap();
            return true;
        }
        if (n > maxCount)
            return false;
        return regrow(grownCapacity(n, step), m_count, 0);
    }

    void setCount(zelInt32 n) { m_count = n; }

    // Takes an array of capacity n as the storage, count n.
    void adopt(T* items, zelInt32 n) {
        m_items.reset(items);
        m_start = 0;
        m_count = items ? n : 0;
        setCapacity(m_count);
    }

    void clear() {
        for (zelInt32 i = 0; i < m_count; ++i)
            (*this)[i] = T();
        m_count = 0;
        m_start = 0;
    }

    // The bytes the array takes.
    zelInt64 bytes() const { return static_cast<zelInt64>(m_capacity) * sizeof(T); }

    static constexpr zelInt64 maxCount = 1 << 28;

private:
    // The capacity for at least needed entries: one half more than now, at
    // least step more, never past maxCount.
    zelInt32 grownCapacity(zelInt64 needed, zelInt32 step) const {
        zelInt64 capacity = static_cast<zelInt64>(m_capacity) +
                            std::max<zelInt64>(step > 0 ? step : 1, m_capacity / 2);
        if (capacity < needed)
            capacity = needed;
        if (capacity > maxCount)
            capacity = std::max<zelInt64>(needed, maxCount);
        return static_cast<zelInt32>(capacity);
    }

    bool regrow(zelInt32 capacity, zelInt32 gapAt, zelInt32 gap) {
        std::unique_ptr<T[]> items(new T[static_cast<std::size_t>(capacity)]());
        for (zelInt32 i = 0; i < gapAt; ++i)
            items[i] = std::move((*this)[i]);
        for (zelInt32 i = gapAt; i < m_count; ++i)
            items[i + gap] = std::move((*this)[i]);
        m_items = std::move(items);
        m_start = 0;
        setCapacity(capacity);
        return true;
    }

    // Moves the entries back to the start of the array.
    void closeGap() {
        if (m_start == 0)
            return;
        for (zelInt32 i = 0; i < m_count; ++i)
            m_items[i] = std::move(m_items[m_start + i]);
        for (zelInt32 i = std::max(m_count, m_start); i < m_start + m_count; ++i)
            m_items[i] = T();
        m_start = 0;
    }

    void setCapacity(zelInt32 capacity) {
        const zelInt64 before = bytes();
        m_capacity = capacity;
        if (m_owner && bytes() != before)
            zelChargeListBytes(m_owner, bytes() - before);
    }

    std::unique_ptr<T[]> m_items;
    zelInt32 m_count = 0;
    zelInt32 m_capacity = 0;
    // Entries taken from the front before the first one.
    zelInt32 m_start = 0;
    const zelField* m_owner = nullptr;
};
