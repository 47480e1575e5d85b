#pragma once

#include <memory>

// A recursive lock with timed locking: the owning thread may lock again and
// needs one unlock per lock. lock() returns a zel::wait code (0 acquired,
// 1 abandoned by a dead owner, 2 time-out, 3 failure); a time-out of -1 waits
// without limit.
class zelMutex {
public:
    virtual ~zelMutex() = default;
    virtual int lock(int timeoutMs) = 0;
    virtual bool unlock() = 0;
};

// A new, unowned mutex. Names are accepted for callers that pass one; every
// mutex is local to the process.
zelMutex* createMutex(const char* name);

// The lock that classes embed as a member.
class zelMutexObj : public zelMutex {
public:
    explicit zelMutexObj(const char* name = nullptr);
    ~zelMutexObj() override;
    zelMutexObj(const zelMutexObj&) = delete;
    zelMutexObj& operator=(const zelMutexObj&) = delete;

    int lock(int timeoutMs) override;
    bool unlock() override;

private:
    std::unique_ptr<zelMutex> m_impl;
};

// Holds a lock for the lifetime of the guard (infinite time-out).
class zelMutexGuard {
public:
    explicit zelMutexGuard(zelMutex& mutex) : m_mutex(mutex) { m_mutex.lock(-1); }
    ~zelMutexGuard() { m_mutex.unlock(); }
    zelMutexGuard(const zelMutexGuard&) = delete;
    zelMutexGuard& operator=(const zelMutexGuard&) = delete;

private:
    zelMutex& m_mutex;
};
