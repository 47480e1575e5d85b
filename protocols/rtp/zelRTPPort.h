#pragma once

#include "runtime/zelTimeValue.h"
#include "runtime/zelTypes.h"

#include <functional>

// What the RTP library asks of the system: randomness, a time of day and one
// lock. The library keeps no clock or generator of its own, so that tests can
// drive it on a fake clock with chosen draws.
struct zelRTPHooks {
    // A draw in 0..1.
    std::function<double()> uniform;
    // A 32-bit value no other member of a session is likely to draw (SSRC,
    // first sequence number and time stamp).
    std::function<zelUInt32()> random32;
    // The time reports are stamped with and intervals measured on.
    std::function<zelTimeValue()> timeOfDay;
    // Taken around every operation of the library.
    std::function<void()> lock;
    std::function<void()> unlock;
};

// The system's hooks: the private generator below, the A.6 value of RFC 3550
// through the runtime's MD5, the engine clock and a process-wide mutex.
zelRTPHooks zelRTPSystemHooks();

// A generator of 0..32767 of the library's own. The process's rand() is no
// use here: glibc's reaches 2^31 - 1, and other code reseeds it.
class zelRTPRandom {
public:
    static constexpr int maxValue = 32767;
    void seed(zelUInt32 value) { m_state = value; }
    int next();

private:
    zelUInt32 m_state = 1;
};

// A draw of the generator as a double: r / 32767, so 1.0 exactly for 32767.
inline double zelRTPUniformOf(int r) {
    return r * (1.0 / zelRTPRandom::maxValue);
}

// RFC 3550 A.6: the MD5 digest of the engine clock's seconds and
// microseconds, clock() and the process identifier, its first three words XORed.
zelUInt32 zelRTPRandom32(zelInt32 seconds, zelInt32 microseconds, zelUInt32 cpuClock,
                         zelUInt32 processId);

// The engine clock's milliseconds as a time of day (millisecond resolution,
// counted from the engine clock's start).
zelTimeValue zelRTPEngineTimeOfDay();
