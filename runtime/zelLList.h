#pragma once

#include "runtime/zelTypes.h"

// Minimal singly linked list of data pointers; it never deletes the data.
class zelLList {
public:
    struct Node {
        void* data;
        Node* next;
    };

    zelLList() = default;
    virtual ~zelLList();

    zelLList(const zelLList&) = delete;
    zelLList& operator=(const zelLList&) = delete;

    void append(void* data);

    zelInt32 count() const { return m_count; }
    const Node* head() const { return m_head; }
    const Node* tail() const { return m_tail; }

private:
    Node* m_head = nullptr;
    Node* m_tail = nullptr;
    zelInt32 m_count = 0;
};

// A typed view of the same list: zelLList_zelInt32 and the lists of the
// graphics and audio layers (blend objects, streams, device and texture
// records) are instances, declared next to their element types.
template <typename T> class zelTypedLList : public zelLList {
public:
    void append(T* data) { zelLList::append(data); }

    class Iterator {
    public:
        explicit Iterator(const Node* node) : m_node(node) {}
        T* operator*() const { return static_cast<T*>(m_node->data); }
        Iterator& operator++() {
            m_node = m_node->next;
            return *this;
        }
        bool operator!=(const Iterator& other) const { return m_node != other.m_node; }

    private:
        const Node* m_node;
    };
    Iterator begin() const { return Iterator(head()); }
    Iterator end() const { return Iterator(nullptr); }
};

using zelLList_zelInt32 = zelTypedLList<zelInt32>;
