/*
 * Appends in constant time behind the tail, and on destruction frees each node after reading its
 * next pointer.
 */
#include "runtime/zelLList.h"

zelLList::~zelLList() {
    Node* n = m_head;
    while (n) {
        Node* const next = n->next;
        delete n;
        n = next;
    }
    m_head = m_tail = nullptr;
    m_count = 0;
}

void zelLList::append(void* data) {
    Node* const node = new Node{data, nullptr};
    if (m_tail)
        m_tail->next = node;
    else
        m_head = node;
    m_tail = node;
    ++m_count;
}
