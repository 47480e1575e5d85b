#include "platform/sdl/zelAudioOutputDevice_sdl.h"

#include "client2/are/zelARECounters.h"
#include "runtime/zelThread.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

#include <string>

namespace {

// The library's own state (hints, error texts) goes with its last subsystem.
void quitAudio() {
    SDL_QuitSubSystem(SDL_INIT_AUDIO);
    if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0)
        SDL_Quit();
}

// The sound library below SDL writes its errors (a machine without a sound card has several) to
// standard error unless it is given a handler: ours says nothing. The library stays loaded so
// the handler holds when SDL loads it again.
void quietErrorHandler(const char*, int, const char*, int, const char*, ...) {}

void quietSoundLibrary() {
    static const bool done = [] {
        using Handler = void (*)(const char*, int, const char*, int, const char*, ...);
        using SetHandler = int (*)(Handler);
        if (void* library = dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL)) {
            if (auto set = reinterpret_cast<SetHandler>(dlsym(library, "snd_lib_error_set_handler")))
                set(&quietErrorHandler);
        }
        return true;
    }();
    (void)done;
}

// SDL's own audio lines (the disk driver announces itself as critical) are not the user's
// business while a device opens.
class QuietAudioLog {
public:
    QuietAudioLog() : m_previous(SDL_LogGetPriority(SDL_LOG_CATEGORY_AUDIO)) {
        SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, SDL_NUM_LOG_PRIORITIES);
    }
    ~QuietAudioLog() { SDL_LogSetPriority(SDL_LOG_CATEGORY_AUDIO, m_previous); }
    QuietAudioLog(const QuietAudioLog&) = delete;
    QuietAudioLog& operator=(const QuietAudioLog&) = delete;

private:
    SDL_LogPriority m_previous;
};

} // namespace

zelAudioOutputDevice_sdl::~zelAudioOutputDevice_sdl() {
    close();
}

void SDLCALL zelAudioOutputDevice_sdl::callback(void* self, Uint8* stream, int length) {
    auto* device = static_cast<zelAudioOutputDevice_sdl*>(self);
    if (!device->m_threadRaised) {
        // SDL's device thread asks only for a higher share among ordinary threads: beside eight
        // encodes it woke up to 33 ms after a block was due, and the block went to the device
        // that late. It enters the real-time round where the process may put it there, below
        // the output driver's thread, which fills the ring it takes from.
        device->m_threadRaised = true;
        if (runCurrentThreadInRealTime())
            device->m_raisedThread = pthread_self();
    }
    if (device->m_paced && device->m_bytesPerFrame != 0 && device->m_rate != 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (device->m_pacedFrames == 0)
            device->m_pacedStartNs = (long long)now.tv_sec * 1000000000LL + now.tv_nsec;
        const long long due =
            device->m_pacedStartNs +
            (long long)(device->m_pacedFrames * 1000000000ULL / device->m_rate);
        timespec at{};
        at.tv_sec = time_t(due / 1000000000LL);
        at.tv_nsec = long(due % 1000000000LL);
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
        }
        device->m_pacedFrames += zelUInt32(length) / device->m_bytesPerFrame;
    }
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
    quietSoundLibrary();
    const QuietAudioLog quiet;
    const char* named = SDL_getenv("SDL_AUDIODRIVER");
    const std::string requested = named != nullptr ? named : "";
    if (openWith(format, requested.c_str())) {
        zel::are::noteOutput(requested == "dummy" ? zel::are::OutputKind::silent
                                                  : zel::are::OutputKind::device,
                             requested.c_str(), SDL_GetCurrentAudioDriver());
        return 0;
    }
    const std::string firstError = m_error;
    // A driver that cannot open gives way to the default order; a machine without sound hardware
    // still plays, silently and at a device's pace, through the dummy driver.
    if (!requested.empty() && openWith(format, "")) {
        zel::are::noteOutput(zel::are::OutputKind::fallback, requested.c_str(),
                             SDL_GetCurrentAudioDriver());
        return 0;
    }
    if (requested != "dummy" && openWith(format, "dummy")) {
        zel::are::noteOutput(zel::are::OutputKind::silent, requested.c_str(), "dummy");
        return 0;
    }
    m_error = firstError;
    return zel::are::deviceUnavailable;
}

bool zelAudioOutputDevice_sdl::openWith(const zelAREFormat& format, const char* driver) {
    // The engine lives in someone else's process: SDL must not take SIGINT and SIGTERM over,
    // or an interrupted player would go on playing.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The driver for this open alone: an empty name is SDL's default order.
    SDL_SetHintWithPriority(SDL_HINT_AUDIODRIVER, driver, SDL_HINT_OVERRIDE);
    const int initialised = SDL_InitSubSystem(SDL_INIT_AUDIO);
    SDL_ResetHint(SDL_HINT_AUDIODRIVER);
    if (initialised != 0) {
        m_error = SDL_GetError();
        quitAudio();
        return false;
    }
    m_subsystem = true;
    SDL_AudioSpec wanted{};
    wanted.freq = int(format.rate);
    wanted.format = AUDIO_S16LSB;
    wanted.channels = Uint8(format.channels);
    // 10 ms blocks: the driver refills after each, and a pause or a start is heard within one.
    wanted.samples = Uint16(format.rate >= 100 ? format.rate / 100 : 1);
    wanted.callback = &zelAudioOutputDevice_sdl::callback;
    wanted.userdata = this;
    SDL_AudioSpec obtained{};
    // The disk driver (tests and tools write the sound to a file with it) is paced here unless
    // its delay was chosen by whoever runs it.
    m_paced = std::string(driver) == "disk" && std::getenv("SDL_DISKAUDIODELAY") == nullptr;
    if (m_paced)
        setenv("SDL_DISKAUDIODELAY", "0", 1);
    m_pacedFrames = 0;
    m_threadRaised = false;
    m_raisedThread.reset();
    m_device = SDL_OpenAudioDevice(nullptr, 0, &wanted, &obtained, 0);
    if (m_paced)
        unsetenv("SDL_DISKAUDIODELAY");
    if (m_device == 0) {
        m_error = SDL_GetError();
        quitAudio();
        m_subsystem = false;
        return false;
    }
    m_heldBytes = obtained.size;
    m_bytesPerFrame = zelUInt32(obtained.channels) * 2;
    m_rate = zelUInt32(obtained.freq);
    SDL_PauseAudioDevice(m_device, 0);
    return true;
}

void zelAudioOutputDevice_sdl::close() {
    if (m_device != 0) {
        // The close pauses the device before it ends its thread, which then writes silence in a
        // loop of its own (SDL's disk driver, as fast as it can): the thread leaves the
        // real-time round first, where it would keep a processor from ordinary threads, the
        // closing one among them.
        SDL_LockAudioDevice(m_device);
        if (m_raisedThread) {
            const sched_param ordinary{};
            pthread_setschedparam(*m_raisedThread, SCHED_OTHER, &ordinary);
            m_raisedThread.reset();
        }
        SDL_UnlockAudioDevice(m_device);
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
