#pragma once

#include "runtime/zelMutex.h"

#include <pthread.h>

#include <atomic>
#include <thread>

// Recursive, robust pthread mutex: a lock whose owner died reports "abandoned".
// It knows its owning thread, so that the owner can lend its hold.
class zelMutexImpl_posix : public zelMutex {
public:
    zelMutexImpl_posix();
    ~zelMutexImpl_posix() override;
    zelMutexImpl_posix(const zelMutexImpl_posix&) = delete;
    zelMutexImpl_posix& operator=(const zelMutexImpl_posix&) = delete;

    int lock(int timeoutMs) override;
    bool unlock() override;
    bool lendTo(std::thread::id borrower) override;
    bool takeBack() override;

    bool valid() const { return m_valid; }

private:
    bool isBorrower() const { return m_borrower.load() == std::this_thread::get_id(); }

    pthread_mutex_t m_mutex;
    bool m_valid = false;
    // Written by the owner under the mutex; read by any thread to ask "is it me".
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0;
    std::atomic<std::thread::id> m_borrower{};
    // Touched by the borrower during the loan and by the lender after it.
    int m_borrowDepth = 0;
};
