#pragma once

#include "runtime/zelTaskTiming.h"

// CPU times of the calling thread, sampled with getrusage(RUSAGE_THREAD).
class zelTaskTimingImpl_posix : public zelTaskTiming {
public:
    void start() override;
    void stop() override;
    void getTimes(zelUInt64& userMs, zelUInt64& kernelMs) const override;

private:
    zelUInt64 m_userMs = 0;
    zelUInt64 m_kernelMs = 0;
    zelUInt64 m_userStartUs = 0;
    zelUInt64 m_kernelStartUs = 0;
};
