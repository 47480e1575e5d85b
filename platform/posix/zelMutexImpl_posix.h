#pragma once

#include "runtime/zelMutex.h"

#include <pthread.h>

// Recursive, robust pthread mutex: a lock whose owner died reports "abandoned".
class zelMutexImpl_posix : public zelMutex {
public:
    zelMutexImpl_posix();
    ~zelMutexImpl_posix() override;
    zelMutexImpl_posix(const zelMutexImpl_posix&) = delete;
    zelMutexImpl_posix& operator=(const zelMutexImpl_posix&) = delete;

    int lock(int timeoutMs) override;
    bool unlock() override;

    bool valid() const { return m_valid; }

private:
    pthread_mutex_t m_mutex;
    bool m_valid = false;
};
