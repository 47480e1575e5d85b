#include "protocols/rtp/zelRTPPort.h"

#include "runtime/zelClock.h"
#include "runtime/zelMd5.h"

#include <atomic>
#include <ctime>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

std::mutex& libraryMutex() {
    static std::mutex mutex;
    return mutex;
}

std::mutex& generatorMutex() {
    static std::mutex mutex;
    return mutex;
}

zelRTPRandom& sharedGenerator() {
    static zelRTPRandom generator = [] {
        zelRTPRandom g;
        zelInt32 seconds = 0;
        zelInt32 microseconds = 0;
        clockNowTimeval(seconds, microseconds);
        g.seed(zelRTPRandom32(seconds, microseconds, static_cast<zelUInt32>(std::clock()),
                              static_cast<zelUInt32>(getpid())));
        return g;
    }();
    return generator;
}

zelUInt32 hexWord(const std::string& hex, std::size_t word) {
    // The digest's words as an x86 reads them: little-endian, as A.6 XORs them.
    zelUInt32 value = 0;
    for (int byte = 3; byte >= 0; --byte) {
        const std::string pair = hex.substr(word * 8 + static_cast<std::size_t>(byte) * 2, 2);
        value = value << 8 | static_cast<zelUInt32>(std::stoul(pair, nullptr, 16));
    }
    return value;
}

} // namespace

int zelRTPRandom::next() {
    // The classic portable generator of the C standard's example.
    m_state = m_state * 1103515245u + 12345u;
    return static_cast<int>((m_state / 65536u) % 32768u);
}

zelUInt32 zelRTPRandom32(zelInt32 seconds, zelInt32 microseconds, zelUInt32 cpuClock,
                         zelUInt32 processId) {
    zelUInt8 record[16];
    const zelUInt32 values[4] = {static_cast<zelUInt32>(seconds),
                                 static_cast<zelUInt32>(microseconds), cpuClock, processId};
    for (int i = 0; i < 4; ++i)
        for (int b = 0; b < 4; ++b)
            record[i * 4 + b] = static_cast<zelUInt8>(values[i] >> (8 * b));
    const std::string hex = zelMd5Hex(record, sizeof record);
    return hexWord(hex, 0) ^ hexWord(hex, 1) ^ hexWord(hex, 2);
}

zelTimeValue zelRTPEngineTimeOfDay() {
    zelInt64 ms = 0;
    clockNowMs(ms);
    return zelTimeValue::fromMilliseconds(ms);
}

zelRTPHooks zelRTPSystemHooks() {
    zelRTPHooks hooks;
    hooks.uniform = [] {
        std::lock_guard<std::mutex> guard(generatorMutex());
        return zelRTPUniformOf(sharedGenerator().next());
    };
    hooks.random32 = [] {
        // Draws within one millisecond would share every input but clock(); a
        // count of the draws keeps an SSRC apart from the sequence and time stamp
        // drawn with it, as the type argument of A.6 does.
        static std::atomic<zelUInt32> draws{0};
        const zelTimeValue now = zelRTPEngineTimeOfDay();
        return zelRTPRandom32(now.seconds, now.microseconds,
                              static_cast<zelUInt32>(std::clock()) + draws.fetch_add(1),
                              static_cast<zelUInt32>(getpid()));
    };
    hooks.timeOfDay = zelRTPEngineTimeOfDay;
    hooks.lock = [] { libraryMutex().lock(); };
    hooks.unlock = [] { libraryMutex().unlock(); };
    return hooks;
}
