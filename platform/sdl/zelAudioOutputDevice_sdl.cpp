#include "platform/sdl/zelAudioOutputDevice_sdl.h"

#include <pthread.h>
#include <sched.h>

namespace {

// The library's own state (hints, error texts) goes with its last subsystem.
void quitAudio() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

} // namespace

zelAudioOutputDevice_sdl::~zelAudioOutputDevice_sdl() {
    close();
}

void SDLCALL zelAudioOutputDevice_sdl::callback(void* self, Uint8* stream, int length) {
    auto* device = static_cast<zelAudioOutputDevice_sdl*>(self);
    device->m_fill(device->m_context, stream, zelUInt32(length));
}

int zelAudioOutputDevice_sdl::open(const zelAREFormat& format, Fill fill, void* context) {
    close();
    if (format.bits != 16) {
        m_error = "only 16-bit output is supported";
        return zel::are::deviceUnavailable;
    }
    m_fill = fill;
    m_context = context;
    if (openWith(format))
        return 0;
    // A machine without sound hardware still plays, silently and at a device's pace, unless the
    // user chose the driver.
    if (SDL_getenv("SDL_AUDIODRIVER") != nullptr)
        return zel::are::deviceUnavailable;
    SDL_setenv("SDL_AUDIODRIVER", "dummy", 1);
    return openWith(format) ? 0 : zel::are::deviceUnavailable;
}

bool zelAudioOutputDevice_sdl::openWith(const zelAREFormat& format) {
    // The engine lives in someone else's process: SDL must not take SIGINT and SIGTERM over,
    // or an interrupted player would go on playing.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        m_error = SDL_GetError();
        quitAudio();
        return false;
    }
    m_subsystem = true;
    SDL_AudioSpec wanted{};
    wanted.freq = int(format.rate);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = Uint8(format.channels);
    // About 21 ms at 48 kHz: well inside the driver's 75 ms passes.
    wanted.samples = 1024;
    wanted.callback = &zelAudioOutputDevice_sdl::callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (m_device == 0) {
        m_error = SDL_GetError();
        quitAudio();
        m_subsystem = false;
        return false;
    }
    m_heldBytes = obtained.size;
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void zelAudioOutputDevice_sdl::close() {
    if (m_device != 0) {
        // Returns once no callback runs.
        SDL_CloseAudioDevice(m_device);
        m_device = 0;
    }
    if (m_subsystem) {
        quitAudio();
        m_subsystem = false;
    }
}

bool zelAudioOutputDevice_sdl::raiseThreadPriority() {
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_max(SCHED_FIFO);
    return pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

std::unique_ptr<zelAREOutputDevice> createAudioOutputDevice() {
    return std::make_unique<zelAudioOutputDevice_sdl>();
}
