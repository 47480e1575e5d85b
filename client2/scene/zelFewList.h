#pragma once

#include <cstddef>
#include <memory>
#include <vector>

// An ordered list that nearly always holds one entry (the lists a node holder
// is in, the tables that name it): the first entry is kept inline, the rest on
// the heap, so the usual case costs no allocation. A value-initialised T marks
// the inline slot empty and is never stored.
template <typename T> class zelFewList {
public:
    bool empty() const { return !(m_first != T{}); }
    std::size_t size() const { return (empty() ? 0 : 1) + (m_rest ? m_rest->size() : 0); }
    const T& operator[](std::size_t i) const { return i == 0 ? m_first : (*m_rest)[i - 1]; }
    const T& back() const { return m_rest && !m_rest->empty() ? m_rest->back() : m_first; }

    void push_back(const T& value) {
        if (empty()) {
            m_first = value;
            return;
        }
        if (!m_rest)
            m_rest = std::make_unique<std::vector<T>>();
        m_rest->push_back(value);
    }

    // Takes out the last entry equal to value; false when there is none.
    bool eraseLast(const T& value) {
        if (m_rest) {
            for (std::size_t i = m_rest->size(); i-- > 0;) {
                if ((*m_rest)[i] == value) {
                    m_rest->erase(m_rest->begin() + static_cast<std::ptrdiff_t>(i));
                    dropEmptyRest();
                    return true;
                }
            }
        }
        if (empty() || !(m_first == value))
            return false;
        eraseFirst();
        return true;
    }

    void clear() {
        m_first = T{};
        m_rest.reset();
    }

    std::vector<T> toVector() const {
        std::vector<T> all;
        all.reserve(size());
        for (std::size_t i = 0; i < size(); ++i)
            all.push_back((*this)[i]);
        return all;
    }

private:
    void eraseFirst() {
        if (m_rest && !m_rest->empty()) {
            m_first = m_rest->front();
            m_rest->erase(m_rest->begin());
            dropEmptyRest();
        } else {
            m_first = T{};
        }
    }

    // Back to the usual case: no allocation is kept for nothing.
    void dropEmptyRest() {
        if (m_rest && m_rest->empty())
            m_rest.reset();
    }

    T m_first{};
    std::unique_ptr<std::vector<T>> m_rest;
};
