#pragma once

#include "platform/com/zelComTypes.h"

#include <atomic>
#include <initializer_list>
#include <thread>
#include <utility>

// The root interface of every component object, the one counting base of the objects this
// layer and its servers implement, a smart handle that releases, and the check that an object
// is called on the thread that made it.
//
// Counting: zelComImpl<Interfaces...> keeps an atomic count, deletes itself at zero and holds
// a lock on its module (zelComModule) for its whole life, so that DllCanUnloadNow answers
// S_FALSE while any object of the server lives.

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000,
                                     {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

class IUnknown {
public:
    virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
    virtual ULONG AddRef() = 0;
    virtual ULONG Release() = 0;

protected:
    ~IUnknown() = default;
};

// One row of an object's interface table: the identifier and the object seen as that interface.
struct zelInterfaceEntry {
    const IID& iid;
    IUnknown* object;
};

// QueryInterface over a table: E_POINTER for a null out pointer, else the out pointer cleared
// and, for a listed identifier, set to the row's object with a reference added.
HRESULT zelQueryInterface(REFIID iid, void** object, std::initializer_list<zelInterfaceEntry> table);

// The module lock count of the server this copy of the layer is linked into.
void zelComModuleLock();
void zelComModuleUnlock();
long zelComModuleLockCount();

template <class... Interfaces>
class zelComImpl : public Interfaces... {
public:
    ULONG AddRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    ULONG Release() override
    {
        const ULONG left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    zelComImpl(const zelComImpl&) = delete;
    zelComImpl& operator=(const zelComImpl&) = delete;

protected:
    zelComImpl() { zelComModuleLock(); }
    virtual ~zelComImpl() { zelComModuleUnlock(); }

private:
    std::atomic<ULONG> m_count{1};
};

// Remembers the thread that made an object; the object's entry points ask onOwnerThread().
class zelApartmentCheck {
public:
    bool onOwnerThread() const { return std::this_thread::get_id() == m_owner; }
    // Failing check: a trace line on standard error naming what was called; the caller then
    // returns RPC_E_WRONG_THREAD.
    static void reportWrongThread(const char* what);

private:
    std::thread::id m_owner = std::this_thread::get_id();
};

// Holds one reference; releases it when replaced or destroyed.
template <class T>
class zelComPtr {
public:
    zelComPtr() = default;
    zelComPtr(std::nullptr_t) {}
    // Adds a reference to p.
    explicit zelComPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    zelComPtr(const zelComPtr& other) : zelComPtr(other.m_p) {}
    zelComPtr(zelComPtr&& other) noexcept : m_p(std::exchange(other.m_p, nullptr)) {}
    ~zelComPtr() { reset(); }
    zelComPtr& operator=(const zelComPtr& other)
    {
        zelComPtr copy(other);
        swap(copy);
        return *this;
    }
    zelComPtr& operator=(zelComPtr&& other) noexcept
    {
        zelComPtr moved(std::move(other));
        swap(moved);
        return *this;
    }

    // Takes over a reference the caller owns (a fresh object, an out pointer's result).
    static zelComPtr adopt(T* p)
    {
        zelComPtr result;
        result.m_p = p;
        return result;
    }
    T* detach() { return std::exchange(m_p, nullptr); }
    void reset()
    {
        if (T* p = std::exchange(m_p, nullptr))
            p->Release();
    }
    // Releases what is held and gives the slot to a call that returns a new reference.
    T** put()
    {
        reset();
        return &m_p;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void swap(zelComPtr& other) noexcept { std::swap(m_p, other.m_p); }

    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    explicit operator bool() const { return m_p != nullptr; }

    // Asks source for the interface iid; empty when it does not answer.
    template <class U>
    static zelComPtr query(U* source, REFIID iid)
    {
        zelComPtr result;
        if (source)
            source->QueryInterface(iid, result.putVoid());
        return result;
    }

private:
    T* m_p = nullptr;
};
