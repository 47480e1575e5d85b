#pragma once

#include "client2/are/zelAREFormat.h"

#include <memory>

// The platform's audio device as the output driver uses it: one device at the output format that
// pulls bytes through a callback on a thread of its own. The driver keeps its own ring buffers; the
// device only says how much it holds unplayed after each callback.
class zelAREOutputDevice {
public:
    using Fill = void (*)(void* context, zelUInt8* output, zelUInt32 bytes);

    virtual ~zelAREOutputDevice() = default;
    // Opens the device and starts pulling; 0 or zel::are::deviceUnavailable (getError says why).
    virtual int open(const zelAREFormat& format, Fill fill, void* context) = 0;
    // After it returns no callback runs.
    virtual void close() = 0;
    // Bytes the device holds beyond what its callbacks took and played: its own buffer.
    virtual zelUInt32 getHeldBytes() const = 0;
    virtual const char* getError() const = 0;
    // Asks real-time scheduling for the calling thread; false when the system refuses.
    virtual bool raiseThreadPriority() = 0;
    // The calling thread ends: what the platform keeps per thread for it goes.
    virtual void threadEnding() {}
};

// The platform's device.
std::unique_ptr<zelAREOutputDevice> createAudioOutputDevice();
