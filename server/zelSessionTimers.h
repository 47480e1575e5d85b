#pragma once

#include "runtime/zelTimeValue.h"
#include "runtime/zelTypes.h"

#include <vector>

// The due times of an RTP service's sending sessions: at most one per session handle, the
// earliest first. A binary heap whose entries are found through the handle's slot (its low 16
// bits, as the handle table gives them), so that setting, moving and removing a session's time
// costs a few swaps and no allocation once the heap has grown: with a thousand sessions each
// sending some thirty times a second, a tree of nodes spent itself on allocating and rebalancing.
// The value kept beside the handle is the caller's (the session, which only the caller's thread
// removes). No lock: the owner's thread alone uses it.
template <typename Value> class zelSessionTimers {
public:
    struct entry {
        zelTimeValue due;
        zelUInt32 handle = 0;
        Value value{};
    };

    bool empty() const { return m_heap.empty(); }
    std::size_t size() const { return m_heap.size(); }
    // The earliest due time; only when not empty.
    const zelTimeValue& earliest() const { return m_heap.front().due; }
    bool has(zelUInt32 handle) const { return positionOf(handle) != none; }

    // Sets the handle's due time, moving the one it had.
    void set(zelUInt32 handle, zelTimeValue due, Value value) {
        const std::size_t at = positionOf(handle);
        if (at != none) {
            m_heap[at].due = due;
            m_heap[at].value = value;
            place(at);
            return;
        }
        const std::size_t slot = handle & 0xffff;
        if (slot >= m_position.size())
            m_position.resize(slot + 1, none);
        // An earlier handle of the slot has left the table: its time goes with it.
        if (m_position[slot] != none)
            removeAt(m_position[slot]);
        m_heap.push_back({due, handle, value});
        m_position[slot] = m_heap.size() - 1;
        up(m_heap.size() - 1);
    }

    void remove(zelUInt32 handle) {
        const std::size_t at = positionOf(handle);
        if (at != none)
            removeAt(at);
    }

    // Moves every entry due at or before `horizon` to `out` (appended, earliest first).
    void takeDue(zelTimeValue horizon, std::vector<entry>& out) {
        while (!m_heap.empty() && m_heap.front().due <= horizon) {
            out.push_back(m_heap.front());
            removeAt(0);
        }
    }

    void clear() {
        m_heap.clear();
        m_position.clear();
    }

private:
    static constexpr std::size_t none = ~std::size_t(0);

    std::size_t positionOf(zelUInt32 handle) const {
        const std::size_t slot = handle & 0xffff;
        if (slot >= m_position.size())
            return none;
        const std::size_t at = m_position[slot];
        // A slot reused by a later handle is not this one's.
        return at != none && m_heap[at].handle == handle ? at : none;
    }

    void removeAt(std::size_t at) {
        m_position[m_heap[at].handle & 0xffff] = none;
        const std::size_t last = m_heap.size() - 1;
        if (at != last) {
            m_heap[at] = m_heap[last];
            m_position[m_heap[at].handle & 0xffff] = at;
        }
        m_heap.pop_back();
        if (at < m_heap.size())
            place(at);
    }

    void place(std::size_t at) {
        if (at > 0 && m_heap[at].due < m_heap[(at - 1) / 2].due)
            up(at);
        else
            down(at);
    }

    void swapEntries(std::size_t a, std::size_t b) {
        std::swap(m_heap[a], m_heap[b]);
        m_position[m_heap[a].handle & 0xffff] = a;
        m_position[m_heap[b].handle & 0xffff] = b;
    }

    void up(std::size_t at) {
        while (at > 0) {
            const std::size_t parent = (at - 1) / 2;
            if (!(m_heap[at].due < m_heap[parent].due))
                return;
            swapEntries(at, parent);
            at = parent;
        }
    }

    void down(std::size_t at) {
        for (;;) {
            const std::size_t left = 2 * at + 1;
            if (left >= m_heap.size())
                return;
            std::size_t least = left;
            if (left + 1 < m_heap.size() && m_heap[left + 1].due < m_heap[left].due)
                least = left + 1;
            if (!(m_heap[least].due < m_heap[at].due))
                return;
            swapEntries(at, least);
            at = least;
        }
    }

    std::vector<entry> m_heap;
    std::vector<std::size_t> m_position; // by handle slot: the entry's place in the heap, or none
};
