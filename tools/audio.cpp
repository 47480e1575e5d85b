// `kemrotool audio`: plays voices of a sine through the audio graph and its output driver, the
// units coming from a stand-in for an audio composer that hands them out as a decoder delivers
// them (10 ms each, stamped 300 ms after their composition time).

#include "client2/are/zelAREDebugTrace.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/are/zelAREOutputDriver.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "client2/are/zelAudioRenderingEngine.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelCompositionUnit.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelClock.h"
#include "runtime/zelRef.h"
#include "runtime/zelThread.h"
#include "tools/kemrotool.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Feeds a generated sine through the audio engine and reports when it was first heard and how many
// units were fetched, dropped or late. A composer builds all units in advance and releases them by
// the clock; a session hands that composer to the scene, and one source per voice feeds a single
// sound below the root. The clock has to be initialised before the engine opens, and the output
// settings have to be in the environment by then. After the run the counters are read first, then
// the driver is stopped and the streams are destroyed.
constexpr zelUInt32 rate = 48000;
constexpr zelUInt32 unitFrames = 480;
constexpr zelInt64 compositionOffsetMs = 300;

class StderrLog : public zelUserInterface {
public:
    void log(const char* format, ...) override {
        va_list args;
        va_start(args, format);
        std::vfprintf(stderr, format, args);
        va_end(args);
    }
};

// Unit i has composition time start + 10 i ms and is delivered `lateMs` after it; its stamp is
// the composition time plus 300 ms. Every reader gets every delivered unit once, in order.
class ToneComposer : public zelComposerInterface {
public:
    // Synthesises everything up front, so lockCurrent only has to look up a unit. At the 600 s
    // limit of runAudio that is 60000 units of 1920 sample bytes, about 115 MB.
    ToneComposer(double hz, double seconds, zelInt64 startMs, zelInt64 lateMs)
        : m_start(startMs), m_late(lateMs) {
        // A hundred units a second, rounded: 1.234 s gives 123 units.
        const size_t count = size_t(std::lround(seconds * 100));
        // Sized once and never changed again, so the unit pointers handed out later stay valid as
        // long as the composer lives.
        m_units.resize(count);
        // Runs on across unit boundaries, so the sine has no jump where one unit ends and the next
        // begins.
        double phase = 0.0;
        for (size_t i = 0; i < count; ++i) {
            std::vector<zelUInt8>& bytes = m_units[i].bytes;
            bytes.assign(zelCompositionUnit::audioHeaderSize + unitFrames * 4, 0);
            const zelUInt8 header[16] = {1, 0, 2, 0, 0x80, 0xBB, 0, 0, 0, 0xEE, 2, 0, 4, 0, 16, 0};
            std::memcpy(bytes.data(), header, sizeof header);
            for (zelUInt32 f = 0; f < unitFrames; ++f) {
                const double value = std::sin(phase) * 32767.0;
                phase += 2.0 * M_PI * hz / rate;
                const zelInt16 s = zelInt16(std::lround(value));
                for (int c = 0; c < 2; ++c) {
                    // Low byte first, the same sample in both channels. Frame 1, channel 1 lands 4
                    // + 2 = 6 bytes after the header.
                    bytes[zelCompositionUnit::audioHeaderSize + 4 * f + 2 * c] = zelUInt8(zelUInt16(s) & 0xFF);
                    bytes[zelCompositionUnit::audioHeaderSize + 4 * f + 2 * c + 1] = zelUInt8(zelUInt16(s) >> 8);
                }
            }
            // Points into the vector stored beside it in the same element, which is not resized
            // after this.
            m_units[i].unit.data = bytes.data();
            m_units[i].unit.size = zelUInt32(bytes.size());
            m_units[i].unit.time = stamp(i);
        }
    }

    // With a start of 1000, unit 5 is stamped 1000 + 50 + 300 = 1350. runAudio inverts this to
    // find which unit sounded first.
    zelInt64 stamp(size_t index) const { return m_start + zelInt64(index) * 10 + compositionOffsetMs; }
    size_t count() const { return m_units.size(); }

    // Returns the reader's next unit and moves its position on at once, so two calls in a row give
    // two different units. Null means that the next one is not due yet or that all have been given
    // out.
    zelCompositionUnit* lockCurrent(zelUInt32 readerId) override {
        const std::lock_guard<std::mutex> guard(m_lock);
        // A reader id seen for the first time gets position 0 and so starts with the first unit,
        // however late it comes.
        size_t& position = m_readers[readerId];
        zelInt64 now = 0;
        clockNowMs(now);
        // With a start of 1000 and a lateness of 20, unit 3 is held back until 1000 + 30 + 20 =
        // 1050.
        if (position >= m_units.size() || now < m_start + zelInt64(position) * 10 + m_late)
            return nullptr;
        return &m_units[position++].unit;
    }
    // Nothing to give back: the position moved in lockCurrent, and the units stay in memory.
    void unlockCurrent(zelUInt32) override {}
    // Owned by its program: the handles that hold it only count.
    void lastReferenceReleased() override {}
    bool isUsable() const override { return true; }
    bool isPlaying() const override { return true; }
    double getMediaTime() const override { return 0.0; }
    double getDuration() const override { return double(m_units.size()) / 100.0; }

private:
    struct Unit {
        std::vector<zelUInt8> bytes;
        zelCompositionUnit unit;
    };
    const zelInt64 m_start;
    const zelInt64 m_late;
    std::vector<Unit> m_units;
    std::mutex m_lock;
    // For each reader id the index of its next unit. This is the state that changes after
    // construction, and m_lock guards it.
    std::map<zelUInt32, size_t> m_readers;
};

// Gives the same composer for every media object id and answers the other calls with fixed values.
// It does not own the composer, which has to outlive it.
class OneStreamSession : public zelSceneSession {
public:
    explicit OneStreamSession(zelComposerInterface* composer) : m_composer(composer) {}
    int postBIFSCommand(zelCommandFrame*) override { return 0; }
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest&) override { return 0; }
    zelComposerInterface* findMediaObject(zelInt32) override { return m_composer; }
    zelSFNode* findChildSceneRoot(zelInt32) override { return nullptr; }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return nullptr; }

private:
    zelComposerInterface* m_composer;
};

// The engine's diagnostic lines, stamped with the engine clock.
void traceLine(const char* line) {
    // The same clock sets the composer's start time, so trace lines can be compared with unit
    // stamps.
    zelInt64 now = 0;
    clockNowMs(now);
    std::fprintf(stderr, "%lld %s\n", static_cast<long long>(now), line);
}

int runAudio(int argc, char** argv) {
    if (argc < 2)
        return failWith("usage: kemrotool audio OUT.raw [--tone HZ] [--seconds S] [--voices N] "
                        "[--position X,Y,Z] [--late MS] [--trace]");
    const char* out = argv[1];
    double hz = 1000.0;
    double seconds = 1.0;
    int voices = 1;
    bool positioned = false;
    float x = 0, y = 0, z = 0;
    zelInt64 late = 0;
    for (int i = 2; i < argc; ++i) {
        // An option that needs a value but comes last matches no branch and is reported as an
        // unknown argument.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--tone") == 0 && hasValue)
            hz = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--seconds") == 0 && hasValue)
            seconds = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--voices") == 0 && hasValue)
            voices = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--late") == 0 && hasValue)
            late = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--trace") == 0)
            zel::are::setDebugTraceHook(&traceLine);
        else if (std::strcmp(argv[i], "--position") == 0 && hasValue) {
            if (std::sscanf(argv[++i], "%f,%f,%f", &x, &y, &z) != 3)
                return failWith("--position wants X,Y,Z");
            positioned = true;
        } else
            return failWith("unknown argument \"%s\"", argv[i]);
    }
    // The tone has to stay below half the sample rate, 24000 Hz. Text that is not a number is read
    // as 0, which this refuses for tone, seconds and voices but accepts for late.
    if (hz <= 0 || hz >= rate / 2 || seconds <= 0 || seconds > 600 || voices < 1 || voices > 32 ||
        late < 0)
        return failWith("tone, seconds, voices or late out of range");
    // SDL's disk driver writes the samples to the named file instead of a device. It is chosen
    // through the environment, so this comes before the engine opens; "-" leaves SDL's choice of
    // driver alone.
    if (std::strcmp(out, "-") != 0) {
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", out, 1);
    }

    clockInit();
    StderrLog log;
    zelAudioRenderingEngine engine;
    engine.open({2, rate, 16}, 0, nullptr, &log);
    if (engine.getOutputResult() != 0)
        return failWith("the audio output did not start");
    auto* driver = static_cast<zelAREOutputDriver*>(engine.getRoot()->getDriver());
    // Read after the engine has opened, so the time the output takes to start does not count
    // against the first units.
    zelInt64 now = 0;
    clockNowMs(now);
    ToneComposer composer(hz, seconds, now, late);
    OneStreamSession session(&composer);
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    scene->setSession(&session);

    zelARESink* root = engine.getRoot();
    zelARESound* sound = engine.createSound();
    sound->setPositional(positioned);
    root->addInput(sound);
    std::vector<zelARESource*> sources;
    for (int v = 0; v < voices; ++v) {
        zelUInt32 voice = 0;
        // The kind of voice has to match the setPositional call on the sound above.
        const zelUInt32 flags = positioned ? zel::are::positionedVoiceFlags : zel::are::ordinaryVoiceFlags;
        if (root->openVoices(&voice, &flags, 1) != 0)
            return failWith("no voice");
        // The voice just opened is named in all three routeVoices calls, so that root, sound and
        // source work on the same one.
        root->routeVoices(&voice, nullptr, 1);
        sound->routeVoices(&voice, &voice, 1);
        zelARESource* source = engine.createSource(scene.get(), 1);
        source->routeVoices(nullptr, &voice, 1);
        source->setFlags(zelAREStream::ownsVoices);
        // The largest possible offset, so that no stop falls within the run.
        source->setStopOffset(std::numeric_limits<zelInt64>::max());
        sound->addInput(source);
        sources.push_back(source);
    }
    if (positioned)
        sound->setPosition(x, y, z);

    // Until every source has had every unit, then the latency and a pass to play them out.
    const zelInt64 deadline = now + zelInt64(seconds * 1000) + late + 5000;
    // The first unit that sounded and where the source placed it, on the timeline of that
    // moment. A machine too busy to render in time drops the units whose time has passed, as a
    // player does: the sound then starts with a later unit.
    zelInt64 firstOffset = -1;
    zelInt64 firstUnit = 0;
    for (;;) {
        // Only the first source is watched. A negative offset means that nothing has been placed
        // yet, and the first value seen is kept.
        if (firstOffset < 0 && sources[0]->getFirstPlacedOffset() >= 0) {
            firstOffset = sources[0]->getFirstPlacedOffset();
            // Turns the stamp back into a unit index: with unit 0 stamped 1300, a placed time of
            // 1340 is unit 4.
            firstUnit = (sources[0]->getFirstPlacedTime() - composer.stamp(0)) / 10;
        }
        bool done = true;
        // One source that lags behind keeps the loop going, until the deadline at the latest.
        for (zelARESource* source : sources)
            done = done && source->getUnitsFetched() >= composer.count();
        zelInt64 t = 0;
        clockNowMs(t);
        if (done || t > deadline)
            break;
        sleepMs(10);
    }
    // 550 ms in all. The last unit is stamped 300 ms after its composition time, so stopping at
    // once would cut off the tail.
    sleepMs(zelUInt32(compositionOffsetMs + 150 + 100));

    zelUInt32 fetched = 0;
    zelUInt32 dropped = 0;
    zelUInt32 lateUnits = 0;
    // The counts are summed over all voices and have to be read before the sources are destroyed
    // below.
    for (zelARESource* source : sources) {
        fetched += source->getUnitsFetched();
        dropped += source->getUnitsDropped();
        lateUnits += source->getUnitsLate();
    }
    const zelAREOutputDriver::Statistics statistics = driver->getStatistics();
    root->stopDriver();
    // Read once the driver has stopped, for comparison with the length of the output file.
    const zelUInt64 frames = driver->getDeviceFrames();
    // The device may write silence of its own before its first callback; the output file's
    // frames beyond those the callbacks gave came first.
    zelUInt64 lead = 0;
    if (std::strcmp(out, "-") != 0) {
        if (FILE* file = std::fopen(out, "rb")) {
            std::fseek(file, 0, SEEK_END);
            // Four bytes a frame, two 16-bit channels. A file of 8192 bytes holds 2048 frames; if
            // the callbacks gave 1024, the lead is 1024.
            const zelUInt64 fileFrames = zelUInt64(std::ftell(file)) / 4;
            std::fclose(file);
            lead = fileFrames > frames ? fileFrames - frames : 0;
        }
    }
    // The device frame that offset went out at: a starvation before it came moved it later.
    const zelInt64 deviceFrame = firstOffset < 0 ? -1 : driver->deviceFrameOfStreamOffset(firstOffset);
    // If no unit was placed, this is just the lead.
    const zelUInt64 firstFrame = lead + zelUInt64(deviceFrame < 0 ? 0 : deviceFrame);
    for (zelARESource* source : sources)
        engine.destroyStream(source);
    engine.destroyStream(sound);
    // The session and the composer are locals of this function, so the scene has to let go of them
    // before they end.
    scene->setSession(nullptr);

    std::printf("first unit at output frame %llu\n", static_cast<unsigned long long>(firstFrame));
    std::printf("first unit played %lld\n", static_cast<long long>(firstUnit));
    std::printf("audio: %llu frames, %u units, %u dropped, %u late, %u resyncs, %u starvations\n",
                static_cast<unsigned long long>(frames), fetched, dropped, lateUnits,
                statistics.resyncs, statistics.starvations);
    return 0;
}

const kemroCommandRegistrar registrar({"audio",
                                       "OUT.raw|- [--tone HZ] [--seconds S] [--voices N] "
                                       "[--position X,Y,Z] [--late MS] [--trace]",
                                       "play sine voices through the audio output", &runAudio,
                                       "--tone= --seconds= --voices= --late= --trace --position="});

} // namespace
