#pragma once

#include <cstddef>
#include <type_traits>
#include <utility>

// Holds one counted reference to an object with retain() and release(), usually
// a zelRefCounted. Copying takes another reference, moving hands this one over,
// and the destructor or reset() gives it back.
template <typename T> class zelRef {
public:
    zelRef() = default;
    zelRef(std::nullptr_t) {}
    // Counts a reference of its own; a fresh zelRefCounted thereby gets its first.
    explicit zelRef(T* object) : m_object(object) {
        if (m_object)
            m_object->retain();
    }
    zelRef(const zelRef& other) : zelRef(other.m_object) {}
    zelRef(zelRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    // A handle to a derived class converts to one to its base.
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    zelRef(const zelRef<U>& other) : zelRef(static_cast<T*>(other.get())) {}
    template <typename U, typename = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    zelRef(zelRef<U>&& other) noexcept : m_object(other.detach()) {}
    ~zelRef() { reset(); }

    zelRef& operator=(zelRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }

    // Takes over a reference the caller already counted (one detach() gave out,
    // say) without counting another.
    static zelRef adopt(T* object) {
        zelRef ref;
        ref.m_object = object;
        return ref;
    }

    void reset() {
        if (T* object = std::exchange(m_object, nullptr))
            object->release();
    }
    // Gives the reference to the caller, who releases it or adopts it again.
    [[nodiscard]] T* detach() { return std::exchange(m_object, nullptr); }

    T* get() const { return m_object; }
    T* operator->() const { return m_object; }
    T& operator*() const { return *m_object; }
    explicit operator bool() const { return m_object != nullptr; }

    friend bool operator==(const zelRef& a, const zelRef& b) { return a.m_object == b.m_object; }
    friend bool operator!=(const zelRef& a, const zelRef& b) { return a.m_object != b.m_object; }

private:
    T* m_object = nullptr;
};

// The way to create a shared object: the returned handle holds its only reference.
template <typename T, typename... Args> zelRef<T> zelMakeRef(Args&&... args) {
    return zelRef<T>(new T(std::forward<Args>(args)...));
}
