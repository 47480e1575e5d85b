#include "client2/are/zelAREOutputDriver.h"

#include "client2/are/zelARECounters.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelAREFormat.h"
#include "client2/are/zelAREMixVoices.h"
#include "client2/are/zelAREStream.h"
#include "client2/engine/zelUserInterface.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

namespace {

// What the thread keeps queued ahead of the play cursor: a thread woken late by a busy machine
// still finds this much to play, and a unit that comes this long before its time still plays.
constexpr zelUInt32 defaultLatencyMs = 100;
constexpr int passIntervalMs = 75;
// A device reading this far from the origin's estimate moves the origin at once; nearer ones move
// it by a sixteenth of the difference, which smooths the callbacks' jitter.
constexpr double originJumpMs = 40.0;
constexpr double originGain = 1.0 / 16.0;

using zel::are::sampleAt;
using zel::are::storeAt;

} // namespace

// What the driver's thread and the device's callbacks reach the driver through.
struct zelAREOutputDriver::Link {
    explicit Link(zelAREOutputDriver* owner) : driver(owner) {}
    std::mutex lock;
    zelAREOutputDriver* driver; // guarded by lock; null once stop() let the thread go
    bool opening = false;       // guarded by lock: the thread is inside the device's open
};

zelAREOutputDriver::zelAREOutputDriver(std::unique_ptr<zelAREOutputDevice> device)
    : m_device(std::move(device)), m_link(std::make_shared<Link>(this)) {}

void zelAREOutputDriver::fillThunk(void* context, zelUInt8* output, zelUInt32 bytes) {
    auto* link = static_cast<Link*>(context);
    const std::lock_guard<std::mutex> guard(link->lock);
    if (link->driver != nullptr)
        link->driver->fill(output, bytes);
    else
        std::memset(output, 0, bytes);
}

bool zelAREOutputDriver::openOnThread(const zelAREFormat& format, int& opened) {
    // Held here so that they outlive a driver that lets the thread go; the device goes first.
    const std::shared_ptr<Link> link = m_link;
    const std::shared_ptr<zelAREOutputDevice> device = m_device;
    {
        const std::lock_guard<std::mutex> guard(link->lock);
        link->opening = true;
    }
    opened = device->open(format, &fillThunk, link.get());
    {
        const std::lock_guard<std::mutex> guard(link->lock);
        link->opening = false;
        if (link->driver != nullptr)
            return true;
    }
    if (opened == 0)
        device->close();
    device->threadEnding();
    return false;
}

zelAREOutputDriver::~zelAREOutputDriver() {
    stop();
}

void zelAREOutputDriver::onSourceTiming(const zelARESourceTiming& timing) {
    // The timeline follows the device: a source that finds itself off places its units again
    // itself. Moving the timeline for it would skip what is queued for every other source.
    if (timing.actual != timing.expected)
        zel::are::debugTrace("Audio source off its place by [%d] frames",
                             zelInt32(timing.actual - timing.expected));
}

int zelAREOutputDriver::start(const zelAREFormat* format, zelUInt32 latencyMs, zelWidget*,
                              zelUserInterface* log) {
    if (m_thread)
        return zel::result::nothingToDo;
    if (m_deviceLost)
        return zel::are::deviceUnavailable;
    configure(format, latencyMs, log);
    {
        const std::lock_guard<std::mutex> wakeGuard(m_wakeLock);
        m_stopRequested = false;
        m_wakeRequested = false;
    }
    m_stopEvent.reset(createThreadSignal());
    m_startedEvent.reset(createThreadSignal());
    m_endedEvent.reset(createThreadSignal());
    m_thread.reset(createThread(zel::priority::normal));
    if (!m_stopEvent || !m_startedEvent || !m_endedEvent || !m_thread ||
        m_stopEvent->create(false, false) != zel::result::success ||
        m_startedEvent->create(false, false) != zel::result::success ||
        m_endedEvent->create(true, false) != zel::result::success ||
        m_thread->start(&zelAREOutputDriver::threadEntry, this) != zel::result::success) {
        m_thread.reset();
        m_stopEvent.reset();
        m_startedEvent.reset();
        m_endedEvent.reset();
        return zel::result::failure;
    }
    if (m_startedEvent->wait(m_startWaitMs) != zel::wait::signalled)
        return zel::are::startTimedOut;
    return m_startResult.load();
}

void zelAREOutputDriver::configure(const zelAREFormat* format, zelUInt32 latencyMs,
                                   zelUserInterface* log) {
    const zelMutexGuard guard(m_lock);
    m_log = log;
    m_pendingFormat = format != nullptr ? *format : zelAREFormat{44100, 16, 2};
    m_latencyArgument = latencyMs;
}

unsigned zelAREOutputDriver::threadEntry(void* self) {
    return static_cast<zelAREOutputDriver*>(self)->run();
}

unsigned zelAREOutputDriver::run() {
    int result;
    zelAREFormat format;
    {
        const zelMutexGuard guard(m_lock);
        result = prepare();
        format = m_format;
    }
    if (result == 0 && !m_deviceWithFirstSound) {
        int opened = 0;
        if (!openOnThread(format, opened))
            return unsigned(-1);
        const zelMutexGuard guard(m_lock);
        result = finishOpen(opened);
    }
    m_startResult.store(result);
    if (result != 0) {
        m_device->threadEnding();
        m_startedEvent->set();
        m_endedEvent->set();
        return unsigned(-1);
    }
    m_running.store(true);
    m_startedEvent->set();
    if (m_deviceWithFirstSound) {
        const FirstOpen opening = openWhenWanted();
        if (opening == FirstOpen::letGo)
            return unsigned(-1);
        if (opening == FirstOpen::ended) {
            m_running.store(false);
            m_device->threadEnding();
            m_endedEvent->set();
            return 0;
        }
    }
    if (!m_device->raiseThreadPriority())
        zel::are::debugTrace("Audio rendering engine error, unable to raise thread priority");
    while (m_running.load()) {
        bool more = true;
        bool reopen = false;
        zelAREFormat format;
        {
            const zelMutexGuard guard(m_lock);
            if (m_formatChangePending) {
                // A format change opens the device again, outside the lock as the first open.
                m_formatChangePending = false;
                m_resyncRequested = true;
                beginRebuild(m_pendingFormat, reopen);
                format = m_format;
            } else {
                more = pass();
            }
        }
        if (reopen) {
            int opened = 0;
            if (!openOnThread(format, opened))
                return unsigned(-1);
            const zelMutexGuard guard(m_lock);
            finishRebuild(opened);
            continue;
        }
        if (!more)
            break;
        std::unique_lock<std::mutex> wakeGuard(m_wakeLock);
        m_wakeSignal.wait_for(wakeGuard, std::chrono::milliseconds(passIntervalMs),
                              [this] { return m_wakeRequested || m_stopRequested; });
        if (m_stopRequested)
            break;
        m_wakeRequested = false;
    }
    m_running.store(false);
    m_device->threadEnding();
    m_endedEvent->set();
    return 0;
}

zelAREOutputDriver::FirstOpen zelAREOutputDriver::openWhenWanted() {
    {
        // Nothing to render until a sound exists: the thread sleeps without a time-out.
        std::unique_lock<std::mutex> wakeGuard(m_wakeLock);
        m_wakeSignal.wait(wakeGuard, [this] { return m_soundWanted || m_stopRequested; });
        if (m_stopRequested)
            return FirstOpen::ended;
    }
    // The device opens outside the driver's lock, which the graph takes on the render thread:
    // however long the opening takes, no frame waits for it. Only this thread changes the format.
    int opened = 0;
    if (!openOnThread(m_format, opened))
        return FirstOpen::letGo;
    const zelMutexGuard guard(m_lock);
    if (finishOpen(opened) != 0)
        return FirstOpen::ended;
    bool stopping;
    {
        const std::lock_guard<std::mutex> wakeGuard(m_wakeLock);
        stopping = m_stopRequested;
    }
    if (stopping) {
        // stop() closes the device once the thread has ended; nothing plays until then.
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        for (auto& voice : m_voices)
            voice->playing = false;
        return FirstOpen::ended;
    }
    // The timeline starts with the device, at the first pass.
    m_resyncRequested = true;
    return FirstOpen::opened;
}

void zelAREOutputDriver::openDeviceWithFirstSound() {
    const zelMutexGuard guard(m_lock);
    if (!m_thread)
        m_deviceWithFirstSound = true;
}

void zelAREOutputDriver::soundWanted() {
    {
        const std::lock_guard<std::mutex> wakeGuard(m_wakeLock);
        if (m_soundWanted)
            return;
        m_soundWanted = true;
    }
    m_wakeSignal.notify_one();
}

bool zelAREOutputDriver::isDeviceOpen() {
    const zelMutexGuard guard(m_lock);
    return m_deviceOpen;
}

int zelAREOutputDriver::prepare() {
    zelAREFormat format = m_pendingFormat;
    if (format.bytesPerFrame() == 0 || format.rate == 0)
        format = zelAREFormat{44100, 16, 2};
    const zelUInt32 bytesPerFrame = format.bytesPerFrame();
    m_format = format;
    m_rate.store(format.rate);
    m_latencyMs = m_latencyArgument > 0 ? m_latencyArgument : defaultLatencyMs;
    m_latencyBytes = m_latencyMs * format.rate / 1000 * bytesPerFrame;
    m_bufferSize = bytesPerFrame * format.rate;
    // The latency must leave room for the device's own buffer in the ring.
    m_latencyBytes = std::min(m_latencyBytes, m_bufferSize / 2 / bytesPerFrame * bytesPerFrame);
    m_stagingSize = std::max(m_latencyBytes + 200, 2 * (format.rate * 30 / 1000) * bytesPerFrame);

    auto main = std::unique_ptr<Voice>(new (std::nothrow) Voice);
    if (!main)
        return zel::are::outOfMemory;
    // The record of placements gets its whole bound now: the device's callback only adds to it.
    std::vector<Placement> placements;
    try {
        main->ring.assign(m_bufferSize, 0);
        main->staging.assign(m_stagingSize, 0);
        m_ids.reserve(1);
        m_flags.reserve(1);
        m_targets.reserve(1);
        placements.reserve(placementLimit);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    main->id = 0;
    main->flags = format.channels == 1 ? zel::are::monoOutputFlags : zel::are::ordinaryVoiceFlags;
    {
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        m_voices.clear();
        m_voices.push_back(std::move(main));
        m_deviceFrames = 0;
        m_queued = 0;
        m_handed = 0;
        m_placements.swap(placements);
        m_streaming = false;
        m_starving = false;
    }
    m_ids.assign(1, 0);
    m_flags.assign(1, m_voices[0]->flags);
    m_targets.assign(1, nullptr);
    if (m_log != nullptr)
        m_log->log("Audio output sampling rate is %u Hz\n", unsigned(format.rate));

    m_deviceOpen = false;
    return 0;
}

int zelAREOutputDriver::initialise() {
    const int prepared = prepare();
    if (prepared != 0)
        return prepared;
    return finishOpen(m_device->open(m_format, &fillThunk, m_link.get()));
}

int zelAREOutputDriver::finishOpen(int opened) {
    // Under the driver's lock.
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (opened != 0) {
        if (m_log != nullptr)
            m_log->log("Audio output device: %s\n", m_device->getError());
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        m_voices.clear();
        m_ids.clear();
        m_flags.clear();
        m_targets.clear();
        return opened;
    }
    m_deviceOpen = true;
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    m_heldBytes = std::min(m_device->getHeldBytes(), m_bufferSize - bytesPerFrame);
    // Voices opened while the device was still closed play from now on too.
    for (auto& voice : m_voices)
        voice->playing = true;
    return 0;
}

void zelAREOutputDriver::cursors(const Voice& voice, zelUInt32& play, zelUInt32& write) {
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    play = voice.play;
    const zelUInt32 size = zelUInt32(voice.ring.size());
    write = voice.playing && size != 0 ? (play + m_queued) % size : play;
}

void zelAREOutputDriver::resynchronise(zelInt64 passTime) {
    m_resyncRequested = false;
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    double origin;
    {
        // Stream offset 0 is the next frame rendered: it plays once what is queued has played.
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        m_deviceFramesAtResync = m_deviceFrames + m_queued / bytesPerFrame;
        m_handed = -zelInt64(m_queued);
        m_placements.clear();
        m_starving = false;
        origin = double(passTime) +
                 double(m_queued / bytesPerFrame) * 1000.0 / double(m_format.rate);
        m_originEstimate = origin;
        m_originKnown = true;
    }
    m_written = 0;
    m_played = 0;
    m_origin.store(std::llround(origin));
    ++m_statistics.resyncs;
}

bool zelAREOutputDriver::pass() {
    if (m_formatChangePending) {
        rebuild(m_pendingFormat);
        m_resyncRequested = true;
        m_formatChangePending = false;
    }
    if (m_voices.empty() || m_bufferSize == 0)
        return false;
    if (m_resetStatistics) {
        m_statistics = Statistics{};
        {
            const std::lock_guard<zelPriorityLock> rings(m_ringLock);
            m_starvations = 0;
            m_starvationBytes = 0;
        }
        m_resetStatistics = false;
    }
    ++m_statistics.passes;
    clockNowMs(m_passTime);
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    zelUInt32 queued;
    {
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        if (!m_voices[0]->playing)
            return true; // stopped: nothing plays, nothing to fill
        queued = m_queued;
    }
    if (m_resyncRequested)
        resynchronise(m_passTime);
    followSources();
    {
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        m_played = std::max<zelInt64>(0, m_handed);
        queued = m_queued;
        // A hold whose fade is still to come lets the queue fill up to it as before.
        const bool holdAhead =
            m_holding && !m_fadingOut && !m_heldSilent && m_holdAt > double(m_passTime);
        if (m_sourcesPaused || (m_holding && !holdAhead && !(m_heldSilent && m_releaseAt >= 0.0)))
            return true; // paused: the queue waits as it is (a timed play's origin is set)
    }
    if (queued >= m_latencyBytes)
        return true;
    const zelUInt32 w = std::min(m_latencyBytes - queued, m_stagingSize) / bytesPerFrame * bytesPerFrame;
    if (w == 0)
        return true;

    // Every voice gets this pass's target or none: nothing renders into an earlier pass's buffer.
    std::fill(m_targets.begin(), m_targets.end(), nullptr);
    for (size_t i = 0; i < m_voices.size(); ++i) {
        Voice& voice = *m_voices[i];
        std::memset(voice.staging.data(), 0, w);
        voice.target = voice.staging.data();
        m_targets[i] = voice.target;
    }
    zelUInt32 produced = 0;
    if (m_feeding && m_source != nullptr) {
        produced = m_source->render(zelUInt64(m_written) / bytesPerFrame, w / bytesPerFrame,
                                    zelUInt32(m_voices.size()), m_ids.data(), m_flags.data(),
                                    m_targets.data());
    }
    {
        // Every ring gets the pass at once, where its queue ends; the callback sees all or none.
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        // The silence of a starvation after sound is heard as a gap once sound follows it.
        if (produced != 0 && m_gapFrames != 0) {
            zel::are::countStarved(m_gapFrames, m_format.rate);
            m_gapFrames = 0;
        }
        m_lastPassSounded = produced != 0;
        for (size_t i = 0; i < m_voices.size(); ++i) {
            Voice& voice = *m_voices[i];
            voice.writePosition = (zelInt64(voice.play) + m_queued) % zelInt64(m_bufferSize);
            commit(voice, w);
            voice.target = nullptr;
            m_targets[i] = nullptr;
        }
        m_queued += w;
        m_streaming = true;
    }
    m_written += w;
    return true;
}

void zelAREOutputDriver::followSources() {
    if (m_source == nullptr)
        return;
    zelAREStreamStates states;
    m_source->collectStates(states);
    const bool paused = states.paused && !states.playing;
    const bool halted = states.halted && !states.playing && !states.paused;
    m_sourcesPaused = paused;
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    if (m_expectingCut && !m_cutBaseKnown) {
        // The count the cut's stop or seek will move on from.
        m_cutBase = states.cuts;
        m_cutBaseKnown = true;
    }
    if (m_expectingPause) {
        // Held ahead of the streams: they follow with their pause, or never did (a second on).
        double now = 0.0;
        clockNowMsDouble(now);
        // A seek may come and go between two passes: the count tells it all the same.
        const bool cut = m_expectingCut && (halted || states.cuts != m_cutBase);
        if (cut && !m_heldSilent)
            return; // the fade at the cut's time plays first
        if (paused || halted || cut)
            m_expectingPause = false;
        else if (now < m_holdAt + 1000.0)
            return;
        m_expectingPause = false;
        if (cut) {
            // The cut's streams stopped or sought: what the queue held of the sound before it
            // goes unheard, and the release below plays what comes next at once.
            discardQueue();
        }
        m_expectingCut = false;
        m_cutBaseKnown = false;
    }
    if (paused && !m_holding && !(states.stateAt > 0 && double(states.stateAt) <= m_timedPlayAt)) {
        // A timed pause fades to silence at its time; the queue already holds the sound up to
        // it, and nothing more is rendered meanwhile. (A pause timed before the last timed play
        // was held and played already: its streams came late.)
        holdLocked(states.stateAt > 0 ? double(states.stateAt) : -1.0);
        m_heldBySources = true;
    } else if (!paused && m_holding && m_heldBySources) {
        releaseLocked(states.playing && states.stateAt > 0 ? double(states.stateAt) : -1.0);
    }
    if (halted && m_sourcesSounding && m_queued != 0)
        m_flushPending = true;
    m_sourcesSounding = states.playing || states.paused;
}

void zelAREOutputDriver::commit(Voice& voice, zelUInt32 bytes) {
    // Under the ring lock.
    const zelUInt32 size = zelUInt32(voice.ring.size());
    if (size == 0 || voice.writePosition < 0)
        return;
    zelUInt32 at = zelUInt32(voice.writePosition) % size;
    const zelUInt32 first = std::min(bytes, size - at);
    std::memcpy(voice.ring.data() + at, voice.staging.data(), first);
    std::memcpy(voice.ring.data(), voice.staging.data() + first, bytes - first);
    voice.writePosition = (at + bytes) % size;
}

void zelAREOutputDriver::silence(Voice& voice) {
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    std::fill(voice.ring.begin(), voice.ring.end(), 0);
}

void zelAREOutputDriver::fill(zelUInt8* output, zelUInt32 bytes) {
    double now = 0.0;
    clockNowMsDouble(now);
    fillAt(output, bytes, now);
}

zelUInt32 zelAREOutputDriver::take(zelUInt8* output, zelUInt32 frames) {
    // Under the ring lock. Played bytes are cleared: a ring the thread did not refill in time
    // plays silence, never an old second of sound again.
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    Voice& main = *m_voices[0];
    const zelUInt32 size = zelUInt32(main.ring.size());
    const zelUInt32 taken = std::min(frames * bytesPerFrame, m_queued) / bytesPerFrame * bytesPerFrame;
    for (zelUInt32 done = 0; done < taken;) {
        const zelUInt32 part = std::min(taken - done, size - main.play);
        std::memcpy(output + done, main.ring.data() + main.play, part);
        std::memset(main.ring.data() + main.play, 0, part);
        main.play = (main.play + part) % size;
        done += part;
    }
    std::memset(output + taken, 0, frames * bytesPerFrame - taken);
    followEnvelope(output, taken / bytesPerFrame, (m_queued - taken) / bytesPerFrame);
    if (taken < frames * bytesPerFrame)
        m_envelope = 0.0f; // silence follows: what comes next rises from it
    for (size_t i = 1; i < m_voices.size(); ++i) {
        if (m_voices[i]->playing && !m_voices[i]->ring.empty())
            mixPositioned(*m_voices[i], output, taken);
    }
    m_queued -= taken;
    m_handed += taken;
    return taken / bytesPerFrame;
}

void zelAREOutputDriver::fillAt(zelUInt8* output, zelUInt32 bytes, double nowMs) {
    {
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
        const zelUInt64 blockFrame = m_deviceFrames;
        if (bytesPerFrame != 0) {
            zel::are::noteDeviceBlock(m_deviceFrames, bytes / bytesPerFrame, nowMs);
            m_deviceFrames += bytes / bytesPerFrame;
        }
        std::memset(output, 0, bytes);
        if (bytesPerFrame == 0 || m_voices.empty() || !m_voices[0]->playing ||
            m_voices[0]->ring.empty())
            return;
        takeUpExpected(nowMs);
        const zelUInt32 frames = bytes / bytesPerFrame;
        const double msPerFrame = 1000.0 / double(m_format.rate);
        // The frame of this block that goes to the device at engine time `atMs`, less `before`
        // frames; the block's start or end when it falls outside.
        const auto frameAt = [&](double atMs, zelUInt32 before = 0) {
            const double frame = std::ceil((atMs - nowMs) / msPerFrame - 1e-6) - double(before);
            return zelUInt32(std::clamp(frame, 0.0, double(frames)));
        };
        zelUInt32 wanted = 0;
        zelUInt32 takenFrames = 0;
        const zelInt64 handedBefore = m_handed;
        bool followed = false;
        if (m_flushPending && !m_holding) {
            // A stop or a seek: one fade of the queue, the rest let go.
            wanted = std::min(frames, fadeFrames());
            m_flushPending = false;
            m_fadeInLeft = 0;
            takenFrames = take(output, wanted);
            if (takenFrames != 0)
                notePlacement(handedBefore / zelInt64(bytesPerFrame), blockFrame);
            fade(output, takenFrames, false, 0);
            if (takenFrames != 0) {
                followDevice(handedBefore, nowMs);
                followed = true;
            }
            discardQueue();
        } else {
            for (zelUInt32 at = 0; at < frames;) {
                if (m_holding && m_heldSilent) {
                    // Held: silence until a timed play's frame.
                    if (m_releaseAt < 0.0)
                        break;
                    at = std::max(at, frameAt(m_releaseAt));
                    if (at >= frames)
                        break;
                    m_holding = false;
                    m_heldSilent = false;
                    m_heldBySources = false;
                    m_releaseAt = -1.0;
                    m_fadeInLeft = fadeFrames();
                    continue;
                }
                zelUInt32 end = frames;
                if (m_holding && !m_fadingOut) {
                    // The fade ends where the hold is due: it starts one fade before.
                    const zelUInt32 start = m_holdAt < 0.0 ? 0 : frameAt(m_holdAt, fadeFrames());
                    if (start <= at) {
                        m_fadingOut = true;
                        m_fadeOutLeft = fadeFrames();
                    } else {
                        end = start;
                    }
                }
                if (m_fadingOut)
                    end = std::min(frames, at + m_fadeOutLeft);
                const zelUInt32 length = end - at;
                const zelInt64 handedHere = m_handed;
                zelUInt8* here = output + at * bytesPerFrame;
                const zelUInt32 got = take(here, length);
                if (got != 0)
                    notePlacement(handedHere / zelInt64(bytesPerFrame), blockFrame + at);
                if (got != 0 && !followed) {
                    followDevice(handedHere, nowMs + double(at) * msPerFrame);
                    followed = true;
                }
                if (m_fadingOut) {
                    fade(here, got, false, fadeFrames() - m_fadeOutLeft);
                    m_fadeOutLeft -= length;
                    if (m_fadeOutLeft == 0) {
                        // Silence from here: the queue stands still until the play.
                        m_fadingOut = false;
                        m_heldSilent = true;
                        m_holdStart = nowMs + double(end) * msPerFrame;
                        if (m_releaseAt >= 0.0) {
                            m_originEstimate += m_releaseAt - m_holdStart;
                            m_origin.store(std::llround(m_originEstimate));
                        }
                    }
                } else if (m_fadeInLeft > 0) {
                    const zelUInt32 fading = std::min(m_fadeInLeft, got);
                    fade(here, fading, true, fadeFrames() - m_fadeInLeft);
                    m_fadeInLeft -= fading;
                }
                wanted += length;
                takenFrames += got;
                at = end;
            }
        }
        if (takenFrames < wanted && m_streaming) {
            m_starvationBytes += (wanted - takenFrames) * bytesPerFrame;
            // Silence after sound, in the run's counts once sound follows (see pass()).
            if (m_gapFrames != 0 || m_lastPassSounded)
                m_gapFrames += wanted - takenFrames;
            if (!m_starving) {
                ++m_starvations;
                zel::are::debugTrace("Buffer startvation by [%d] write laytency[%d]",
                                     zelInt32((wanted - takenFrames) * bytesPerFrame),
                                     zelInt32(m_latencyBytes));
            }
            m_starving = true;
        } else if (wanted != 0 && takenFrames == wanted) {
            m_starving = false;
        }
        zel::are::noteDeviceSound(blockFrame, output, bytes);
    }
    wake();
}

void zelAREOutputDriver::discardQueue() {
    // Under the ring lock: what is queued never plays. The stream offsets it held are passed by,
    // so the offsets after them come as much sooner.
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    const zelUInt32 dropped = m_queued / bytesPerFrame * bytesPerFrame;
    if (dropped == 0)
        return;
    for (auto& voice : m_voices) {
        const zelUInt32 size = zelUInt32(voice->ring.size());
        if (size == 0)
            continue;
        for (zelUInt32 done = 0; done < dropped;) {
            const zelUInt32 part = std::min(dropped - done, size - voice->play);
            std::memset(voice->ring.data() + voice->play, 0, part);
            voice->play = (voice->play + part) % size;
            done += part;
        }
    }
    m_queued -= dropped;
    m_handed += dropped;
    m_originEstimate -= double(dropped / bytesPerFrame) * 1000.0 / double(m_format.rate);
    m_origin.store(std::llround(m_originEstimate));
    m_starving = false;
    // A starvation before the cut was no gap: the sound after it starts anew.
    m_gapFrames = 0;
}

void zelAREOutputDriver::followEnvelope(zelUInt8* output, zelUInt32 frames, zelUInt32 left) {
    // Under the ring lock: `frames` frames just taken, `left` frames still queued after them.
    // Each frame's level is at most its distance from the queue's end over a fade, and rises by
    // at most a fade's step from the frame before: the queue's last frames fade out, and sound
    // queued after them (in time or after a starvation) fades in from where the level went.
    const zelUInt32 length = fadeFrames();
    if (m_envelope >= 1.0f && left >= length)
        return;
    const zelUInt32 channels = m_format.channels;
    const float rise = 1.0f / float(length);
    for (zelUInt32 f = 0; f < frames; ++f) {
        const float end = float(left + frames - f) / float(length + 1);
        m_envelope = std::min({m_envelope + rise, end, 1.0f});
        if (m_envelope >= 1.0f)
            continue;
        for (zelUInt32 c = 0; c < channels; ++c) {
            zelUInt8* at = output + (f * channels + c) * 2;
            storeAt(at, zelInt16(std::lround(float(sampleAt(at)) * m_envelope)));
        }
    }
}

void zelAREOutputDriver::fadeOutBeforeWindow(zelUInt32 soundFrames, zelUInt32 length) {
    // On the driver's thread, inside a pass's render: the window starts where the queue ends,
    // wherever the device's callbacks take the queue meanwhile.
    if (length <= soundFrames)
        return;
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (bytesPerFrame == 0 || m_voices.empty() || m_voices[0]->ring.empty())
        return;
    Voice& main = *m_voices[0];
    const zelUInt32 size = zelUInt32(main.ring.size());
    const zelUInt32 end = (main.play + m_queued) % size;
    const zelUInt32 before = std::min(length - soundFrames, m_queued / bytesPerFrame);
    const zelUInt32 channels = m_format.channels;
    for (zelUInt32 j = 1; j <= before; ++j) {
        const float gain = float(soundFrames + j) / float(length + 1);
        zelUInt8* frame = main.ring.data() + (end + size - j * bytesPerFrame) % size;
        for (zelUInt32 c = 0; c < channels; ++c)
            storeAt(frame + 2 * c, zelInt16(std::lround(float(sampleAt(frame + 2 * c)) * gain)));
    }
}

void zelAREOutputDriver::followDevice(zelInt64 handedBefore, double atMs) {
    // Under the ring lock: stream offset handedBefore goes to the device at engine time atMs.
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    const double reading =
        atMs - double(handedBefore / zelInt64(bytesPerFrame)) * 1000.0 / double(m_format.rate);
    const double difference = reading - m_originEstimate;
    if (!m_originKnown || std::fabs(difference) > originJumpMs)
        m_originEstimate = reading;
    else
        m_originEstimate += difference * originGain;
    m_originKnown = true;
    m_origin.store(std::llround(m_originEstimate));
}

void zelAREOutputDriver::notePlacement(zelInt64 streamFrame, zelUInt64 deviceFrame) {
    if (!m_placements.empty()) {
        const Placement& last = m_placements.back();
        if (streamFrame >= last.streamFrame &&
            last.deviceFrame + zelUInt64(streamFrame - last.streamFrame) == deviceFrame)
            return; // follows on
    }
    // A device starved for ever would keep adding places: the oldest half goes.
    if (m_placements.size() >= placementLimit)
        m_placements.erase(m_placements.begin(), m_placements.begin() + placementLimit / 2);
    m_placements.push_back({streamFrame, deviceFrame});
}

zelInt64 zelAREOutputDriver::deviceFrameOfStreamOffset(zelInt64 frame) {
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (bytesPerFrame == 0 || frame >= m_handed / zelInt64(bytesPerFrame))
        return -1;
    for (auto it = m_placements.rbegin(); it != m_placements.rend(); ++it) {
        if (it->streamFrame <= frame)
            return zelInt64(it->deviceFrame) + (frame - it->streamFrame);
    }
    return -1;
}

zelUInt32 zelAREOutputDriver::fadeFrames() const {
    // 5 ms.
    return std::max<zelUInt32>(1, m_format.rate / 200);
}

void zelAREOutputDriver::fade(zelUInt8* output, zelUInt32 frames, bool in, zelUInt32 done) const {
    // Under the ring lock: a linear ramp over fadeFrames(), `done` frames of it already played.
    const zelUInt32 length = fadeFrames();
    const zelUInt32 channels = m_format.channels;
    for (zelUInt32 f = 0; f < frames; ++f) {
        const zelUInt32 step = std::min(length, done + f + 1);
        const float gain = in ? float(step) / float(length) : 1.0f - float(step) / float(length);
        for (zelUInt32 c = 0; c < channels; ++c) {
            zelUInt8* at = output + (f * channels + c) * 2;
            storeAt(at, zelInt16(std::lround(float(sampleAt(at)) * gain)));
        }
    }
}

void zelAREOutputDriver::wake() {
    {
        const std::lock_guard<std::mutex> wakeGuard(m_wakeLock);
        m_wakeRequested = true;
    }
    m_wakeSignal.notify_one();
}

void zelAREOutputDriver::mixPositioned(Voice& voice, zelUInt8* output, zelUInt32 bytes) {
    // Listener at the origin facing +z, +x to the right; full level within 1 unit, then 1/d.
    const float distance = std::sqrt(voice.x * voice.x + voice.y * voice.y + voice.z * voice.z);
    const float gain = distance > 1.0f ? 1.0f / distance : 1.0f;
    const float pan = distance > 0.0f ? std::clamp(voice.x / distance, -1.0f, 1.0f) : 0.0f;
    const float angle = (pan + 1.0f) * float(M_PI) / 4.0f;
    const float leftGain = gain * std::cos(angle) * float(M_SQRT2);
    const float rightGain = gain * std::sin(angle) * float(M_SQRT2);
    const zelUInt32 size = zelUInt32(voice.ring.size());
    const zelUInt32 channels = m_format.channels;
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    for (zelUInt32 at = 0; at + bytesPerFrame <= bytes; at += bytesPerFrame) {
        zelUInt8* in = voice.ring.data() + voice.play;
        zelUInt8* out = output + at;
        if (channels >= 2) {
            const float mono = (float(sampleAt(in)) + float(sampleAt(in + 2))) * 0.5f;
            storeAt(out, zel::are::saturate16(sampleAt(out) + zelInt32(std::lround(mono * leftGain))));
            storeAt(out + 2,
                    zel::are::saturate16(sampleAt(out + 2) + zelInt32(std::lround(mono * rightGain))));
        } else {
            storeAt(out, zel::are::saturate16(sampleAt(out) + zelInt32(std::lround(sampleAt(in) * gain))));
        }
        std::memset(in, 0, bytesPerFrame);
        voice.play = (voice.play + bytesPerFrame) % size;
    }
}

int zelAREOutputDriver::rebuild(const zelAREFormat& format) {
    bool reopen = false;
    const int begun = beginRebuild(format, reopen);
    if (!reopen)
        return begun;
    return finishRebuild(m_device->open(m_format, &fillThunk, m_link.get()));
}

int zelAREOutputDriver::beginRebuild(const zelAREFormat& format, bool& reopen) {
    reopen = false;
    if (format == m_format || format.bytesPerFrame() == 0 || format.rate == 0)
        return 0;
    if (m_deviceOpen) {
        m_device->close();
        m_deviceOpen = false;
    }
    const zelUInt32 bytesPerFrame = format.bytesPerFrame();
    const zelUInt32 bufferSize = bytesPerFrame * format.rate;
    const zelUInt32 latencyBytes = std::min(m_latencyMs * format.rate / 1000 * bytesPerFrame,
                                            bufferSize / 2 / bytesPerFrame * bytesPerFrame);
    const zelUInt32 stagingSize =
        std::max(latencyBytes + 200, 2 * (format.rate * 30 / 1000) * bytesPerFrame);
    {
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        try {
            for (auto& voice : m_voices) {
                voice->ring.assign(bufferSize, 0);
                voice->staging.assign(stagingSize, 0);
                voice->play = 0;
                voice->playing = false;
                voice->writePosition = -1;
            }
        } catch (const std::bad_alloc&) {
            m_voices.clear();
            return zel::are::outOfMemory;
        }
        m_format = format;
        m_bufferSize = bufferSize;
        m_stagingSize = stagingSize;
        m_latencyBytes = latencyBytes;
        m_voices[0]->flags = format.channels == 1 ? zel::are::monoOutputFlags : zel::are::ordinaryVoiceFlags;
    }
    m_flags[0] = m_voices[0]->flags;
    m_rate.store(format.rate);
    if (m_log != nullptr)
        m_log->log("Audio output sampling rate set to %u Hz\n", unsigned(format.rate));
    reopen = true;
    return 0;
}

int zelAREOutputDriver::finishRebuild(int opened) {
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (opened != 0) {
        // The next pass finds no main buffer and the thread ends.
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        m_voices.clear();
        return opened;
    }
    m_deviceOpen = true;
    {
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        m_heldBytes = std::min(m_device->getHeldBytes(), m_bufferSize - bytesPerFrame);
        for (auto& voice : m_voices)
            voice->playing = true;
        m_queued = 0;
        m_handed = 0;
        m_placements.clear();
        m_starving = false;
    }
    m_voices[0]->writePosition = 0;
    m_lastPlay = 0;
    m_played = 0;
    m_written = 0;
    m_estimate = 0;
    m_resyncRequested = true;
    m_origin.store(0);
    m_passTime = 0;
    return 0;
}

int zelAREOutputDriver::openVoice(zelUInt32 voiceId, zelUInt32 flags) {
    const zelMutexGuard guard(m_lock);
    if (m_bufferSize == 0 || m_voices.empty())
        return zel::are::deviceUnavailable;
    auto voice = std::unique_ptr<Voice>(new (std::nothrow) Voice);
    if (!voice)
        return zel::are::outOfMemory;
    try {
        voice->ring.assign(m_bufferSize, 0);
        voice->staging.assign(m_stagingSize, 0);
        m_ids.reserve(m_voices.size() + 1);
        m_flags.reserve(m_voices.size() + 1);
        m_targets.reserve(m_voices.size() + 1);
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        m_voices.reserve(m_voices.size() + 1);
    } catch (const std::bad_alloc&) {
        return zel::are::outOfMemory;
    }
    voice->id = voiceId;
    voice->flags = flags;
    voice->writePosition = -1;
    m_ids.push_back(voiceId);
    m_flags.push_back(flags);
    m_targets.push_back(nullptr);
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    voice->playing = m_deviceOpen;
    // In step with the main ring: both play and fill at the same places.
    voice->play = m_voices[0]->play;
    m_voices.push_back(std::move(voice));
    return 0;
}

int zelAREOutputDriver::setFormat(const zelAREFormat& format) {
    const zelMutexGuard guard(m_lock);
    if (format != m_format) {
        m_pendingFormat = format;
        m_formatChangePending = true;
    }
    return 0;
}

bool zelAREOutputDriver::isFormatChangePending() {
    const zelMutexGuard guard(m_lock);
    return m_formatChangePending;
}

void zelAREOutputDriver::setSource(zelAREStream* source) {
    const zelMutexGuard guard(m_lock);
    m_source = source;
}

void zelAREOutputDriver::fadeOutBeforeClose() {
    // The device goes on taking the queue until it closes: the queue is held now, so that the
    // device's next blocks fade it out over 5 ms, and the close waits for them. A device that
    // takes nothing within the bound (paused, or gone) closes as it is.
    if (m_closeFadeWaitMs <= 0)
        return;
    {
        const zelMutexGuard guard(m_lock);
        if (!m_deviceOpen)
            return;
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        if (m_voices.empty() || !m_voices[0]->playing || m_queued == 0 ||
            (m_holding && m_heldSilent))
            return;
        holdLocked();
    }
    for (int waited = 0; waited < m_closeFadeWaitMs; ++waited) {
        {
            const std::lock_guard<zelPriorityLock> rings(m_ringLock);
            if (m_heldSilent || m_queued == 0)
                return;
        }
        sleepMs(1);
    }
}

void zelAREOutputDriver::stop() {
    fadeOutBeforeClose();
    {
        const std::lock_guard<zelPriorityLock> rings(m_ringLock);
        for (auto& voice : m_voices)
            voice->playing = false;
    }
    m_running.store(false);
    {
        const std::lock_guard<std::mutex> wakeGuard(m_wakeLock);
        m_stopRequested = true;
    }
    m_wakeSignal.notify_one();
    if (m_thread) {
        m_stopEvent->set();
        bool letGo = false;
        if (m_endedEvent->wait(m_stopWaitMs) != zel::wait::signalled) {
            // A device open that does not come back within the bound may never come back: the
            // thread is let go and ends by itself (see the header). Between its other steps the
            // thread ends soon, and it uses this driver until then.
            const std::lock_guard<std::mutex> guard(m_link->lock);
            if (m_link->opening) {
                m_link->driver = nullptr;
                letGo = true;
            }
        }
        if (letGo) {
            zel::are::debugTrace("Audio output still opening its device after [%d] ms; let go",
                                 m_stopWaitMs);
            m_deviceLost = true;
        } else {
            m_endedEvent->wait(zel::wait::infinite);
            // The thread's last steps after its ended signal are its return.
            while (!m_thread->isFinished())
                sleepMs(1);
        }
        m_thread.reset();
        m_stopEvent.reset();
        m_startedEvent.reset();
        m_endedEvent.reset();
    }
    const zelMutexGuard guard(m_lock);
    if (m_deviceOpen) {
        m_device->close();
        m_deviceOpen = false;
    }
    for (auto& voice : m_voices)
        silence(*voice);
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    m_queued = 0;
}

zelInt64 zelAREOutputDriver::getPlayTime() {
    const zelMutexGuard guard(m_lock);
    return m_played;
}

zelInt64 zelAREOutputDriver::getBytesWritten() {
    const zelMutexGuard guard(m_lock);
    return m_written;
}

zelInt64 zelAREOutputDriver::timeToStreamOffset(zelInt64 timeMs) const {
    const zelInt64 origin = m_origin.load();
    if (timeMs < origin)
        return 0;
    return zelInt64(zelUInt64(timeMs - origin) * m_rate.load() / 1000);
}

int zelAREOutputDriver::setVoiceVolume(zelUInt32, float) {
    const zelMutexGuard guard(m_lock);
    return 0;
}

int zelAREOutputDriver::setVoicePosition(zelUInt32 voiceId, float x, float y, float z) {
    const zelMutexGuard guard(m_lock);
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    for (auto& voice : m_voices) {
        if (voice->id == voiceId && voiceId != 0) {
            voice->x = x;
            voice->y = y;
            voice->z = z;
        }
    }
    return 0;
}

void zelAREOutputDriver::requestResync(zelInt32, zelInt32) {
    const zelMutexGuard guard(m_lock);
    m_resyncRequested = true;
}

void zelAREOutputDriver::resetStatistics() {
    const zelMutexGuard guard(m_lock);
    m_resetStatistics = true;
}

void zelAREOutputDriver::resume() {
    const zelMutexGuard guard(m_lock);
    m_feeding = true;
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    releaseLocked();
}

void zelAREOutputDriver::releaseLocked(double atMs) {
    if (!m_holding || m_releaseAt >= 0.0)
        return;
    if (atMs >= 0.0) {
        // A timed play: the queue plays on from where the fade left it at that time, as much
        // later as the pause lasted; a hold not yet silent moves the origin once it is.
        m_releaseAt = atMs;
        if (m_heldSilent) {
            m_originEstimate += atMs - m_holdStart;
            m_origin.store(std::llround(m_originEstimate));
        }
        return;
    }
    m_holding = false;
    m_heldBySources = false;
    if (m_fadingOut) {
        // Released within its fade: it comes back up from the level the fade reached.
        m_fadeInLeft = fadeFrames() - m_fadeOutLeft;
        m_fadingOut = false;
    }
    m_fadeOutLeft = 0;
    if (m_heldSilent) {
        // The queue plays on from where the fade left it, as much later as the pause lasted.
        double now = 0.0;
        clockNowMsDouble(now);
        m_fadeInLeft = fadeFrames();
        m_originEstimate += std::max(0.0, now - m_holdStart);
        m_origin.store(std::llround(m_originEstimate));
    }
    m_heldSilent = false;
}

void zelAREOutputDriver::pause() {
    const zelMutexGuard guard(m_lock);
    m_feeding = false;
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    // A pause of the whole session outlasts the streams' own: only resume() ends it.
    m_heldBySources = false;
    holdLocked();
}

void zelAREOutputDriver::expectPause(zelInt64 atMs) {
    expect(Expected::pause, atMs);
}

void zelAREOutputDriver::expectCut(zelInt64 atMs) {
    expect(Expected::cut, atMs);
}

void zelAREOutputDriver::expectPlay(zelInt64 atMs) {
    expect(Expected::play, atMs);
}

void zelAREOutputDriver::expect(Expected kind, zelInt64 atMs) {
    const zelMutexGuard guard(m_lock);
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    double now = 0.0;
    clockNowMsDouble(now);
    if (m_expected.empty() && double(atMs) - double(m_latencyMs) <= now) {
        takeUpLocked(kind, atMs);
        return;
    }
    try {
        const auto at = std::upper_bound(m_expected.begin(), m_expected.end(), atMs,
                                         [](zelInt64 t, const Timed& e) { return t < e.atMs; });
        m_expected.insert(at, Timed{kind, atMs});
    } catch (const std::bad_alloc&) {
        takeUpLocked(kind, atMs); // without room it is taken up now, as one told late
    }
}

void zelAREOutputDriver::takeUpExpected(double nowMs) {
    // Under the ring lock, in the device's callback: the thread that keeps the sound going.
    while (!m_expected.empty() && double(m_expected.front().atMs) - double(m_latencyMs) <= nowMs) {
        const Timed next = m_expected.front();
        // A pause or a cut follows the hold before it: it waits while that hold is on (its play
        // still to come), and is forgotten a second after its time.
        if (next.kind != Expected::play && m_holding && nowMs < double(next.atMs) + 1000.0)
            return;
        m_expected.erase(m_expected.begin());
        takeUpLocked(next.kind, next.atMs);
    }
}

void zelAREOutputDriver::takeUpLocked(Expected kind, zelInt64 atMs) {
    // Under the ring lock.
    if (kind == Expected::play) {
        if (m_heldBySources) {
            releaseLocked(double(atMs));
            m_timedPlayAt = std::max(m_timedPlayAt, double(atMs));
        }
        return;
    }
    if (m_holding)
        return;
    holdLocked(double(atMs));
    m_heldBySources = true;
    m_expectingPause = true;
    m_expectingCut = kind == Expected::cut;
    m_cutBaseKnown = false;
}

void zelAREOutputDriver::holdLocked(double atMs) {
    if (m_holding)
        return;
    m_holding = true;
    m_holdAt = atMs;
    m_releaseAt = -1.0;
    m_fadingOut = false;
    m_fadeOutLeft = 0;
    m_heldSilent = false;
    clockNowMsDouble(m_holdStart);
}

zelAREOutputDriver::Statistics zelAREOutputDriver::getStatistics() {
    const zelMutexGuard guard(m_lock);
    Statistics statistics = m_statistics;
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    statistics.starvations = m_starvations;
    statistics.starvationBytes = m_starvationBytes;
    const zelUInt64 rate = m_format.rate;
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (rate != 0 && bytesPerFrame != 0)
        statistics.starvationMs = zelUInt32(zelUInt64(m_starvationBytes) * 1000 / (rate * bytesPerFrame));
    return statistics;
}

zelInt64 zelAREOutputDriver::getBytesHanded() {
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    return m_handed;
}

bool zelAREOutputDriver::isHeld() {
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    return m_holding;
}

zelUInt32 zelAREOutputDriver::getQueuedBytes() {
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    return m_queued;
}

zelUInt32 zelAREOutputDriver::getVoiceFlags(size_t index) {
    const zelMutexGuard guard(m_lock);
    return index < m_voices.size() ? m_voices[index]->flags : 0;
}

size_t zelAREOutputDriver::getVoiceCount() {
    const zelMutexGuard guard(m_lock);
    return m_voices.size();
}

zelUInt64 zelAREOutputDriver::getDeviceFrames() {
    const std::lock_guard<zelPriorityLock> rings(m_ringLock);
    return m_deviceFrames;
}

zelUInt64 zelAREOutputDriver::getDeviceFramesAtResync() {
    const zelMutexGuard guard(m_lock);
    return m_deviceFramesAtResync;
}

std::unique_ptr<zelAREDriver> createAudioDriver() {
    std::unique_ptr<zelAREOutputDevice> device = createAudioOutputDevice();
    if (!device)
        return nullptr;
    return std::unique_ptr<zelAREDriver>(new (std::nothrow) zelAREOutputDriver(std::move(device)));
}
