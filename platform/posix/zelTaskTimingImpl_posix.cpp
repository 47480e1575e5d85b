/*
 * Measures the user and kernel CPU time a thread spends between start and stop, which must run on
 * that same thread, and keeps the differences in milliseconds for getTimes.
 */
#include "platform/posix/zelTaskTimingImpl_posix.h"

#include <new>
#include <sys/resource.h>

namespace {

zelUInt64 microseconds(const timeval& time) {
    return static_cast<zelUInt64>(time.tv_sec) * 1000000u + static_cast<zelUInt64>(time.tv_usec);
}

void sampleThreadTimes(zelUInt64& userUs, zelUInt64& kernelUs) {
    rusage usage{};
    if (getrusage(RUSAGE_THREAD, &usage) != 0)
        return;
    userUs = microseconds(usage.ru_utime);
    kernelUs = microseconds(usage.ru_stime);
}

} // namespace

void zelTaskTimingImpl_posix::start() {
    sampleThreadTimes(m_userStartUs, m_kernelStartUs);
}

void zelTaskTimingImpl_posix::stop() {
    // Preset to the start values, so that a failed sample, which leaves them alone, gives zero
    // times.
    zelUInt64 userUs = m_userStartUs;
    zelUInt64 kernelUs = m_kernelStartUs;
    sampleThreadTimes(userUs, kernelUs);
    // A stop on another thread than the start would see unrelated counts.
    m_userMs = userUs >= m_userStartUs ? (userUs - m_userStartUs) / 1000 : 0;
    // Whole milliseconds only: 2500 microseconds count as 2.
    m_kernelMs = kernelUs >= m_kernelStartUs ? (kernelUs - m_kernelStartUs) / 1000 : 0;
}

void zelTaskTimingImpl_posix::getTimes(zelUInt64& userMs, zelUInt64& kernelMs) const {
    userMs = m_userMs;
    kernelMs = m_kernelMs;
}

zelTaskTiming* createTaskTiming() {
    return new (std::nothrow) zelTaskTimingImpl_posix();
}
