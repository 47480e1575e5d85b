/*
 * Feeds a live channel from a Veltra board over TCP, with one worker thread doing the connecting,
 * reading and recording. The public methods post commands to that thread's queue and wait for the
 * reply, then read the result the thread left in a member. open() has to come first: it starts the
 * thread, probes the board for the video configuration and creates the track readers that later
 * receive the units. After a start command the loop in run() alternates between the queue and the
 * socket, turning packets into timed access units. m_connectionLock lets other threads wake a
 * blocked receive without the socket being deleted under them.
 */
#include "server/mediaSvc/uplinkImplVeltra.h"

#include "runtime/zelResults.h"
#include "server/mediaSvc/logSink.h"
#include "server/mediaSvc/veltraConfiguration.h"

#include <new>

namespace zel::mediaSvc {

// The packet reader gets its bytes through receive(), so the probe's deadline and the error
// logging apply to whatever it reads.
uplinkImplVeltra::uplinkImplVeltra(const zel::config::params& configuration)
    : uplinkImplLive(configuration),
      m_reader([this](void* buffer, std::size_t size) { return receive(buffer, size); }) {}

// The thread is stopped first because it uses the socket, the held units and the sinks that are
// released after it.
uplinkImplVeltra::~uplinkImplVeltra() {
    stopThread();
    deleteStream();
    // Units still held go back while their readers' pools exist.
    giveBackHeld();
    m_videoSink.reset();
    m_audioSink.reset();
}

// Waking the socket frees a thread blocked in a receive. The lock is let go before the base
// class's stop, since the thread needs it in deleteStream() on its way out.
int uplinkImplVeltra::stopThread() {
    {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        if (m_stream)
            m_stream->wake();
    }
    return relayThread::stopThread();
}

// The probe has to finish before discoverStreams(), because it decides whether the channel falls
// back to audio alone. The sinks are set while the thread is idle, before any start command.
// Calling this with the thread already running gives 1.
int uplinkImplVeltra::open() {
    const int settings = uplinkImplLive::open();
    if (settings != 0)
        return settings;
    if (isRunning() || startThread() != 0 || !isRunning())
        return 1;
    postAndWait(commandProbe);
    if (m_probeResult != 0)
        return m_probeResult;
    if (discoverStreams(!m_audioOnly) != 0)
        return 1;
    m_videoSink = getVideoReader();
    m_audioSink = getAudioReader();
    return 0;
}

int uplinkImplVeltra::start() {
    if (!isRunning())
        return 1;
    // startChannel() stores m_startResult before the loop sets the reply, so the value read after
    // the wait belongs to this command.
    postAndWait(commandStart);
    return m_startResult;
}

int uplinkImplVeltra::stop() {
    if (!isRunning())
        return 1;
    std::unique_ptr<zelThreadSignal> done(createThreadSignal());
    if (!done || done->create(true, false) != zel::result::success) {
        // Without a signal of our own, wait as every other command does.
        postAndWait(commandStop);
        return 0;
    }
    // The command is queued before the socket is woken, so it is already there when the failed
    // receive brings the thread back to its queue.
    queue().post(commandStop, done.get());
    // A thread blocked in a receive returns once the connection is shut down.
    {
        std::lock_guard<std::mutex> guard(m_connectionLock);
        if (m_stream)
            m_stream->wake();
    }
    done->wait(zel::wait::infinite);
    return 0;
}

// An absent stream has ES id 0, so 0 is ruled out before comparing; otherwise it would match the
// missing stream of an audio-only or video-only channel.
zelUInt32 uplinkImplVeltra::timeScale(zelUInt32 esId) {
    return esId != 0 && (esId == getVideoEsId() || esId == getAudioEsId()) ? 90000 : 0;
}

int uplinkImplVeltra::setRecording(bool on) {
    if (!isRunning())
        return 1;
    // Recordings are opened and closed on the thread that also writes their units, so the file
    // streams need no lock of their own.
    postAndWait(on ? commandRecordOn : commandRecordOff);
    return recordingStatus();
}

long uplinkImplVeltra::receive(void* buffer, std::size_t size) {
    tcpSocket* stream = m_stream.get(); // made and deleted on this thread only
    if (!stream)
        return -1;
    if (m_probing) {
        // The probe waits for the board no longer than its time allows.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_probeDeadline - std::chrono::steady_clock::now());
        // The deadline is one point in time for the whole probe, not a limit per receive: with
        // 3000 ms allowed and 1200 ms gone, this call waits at most 1800 ms. A remainder below one
        // millisecond is cut to 0 and counts as expired.
        if (left.count() <= 0 || !stream->waitReadable(static_cast<int>(left.count()))) {
            m_probeTimedOut = true;
            return -1;
        }
    }
    std::size_t received = size;
    const long result = stream->receive(buffer, received);
    if (result < 0) {
        std::string text;
        const zelUInt32 code = stream->getErrorText(text);
        mediaServerLog().printf("uplinkImplVeltra::readAllOrNothing: recv error %d: %s\n",
                                static_cast<int>(code), text.c_str());
    }
    return result;
}

int uplinkImplVeltra::connectStream() {
    std::lock_guard<std::mutex> guard(m_connectionLock);
    std::string address;
    if (!configuration().get("/uplink/source/address", address))
        return 1;
    std::unique_ptr<tcpSocket> stream(new (std::nothrow) tcpSocket());
    if (!stream || stream->open("0.0.0.0:0", address, true) != 0)
        return -3;
    m_stream = std::move(stream);
    return 0;
}

void uplinkImplVeltra::deleteStream() {
    std::lock_guard<std::mutex> guard(m_connectionLock);
    m_stream.reset();
}

// deleteStream() has released the lock before the sleep, so a concurrent stop() is not held up by
// it.
void uplinkImplVeltra::closeStream() {
    deleteStream();
    sleepMs(250); // the board takes a moment to notice
}

// Clearing the seen flags makes the next stamp of each stream its new zero point, whatever value
// the board's counter has after a reconnect.
void uplinkImplVeltra::resetTiming() {
    m_videoTime = 0;
    m_audioTime = 0;
    m_videoLastStamp = 0;
    m_audioLastStamp = 0;
    m_videoStampSeen = false;
    m_audioStampSeen = false;
}

// Both pointers are empty afterwards, so repeated calls from the failure, stop, exit and
// destructor paths do no harm.
void uplinkImplVeltra::giveBackHeld() {
    // Each unit to its own pool: held units of both streams may be waiting.
    for (accessUnitPtr* held : {&m_heldVideo, &m_heldAudio}) {
        if (*held && (*held)->pool())
            (*held)->pool()->put(*held);
        held->reset();
    }
}

// After a failed read the position within the packet stream is unknown, so the connection is
// dropped rather than read further. The wait of -1 makes run() sit on its queue until another
// command arrives.
void uplinkImplVeltra::failReset() {
    closeStream();
    m_commandWait = -1;
    resetTiming();
    giveBackHeld();
}

// Turns the board's 32-bit stamps into a 64-bit time per stream that begins at 0. Going from
// 4294967040 to 256 adds 512, while going from 1000 back to 900 gives 4294967196 and a warning.
// The step is added even when it is warned about.
void uplinkImplVeltra::incrementTimestamp(zelUInt32 stamp, bool video) {
    zelUInt32& last = video ? m_videoLastStamp : m_audioLastStamp;
    bool& seen = video ? m_videoStampSeen : m_audioStampSeen;
    zelUInt64& time = video ? m_videoTime : m_audioTime;
    if (!seen) {
        last = stamp;
        seen = true;
    }
    // Unsigned: a wrap of the board's counter is a small step forwards, a
    // step backwards a huge one.
    const zelUInt32 diff = stamp - last;
    if (diff > largestStampStep)
        mediaServerLog().printf("WARNING: uplinkImplVeltra::incrementTimestamp: found incoming=%u "
                                "last=%u timeDiff=%u\n",
                                stamp, last, diff);
    last = stamp;
    time += diff;
}

// Reads packets until one settles the question: a video unit that yields a configuration, or any
// audio unit if the channel configures no video. A read error or a video unit without a usable
// configuration ends the loop with that error. The two flags tell probe() how far it got.
int uplinkImplVeltra::probeStream(bool& audioSeen, bool& packetSeen) {
    // A channel of audio alone needs nothing from the video stream.
    const bool needsVideo = configuresStream("video");
    // The track readers and their pools are made only after the probe, so it brings a pool of its
    // own, with units of the video size for both kinds.
    accessUnitPool pool(videoUnitSize);
    for (;;) {
        veltraPacketHeader header;
        int result = m_reader.readPacketHeader(header);
        if (result != 0)
            return result;
        result = m_reader.skipDebugBytes(header.debugCount);
        if (result != 0) {
            mediaServerLog().printf("uplinkImplVeltra: unable to read %u bytes of debug info\n",
                                    header.debugCount);
            return result;
        }
        accessUnitPtr unit;
        result = m_reader.readPayload(header, &pool, unit);
        packetSeen = packetSeen || result == 0;
        bool found = false;
        if (result == 0 && header.video && needsVideo) {
            std::vector<zelUInt8> config;
            result =
                veltraStream::extractVideoConfig(unit->payload(), unit->payloadLength(), config);
            found = result == 0;
            if (found)
                setVideoConfig(std::move(config));
        } else if (result == 0 && !header.video) {
            audioSeen = true;
            found = !needsVideo;
        }
        pool.put(unit);
        if (result != 0 || found)
            return result; // audio before the first video unit is skipped
    }
}

// Runs on the worker thread and leaves its outcome in m_probeResult for open(). The fallback
// choice of an earlier probe is cleared first.
void uplinkImplVeltra::probe() {
    m_audioOnly = false;
    int result = veltraConfiguration::configureBoard(configuration());
    if (result == 0)
        result = connectStream();
    if (result == 0) {
        zelUInt32 timeoutMs = defaultProbeTimeoutMs;
        configuration().get("/uplink/source/probeTimeoutMs", timeoutMs);
        m_probeDeadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        m_probeTimedOut = false;
        // Only while this flag is set does receive() enforce the deadline; normal streaming is not
        // subject to it.
        m_probing = true;
        bool audioSeen = false;
        bool packetSeen = false;
        result = probeStream(audioSeen, packetSeen);
        m_probing = false;
        if (m_probeTimedOut) {
            bool fallback = false;
            configuration().get("/uplink/source/audioOnlyFallback", fallback);
            // Falling back takes all three: audio really arrived, the setting allows it and the
            // channel configures an audio stream. open() then has discoverStreams() leave video
            // out.
            if (audioSeen && fallback && configuresStream("audio")) {
                mediaServerLog().printf("uplinkImplVeltra: no video configuration within %u ms: "
                                        "the channel carries the board's audio alone\n",
                                        timeoutMs);
                m_audioOnly = true;
                result = 0;
            } else {
                // The tests run from the least received to the most. A video channel that got
                // audio packets only, with the fallback off, reports audio but no video
                // configuration.
                const char* missing = !packetSeen ? "the board sent no whole packet"
                                      : !configuresStream("video") ? "the board sent no audio"
                                      : audioSeen
                                          ? "the board sent audio but no video configuration"
                                          : "the board sent no video configuration";
                mediaServerLog().printf("uplinkImplVeltra: probe gave up after %u ms: %s\n",
                                        timeoutMs, missing);
                result = probeTimedOut;
            }
        }
    }
    // The probe's connection is not kept for streaming; startChannel() configures the board again
    // and opens a new one.
    deleteStream();
    sleepMs(250);
    m_probeResult = result;
}

void uplinkImplVeltra::startChannel() {
    int result = veltraConfiguration::configureBoard(configuration());
    if (result != 0)
        mediaServerLog().write("Veltra board configuration failed\n");
    if (result == 0) {
        result = connectStream();
        // The started flag has to be set before the autostart below, as startRecording() refuses a
        // channel that is not started. If connecting failed on a stopped channel, that refusal
        // gives 1 and start() still reports a failure.
        if (result == 0)
            setStarted(true);
    }
    if (recordingAutostart())
        result = startRecording();
    m_startResult = result;
}

void uplinkImplVeltra::stopChannel() {
    // Either sink may be null, since a channel can carry only one of the two streams.
    if (m_audioSink)
        m_audioSink->endOfStream();
    if (m_videoSink)
        m_videoSink->endOfStream();
    stopRecording();
    deleteStream();
    sleepMs(250);
    setStarted(false);
}

bool uplinkImplVeltra::readPacket() {
    veltraPacketHeader header;
    if (m_reader.readPacketHeader(header) != 0) {
        mediaServerLog().write("uplinkImplVeltra::readHeaderInfo failed\n");
        failReset();
        return false;
    }
    if (m_reader.skipDebugBytes(header.debugCount) != 0) {
        mediaServerLog().printf("uplinkImplVeltra: unable to read %u bytes of debug info\n",
                                header.debugCount);
        failReset();
        return false;
    }
    trackReaderImplLive* sink = header.video ? m_videoSink.get() : m_audioSink.get();
    accessUnitPool* pool = sink ? sink->getPool() : nullptr;
    accessUnitPtr unit;
    if (m_reader.readPayload(header, pool, unit) != 0) {
        // The sum is compared first because the subtraction is unsigned: a length of 10 against a
        // sum of 12 would otherwise be logged as 4294967294 bytes.
        const zelUInt32 length = header.length >= veltraStream::headerSize + header.debugCount
                                     ? header.length - veltraStream::headerSize - header.debugCount
                                     : 0;
        mediaServerLog().printf("uplinkImplVeltra: unable to read %u bytes of %s data\n", length,
                                header.video ? "video" : "audio");
        failReset();
        return false;
    }
    if (!unit)
        return true; // a stream the channel has no reader for: read and dropped

    zelUInt64& time = header.video ? m_videoTime : m_audioTime;
    unit->decodingTime = time;
    incrementTimestamp(header.stamp, header.video);
    unit->compositionTime = time;
    unit->duration = 0;
    unit->flags = 0;

    if (!isStarted()) {
        pool->put(unit);
        return true;
    }
    // Each stream keeps one unit back, because a unit's duration is known only when its successor
    // arrives. Stamps 5000, 8600 and 12200 become times 0, 3600 and 7200; the third unit sends out
    // the second with duration 3600. A unit at time 0 goes out with the duration 0 it was given on
    // arrival.
    accessUnitPtr& held = header.video ? m_heldVideo : m_heldAudio;
    if (held) {
        // The unit before this one learns its duration now and goes out.
        if (held->compositionTime != 0) {
            const zelUInt64 duration = unit->compositionTime - held->compositionTime;
            if (duration > longestDuration)
                mediaServerLog().printf("WARNING: duration = %llu\n",
                                        static_cast<unsigned long long>(duration));
            held->duration = static_cast<zelUInt32>(duration);
        }
        sink->putAccessUnit(held);
    }
    // The new unit is recorded on arrival, without waiting for its duration, and before the move
    // below empties the pointer.
    bool recording = false;
    isRecording(recording);
    if (recording)
        recordUnit(header.video, *unit, header.bit4);
    held = std::move(unit);
    return true;
}

// The worker loop: take a command if there is one, carry it out, then read at most one packet. It
// starts from a clean state, with no socket, held units or started flag left over.
int uplinkImplVeltra::run() {
    setPriority(zel::priority::timeCritical); // stays normal without the privilege
    deleteStream();
    sleepMs(250);
    m_commandWait = -1;
    resetTiming();
    giveBackHeld();
    setStarted(false);
    mediaServerLog().write("uplinkImplVeltra: running\n");
    for (;;) {
        zelThreadSignal* reply = nullptr;
        const zelInt32 command = queue().get(reply, m_commandWait);
        // The next look at the queue does not wait, so packets keep flowing; failReset(), a stop
        // or an unstarted channel sets the wait back to -1.
        m_commandWait = 0;
        switch (command) {
        case commandExit:
            mediaServerLog().write("uplinkImplVeltra: received command::Exit\n");
            giveBackHeld();
            mediaServerLog().write("uplinkImplVeltra: exiting\n");
            sleepMs(100);
            return 0;
        case commandStart:
            startChannel();
            break;
        case commandStop:
            stopChannel();
            // The caller of stop() is released before the slower clean-up. Its signal may be gone
            // once it wakes, so the pointer is cleared to keep the common reply below from
            // touching it.
            if (reply)
                reply->set();
            reply = nullptr;
            closeStream();
            m_commandWait = -1;
            resetTiming();
            giveBackHeld();
            break;
        case commandRecordOn:
            startRecording();
            break;
        case commandRecordOff:
            stopRecording();
            break;
        case commandProbe:
            probe();
            break;
        default:
            break;
        }
        if (reply)
            reply->set();
        if (!isStarted()) {
            m_commandWait = -1;
            continue;
        }
        // A silent board must not keep the commands waiting for its next
        // packet: they are looked at again after a slice of waiting.
        tcpSocket* stream = m_stream.get();
        // Without a socket this falls through to readPacket(), whose failed read leads to
        // failReset() and so to waiting for a command instead of spinning.
        if (stream && !stream->waitReadable(commandSliceMs))
            continue;
        readPacket();
    }
}

} // namespace zel::mediaSvc
