#pragma once

#include "runtime/zelTypes.h"

#include <algorithm>
#include <memory>
#include <new>
#include <utility>
#include <vector>

// A slot map: values stored under 32-bit handles (16-bit use counter, 16-bit
// slot index) that a removed element's handle never matches again until the
// use counter wraps, in one ordered list that callers may rearrange, with
// constant-time lookup, insertion and removal. Free slots are reused last in,
// first out, the highest index first in a fresh table. No lock: the owner
// serialises every use.
template <typename T> class zelHandleTable {
public:
    static constexpr zelUInt32 maxSlots = 0xffff;
    static constexpr zelUInt16 noSlot = 0xffff;
    static constexpr zelUInt32 freeSlotHandle = 0;
    // Never a valid handle: slot index 0xffff does not exist.
    static constexpr zelUInt32 invalidHandle = 0xffffffff;

    struct node {
        zelUInt16 slot = noSlot;
        node* prev = nullptr;
        node* next = nullptr;

        // Relinks this node just after `after`; the node that followed it
        // before. Only links change: head and tail are the caller's to keep.
        node* moveAfter(node* after) {
            node* const following = next;
            if (after == this)
                return following;
            unlink();
            prev = after;
            next = after->next;
            if (next)
                next->prev = this;
            after->next = this;
            return following;
        }

        // Moves `other` just in front of this node (links only).
        void spliceBefore(node* other) {
            if (other == this)
                return;
            other->unlink();
            other->next = this;
            other->prev = prev;
            if (prev)
                prev->next = other;
            prev = other;
        }

    private:
        void unlink() {
            if (prev)
                prev->next = next;
            if (next)
                next->prev = prev;
            prev = next = nullptr;
        }
    };

    class iterator {
    public:
        iterator() = default;
        iterator(zelHandleTable* table, node* n) : m_table(table), m_node(n) {}

        T& operator*() const { return m_table->m_slots[m_node->slot].value; }
        T* operator->() const { return &**this; }
        iterator& operator++() {
            m_node = m_node->next;
            return *this;
        }
        iterator& decrement() {
            m_node = m_node ? m_node->prev : m_table->m_tail;
            return *this;
        }
        zelUInt32 handle() const { return m_table->m_slots[m_node->slot].handle; }
        node* getNode() const { return m_node; }
        // Links only; see node::moveAfter.
        node* moveAfter(node* after) { return m_node->moveAfter(after); }

        friend bool operator==(const iterator& a, const iterator& b) {
            return a.m_node == b.m_node;
        }
        friend bool operator!=(const iterator& a, const iterator& b) { return !(a == b); }

    private:
        zelHandleTable* m_table = nullptr;
        node* m_node = nullptr;
    };

    explicit zelHandleTable(zelUInt16 growthStep = 0x7fff) : m_growthStep(growthStep) {}
    ~zelHandleTable() = default;
    zelHandleTable(const zelHandleTable&) = delete;
    zelHandleTable& operator=(const zelHandleTable&) = delete;

    // Grows to `n` slots, the new ones free with the highest on top of the
    // free stack. False (nothing changed) when memory runs out or `n` is
    // beyond the largest table; true when the table already has `n` slots.
    bool reserve(zelUInt32 n) {
        if (n <= m_capacity)
            return true;
        if (n > maxSlots)
            return false;
        const zelUInt32 added = n - m_capacity;
        std::unique_ptr<slot[]> slots(new (std::nothrow) slot[n]);
        std::unique_ptr<node[]> nodes(new (std::nothrow) node[added]);
        if (!slots || !nodes)
            return false;
        try {
            m_chunks.push_back(nullptr);
        } catch (const std::bad_alloc&) {
            return false;
        }
        std::copy(m_slots.get(), m_slots.get() + m_capacity, slots.get());
        for (zelUInt32 i = 0; i < added; ++i) {
            slots[m_freeCount + i].freeCell = static_cast<zelUInt16>(m_capacity + i);
            nodes[i].prev = i > 0 ? &nodes[i - 1] : nullptr;
            nodes[i].next = i + 1 < added ? &nodes[i + 1] : nullptr;
        }
        // The new nodes open the free part, right after the last element.
        node* const first = &nodes[0];
        node* const last = &nodes[added - 1];
        node* const before = m_tail;
        node* const after = m_tail ? m_tail->next : m_head;
        first->prev = before;
        last->next = after;
        if (after)
            after->prev = last;
        if (before)
            before->next = first;
        else
            m_head = first;
        m_firstFree = first;

        m_slots = std::move(slots);
        m_chunks.back() = std::move(nodes);
        m_freeCount = static_cast<zelUInt16>(m_freeCount + added);
        m_capacity = static_cast<zelUInt16>(n);
        return true;
    }

    // Stores `value` just before `position` (at the end for end()). When no
    // slot is free and the table cannot grow, returns {end(), invalidHandle}.
    std::pair<iterator, zelUInt32> insert(iterator position, const T& value) {
        if (m_freeCount == 0) {
            const zelUInt32 grown = std::min<zelUInt32>(maxSlots, m_capacity + m_growthStep);
            if (grown <= m_capacity || !reserve(grown))
                return {end(), invalidHandle};
        }
        const zelUInt16 index = m_slots[--m_freeCount].freeCell;
        ++m_useCounter;
        const zelUInt32 handle = static_cast<zelUInt32>(m_useCounter) << 16 | index;
        node* const n = m_firstFree;
        m_firstFree = n->next;
        n->slot = index;
        slot& s = m_slots[index];
        s.value = value;
        s.handle = handle;
        s.element = n;

        node* const target = position.getNode();
        if (target == n || target == nullptr) {
            m_tail = n; // already right after the old tail
        } else {
            target->spliceBefore(n);
            if (target == m_head)
                m_head = n;
        }
        return {iterator(this, n), handle};
    }

    iterator erase(iterator position) {
        node* const n = position.getNode();
        if (!n || n->slot == noSlot)
            return position;
        slot& s = m_slots[n->slot];
        m_slots[m_freeCount++].freeCell = n->slot;
        s.handle = freeSlotHandle;
        s.element = nullptr;
        s.value = T();
        n->slot = noSlot;

        if (n == m_tail) {
            m_tail = n->prev;
            m_firstFree = n;
            return end();
        }
        node* const following = n->next;
        if (n == m_head)
            m_head = following;
        n->moveAfter(m_tail);
        m_firstFree = n;
        return iterator(this, following);
    }

    void eraseRange(iterator first, iterator last) {
        while (first != last && first != end())
            first = erase(first);
    }

    iterator begin() { return iterator(this, m_tail ? m_head : m_firstFree); }
    iterator end() { return iterator(this, m_firstFree); }

    // The element's iterator, or end() for a handle the table does not hold.
    iterator find(zelUInt32 handle) {
        const zelUInt32 index = handle & 0xffff;
        if (index >= m_capacity)
            return end();
        const slot& s = m_slots[index];
        if (!s.element || s.handle != handle)
            return end();
        return iterator(this, s.element);
    }

    bool contains(zelUInt32 handle) { return find(handle) != end(); }

    // Moves an element just after `after` (or to the front for end()),
    // keeping head and tail right.
    void moveAfter(iterator element, iterator after) {
        node* const n = element.getNode();
        node* const a = after.getNode();
        if (!n || n->slot == noSlot || n == a)
            return;
        if (a == nullptr || a->slot == noSlot) {
            if (n == m_head)
                return;
            if (n == m_tail)
                m_tail = n->prev;
            m_head->spliceBefore(n);
            m_head = n;
            return;
        }
        if (a->next == n)
            return;
        if (n == m_head)
            m_head = n->next;
        if (n == m_tail)
            m_tail = n->prev;
        n->moveAfter(a);
        if (a == m_tail)
            m_tail = n;
    }

    zelUInt32 size() const { return static_cast<zelUInt32>(m_capacity - m_freeCount); }
    zelUInt32 capacity() const { return m_capacity; }
    bool empty() const { return size() == 0; }

private:
    struct slot {
        zelUInt16 freeCell = 0;
        T value{};
        zelUInt32 handle = freeSlotHandle;
        node* element = nullptr; // null while the slot is free
    };

    zelUInt16 m_useCounter = 0;
    zelUInt16 m_capacity = 0;
    zelUInt16 m_growthStep;
    zelUInt16 m_freeCount = 0;
    std::vector<std::unique_ptr<node[]>> m_chunks;
    node* m_head = nullptr;      // first node of the chain (elements, then free nodes)
    node* m_tail = nullptr;      // last element, null when empty
    node* m_firstFree = nullptr; // the end position
    std::unique_ptr<slot[]> m_slots;
};
