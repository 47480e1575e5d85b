#pragma once

#include <utility>

// Holds one counted reference to an object with retain() and release().
template <typename T> class zelRef {
public:
    zelRef() = default;
    // Counts a reference of its own.
    explicit zelRef(T* object) : m_object(object) {
        if (m_object)
            m_object->retain();
    }
    zelRef(const zelRef& other) : zelRef(other.m_object) {}
    zelRef(zelRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    ~zelRef() { reset(); }

    zelRef& operator=(zelRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    // Takes over a reference the caller already counted.
    static zelRef adopt(T* object) {
        zelRef ref;
        ref.m_object = object;
        return ref;
    }

    void reset() {
        if (T* object = std::exchange(m_object, nullptr))
            object->release();
    }
    // Gives the reference to the caller.
    T* detach() { return std::exchange(m_object, nullptr); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};
