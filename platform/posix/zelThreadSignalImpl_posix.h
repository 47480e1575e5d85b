#pragma once

#include "runtime/zelThreadSignal.h"

#include <cstdint>
#include <pthread.h>

// An event built from a mutex and a condition variable on the monotonic clock.
class zelThreadSignalImpl_posix : public zelThreadSignal {
public:
    zelThreadSignalImpl_posix();
    ~zelThreadSignalImpl_posix() override;
    zelThreadSignalImpl_posix(const zelThreadSignalImpl_posix&) = delete;
    zelThreadSignalImpl_posix& operator=(const zelThreadSignalImpl_posix&) = delete;

    int create(bool manualReset, bool initiallySet) override;
    int close() override;
    int set() override;
    int reset() override;
    int wait(int timeoutMs) override;
    int pulse() override;

    bool valid() const { return m_valid; }

private:
    pthread_mutex_t m_mutex;
    pthread_cond_t m_cond;
    bool m_valid = false;
    bool m_created = false;
    bool m_manualReset = false;
    bool m_set = false;
    int m_waiters = 0;
    // Each pulse starts a new generation; waiters of an older one were there
    // when it came. An auto-reset pulse also leaves one release to be claimed.
    std::uint64_t m_pulseGeneration = 0;
    int m_pulseReleases = 0;
};
