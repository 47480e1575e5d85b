/*
 * Builds two kinds of lock on pthread mutexes, both set up by initLendingPriority.
 * zelMutexImpl_posix turns pthread results into zel::wait codes and records its owning thread,
 * which may lend its hold with lendTo. Until takeBack, the borrower's lock and unlock only count
 * in m_borrowDepth and leave the mutex alone, so the loan rests on the owner keeping its hold.
 * zelPriorityLock offers lock, unlock and try_lock, and throws when its set-up or a lock fails.
 */
#include "platform/posix/zelMutexImpl_posix.h"

#include "runtime/zelResults.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>
#include <system_error>

namespace {

// The pthread calls want an absolute deadline, so the wait is added to the clock's present time.
// At 10 s 700000000 ns, 1500 ms give 11 s 1200000000 ns, carried over to 12 s 200000000 ns; one
// carry is enough, as both parts are below a second.
int timedLock(pthread_mutex_t& mutex, int timeoutMs) {
    // ThreadSanitizer does not see pthread_mutex_clocklock and would then
    // report every later unlock as foreign; its builds wait on the wall clock.
#if defined(__SANITIZE_THREAD__)
    constexpr clockid_t clock = CLOCK_REALTIME;
#else
    constexpr clockid_t clock = CLOCK_MONOTONIC;
#endif
    timespec deadline{};
    clock_gettime(clock, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
#if defined(__SANITIZE_THREAD__)
    return pthread_mutex_timedlock(&mutex, &deadline);
#else
    return pthread_mutex_clocklock(&mutex, clock, &deadline);
#endif
}

// Initialises the mutex so that a thread waiting for it lends its priority to the holder;
// where the system cannot lend priorities, as an ordinary one. 0 or the error.
int initLendingPriority(pthread_mutex_t& mutex, pthread_mutexattr_t& attr) {
    if (pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_INHERIT) == 0 &&
        pthread_mutex_init(&mutex, &attr) == 0)
        return 0;
    // The attributes may still ask for lending after a failed first try, so that is taken out
    // before the second.
    pthread_mutexattr_setprotocol(&attr, PTHREAD_PRIO_NONE);
    return pthread_mutex_init(&mutex, &attr);
}

} // namespace

zelMutexImpl_posix::zelMutexImpl_posix() {
    pthread_mutexattr_t attr;
    if (pthread_mutexattr_init(&attr) != 0)
        return;
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    m_valid = initLendingPriority(m_mutex, attr) == 0;
    pthread_mutexattr_destroy(&attr);
}

zelMutexImpl_posix::~zelMutexImpl_posix() {
    if (m_valid)
        pthread_mutex_destroy(&m_mutex);
}

int zelMutexImpl_posix::lock(int timeoutMs) {
    if (!m_valid)
        return zel::wait::failed;
    // The owner holds the mutex during the loan, so the borrower must not wait for it and only
    // counts.
    if (isBorrower()) {
        ++m_borrowDepth;
        return zel::wait::signalled;
    }
    int rc;
    if (timeoutMs < 0) {
        rc = pthread_mutex_lock(&m_mutex);
    } else if (timeoutMs == 0) {
        rc = pthread_mutex_trylock(&m_mutex);
        if (rc == EBUSY)
            rc = ETIMEDOUT;
    } else {
        // A free or abandoned lock is taken at once; only a held one is waited for.
        rc = pthread_mutex_trylock(&m_mutex);
        if (rc == EBUSY)
            rc = timedLock(m_mutex, timeoutMs);
    }
    switch (rc) {
    case 0:
        m_owner.store(std::this_thread::get_id());
        ++m_depth;
        return zel::wait::signalled;
    case EOWNERDEAD:
        // The previous owner ended while holding the lock; we own it now.
        pthread_mutex_consistent(&m_mutex);
        // m_depth still holds the ended owner's count, so it is set to one and not raised.
        m_owner.store(std::this_thread::get_id());
        m_depth = 1;
        return zel::wait::abandoned;
    case ETIMEDOUT:
        return zel::wait::timeout;
    default:
        return zel::wait::failed;
    }
}

bool zelMutexImpl_posix::unlock() {
    if (!m_valid)
        return false;
    if (isBorrower()) {
        if (m_borrowDepth == 0)
            return false;
        --m_borrowDepth;
        return true;
    }
    if (m_owner.load() != std::this_thread::get_id())
        return false;
    // The owner is cleared while the mutex is still held; after the release, this could wipe out
    // the id of the next owner. A failed release puts both values back.
    if (--m_depth == 0)
        m_owner.store(std::thread::id());
    if (pthread_mutex_unlock(&m_mutex) == 0)
        return true;
    ++m_depth;
    m_owner.store(std::this_thread::get_id());
    return false;
}

bool zelMutexImpl_posix::lendTo(std::thread::id borrower) {
    if (!m_valid || m_owner.load() != std::this_thread::get_id() ||
        borrower == std::this_thread::get_id() || m_borrower.load() != std::thread::id())
        return false;
    // The count is reset before the id is published, since the borrower may start counting as soon
    // as it finds itself in m_borrower.
    m_borrowDepth = 0;
    m_borrower.store(borrower);
    return true;
}

bool zelMutexImpl_posix::takeBack() {
    if (!m_valid || m_owner.load() != std::this_thread::get_id() ||
        m_borrower.load() == std::thread::id())
        return false;
    // The loan ends in either case; false from here on means that the borrower's locks and unlocks
    // did not balance. The borrower must be done with the lock by now, as m_borrowDepth is not
    // atomic.
    m_borrower.store(std::thread::id());
    const bool balanced = m_borrowDepth == 0;
    m_borrowDepth = 0;
    return balanced;
}

// The name is ignored, so equal names give separate mutexes. Null comes back when memory or the
// initialisation fails.
zelMutex* createMutex(const char* /*name*/) {
    std::unique_ptr<zelMutexImpl_posix> mutex(new (std::nothrow) zelMutexImpl_posix());
    if (!mutex || !mutex->valid())
        return nullptr;
    // The caller owns it from here and ends it through the interface.
    return mutex.release();
}

struct zelPriorityLock::Impl {
    pthread_mutex_t mutex;
};

zelPriorityLock::zelPriorityLock(bool recursive) : m_impl(new Impl) {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, recursive ? PTHREAD_MUTEX_RECURSIVE : PTHREAD_MUTEX_NORMAL);
    const int rc = initLendingPriority(m_impl->mutex, attr);
    pthread_mutexattr_destroy(&attr);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_init");
}

zelPriorityLock::~zelPriorityLock() {
    pthread_mutex_destroy(&m_impl->mutex);
}

void zelPriorityLock::lock() {
    const int rc = pthread_mutex_lock(&m_impl->mutex);
    if (rc != 0)
        throw std::system_error(rc, std::generic_category(), "pthread_mutex_lock");
}

void zelPriorityLock::unlock() {
    pthread_mutex_unlock(&m_impl->mutex);
}

bool zelPriorityLock::try_lock() {
    return pthread_mutex_trylock(&m_impl->mutex) == 0;
}
