#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <cassert>

// Base of every object several parties hold (nodes, holders, scenes, command
// frames and what comes above them). The count is atomic, so references may be
// taken and dropped on any thread; what the object guards beyond its lifetime
// stays its own business.
//
// A new object starts with no reference: the first zelRef that holds it takes
// the first one, so `zelRef<T> ref(new T)` and `zelMakeRef<T>(...)` both end with
// a count of 1, and an object may hold itself (`zelRef<T> self(this)`) while a
// call that could drop the last outside reference runs. zelMakeRef is the way to
// create a shared object; a bare `new` that no handle ever takes is a leak.
//
// Dropping the last reference calls lastReferenceReleased(), which deletes the
// object; a class that must leave a registry first does so in its destructor.
class zelRefCounted {
public:
    void retain() const { m_refCount.fetch_add(1, std::memory_order_relaxed); }

    void release() const {
        // acq_rel: every write made under one reference is seen by the thread
        // that destroys the object.
        const zelInt32 before = m_refCount.fetch_sub(1, std::memory_order_acq_rel);
        assert(before > 0 && "release() without a matching retain()");
        if (before == 1)
            const_cast<zelRefCounted*>(this)->lastReferenceReleased();
    }

    // A snapshot: another thread may change it right after the read.
    zelInt32 getRefCount() const { return m_refCount.load(std::memory_order_acquire); }

    zelRefCounted(const zelRefCounted&) = delete;
    zelRefCounted& operator=(const zelRefCounted&) = delete;

protected:
    zelRefCounted() = default;
    virtual ~zelRefCounted() = default;

    // The destructor is virtual, so this frees the whole object even where this base is not
    // the first; GCC's optimiser, speculating on the call, takes that offset for a pointer
    // into the middle of an allocation.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    virtual void lastReferenceReleased() { delete this; }
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

private:
    mutable std::atomic<zelInt32> m_refCount{0};
};
