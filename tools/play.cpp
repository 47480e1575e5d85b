// `kemrotool play LOCATION`: plays a presentation through the whole engine, as the player control
// does: the application session opens the location, the delivery client brings its streams (a
// local file through the in-process media server), the pipeline decodes them, the presenter draws
// the scene on the graphics engine and the audio engine sounds it. Standard output carries one
// line per event of the run and nothing else.

#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/are/zelARECounters.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelPngFile.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelChannelStats.h"
#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelMediaPlayerAdapterImpl.h"
#include "client2/systems/zelPipelineComposer.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/systems/zelDecodeStageBase.h"
#include "client2/engine/zelNativeWidget.h"
#include "control/engine/zelPlayerServices.h"
#include "server/terminal/receiverHttpServer.h"
#include "control/engine/zelPlayerPresenter.h"
#include "protocols/sdp/Base64Coder.h"
#include "runtime/zelBoundedFile.h"
#include "runtime/zelClock.h"
#include "runtime/zelTraceRegistry.h"
#include "tools/kemrotool.h"
#include "tools/playLocation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <limits>
#include <malloc.h>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEMRO_PLAY_SANITIZER_ALLOCATOR 1
// The sanitizers' allocators count for themselves (sanitizer/allocator_interface.h, which not
// every compiler installs).
extern "C" {
size_t __sanitizer_get_current_allocated_bytes();
size_t __sanitizer_get_heap_size();
}
#endif

namespace {

// Every line of the run goes through here, so lines from the engine's threads never interleave.
// The run's lines go to the standard output the program was given; whatever the engine's parts
// print goes to standard error instead.
std::mutex outputMutex;
FILE* runOutput = stdout;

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

void printLine(const char* format, ...) __attribute__((format(printf, 1, 2)));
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

// With KEMRO_PLAY_MEMORY set, the memory at each stop goes to standard error: the resident size,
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

void reportMemory(zelUInt32 stop) {
    if (!memoryWanted())
        return;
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
    std::fprintf(stderr, "memory stop %u rss %ld threads %ld live %zu peak %zu allocator %zu\n",
                 static_cast<unsigned>(stop), rssKb, threads, figures.live,
                 std::max(peakLiveBytes, figures.live), figures.taken);
    peakLiveBytes = 0;
}

// What the engine tells its user: failures become `error` lines, each text once; everything else
// goes to standard error for the developer.
class PlayUserInterface final : public zelUserInterface {
public:
    int messageBox(const char* text, const char* /*caption*/, zelInt32 style) override {
        // Notices (style 8 without the error bits) are failures too when they end an open.
        (void)style;
        // A stream the delivery refused is left out and the rest plays on: its box names it
        // and does not end the run.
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
                printLine("error %s (stream %u left out)", text != nullptr ? text : "", esId);
                return 0;
            }
        }
        reportError(text);
        return 0;
    }
    // Where the boxes learn which streams were left out.
    void setRefusedStreams(std::function<std::vector<zelUInt16>()> refusedStreams) {
        const std::lock_guard<std::mutex> guard(m_refusedMutex);
        m_refusedStreams = std::move(refusedStreams);
    }
    int error(zelInt32 code, const char* format, ...) override {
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
    void log(const char* format, ...) override {
        if (!std::getenv("KEMRO_PLAY_LOG"))
            return;
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
        std::fputc('\n', stderr);
    }
    // The channels' counts over the whole run, summed: units the decoders skipped or the sync
    // layers dropped, and units composed too late to be seen.
    int statistics(const std::vector<zelChannelStats*>& stats) override {
        zelUInt64 dropped = 0;
        zelUInt64 late = 0;
        for (const zelChannelStats* channel : stats) {
            if (channel == nullptr)
                continue;
            dropped += channel->skippedInRun() + channel->oversizeInRun();
            late += channel->unseenInRun();
            if (std::getenv("KEMRO_PLAY_LOG"))
                std::fprintf(stderr, "channel es %u %s decoded %llu composed %llu\n",
                             unsigned(channel->esId()), channel->kindName(),
                             static_cast<unsigned long long>(channel->unitsDecoded()),
                             static_cast<unsigned long long>(channel->unitsComposed()));
        }
        m_dropped.store(dropped);
        m_late.store(late);
        return 0;
    }
    zelUInt64 dropped() const { return m_dropped.load(); }
    zelUInt64 late() const { return m_late.load(); }

    // Failures may come from any of the engine's threads, at any time until the engine is gone:
    // each counts at once (the run fails), and the run's own thread prints it (flush), so that
    // its line names the location, comes in order and never after the `frames` line.
    void reportError(const char* text) {
        const std::string line = text != nullptr ? text : "";
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            for (const std::string& seen : m_errors)
                if (seen == line)
                    return;
            m_errors.push_back(line);
            m_pending.push_back(line);
        }
        m_failed.store(true);
    }
    bool failed() const { return m_failed.load(); }
    // Prints the failures told since the last call; `cause` follows each engine text.
    void flush(const std::string& cause) {
        std::vector<std::string> pending;
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            pending.swap(m_pending);
        }
        for (const std::string& text : pending) {
            if (cause.empty())
                printLine("error %s", text.c_str());
            else
                printLine("error %s: %s", text.c_str(), cause.c_str());
        }
    }
    bool hasPending() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return !m_pending.empty();
    }

private:
    std::mutex m_mutex;
    std::vector<std::string> m_errors;
    std::vector<std::string> m_pending;
    std::mutex m_refusedMutex; // the function, not what it returns
    std::function<std::vector<zelUInt16>()> m_refusedStreams;
    std::size_t m_refusedTold = 0; // under m_mutex
    std::atomic<bool> m_failed{false};
    std::atomic<zelUInt64> m_dropped{0};
    std::atomic<zelUInt64> m_late{0};
};

class AttachListener final : public zelSvcSessionCtlListener {
public:
    void serviceAttached(const zelSvcSessionCall& /*call*/) override { m_attached.store(true); }
    void serviceDetached(const zelSvcSessionCall& /*call*/) override { m_detached.store(true); }
    bool attached() const { return m_attached.load(); }
    bool detached() const { return m_detached.load(); }

private:
    std::atomic<bool> m_attached{false};
    std::atomic<bool> m_detached{false};
};

// The media player adapter's play states as the run's `state` lines; its errors as `error` lines.
class PlayerListener final : public zelMediaPlayerStateListener, public zelMediaPlayerCondListener {
public:
    explicit PlayerListener(PlayUserInterface& ui) : m_ui(ui) {}
    void onPaused(const zelMediaPlayerStateEvent&) override { state(1, "paused"); }
    void onPlaying(const zelMediaPlayerStateEvent&) override { state(2, "playing"); }
    void onSeeking(const zelMediaPlayerStateEvent&) override {}
    void onStopped(const zelMediaPlayerStateEvent&) override {
        // A stop rewinds: the main stream ends anew in the next play.
        m_mainEndedAt.store(-1);
        m_stops.fetch_add(1);
        state(0, "stopped");
    }
    void onEndOfStream(const zelMediaPlayerCondEvent&) override {
        zelInt64 expected = -1;
        m_mainEndedAt.compare_exchange_strong(expected, steadyMs());
        m_endsOfStream.fetch_add(1);
    }
    void onError(const zelMediaPlayerCondEvent& event) override {
        char text[64];
        std::snprintf(text, sizeof text, "a stream of the presentation failed (%d)",
                      static_cast<int>(event.code));
        m_ui.reportError(text);
    }
    void onCondition(const zelMediaPlayerCondEvent&) override {}
    // The last state told, -1 before any.
    zelInt32 lastState() const { return m_state.load(); }
    // When the presentation's main stream first ended since its last stop, -1 before.
    zelInt64 mainEndedAt() const { return m_mainEndedAt.load(); }
    // How many times the main stream has ended, and how many stops were told.
    zelUInt32 endsOfStream() const { return m_endsOfStream.load(); }
    zelUInt32 stops() const { return m_stops.load(); }

private:
    void state(zelInt32 code, const char* name) {
        if (m_state.exchange(code) != code)
            printLine("state %s", name);
    }
    PlayUserInterface& m_ui;
    std::atomic<zelInt32> m_state{-1};
    std::atomic<zelInt64> m_mainEndedAt{-1};
    std::atomic<zelUInt32> m_endsOfStream{0};
    std::atomic<zelUInt32> m_stops{0};
};

// Automatic rewind as the player control does it with AutoRewind and AutoStart on: each end of
// the main stream stops the presentation, and once it is stopped it plays again from its start,
// until it has played `loops` times; the last end only stops it.
class Rewinder {
public:
    explicit Rewinder(zelInt32 loops) : m_loops(loops) {}
    bool enabled() const { return m_loops > 0 && !m_failed; }
    // Called from the run's loop with whether every stream of known length has ended; true
    // when the presentation has just started again. The adapter tells the end of each of its
    // main streams apart (a movie's pictures may end a second before its sound): the rewind
    // waits for all of them, or two seconds after the first, so that no stream is cut short.
    // `shortestMs` is the length of the shortest stream of known length (-1: none known).
    bool step(zelMediaPlayerAdapter& adapter, const PlayerListener& listener, bool allEnded,
              zelInt64 shortestMs) {
        if (!enabled())
            return false;
        // No stream of this play can end before its length has played: an end told sooner after
        // the rewind (the last units of the play that ended, still on their way when it was
        // stopped) belongs to that play, and so do the streams it shows as ended.
        const bool tooSoon = m_playedAt >= 0 && shortestMs > 0 &&
                             steadyMs() - m_playedAt < shortestMs - staleMarginMs;
        if (tooSoon) {
            m_endsSeen = listener.endsOfStream();
            m_firstEndAt = -1;
            return false;
        }
        if (!m_pending && !m_finished && listener.endsOfStream() > m_endsSeen) {
            if (m_firstEndAt < 0)
                m_firstEndAt = steadyMs();
            if (!allEnded && steadyMs() - m_firstEndAt < 2000)
                return false;
            m_firstEndAt = -1;
            m_endsSeen = listener.endsOfStream();
            ++m_played;
            m_stopsBefore = listener.stops();
            if (adapter.stop() != 0) {
                // Nothing to stop: the run ends as one without the rewind would.
                m_failed = true;
                return false;
            }
            m_pending = m_played < m_loops;
            m_finished = !m_pending;
        }
        if (m_pending && listener.stops() > m_stopsBefore) {
            m_pending = false;
            // Each main stream tells its own end, and one may be told only after the loop was
            // stopped: ends told before this play belong to the loop that ended.
            m_endsSeen = listener.endsOfStream();
            adapter.play();
            m_playedAt = steadyMs();
            return true;
        }
        return false;
    }
    // The last loop has ended and the stop was told.
    bool done(const PlayerListener& listener) const {
        return m_finished && listener.stops() > m_stopsBefore;
    }
    // Between an end and the play after it.
    bool rewinding() const { return m_pending; }

private:
    // How much sooner than its length a stream may seem to end (the clocks of the streams and of
    // this loop are not the same).
    static constexpr zelInt64 staleMarginMs = 250;
    const zelInt32 m_loops;
    zelInt32 m_played = 0;
    zelInt64 m_playedAt = -1; // when the latest rewind played again
    zelUInt32 m_endsSeen = 0;
    zelUInt32 m_stopsBefore = 0;
    zelInt64 m_firstEndAt = -1;
    bool m_pending = false;
    bool m_finished = false;
    bool m_failed = false;
};

// The program guide of announced sessions, which also lets through the one data: URL the user
// opened by hand: the guide guards against pages steering the player, not against its user.
class TrustingProgramGuide final : public zelProgramGuide {
public:
    explicit TrustingProgramGuide(const std::string& trusted) : m_trusted(trusted) {}

    int configure(const zel::config::params& terminal) override {
        return m_server.configure(terminal);
    }
    int open() override { return m_server.open(); }
    void close() override { m_server.close(); }
    zel::config::params& getConfiguration() override { return m_server.getConfiguration(); }
    bool isInProgramGuide(const char* url) override {
        if (url == nullptr)
            return false;
        if (!m_trusted.empty() && m_trusted == url)
            return true;
        return m_server.isInProgramGuide(url);
    }

private:
    const std::string& m_trusted;
    zel::terminal::receiverHttpServer m_server;
};

// The tool's session on a window or an off-screen surface of its own.
class PlayEngine {
public:
    int init(bool window, zelInt32 width, zelInt32 height, zelUserInterface* ui,
             std::string& error) {
        if (window) {
            m_widget = createNativeWidget(nullptr, width, height, "kemro");
            if (!m_widget) {
                error = "no X display to open a window on";
                return 1;
            }
        } else {
            m_widget = std::make_unique<zelOffscreenWidget>(width, height);
        }
        m_session = zelCreatePlayerSession(m_widget.get(), ui, [this] {
            return std::unique_ptr<zelProgramGuide>(
                std::make_unique<TrustingProgramGuide>(m_trustedUrl));
        });
        if (!m_session) {
            error = "out of memory";
            return 1;
        }
        return 0;
    }
    ~PlayEngine() {
        if (m_session) {
            zelClosePlayerSession(*m_session, 5000);
            m_session->setUserInterface(nullptr);
            m_session = nullptr;
        }
        m_widget.reset();
    }
    // A location the user gave on the command line counts as announced.
    int open(const std::string& location, bool trusted) {
        if (trusted)
            m_trustedUrl = location;
        return m_session->open(location.c_str());
    }
    void close(zelInt32 timeoutMs) { zelClosePlayerSession(*m_session, timeoutMs); }
    zelClientAppSession& session() { return *m_session; }
    zelPlayerPresenter* presenter() const { return zelPlayerPresenterOf(*m_session); }
    zelWidget* widget() const { return m_widget.get(); }
    zelGraphicsEngine* graphicsEngine() const {
        return zelPlayerServices::instance().graphicsEngine();
    }

private:
    std::unique_ptr<zelWidget> m_widget;
    std::string m_trustedUrl;
    zelRef<zelClientAppSession> m_session;
};

// One command of --commands: at a presentation time, play, pause, stop or seek SECONDS.
struct Command {
    zelInt64 atMs = 0;
    std::string name;
    double seconds = 0;
};

bool parseCommands(const std::string& text, std::vector<Command>& commands) {
    std::istringstream all(text);
    std::string item;
    while (std::getline(all, item, ';')) {
        std::istringstream words(item);
        Command command;
        long long at = -1;
        if (!(words >> at))
            continue; // an empty item
        if (at < 0 || !(words >> command.name))
            return false;
        command.atMs = at;
        if (command.name == "seek") {
            if (!(words >> command.seconds) || !(command.seconds >= 0))
                return false;
        } else if (command.name != "play" && command.name != "pause" && command.name != "stop") {
            return false;
        }
        std::string extra;
        if (words >> extra)
            return false;
        commands.push_back(command);
    }
    std::stable_sort(commands.begin(), commands.end(),
                     [](const Command& a, const Command& b) { return a.atMs < b.atMs; });
    return true;
}

struct Options {
    std::string location;
    bool window = false;
    bool windowAsked = false;
    zelInt32 width = 0;
    zelInt32 height = 0;
    double seconds = 0;
    std::string framesDir;
    zelInt64 everyMs = 0;
    std::string audioOut;
    std::string commands;
    std::string config;
    bool udp = false;
    zelInt32 loops = 0; // 0: play once, without the automatic rewind
    zelInt64 slowFramesMs = 0; // each frame shown holds the presenter this much longer
};

// A frame read back, and the presentation time it is named by: several names may share one
// frame's pixels.
struct Capture {
    zelInt64 ms = 0;
    zelInt32 width = 0;
    zelInt32 height = 0;
    std::shared_ptr<const std::vector<zelUInt8>> rgba;
};

// A file path becomes a data: URL when it holds a session description; other locations go as
// given.
bool resolveLocation(const std::string& location, std::string& url, bool& trusted,
                     std::string& error) {
    trusted = false;
    const bool isSdpFile = location.size() > 4 &&
                           location.compare(location.size() - 4, 4, ".sdp") == 0 &&
                           location.find("://") == std::string::npos &&
                           location.rfind("data:", 0) != 0;
    if (isSdpFile) {
        // Read bounded and refused unread when it is no regular file (/dev/zero, a FIFO).
        std::string sdp;
        const zel::boundedRead read = zel::readBoundedFile(location, 65536, sdp);
        if (read != zel::boundedRead::ok) {
            error = "Requested file was not found: " + kemroplay::shownLocation(location) + " " +
                    zel::describeBoundedRead(read);
            return false;
        }
        if (sdp.compare(0, 2, "v=") != 0) {
            error = "Requested file was not found: " + kemroplay::shownLocation(location) +
                    " is not a session description";
            return false;
        }
        Base64Coder coder;
        coder.encode(reinterpret_cast<const zelUInt8*>(sdp.data()),
                     static_cast<zelUInt32>(sdp.size()));
        url = std::string("data:application/sdp;base64,") + coder.getEncoded();
        trusted = true;
        return true;
    }
    // A local path that names no regular file (a directory, a FIFO, a device) is refused before
    // the engine starts: it would refuse it too, after seconds and tens of megabytes.
    struct stat info {};
    if (location.find("://") == std::string::npos && location.rfind("data:", 0) != 0 &&
        ::stat(location.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
        error = "Requested file was not found: " + kemroplay::describeFailure(location);
        return false;
    }
    url = location;
    trusted = location.rfind("data:", 0) == 0;
    return true;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(arg, "--window") == 0) {
            options.window = true;
            options.windowAsked = true;
        } else if (std::strcmp(arg, "--size") == 0 && hasValue) {
            int w = 0, h = 0;
            if (std::sscanf(argv[++i], "%dx%d", &w, &h) != 2 || w < 16 || h < 16 || w > 8192 ||
                h > 8192) {
                failWith("play: --size wants WxH between 16 and 8192");
                return false;
            }
            options.width = w;
            options.height = h;
        } else if (std::strcmp(arg, "--seconds") == 0 && hasValue) {
            char* end = nullptr;
            options.seconds = std::strtod(argv[++i], &end);
            if (end == argv[i] || *end != '\0' || !(options.seconds > 0) ||
                options.seconds > 86400) {
                failWith("play: --seconds wants a number of seconds above 0");
                return false;
            }
        } else if (std::strcmp(arg, "--frames") == 0 && hasValue) {
            options.framesDir = argv[++i];
        } else if (std::strcmp(arg, "--every") == 0 && hasValue) {
            char* end = nullptr;
            const long long ms = std::strtoll(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || ms < 1 || ms > 3600000) {
                failWith("play: --every wants milliseconds above 0");
                return false;
            }
            options.everyMs = ms;
        } else if (std::strcmp(arg, "--slow-frames") == 0 && hasValue) {
            char* end = nullptr;
            const long long ms = std::strtoll(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || ms < 1 || ms > 10000) {
                failWith("play: --slow-frames wants milliseconds above 0");
                return false;
            }
            options.slowFramesMs = ms;
        } else if (std::strcmp(arg, "--audio-out") == 0 && hasValue) {
            options.audioOut = argv[++i];
        } else if (std::strcmp(arg, "--commands") == 0 && hasValue) {
            options.commands = argv[++i];
        } else if (std::strcmp(arg, "--loop") == 0 && hasValue) {
            char* end = nullptr;
            const long count = std::strtol(argv[++i], &end, 10);
            if (end == argv[i] || *end != '\0' || count < 1 || count > 100000) {
                failWith("play: --loop wants a number of plays from 1 to 100000");
                return false;
            }
            options.loops = static_cast<zelInt32>(count);
        } else if (std::strcmp(arg, "--udp") == 0) {
            options.udp = true;
        } else if (std::strcmp(arg, "--config") == 0 && hasValue) {
            options.config = argv[++i];
        } else if (arg[0] == '-' && arg[1] == '-') {
            failWith("play: unknown option \"%s\"", arg);
            return false;
        } else if (options.location.empty()) {
            options.location = arg;
        } else {
            failWith("play: more than one location");
            return false;
        }
    }
    if (options.location.empty()) {
        failWith("play: no location given");
        return false;
    }
    if (!options.framesDir.empty() && options.everyMs == 0)
        options.everyMs = 1000;
    if (options.everyMs != 0 && options.framesDir.empty()) {
        failWith("play: --every needs --frames DIR");
        return false;
    }
    std::vector<Command> commands;
    if (!parseCommands(options.commands, commands)) {
        failWith("play: --commands wants \"MS play|pause|stop|seek SECONDS; ...\"");
        return false;
    }
    if (!options.windowAsked && options.framesDir.empty() && std::getenv("DISPLAY") != nullptr &&
        std::getenv("DISPLAY")[0] != '\0')
        options.window = true;
    return true;
}

// The raw samples SDL's disk driver wrote, as a WAV file of 16-bit stereo at 48 kHz.
bool writeWav(const std::string& rawPath, const std::string& wavPath) {
    std::ifstream in(rawPath, std::ios::binary);
    if (!in)
        return false;
    std::vector<char> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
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
    const zelUInt32 size = static_cast<zelUInt32>(data.size() & ~std::size_t(3));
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
    out.write(data.data(), size);
    return static_cast<bool>(out);
}

// One line on standard error when the sound did not go where it was asked to.
void sayHowItSounded() {
    const zel::are::OutputNote note = zel::are::outputNote();
    if (note.kind == zel::are::OutputKind::silent && std::strcmp(note.requested, "dummy") != 0)
        std::fprintf(stderr, "kemrotool: no audio device, playing without sound\n");
    else if (note.kind == zel::are::OutputKind::fallback)
        std::fprintf(stderr, "kemrotool: audio driver \"%s\" cannot open, playing through \"%s\"\n",
                     note.requested, note.used);
}

int play(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options))
        return 1;
    // The trace configuration file is optional: its absence is news only to one who traces.
    getTraceRegistry()->setAnnounceMissing(std::getenv("KEMRO_PLAY_LOG") != nullptr);
    if (!options.framesDir.empty()) {
        if (mkdir(options.framesDir.c_str(), 0755) != 0 && errno != EEXIST)
            return failWith("play: cannot create \"%s\"", options.framesDir.c_str());
    }
    separateOutput();
    std::string url;
    bool trusted = false;
    std::string error;
    printLine("open %s", options.location.c_str());
    if (!resolveLocation(options.location, url, trusted, error)) {
        printLine("error %s", error.c_str());
        printLine("frames 0 dropped 0 late 0 audio-dropped 0 audio-late 0 starved 0");
        return 1;
    }

    const std::string rawAudio = options.audioOut.empty() ? "" : options.audioOut + ".raw";
    {
        zelPlayerServicesOptions servicesOptions;
        servicesOptions.configFile = options.config;
        servicesOptions.audioFile = rawAudio;
        zelPlayerServices::configure(servicesOptions);
    }

    PlayUserInterface ui;
    AttachListener attach;
    // Ended before the last line, so that nothing the engine tells comes after it.
    auto ownEngine = std::make_unique<PlayEngine>();
    PlayEngine& engine = *ownEngine;
    if (engine.init(options.window, options.width > 0 ? options.width : 640,
                    options.height > 0 ? options.height : 480, &ui, error) != 0) {
        printLine("error %s", error.c_str());
        printLine("frames 0 dropped 0 late 0 audio-dropped 0 audio-late 0 starved 0");
        return 1;
    }
    engine.session().addSvcSessionCtlListener(&attach);
    ui.setRefusedStreams([&engine] {
        const zelRef<zelClientSession> child = engine.session().getChildSession();
        return child ? child->getRefusedStreams() : std::vector<zelUInt16>();
    });

    const zelInt64 openedAt = steadyMs();
    std::atomic<zelInt64> firstFrameAt{-1};
    std::atomic<zelInt32> presented{0};
    // Where the presentation's time 0 lies on the engine clock: the scene stream's media base,
    // taken once, when the run's loop first sees it. Frames are named and taken on this line, so
    // that the frame named T shows the scene as the presenter drew it at presentation time T,
    // however late the machine lets the run's loop or the files come.
    constexpr zelInt64 unknownOrigin = std::numeric_limits<zelInt64>::min();
    std::atomic<zelInt64> mediaOrigin{unknownOrigin};
    // The scene stream's stage, while the run's loop sees its channel: a frame drawn before the
    // stage took a unit that was due shows the scene from before that unit, whatever the clock.
    std::atomic<const zelDecodeStageBase*> sceneStage{nullptr};
    std::mutex captureMutex;
    std::deque<Capture> captures;
    zelInt64 nextCapture = 0;
    // The frame drawn last, held until the next one tells until when it was shown: each name T
    // is given the last frame that took the scene at or before T (the first frame also stands
    // for the times before it).
    Capture held;
    bool holding = false;
    // The last frame is read back once, from the first frame drawn after the run asks for it.
    std::atomic<bool> lastWanted{false};
    std::condition_variable lastTaken;
    Capture last;
    auto observe = [&](zelInt64 /*engineMs*/) {
        zelClientAppSession& session = engine.session();
        const zelRef<zelClientSession> child = session.getChildSession();
        const zelRef<zelScene> scene = child ? child->getSceneRef() : zelRef<zelScene>();
        if (!scene || scene->getRoot() == nullptr)
            return;
        // A frame drawn while the surface still takes the size the scene asked for shows none
        // of the scene: the presenter only asked for the size in it.
        zelPlayerPresenter* shown = engine.presenter();
        zelWidget* widget = engine.widget();
        if (shown != nullptr && widget != nullptr &&
            (widget->clientWidth() != shown->presenter().getOutputWidth() ||
             widget->clientHeight() != shown->presenter().getOutputHeight()))
            return;
        // A tick in which nothing changed draws nothing: no frame to count or read back.
        if (shown != nullptr && !shown->presenter().lastFrameDrawn())
            return;
        presented.fetch_add(1);
        if (options.slowFramesMs > 0)
            // A presenter slower than the pictures: the checks see pictures lost and counted.
            std::this_thread::sleep_for(std::chrono::milliseconds(options.slowFramesMs));
        const zelInt64 now = steadyMs();
        zelInt64 expected = -1;
        firstFrameAt.compare_exchange_strong(expected, now);
        const zelInt64 origin = mediaOrigin.load();
        const bool capturing = !options.framesDir.empty() && origin != unknownOrigin;
        const bool keepLast = lastWanted.load();
        if (!capturing && !keepLast)
            return;
        auto* gl = dynamic_cast<zelD3DRenderingEngine*>(engine.graphicsEngine());
        zelPlayerPresenter* presenter = engine.presenter();
        if (gl == nullptr || presenter == nullptr)
            return;
        const zelInt32 width = presenter->presenter().getOutputWidth();
        const zelInt32 height = presenter->presenter().getOutputHeight();
        if (width <= 0 || height <= 0)
            return;
        zelInt64 frameMs = presenter->presenter().frameStartedAt() - origin;
        const zelDecodeStageBase* stage = sceneStage.load();
        const zelInt64 pending =
            stage != nullptr ? stage->pendingFrom() : std::numeric_limits<zelInt64>::max();
        auto pixels = std::make_shared<std::vector<zelUInt8>>(std::size_t(width) * height * 4);
        if (!gl->device().readBackBuffer(pixels->data(), width, height))
            return;
        Capture capture{frameMs, width, height, std::move(pixels)};
        const std::lock_guard<std::mutex> guard(captureMutex);
        // A scene unit due before the frame but not yet taken holds the frame's time just short
        // of it; one behind the frames before (a seek, a play again from the start) does not,
        // nor one a stream that no longer decodes holds for good (a second past its time).
        constexpr zelInt64 stalledMs = 1000;
        if (pending != std::numeric_limits<zelInt64>::max() && pending - 1 < frameMs &&
            frameMs - pending < stalledMs && (!holding || pending - 1 >= held.ms))
            capture.ms = frameMs = pending - 1;
        if (capturing) {
            const Capture& standing = holding ? held : capture;
            while (nextCapture < frameMs) {
                Capture named = standing;
                named.ms = nextCapture;
                captures.push_back(std::move(named));
                nextCapture += options.everyMs;
            }
            held = capture;
            holding = true;
        }
        if (keepLast) {
            last = std::move(capture);
            lastWanted.store(false);
            lastTaken.notify_all();
        }
    };

    // Names that share one frame share its file: the first is written, the others are links.
    std::shared_ptr<const std::vector<zelUInt8>> lastWritten;
    std::string lastWrittenPath;
    auto writeCaptures = [&] {
        std::deque<Capture> ready;
        {
            const std::lock_guard<std::mutex> guard(captureMutex);
            ready.swap(captures);
        }
        for (const Capture& capture : ready) {
            char name[32];
            std::snprintf(name, sizeof name, "/%06" PRId64 ".png", capture.ms);
            const std::string path = options.framesDir + name;
            if (capture.rgba == lastWritten && !lastWrittenPath.empty()) {
                std::remove(path.c_str());
                if (link(lastWrittenPath.c_str(), path.c_str()) == 0)
                    continue;
            }
            if (zel::gre::writePng(path, capture.width, capture.height, capture.rgba->data())) {
                lastWritten = capture.rgba;
                lastWrittenPath = path;
            }
        }
    };

    {
        zelClientDeliveryConfig delivery(5.0f, 30, 10000, false);
        engine.session().getDeliveryConfig(delivery);
        // A server that never answers is given up after the shortest request time-out the
        // delivery allows, so that a run fails within seconds rather than half a minute.
        delivery.setRequestTimeout(zelClientDeliveryConfig::minimumRequestTimeout);
        // RTP over UDP where the server offers it, as the control's network setting asks.
        if (options.udp)
            delivery.setTransportType(2);
        engine.session().setDeliveryConfig(delivery);
    }
    int status = 0;
    const int opened = engine.open(url, trusted);
    if (zelPlayerPresenter* presenter = engine.presenter()) {
        // Captures read every frame period back, a frame drawn for each. A window draws every
        // period too: nothing here tells it when the window system has lost its contents.
        presenter->presenter().setDrawUnchanged(!options.framesDir.empty() || options.window);
        presenter->setFrameObserver(observe);
    }
    // What the engine says of a failure comes first, then the location and what is wrong with it
    // (looked at once, when the first failure before any frame is printed).
    std::string cause;
    auto flushErrors = [&] {
        if (!ui.hasPending())
            return;
        if (firstFrameAt.load() >= 0)
            ui.flush(kemroplay::shownLocation(options.location));
        else {
            if (cause.empty())
                cause = kemroplay::describeFailure(options.location);
            ui.flush(cause);
        }
    };
    if (opened != 0 || ui.failed()) {
        if (!ui.failed())
            ui.reportError("could not open the presentation");
        status = 1;
    } else {
        std::vector<Command> commands;
        parseCommands(options.commands, commands);
        std::size_t nextCommand = 0;
        PlayerListener listener(ui);
        std::unique_ptr<zelMediaPlayerAdapterImpl> adapter;
        zelRef<zelClientSession> child;
        bool announced = false;
        bool stopAsked = false;
        Rewinder rewinder(options.loops);
        zelInt64 loopStartedAt = -1;
        std::map<zelUInt16, bool> ended;
        zelUInt32 stopsSeen = 0;
        zelInt32 lastChannelCount = 0;
        zelInt64 channelsChangedAt = steadyMs();
        zelInt64 pendingAt = steadyMs();
        // When every stream of known length had ended (-1: not yet).
        zelInt64 allEndedAt = -1;
        // How long the run goes on after that, for the sound still queued for the device.
        constexpr zelInt64 soundTailMs = 1000;
        const zelInt64 limitMs =
            options.seconds > 0 ? static_cast<zelInt64>(options.seconds * 1000) : -1;
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            writeCaptures();
            if (ui.failed()) {
                status = 1;
                break;
            }
            if (!child && attach.attached()) {
                // The control drives each presentation through an adapter of its own.
                child = engine.session().getChildSession();
                if (child) {
                    adapter = std::make_unique<zelMediaPlayerAdapterImpl>(child.get());
                    adapter->addStateListener(&listener);
                    adapter->addConditionListener(&listener);
                }
            }
            // The channels of the presentation: their ends, and how long the longest lasts.
            double longest = -1;
            double shortest = -1;
            bool allEnded = true;
            bool picturesOrSoundPending = false;
            zelInt32 channelCount = 0;
            std::vector<zelUInt16> newlyEnded;
            // Once stopped, the streams are back at their start and end anew.
            if (listener.stops() != stopsSeen) {
                stopsSeen = listener.stops();
                ended.clear();
                reportMemory(stopsSeen);
            }
            bool sceneStageSeen = false;
            if (child) {
                child->withStreamObjects([&](zelStreamObjectManager&) {
                    for (zelStreamObject* object : child->getStreamObjects()) {
                        for (zelEsChannel* channel : object->channels()) {
                            ++channelCount;
                            const double duration = channel->duration();
                            zelPipelineComposer* composer = channel->composer();
                            const bool isEnded = composer != nullptr && composer->isEnded();
                            if (isEnded && !ended[channel->esId()]) {
                                ended[channel->esId()] = true;
                                newlyEnded.push_back(channel->esId());
                            }
                            if (duration > 0) {
                                longest = std::max(longest, duration);
                                allEnded = allEnded && isEnded;
                            }
                            const zelInt32 type = channel->streamType();
                            // The scene stream's time line, once its first unit is
                            // taken: time 0 of the presentation.
                            zelInt64 origin = 0;
                            const auto* stage =
                                dynamic_cast<const zelDecodeStageBase*>(channel->decodeStage());
                            if (type == 3 && mediaOrigin.load() == unknownOrigin &&
                                stage != nullptr && stage->timeLine(origin)) {
                                mediaOrigin.store(origin);
                                sceneStage.store(stage);
                            }
                            if (stage != nullptr && stage == sceneStage.load())
                                sceneStageSeen = true;
                            if ((type == 4 || type == 5) && composer != nullptr && !isEnded)
                                picturesOrSoundPending = true;
                            // The pictures and sound: the streams whose ends rewind.
                            if ((type == 4 || type == 5) && duration > 0)
                                shortest = shortest < 0 ? duration : std::min(shortest, duration);
                        }
                    }
                });
            }
            // A scene stream gone (the stage with it) is no longer asked.
            if (!sceneStageSeen)
                sceneStage.store(nullptr);
            if (picturesOrSoundPending)
                pendingAt = steadyMs();
            if (channelCount != lastChannelCount) {
                lastChannelCount = channelCount;
                channelsChangedAt = steadyMs();
            }
            sampleMemory();
            if (adapter && rewinder.step(*adapter, listener, allEnded && longest >= 0,
                                         static_cast<zelInt64>(shortest * 1000)))
                loopStartedAt = steadyMs(); // played again from the start
            const zelInt64 firstFrame = firstFrameAt.load();
            if (loopStartedAt < 0 && firstFrame >= 0)
                loopStartedAt = firstFrame;
            if (!announced && firstFrame >= 0) {
                announced = true;
                printLine("attached %d streams", static_cast<int>(channelCount));
                printLine("first-frame %" PRId64, firstFrame - openedAt);
            }
            // The presentation's time, as the frames are named: on the scene stream's time line
            // from its start once known (else from the first frame), from the first frame on.
            // How long frames have been shown, for the ends of the run below.
            const zelInt64 shownMs = firstFrame >= 0 ? steadyMs() - firstFrame : -1;
            zelInt64 presentationMs = shownMs;
            if (presentationMs >= 0 && mediaOrigin.load() != unknownOrigin) {
                zelInt64 engineNow = 0;
                clockNowMs(engineNow);
                presentationMs = std::max<zelInt64>(0, engineNow - mediaOrigin.load());
            }
            if (announced) {
                for (const zelUInt16 esId : newlyEnded)
                    printLine("eos %u at %" PRId64, static_cast<unsigned>(esId), presentationMs);
            }
            // The control follows its window's size changes, the scene's own among them; so
            // does the tool, for its window or its off-screen surface.
            if (zelWidget* widget = engine.widget()) {
                zelPlayerPresenter* presenter = engine.presenter();
                const zelInt32 width = widget->clientWidth();
                const zelInt32 height = widget->clientHeight();
                if (presenter != nullptr && width > 0 && height > 0 &&
                    (width != presenter->presenter().getOutputWidth() ||
                     height != presenter->presenter().getOutputHeight()))
                    engine.session().resize(width, height);
            }
            while (adapter && presentationMs >= 0 && nextCommand < commands.size() &&
                   commands[nextCommand].atMs <= presentationMs) {
                const Command& command = commands[nextCommand++];
                int result = 1;
                if (command.name == "play")
                    result = adapter->play();
                else if (command.name == "pause")
                    result = adapter->pause();
                else if (command.name == "stop")
                    result = adapter->stop();
                else
                    result = adapter->seek(command.seconds);
                if (command.name == "seek")
                    printLine("command seek %g %d", command.seconds, result);
                else
                    printLine("command %s %d", command.name.c_str(), result);
                // A stop ends the run unless a command follows it (a play after a stop plays
                // again from the start, and its streams end anew).
                if (command.name == "stop" && result == 0)
                    stopAsked = nextCommand >= commands.size();
            }
            const zelInt64 elapsed = steadyMs() - openedAt;
            // --seconds counts the presentation shown, from its first frame, not the start-up; a
            // run that shows nothing ends below, with its error.
            if (limitMs >= 0 && presentationMs >= limitMs)
                break;
            if (stopAsked && listener.lastState() == zelMediaPlayerAdapter::stateStopped)
                break;
            if (rewinder.done(listener))
                break;
            if (!allEnded || longest < 0)
                allEndedAt = -1;
            else if (allEndedAt < 0)
                allEndedAt = steadyMs();
            if (limitMs < 0 && shownMs >= 0 && nextCommand >= commands.size() &&
                !rewinder.rewinding()) {
                // The end: every stream of known length has ended; or the main stream has, and
                // the others had two seconds more (a decoder may hold its last picture back);
                // without a main stream, the longest stream's time and two seconds more; a
                // still scene ends once shown.
                // With the automatic rewind the main stream's ends drive the run instead (a
                // stop after the last), counted from the latest start.
                const zelInt64 longestMs = static_cast<zelInt64>(longest * 1000);
                const zelInt64 mainEnded = listener.mainEndedAt();
                const bool hasMain = listener.lastState() >= 0;
                const zelInt64 loopMs = steadyMs() - loopStartedAt;
                bool over = false;
                if (longest < 0)
                    // Still pictures come after the prebuffer and the composition delay: the
                    // scene is shown once those attached have been composed and presented for
                    // half a second (a stream that never says so is given five seconds), and no
                    // stream came for a while.
                    over = shownMs >= 500 && steadyMs() - channelsChangedAt >= 300 &&
                           (steadyMs() - pendingAt >= 500 || shownMs >= 5000);
                else if (hasMain && rewinder.enabled())
                    over = loopMs >= longestMs + 12000;
                else if (allEnded)
                    // A stream ends when its last units are composed; the sound of the last of
                    // them is still on its way to the device.
                    over = allEndedAt >= 0 && steadyMs() - allEndedAt >= soundTailMs;
                else if (hasMain)
                    // A main stream that never reports its end still ends the run once a full
                    // prebuffer and more have passed beyond its length.
                    over = (mainEnded >= 0 && steadyMs() - mainEnded >= 2000) ||
                           shownMs >= longestMs + 12000;
                else
                    over = shownMs >= longestMs + 2000;
                if (over)
                    break;
            }
            // An attached presentation that shows nothing, or an attach that never ends (the
            // delivery gives up on a silent server after its request time-out first).
            if (firstFrame < 0 && elapsed > (attach.attached() ? 10000 : 15000)) {
                char text[64];
                std::snprintf(text, sizeof text, "nothing to show within %d s",
                              attach.attached() ? 10 : 15);
                ui.reportError(text);
                status = 1;
                break;
            }
        }
        if (adapter) {
            adapter->removeStateListener(&listener);
            adapter->removeConditionListener(&listener);
            adapter.reset();
        }
    }
    // Where the run ended on the presentation's clock: the frame shown then stood until it.
    zelInt64 endMs = 0;
    clockNowMs(endMs);
    endMs -= mediaOrigin.load() == unknownOrigin ? endMs : mediaOrigin.load();
    if (!options.window && firstFrameAt.load() >= 0) {
        // Off screen, the frame shown at the end is saved; a render thread that no longer draws
        // leaves none.
        std::unique_lock<std::mutex> lock(captureMutex);
        lastWanted.store(true);
        if (zelPlayerPresenter* presenter = engine.presenter())
            presenter->presenter().requestRedraw();
        lastTaken.wait_for(lock, std::chrono::seconds(1), [&] { return !lastWanted.load(); });
        lastWanted.store(false);
    }
    if (zelPlayerPresenter* presenter = engine.presenter())
        presenter->setFrameObserver(nullptr);
    {
        // The frame held last stood until the end: it takes the names up to the end (a scene
        // that does not change is not drawn again).
        const std::lock_guard<std::mutex> guard(captureMutex);
        while (holding && nextCapture <= std::max(held.ms, endMs)) {
            Capture named = held;
            named.ms = nextCapture;
            captures.push_back(std::move(named));
            nextCapture += options.everyMs;
        }
    }
    writeCaptures();
    engine.session().showStatistics(0, 0);
    engine.close(5000);
    ui.setRefusedStreams(nullptr);
    engine.session().removeSvcSessionCtlListener(&attach);
    ownEngine.reset();
    // Every failure told before the engine ended fails the run, whenever it came.
    if (ui.failed())
        status = 1;
    flushErrors();
    const zel::are::RunCounters sound = zel::are::runCounters();
    printLine("frames %d dropped %llu late %llu audio-dropped %llu audio-late %llu starved %llu",
              presented.load(), static_cast<unsigned long long>(ui.dropped()),
              static_cast<unsigned long long>(ui.late()),
              static_cast<unsigned long long>(sound.dropped),
              static_cast<unsigned long long>(sound.late),
              static_cast<unsigned long long>(sound.starved));
    sayHowItSounded();
    if (!options.window && last.rgba && !last.rgba->empty()) {
        const std::string path =
            (options.framesDir.empty() ? std::string(".") : options.framesDir) + "/last-frame.png";
        if (zel::gre::writePng(path, last.width, last.height, last.rgba->data()))
            std::fprintf(stderr, "kemrotool: play: last frame -> %s\n", path.c_str());
    }
    if (!rawAudio.empty()) {
        if (!writeWav(rawAudio, options.audioOut))
            std::fprintf(stderr, "kemrotool: play: cannot write \"%s\"\n", options.audioOut.c_str());
        std::remove(rawAudio.c_str());
    }
    return status;
}

const kemroCommandRegistrar registrar({"play",
                                       "LOCATION [--window] [--size WxH] [--seconds S] "
                                       "[--frames DIR --every MS] [--audio-out FILE.wav] "
                                       "[--commands \"MS CMD; ...\"] [--loop N] [--udp] "
                                       "[--config FILE] [--slow-frames MS]",
                                       "play a presentation through the whole engine", play});

} // namespace
