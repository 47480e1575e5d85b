/*
 * Builds an event that threads can wait on, from one mutex and one condition variable. The public
 * operations take the mutex for their whole body, change or test the shared flags and counters,
 * and broadcast when waiters have something new to look at. The factory at the end hands out only
 * objects whose mutex and condition both came up. After that create must run first, since the
 * other operations just return a code until it has.
 */
#include "platform/posix/zelThreadSignalImpl_posix.h"

#include "runtime/zelResults.h"

#include <cerrno>
#include <ctime>
#include <memory>
#include <new>

namespace {

// The wait needs an absolute time, so the deadline is worked out once and early wake-ups do not
// lengthen it. 1500 ms from 10 s 700000000 ns gives 11 s 1200000000 ns, carried to 12 s 200000000
// ns.
timespec deadlineAfter(int timeoutMs) {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    return deadline;
}

class Lock {
public:
    explicit Lock(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
    ~Lock() { pthread_mutex_unlock(&m_mutex); }
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

private:
    pthread_mutex_t& m_mutex;
};

} // namespace

zelThreadSignalImpl_posix::zelThreadSignalImpl_posix() {
    if (pthread_mutex_init(&m_mutex, nullptr) != 0)
        return;
    pthread_condattr_t attr;
    if (pthread_condattr_init(&attr) != 0) {
        pthread_mutex_destroy(&m_mutex);
        return;
    }
    // Must be the clock deadlineAfter reads, or timed waits would compare times from two different
    // clocks.
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    m_valid = pthread_cond_init(&m_cond, &attr) == 0;
    pthread_condattr_destroy(&attr);
    if (!m_valid)
        pthread_mutex_destroy(&m_mutex);
}

zelThreadSignalImpl_posix::~zelThreadSignalImpl_posix() {
    if (!m_valid)
        return;
    pthread_cond_destroy(&m_cond);
    pthread_mutex_destroy(&m_mutex);
}

int zelThreadSignalImpl_posix::create(bool manualReset, bool initiallySet) {
    Lock lock(m_mutex);
    if (m_created)
        return zel::result::nothingToDo;
    m_created = true;
    m_manualReset = manualReset;
    m_set = initiallySet;
    m_pulseReleases = 0;
    return zel::result::success;
}

int zelThreadSignalImpl_posix::close() {
    Lock lock(m_mutex);
    if (!m_created)
        return zel::result::failure;
    m_created = false;
    m_set = false;
    pthread_cond_broadcast(&m_cond); // waiters leave with a failure
    return zel::result::success;
}

int zelThreadSignalImpl_posix::set() {
    Lock lock(m_mutex);
    if (!m_created)
        return zel::result::failure;
    m_set = true;
    // Every waiter looks; with auto reset the first to see it takes it.
    pthread_cond_broadcast(&m_cond);
    return zel::result::success;
}

int zelThreadSignalImpl_posix::reset() {
    Lock lock(m_mutex);
    if (!m_created)
        return zel::result::failure;
    m_set = false;
    return zel::result::success;
}

int zelThreadSignalImpl_posix::pulse() {
    Lock lock(m_mutex);
    if (!m_created)
        return zel::result::failure;
    if (m_waiters > 0) {
        ++m_pulseGeneration;
        // Releases are capped at the number of waiters: three auto-reset pulses before either of
        // two waiters wakes leave two releases.
        if (!m_manualReset && m_pulseReleases < m_waiters)
            ++m_pulseReleases;
        pthread_cond_broadcast(&m_cond);
    }
    m_set = false;
    return zel::result::success;
}

int zelThreadSignalImpl_posix::wait(int timeoutMs) {
    Lock lock(m_mutex);
    if (!m_created)
        return zel::result::nothingToDo;
    const bool infinite = timeoutMs < 0;
    const timespec deadline = infinite ? timespec{} : deadlineAfter(timeoutMs);
    // Taken under the lock before the first sleep, so a pulse that came before this wait does not
    // end it.
    const std::uint64_t generation = m_pulseGeneration;
    ++m_waiters;
    int result = zel::wait::timeout;
    for (;;) {
        if (!m_created) {
            result = zel::wait::failed;
            break;
        }
        // Tested before sleeping, so a wait with timeout 0 on a set event still succeeds.
        if (m_set) {
            if (!m_manualReset)
                m_set = false;
            result = zel::wait::signalled;
            break;
        }
        if (m_pulseGeneration != generation) {
            if (m_manualReset) {
                result = zel::wait::signalled;
                break;
            }
            // A waiter that finds no release left sleeps again but keeps its old generation, so it
            // can still claim a later one.
            if (m_pulseReleases > 0) {
                --m_pulseReleases;
                result = zel::wait::signalled;
                break;
            }
        }
        // The mutex is given up while sleeping and held again on return, which lets the other
        // operations in and keeps the tests above consistent.
        const int rc = infinite ? pthread_cond_wait(&m_cond, &m_mutex)
                                : pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
        if (rc == ETIMEDOUT) {
            result = zel::wait::timeout;
            break;
        }
        if (rc != 0) {
            result = zel::wait::failed;
            break;
        }
    }
    --m_waiters;
    if (m_waiters == 0)
        m_pulseReleases = 0; // a release nobody claimed lapses with its waiters
    return result;
}

zelThreadSignal* createThreadSignal() {
    std::unique_ptr<zelThreadSignalImpl_posix> signal(new (std::nothrow) zelThreadSignalImpl_posix());
    if (!signal || !signal->valid())
        return nullptr;
    // The caller owns it from here and ends it through the interface.
    return signal.release();
}
