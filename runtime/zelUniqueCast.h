#pragma once

#include <memory>

// Casts of an owning pointer that keep it owned the whole way: the unique_ptr
// counterparts of static_cast and dynamic_cast.

// The caller knows the object is a T (its tag says so, say).
template <typename T, typename U> std::unique_ptr<T> zelStaticCast(std::unique_ptr<U>&& from) {
    return std::unique_ptr<T>(static_cast<T*>(from.release()));
}

// Takes the object over when it is a T; otherwise null, and `from` keeps it.
template <typename T, typename U> std::unique_ptr<T> zelDynamicCast(std::unique_ptr<U>& from) {
    T* object = dynamic_cast<T*>(from.get());
    if (!object)
        return nullptr;
    static_cast<void>(from.release());
    return std::unique_ptr<T>(object);
}
