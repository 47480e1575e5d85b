#pragma once

#include "runtime/zelTypes.h"

#include <memory>

// Doubly linked list of data pointers whose nodes carry their position (0 at
// the head). A list that owns its data deletes it, with Deleter, when a node is
// removed or the list is cleared. Not locked: its owner serialises use.
template <typename T, typename Deleter = std::default_delete<T>> class zelLinkedList {
public:
    struct Node {
        zelInt32 index;
        bool ownsData; // taken from the list when the node is made
        T* data;
        Node* next;
        Node* previous;
    };

    explicit zelLinkedList(bool ownsData = false) : m_ownsData(ownsData) {}
    ~zelLinkedList() { clear(); }

    zelLinkedList(const zelLinkedList&) = delete;
    zelLinkedList& operator=(const zelLinkedList&) = delete;

    // Links data before the node at index, which it then takes; index == count()
    // appends. Any other index outside 0..count() does nothing.
    void insertAt(zelInt32 index, T* data) {
        if (index < 0 || index > m_count)
            return;
        if (index == m_count) {
            append(data);
            return;
        }
        Node* const at = nodeAt(index);
        Node* const node = new Node{index, m_ownsData, data, at, at->previous};
        if (at->previous)
            at->previous->next = node;
        else
            m_head = node;
        at->previous = node;
        for (Node* n = at; n; n = n->next)
            ++n->index;
        ++m_count;
    }

    // Returns the new count.
    zelInt32 append(T* data) {
        Node* const node = new Node{m_count, m_ownsData, data, nullptr, m_tail};
        if (m_tail)
            m_tail->next = node;
        else
            m_head = node;
        m_tail = node;
        return ++m_count;
    }

    // Removes the first node holding data.
    void removeElement(const T* data) {
        for (Node* n = m_head; n; n = n->next) {
            if (n->data == data) {
                unlink(n);
                return;
            }
        }
    }

    // An index outside 0..count()-1 does nothing.
    void removeAt(zelInt32 index) {
        if (Node* n = nodeAt(index))
            unlink(n);
    }

    // Null past the end.
    T* getAt(zelInt32 position) const {
        const Node* n = nodeAt(position);
        return n ? n->data : nullptr;
    }

    void clear() {
        Node* n = m_head;
        m_head = m_tail = nullptr;
        m_count = 0;
        while (n) {
            Node* const next = n->next;
            destroy(n);
            n = next;
        }
    }

    zelInt32 count() const { return m_count; }
    bool ownsData() const { return m_ownsData; }
    const Node* head() const { return m_head; }
    const Node* tail() const { return m_tail; }

    // Walks the data pointers from the head: for (T* data : list).
    class Iterator {
    public:
        explicit Iterator(const Node* node) : m_node(node) {}
        T* operator*() const { return m_node->data; }
        Iterator& operator++() {
            m_node = m_node->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        const Node* m_node;
    };
    Iterator begin() const { return Iterator(m_head); }
    Iterator end() const { return Iterator(nullptr); }

private:
    Node* nodeAt(zelInt32 index) const {
        if (index < 0 || index >= m_count)
            return nullptr;
        if (index < m_count / 2) {
            Node* n = m_head;
            while (n->index != index)
                n = n->next;
            return n;
        }
        Node* n = m_tail;
        while (n->index != index)
            n = n->previous;
        return n;
    }

    void unlink(Node* node) {
        if (node->previous)
            node->previous->next = node->next;
        else
            m_head = node->next;
        if (node->next)
            node->next->previous = node->previous;
        else
            m_tail = node->previous;
        for (Node* n = node->next; n; n = n->next)
            --n->index;
        --m_count;
        destroy(node);
    }

    static void destroy(Node* node) {
        if (node->ownsData && node->data)
            Deleter()(node->data);
        delete node;
    }

    bool m_ownsData;
    zelInt32 m_count = 0;
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
};
