#pragma once

#include <memory>
#include <thread>

// A recursive lock with timed locking: the owning thread may lock again and
// needs one unlock per lock. lock() returns a zel::wait code (0 acquired,
// 1 abandoned by a dead owner, 2 time-out, 3 failure); a time-out of -1 waits
// without limit.
class zelMutex {
public:
    virtual ~zelMutex() = default;
    virtual int lock(int timeoutMs) = 0;
    virtual bool unlock() = 0;

    // Hand-over: the thread holding the lock lends its hold to one other thread
    // for a piece of work it waits for (a call run on a thread of its own). The
    // borrower locks and unlocks without waiting, as the owner would; every
    // other thread still waits. The lender touches nothing the lock guards
    // until it takes the hold back, and the work's hand-off orders the two
    // threads' accesses. False when the caller does not hold the lock, when a
    // loan is already out, or when this mutex lends nothing.
    virtual bool lendTo(std::thread::id /*borrower*/) { return false; }
    // Ends the loan; false (the loan ends anyway) when the borrower still held
    // locks of its own.
    virtual bool takeBack() { return false; }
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
    bool lendTo(std::thread::id borrower) override;
    bool takeBack() override;

private:
    std::unique_ptr<zelMutex> m_impl;
};

// A lock for std::lock_guard and std::unique_lock. A thread that waits for it lends its
// priority to the holder, as every zelMutex does: a real-time thread (the sound's) never waits
// behind a normal one that the scheduler keeps off a processor. Recursive when asked.
class zelPriorityLock {
public:
    explicit zelPriorityLock(bool recursive = false);
    ~zelPriorityLock();
    zelPriorityLock(const zelPriorityLock&) = delete;
    zelPriorityLock& operator=(const zelPriorityLock&) = delete;

    void lock();
    void unlock();
    bool try_lock();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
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
