#pragma once

#include "runtime/zelTypes.h"

#include <cstdint>
#include <memory>
#include <vector>

// An open-addressing table from node pointers to owned records, the container of the display
// visitor's texture-handle maps. Home slot (key x 10391531) mod slots in unsigned 32-bit
// arithmetic, the pointer folded to 32 bits first (whole keys are compared); collisions probe
// 1, 3, 5, ... slots further (the k-th probe k^2 past home), wrapping once, then walk linearly
// from slot 0. Erased slots are marked deleted, so a later key with the same home is still found
// past them. Starts at 11 slots; an insertion that brings the count to the limit rebuilds the
// table with 4 x count + 1 slots and a limit of three quarters of that.
template <typename Record> class zelPointerTable {
public:
    static constexpr zelUInt32 kMinimumSlots = 11;

    zelPointerTable() { reset(kMinimumSlots); }

    Record* find(const void* key) const {
        const zelInt32 slot = findSlot(key);
        return slot < 0 ? nullptr : m_slots[static_cast<std::size_t>(slot)].value.get();
    }
    // Stores the record under a key that has none; returns false (and drops nothing) when the
    // key is already there.
    bool insert(const void* key, std::unique_ptr<Record> record) {
        if (findSlot(key) >= 0) {
            return false;
        }
        ++m_count;
        if (m_count >= m_limit) {
            rebuild(4 * m_count + 1);
        }
        place(key, std::move(record));
        return true;
    }
    // The key's record, taken out; null when the key is not there.
    std::unique_ptr<Record> erase(const void* key) {
        const zelInt32 slot = findSlot(key);
        if (slot < 0) {
            return nullptr;
        }
        Slot& s = m_slots[static_cast<std::size_t>(slot)];
        std::unique_ptr<Record> record = std::move(s.value);
        s.state = deleted;
        s.key = 0;
        --m_count;
        return record;
    }
    // Hands every record to the caller and shrinks the table to its first size.
    template <typename F> void drain(F&& take) {
        std::vector<Slot> old;
        old.swap(m_slots);
        reset(kMinimumSlots);
        for (Slot& s : old) {
            if (s.state == used) {
                take(std::move(s.value));
            }
        }
    }

    zelUInt32 getSlotCount() const { return static_cast<zelUInt32>(m_slots.size()); }
    zelUInt32 getLimit() const { return m_limit; }
    zelUInt32 getCount() const { return m_count; }
    static zelUInt32 homeSlot(const void* key, zelUInt32 slots) {
        const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(key);
        const zelUInt64 wide = static_cast<zelUInt64>(p);
        const zelUInt32 folded = static_cast<zelUInt32>(wide ^ (wide >> 32));
        return (folded * 10391531u) % slots;
    }

private:
    enum State : zelUInt32 { empty = 0, used = 1, deleted = 2 };
    struct Slot {
        State state = empty;
        std::uintptr_t key = 0;
        std::unique_ptr<Record> value;
    };

    // Visits the probe sequence of a key until visit returns true; the slot index, or -1.
    template <typename F> zelInt32 probe(const void* key, F&& visit) const {
        const zelUInt32 slots = getSlotCount();
        zelUInt32 index = homeSlot(key, slots);
        zelUInt32 step = 1;
        bool linear = false;
        for (;;) {
            if (visit(m_slots[index])) {
                return static_cast<zelInt32>(index);
            }
            if (linear) {
                if (++index >= slots) {
                    return -1;
                }
                continue;
            }
            index += step;
            step += 2;
            if (index >= slots) {
                index -= slots;
                if (index >= slots) {
                    linear = true;
                    index = 0;
                }
            }
        }
    }
    zelInt32 findSlot(const void* key) const {
        const std::uintptr_t k = reinterpret_cast<std::uintptr_t>(key);
        bool stopped = false;
        const zelInt32 slot = probe(key, [&](const Slot& s) {
            if (s.state == empty) {
                stopped = true;
                return true;
            }
            return s.state == used && s.key == k;
        });
        return stopped ? -1 : slot;
    }
    void place(const void* key, std::unique_ptr<Record> record) {
        const zelInt32 slot = probe(key, [](const Slot& s) { return s.state != used; });
        if (slot < 0) { // cannot happen below the limit; keep the record rather than lose it
            rebuild(getSlotCount() * 2 + 1);
            place(key, std::move(record));
            return;
        }
        Slot& s = m_slots[static_cast<std::size_t>(slot)];
        s.state = used;
        s.key = reinterpret_cast<std::uintptr_t>(key);
        s.value = std::move(record);
    }
    void reset(zelUInt32 slots) {
        m_slots.clear();
        m_slots.resize(slots);
        m_limit = slots * 3 / 4;
        if (slots == kMinimumSlots) {
            m_limit = 8;
        }
        m_count = 0;
    }
    void rebuild(zelUInt32 slots) {
        if (slots < kMinimumSlots) {
            slots = kMinimumSlots;
        }
        std::vector<Slot> old;
        old.swap(m_slots);
        const zelUInt32 count = m_count;
        m_slots.resize(slots);
        m_limit = static_cast<zelUInt32>(0.75 * slots);
        for (Slot& s : old) {
            if (s.state == used) {
                place(reinterpret_cast<const void*>(s.key), std::move(s.value));
            }
        }
        m_count = count;
    }

    std::vector<Slot> m_slots;
    zelUInt32 m_limit = 8;
    zelUInt32 m_count = 0;
};
