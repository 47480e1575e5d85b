#pragma once

#include "runtime/zelTypes.h"

#include <memory>
#include <utility>

// The array behind every list field: count, capacity and the growth rules the
// lists share. Capacity only grows, by a fixed step or to an exact size.
template <typename T> class zelListStorage {
public:
    zelInt32 count() const { return m_count; }
    zelInt32 capacity() const { return m_capacity; }
    T* data() { return m_items.get(); }
    const T* data() const { return m_items.get(); }
    T& operator[](zelInt32 i) { return m_items[i]; }
    const T& operator[](zelInt32 i) const { return m_items[i]; }

    // Opens n entries at index (0..count) and returns false when that is not
    // possible. Grows by step into a new array when count + n reaches the
    // capacity (reach) or passes it; the open entries are left for the caller.
    bool open(zelInt32 index, zelInt32 n, zelInt32 step, bool reach) {
        if (index < 0 || index > m_count || n < 0)
            return false;
        const zelInt64 needed = static_cast<zelInt64>(m_count) + n;
        if (needed > maxCount)
            return false;
        if (reach ? needed >= m_capacity : needed > m_capacity) {
            zelInt64 capacity = static_cast<zelInt64>(m_capacity) + step;
            while (capacity < needed + (reach ? 1 : 0))
                capacity += step;
            if (!regrow(static_cast<zelInt32>(capacity), index, n))
                return false;
        } else {
            for (zelInt32 i = m_count - 1; i >= index; --i)
                m_items[i + n] = std::move(m_items[i]);
        }
        m_count += n;
        return true;
    }

    // Takes n entries out at index, moving the rest down; capacity is kept.
    void close(zelInt32 index, zelInt32 n) {
        for (zelInt32 i = index; i + n < m_count; ++i)
            m_items[i] = std::move(m_items[i + n]);
        for (zelInt32 i = m_count - n; i < m_count; ++i)
            m_items[i] = T();
        m_count -= n;
    }

    // Count n; a smaller capacity is replaced by exactly n entries, whose values
    // the caller writes.
    bool resizeExact(zelInt32 n) {
        if (n < 0 || n > maxCount)
            return false;
        if (n > m_capacity) {
            std::unique_ptr<T[]> items(new T[static_cast<std::size_t>(n)]());
            m_items = std::move(items);
            m_capacity = n;
        }
        for (zelInt32 i = n; i < m_count; ++i)
            m_items[i] = T();
        m_count = n;
        return true;
    }

    // Keeps the values, grows to at least n entries (zero-filled), count unchanged.
    bool reserveKeeping(zelInt32 n) {
        if (n <= m_capacity)
            return true;
        if (n > maxCount)
            return false;
        return regrow(n, m_count, 0);
    }

    void setCount(zelInt32 n) { m_count = n; }

    // Takes an array of capacity n as the storage, count n.
    void adopt(T* items, zelInt32 n) {
        m_items.reset(items);
        m_capacity = m_count = items ? n : 0;
    }

    void clear() {
        for (zelInt32 i = 0; i < m_count; ++i)
            m_items[i] = T();
        m_count = 0;
    }

private:
    static constexpr zelInt64 maxCount = 1 << 28;

    bool regrow(zelInt32 capacity, zelInt32 gapAt, zelInt32 gap) {
        std::unique_ptr<T[]> items(new T[static_cast<std::size_t>(capacity)]());
        for (zelInt32 i = 0; i < gapAt; ++i)
            items[i] = std::move(m_items[i]);
        for (zelInt32 i = gapAt; i < m_count; ++i)
            items[i + gap] = std::move(m_items[i]);
        m_items = std::move(items);
        m_capacity = capacity;
        return true;
    }

    std::unique_ptr<T[]> m_items;
    zelInt32 m_count = 0;
    zelInt32 m_capacity = 0;
};
