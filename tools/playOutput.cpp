#include "tools/playOutput.h"

#include "client2/systems/zelChannelStats.h"
#include "control/session/zelSoundNote.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <malloc.h>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEMRO_PLAY_SANITIZER_ALLOCATOR 1
// The sanitizers' allocators count for themselves (sanitizer/allocator_interface.h, which not
// every compiler installs).
extern "C" {
size_t __sanitizer_get_current_allocated_bytes();
size_t __sanitizer_get_heap_size();
}
#endif

namespace kemroplay {

namespace {

std::mutex outputMutex;
FILE* runOutput = stdout;

} // namespace

// Every line of the run goes through here, so lines from the engine's threads never interleave.
// The run's lines go to the standard output the program was given; whatever the engine's parts
// print goes to standard error instead.
void separateOutput() {
    std::fflush(stdout);
    const int own = dup(STDOUT_FILENO);
    if (own < 0)
        return;
    FILE* file = fdopen(own, "w");
    if (file == nullptr) {
        ::close(own);
        return;
    }
    runOutput = file;
    dup2(STDERR_FILENO, STDOUT_FILENO);
}

void printLine(const char* format, ...) {
    const std::lock_guard<std::mutex> guard(outputMutex);
    va_list args;
    va_start(args, format);
    std::vfprintf(runOutput, format, args);
    va_end(args);
    std::fputc('\n', runOutput);
    std::fflush(runOutput);
}

zelInt64 steadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

namespace {
std::mutex g_wakeMutex;
std::condition_variable g_wakeSignal;
bool g_woken = false; // under g_wakeMutex
} // namespace

void wakeLoop() {
    {
        const std::lock_guard<std::mutex> guard(g_wakeMutex);
        g_woken = true;
    }
    g_wakeSignal.notify_one();
}

void waitForLoop(zelInt64 milliseconds) {
    std::unique_lock<std::mutex> lock(g_wakeMutex);
    g_wakeSignal.wait_for(lock, std::chrono::milliseconds(std::max<zelInt64>(milliseconds, 0)),
                          [] { return g_woken; });
    g_woken = false;
}

// With KEMRO_PLAY_MEMORY set, the memory at each stop (at each pass's end, numbered by its pass,
// with --loop) goes to standard error: the resident size,
// the threads, the live heap (now and at most since the last stop) and what the allocator has
// taken from the system for it, which tells the program's own growth apart from the allocator's
// (a sanitizer's quarantine and caches, free lists not given back).
struct HeapFigures {
    std::size_t live = 0;
    std::size_t taken = 0;
};

HeapFigures heapFigures() {
    HeapFigures figures;
#ifdef KEMRO_PLAY_SANITIZER_ALLOCATOR
    figures.live = __sanitizer_get_current_allocated_bytes();
    figures.taken = __sanitizer_get_heap_size();
#else
    const struct mallinfo2 info = mallinfo2();
    figures.live = info.uordblks + info.hblkhd;
    figures.taken = info.arena + info.hblkhd;
#endif
    return figures;
}

bool memoryWanted() {
    static const bool wanted = std::getenv("KEMRO_PLAY_MEMORY") != nullptr;
    return wanted;
}

// The most the live heap held since the last report, sampled by the run's loop.
std::size_t peakLiveBytes = 0;

void sampleMemory() {
    if (memoryWanted())
        peakLiveBytes = std::max(peakLiveBytes, heapFigures().live);
}

namespace {

void printMemory(const char* when) {
    long rssKb = -1;
    long threads = -1;
    if (FILE* status = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status) != nullptr) {
            if (std::strncmp(line, "VmRSS:", 6) == 0)
                rssKb = std::strtol(line + 6, nullptr, 10);
            else if (std::strncmp(line, "Threads:", 8) == 0)
                threads = std::strtol(line + 8, nullptr, 10);
        }
        std::fclose(status);
    }
    const HeapFigures figures = heapFigures();
    std::fprintf(stderr, "memory %s rss %ld threads %ld live %zu peak %zu allocator %zu\n", when,
                 rssKb, threads, figures.live, std::max(peakLiveBytes, figures.live),
                 figures.taken);
    peakLiveBytes = 0;
}

} // namespace

void reportMemory(zelUInt32 stop) {
    if (!memoryWanted())
        return;
    char when[32];
    std::snprintf(when, sizeof when, "stop %u", static_cast<unsigned>(stop));
    printMemory(when);
}

void reportMemoryEachMinute(zelInt64 sinceOpenMs) {
    static zelInt64 nextMinute = 1;
    if (!memoryWanted() || sinceOpenMs < nextMinute * 60000)
        return;
    char when[32];
    std::snprintf(when, sizeof when, "minute %lld", static_cast<long long>(nextMinute));
    printMemory(when);
    nextMinute = sinceOpenMs / 60000 + 1;
}

// The raw samples SDL's disk driver wrote, as a WAV file of 16-bit stereo at 48 kHz.
bool writeWav(const std::string& rawPath, const std::string& wavPath, zelUInt64 deviceFrames,
              zelUInt64 markFrame, const std::vector<zelUInt8>& mark) {
    std::ifstream in(rawPath, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    constexpr std::size_t bytesPerFrame = 4;
    const std::size_t whole = data.size() / bytesPerFrame * bytesPerFrame;
    const std::size_t given = static_cast<std::size_t>(deviceFrames) * bytesPerFrame;
    // SDL's disk driver writes silence of its own before the device's first block and, when its
    // close pauses the device, after its last: the logged blocks start where the first of them
    // with sound lies, less its place among them. The first frame where it lies is that place:
    // nothing before it in the blocks sounds, while a sound that repeats (a loop) may lie again
    // further on. Without it all the silence is taken to come first.
    std::size_t skipped = deviceFrames != 0 && whole > given ? whole - given : 0;
    const std::size_t markAt = static_cast<std::size_t>(markFrame) * bytesPerFrame;
    if (deviceFrames != 0 && whole > given && !mark.empty() && markAt + mark.size() <= given) {
        for (std::size_t head = 0; head <= whole - given; head += bytesPerFrame) {
            if (std::memcmp(mark.data(), data.data() + head + markAt, mark.size()) == 0) {
                skipped = head;
                break;
            }
        }
    }
    std::ofstream out(wavPath, std::ios::binary | std::ios::trunc);
    if (!out)
        return false;
    auto put32 = [&](zelUInt32 v) {
        const char b[4] = {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
        out.write(b, 4);
    };
    auto put16 = [&](zelUInt16 v) {
        const char b[2] = {char(v), char(v >> 8)};
        out.write(b, 2);
    };
    const zelUInt32 size =
        static_cast<zelUInt32>(deviceFrames != 0 ? std::min(given, whole - skipped) : whole);
    out.write("RIFF", 4);
    put32(36 + size);
    out.write("WAVEfmt ", 8);
    put32(16);
    put16(1);
    put16(2);
    put32(48000);
    put32(48000 * 4);
    put16(4);
    put16(16);
    out.write("data", 4);
    put32(size);
    out.write(data.data() + skipped, size);
    return static_cast<bool>(out);
}

// One line on standard error when the sound did not go where it was asked to.
void sayHowItSounded() {
    const std::string note = zelSoundNote();
    if (!note.empty())
        std::fprintf(stderr, "kemrotool: %s\n", note.c_str());
}


int PlayUserInterface::messageBox(const char* text, const char* /*caption*/, zelInt32 style) {
    // Notices (style 8 without the error bits) are failures too when they end an open.
    (void)style;
    // A stream the delivery refused is left out and the rest plays on: its box is a warning
    // that names the location and the stream, and does not end the run.
    std::vector<zelUInt16> refused;
    {
        const std::lock_guard<std::mutex> guard(m_refusedMutex);
        if (m_refusedStreams)
            refused = m_refusedStreams();
    }
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (refused.size() > m_refusedTold) {
            const unsigned esId = refused[m_refusedTold++];
            printLine("warning %s (stream %u left out)",
                      zelFailureText(text != nullptr ? text : "", m_location, "").c_str(), esId);
            return 0;
        }
    }
    reportError(text);
    return 0;
}
int PlayUserInterface::failureBox(const char* text, const char* cause, const char* caption,
                                  zelInt32 style) {
    // A stream left out is told by messageBox; an explained failure is the presentation's own.
    (void)caption;
    (void)style;
    reportError(text, cause != nullptr ? cause : "");
    return 0;
}
void PlayUserInterface::setRefusedStreams(std::function<std::vector<zelUInt16>()> refusedStreams) {
    const std::lock_guard<std::mutex> guard(m_refusedMutex);
    m_refusedStreams = std::move(refusedStreams);
}
int PlayUserInterface::error(zelInt32 code, const char* format, ...) {
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format != nullptr ? format : "", args);
    va_end(args);
    if (text[0] == '\0')
        std::snprintf(text, sizeof text, "error %d", static_cast<int>(code));
    reportError(text);
    return 0;
}
void PlayUserInterface::log(const char* format, ...) {
    if (!std::getenv("KEMRO_PLAY_LOG"))
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
}
// The picture channels' counts over the whole run, summed: pictures the decoders skipped or the
// sync layers dropped, and pictures composed but never drawn. The sound's own counts are the
// frames line's audio ones.
int PlayUserInterface::statistics(const std::vector<zelChannelStats*>& stats) {
    zelUInt64 dropped = 0;
    zelUInt64 late = 0;
    for (const zelChannelStats* channel : stats) {
        if (channel == nullptr)
            continue;
        if (std::getenv("KEMRO_PLAY_LOG"))
            std::fprintf(stderr, "channel es %u %s decoded %llu composed %llu\n",
                         unsigned(channel->esId()), channel->kindName(),
                         static_cast<unsigned long long>(channel->unitsDecoded()),
                         static_cast<unsigned long long>(channel->unitsComposed()));
        if (channel->kindCode() != zelChannelStats::kindVisual)
            continue;
        dropped += channel->skippedInRun() + channel->oversizeInRun();
        late += channel->unseenInRun();
    }
    const std::lock_guard<std::mutex> guard(m_countsMutex);
    if (!m_final) {
        m_dropped.store(dropped);
        m_late.store(late);
    }
    return 0;
}

void PlayUserInterface::finalStatistics(const std::vector<zelChannelStats*>& stats) {
    statistics(stats);
    const std::lock_guard<std::mutex> guard(m_countsMutex);
    m_final = true;
}

void PlayUserInterface::reportError(const char* text, const std::string& cause) {
    const std::string line = text != nullptr ? text : "";
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_causes.note(cause);
        for (const std::string& seen : m_errors)
            if (seen == line)
                return;
        m_errors.push_back(line);
        m_pending.push_back({line, cause});
    }
    m_failed.store(true);
    wakeLoop();
}
void PlayUserInterface::flush(const std::string& location, const std::string& fallbackCause) {
    std::vector<failure> pending;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        pending.swap(m_pending);
    }
    for (const failure& told : pending) {
        const std::string cause = m_causes.causeFor(told.cause);
        printLine("error %s",
                  zelFailureText(told.text, location, cause.empty() ? fallbackCause : cause)
                      .c_str());
    }
}
bool PlayUserInterface::hasPending() {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return !m_pending.empty();
}


} // namespace kemroplay
