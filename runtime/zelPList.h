#pragma once

#include "runtime/zelTypes.h"

#include <cassert>
#include <memory>

// Growable array of pointer-sized values with stack operations. It never
// deletes what its values point at. Not locked: its owner serialises use.
class zelPList {
public:
    zelPList(); // reserves 4 zeroed slots
    virtual ~zelPList();

    zelPList(const zelPList& other);
    zelPList& operator=(const zelPList& other);

    // n <= 0 does nothing; otherwise the capacity doubles until it holds n and
    // the values move to a new array. zeroFill clears the slots past count().
    void ensureCapacity(zelInt32 n, bool zeroFill);

    // Count 0; freeStorage also frees the array (capacity 0).
    void clear(bool freeStorage = false);

    zelInt32 count() const { return m_count; }
    zelInt32 capacity() const { return m_capacity; }

    // Append; both return the new count.
    zelInt32 push(void* item);
    zelInt32 add(void* item) { return push(item); }

    // The last value, removed or kept; null when empty.
    void* pop();
    void* top() const;

    // Unchecked for the traversal loops that call it per node: index must lie
    // in 0..count()-1 (asserted in debug builds). getChecked is the safe form.
    void* get(zelInt32 index) const {
        assert(index >= 0 && index < m_count);
        return m_items[index];
    }
    // Null when index is outside 0..count()-1.
    void* getChecked(zelInt32 index) const {
        return index >= 0 && index < m_count ? m_items[index] : nullptr;
    }

    // Inserts before index (0..count()); returns the new count, or -1 for an
    // index outside that range, which changes nothing.
    zelInt32 insertAt(void* item, zelInt32 index);

    // Returns the removed value; null (and no change) outside 0..count()-1.
    void* removeAt(zelInt32 index);

    // Drops the last n values; n >= count() empties the list.
    void truncate(zelInt32 n);

    // The names the presentation code uses for the same operations.
    zelInt32 append(void* item) { return push(item); }
    void* getOrNull(zelInt32 index) const { return getChecked(index); }
    void dropLast(zelInt32 n) { truncate(n); }

private:
    void reallocate(zelInt32 capacity);

    std::unique_ptr<void*[]> m_items;
    zelInt32 m_count = 0;
    zelInt32 m_capacity = 0;
};
