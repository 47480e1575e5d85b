#pragma once

#include "runtime/zelTimeValue.h"

#include <memory>

// The time the RTSP client keeps its request time-outs on. By default the engine clock, waited
// on in real time. A clock of its own (a test's or a fuzzer's, whose answers come at once) may
// let the time pass the moment the client has nothing left to do but wait for a time-out, so
// that a request that is never answered ends without a real wait.
class zelRTSPClientClock {
public:
    virtual ~zelRTSPClientClock() = default;

    virtual zelTimeValue now() = 0;
    // How many real milliseconds the client waits for a message before `deadline` comes.
    virtual int waitMs(const zelTimeValue& deadline) = 0;
    // Nothing came while the client waited for `deadline`.
    virtual void waited(const zelTimeValue& deadline) = 0;

    // The engine clock.
    static std::shared_ptr<zelRTSPClientClock> engine();
};
