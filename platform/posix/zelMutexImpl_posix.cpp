#include "platform/posix/zelMutexImpl_posix.h"

#include "runtime/zelResults.h"

#include <cerrno>
#include <ctime>
#include <new>

zelMutexImpl_posix::zelMutexImpl_posix() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    m_valid = pthread_mutex_init(&m_mutex, &attr) == 0;
    pthread_mutexattr_destroy(&attr);
}

zelMutexImpl_posix::~zelMutexImpl_posix() {
    if (m_valid)
        pthread_mutex_destroy(&m_mutex);
}

int zelMutexImpl_posix::lock(int timeoutMs) {
    if (!m_valid)
        return zel::wait::failed;
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(&m_mutex);
    } else if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(&m_mutex);
        if (rc == EBUSY)
            rc = ETIMEDOUT;
    } else {
        timespec deadline{};
        clock_gettime(CLOCK_MONOTONIC, &deadline);
        deadline.tv_sec += timeoutMs / 1000;
        deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
        if (deadline.tv_nsec >= 1000000000L) {
            deadline.tv_sec += 1;
            deadline.tv_nsec -= 1000000000L;
        }
        rc = pthread_mutex_clocklock(&m_mutex, CLOCK_MONOTONIC, &deadline);
    }
    switch (rc) {
    case 0:
        return zel::wait::signalled;
    case EOWNERDEAD:
        // The previous owner ended while holding the lock; we own it now.
        pthread_mutex_consistent(&m_mutex);
        return zel::wait::abandoned;
    case ETIMEDOUT:
        return zel::wait::timeout;
    default:
        return zel::wait::failed;
    }
}

bool zelMutexImpl_posix::unlock() {
    return m_valid && pthread_mutex_unlock(&m_mutex) == 0;
}

zelMutex* createMutex(const char* /*name*/) {
    auto* mutex = new (std::nothrow) zelMutexImpl_posix();
    if (mutex && !mutex->valid()) {
        delete mutex;
        return nullptr;
    }
    return mutex;
}
