#pragma once

#include "client2/are/zelAREOutputDevice.h"

#include <SDL.h>

#include "runtime/zelTypes.h"

#include <optional>
#include <pthread.h>
#include <string>

// The audio output device on SDL2: one device opened at the output format in callback mode. The
// audio subsystem is initialised per open, so the SDL_AUDIODRIVER variable of the moment applies
// (tests choose the "disk" or "dummy" drivers with it). A driver that cannot open gives way to
// SDL's default order, then to the dummy driver; zel::are::outputNote() tells which played.
class zelAudioOutputDevice_sdl : public zelAREOutputDevice {
public:
    zelAudioOutputDevice_sdl() = default;
    ~zelAudioOutputDevice_sdl() override;

    int open(const zelAREFormat& format, Fill fill, void* context) override;
    void close() override;
    zelUInt32 getHeldBytes() const override { return m_heldBytes; }
    const char* getError() const override { return m_error.c_str(); }
    bool raiseThreadPriority() override;
    void threadEnding() override { SDL_TLSCleanup(); }

private:
    // Initialises the subsystem with the named driver (empty: SDL's default order, which leaves
    // out the dummy and disk drivers) and opens its default device.
    bool openWith(const zelAREFormat& format, const char* driver);
    static void SDLCALL callback(void* self, Uint8* stream, int length);

    // The disk driver writes as fast as it is called; paced here, block k is asked for at k
    // block lengths after the first, on the monotonic clock, as a sound card asks for it (SDL's
    // own pacing sleeps whole milliseconds after each block and falls behind by several percent).
    bool m_paced = false;
    zelUInt32 m_bytesPerFrame = 0;
    zelUInt32 m_rate = 0;
    zelUInt64 m_pacedFrames = 0;
    long long m_pacedStartNs = 0;
    // Set by the device's thread at its first block (under the device's lock), with the thread
    // when it entered the real-time round.
    bool m_threadRaised = false;
    std::optional<pthread_t> m_raisedThread;

    SDL_AudioDeviceID m_device = 0;
    bool m_subsystem = false;
    Fill m_fill = nullptr;
    void* m_context = nullptr;
    zelUInt32 m_heldBytes = 0;
    std::string m_error;
};
