#pragma once

#include "client2/are/zelAREMix.h"

#include <memory>

class zelAREDriver;
class zelWidget;

// The root of the audio graph: it owns the output driver, hands out voice ids, opens the driver's
// own output buffers for positioned voices, and mixes each output buffer's group of voices into
// the buffer the driver gives it for that output.
class zelARESink : public zelAREMix {
public:
    using DriverFactory = std::unique_ptr<zelAREDriver> (*)();

    explicit zelARESink(zelUserInterface* log);
    // Stops and deletes the driver first.
    ~zelARESink() override;

    // Opens the node, creates the driver (the factory's, else the platform's), sets this sink as
    // its source and starts it: the driver's result, or -4 without a driver. With
    // deviceWithFirstSound the driver opens its device only once soundWanted() is called.
    int openOutput(const zelAREFormat* format, zelUInt32 latencyMs, zelWidget* widget,
                   DriverFactory factory = nullptr, bool deviceWithFirstSound = false);
    zelAREDriver* getDriver() const { return m_driver.get(); }

    int setFormat(const zelAREFormat& format) override;
    int routeVoices(const zelUInt32* inIds, const zelUInt32* outIds, zelUInt32 count) override;
    // New voices: ids from the counter; a positioned voice (flag 0x40000000) gets an output buffer
    // of its own in the driver. A negative driver result is returned at once and none of the
    // call's voices is added (their ids are used up); -4 when memory runs out.
    int openVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count);
    // Removes the voices and brings the active list and groups back in line; unknown ids are
    // ignored. A positioned voice's driver buffer stays open (it plays silence).
    int closeVoices(const zelUInt32* ids, zelUInt32 count);
    void pause();
    void resume();
    void expectPause(zelInt64 atMs);
    void expectPlay(zelInt64 atMs);
    void expectCut(zelInt64 atMs);
    zelInt64 timeToStreamOffset(zelInt64 timeMs) const;
    void stopDriver();

private:
    void rebuildActive();

    std::unique_ptr<zelAREDriver> m_driver;
};

// The platform's output driver.
std::unique_ptr<zelAREDriver> createAudioDriver();
