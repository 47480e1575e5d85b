#pragma once

#include "client2/are/zelAREDriver.h"
#include "client2/are/zelAREOutputDevice.h"
#include "runtime/zelMutex.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

class zelThread;
class zelThreadSignal;

// The output driver on a callback-pulled audio device. Every output buffer is a one-second ring of
// our own holding what was rendered and not yet played: the device's callback takes bytes at the
// play cursor, clears them and advances the cursor; the write cursor is the play cursor plus what
// is queued. A callback that finds too little queued plays silence for the rest and counts a
// starvation; the sound goes on where it stopped, later, and nothing rendered is skipped. The
// queue's last 5 ms fade out as the device takes them and what comes after a starvation fades in,
// so that neither edge of the silence clicks; a starvation between two stretches of sound is a
// gap of the run's counts, with its length.
// Voice 0 is the main ring for every ordinary voice; each positioned voice has a ring of its own,
// filled and played in step with it and mixed in the callback with an equal-power pan (+x to the
// right) and inverse-distance gain beyond 1 unit.
//
// With openDeviceWithFirstSound() the thread prepares the rings, lets start() return and sleeps
// until soundWanted(); then it opens the device itself, outside the driver's lock, so that
// neither a presentation without sound nor the render thread making the first node pays for it.
//
// The thread opens the device outside the driver's lock in any case, also again for a new format.
// An open may never return (a sound library stuck on its message bus): stop() waits for the
// thread within its bound and, when the thread is still inside the device's open by then, lets it
// go; between its other steps the thread ends soon, and stop() waits for it. The device's
// callbacks reach the driver through a link the driver shares with the thread; a thread let go
// finds the link cut when the open returns, closes the device itself and ends without touching
// the driver, and a callback meanwhile plays silence. The device stays with that thread: the
// driver does not start again.
//
// The driver's thread wakes after every callback (and at the latest every 75 ms) and, under the
// driver's lock, renders the source ahead of the play cursor up to the latency (100 ms by
// default). Stream offset 0 is the first frame rendered after the last resynchronisation; the
// timeline is the device's: each callback tells which stream frame it handed to the device at
// which engine time, and the origin (the engine time of stream offset 0) follows those readings,
// so a device slower or faster than the engine clock moves the sound with it instead of losing it.
//
// A pause holds the queue: the next callback plays 5 ms of it fading out, then silence; the
// resume's first callback goes on from there fading in, so nothing is skipped or heard twice, and
// the timeline's origin moves on by the length of the pause. The sources' own streams do the same
// at each pass: when every source that sounds is paused the queue is held as at a pause, and
// released when one plays again; when every one was stopped or sent elsewhere (a seek), the next
// callback fades 5 ms of the queue out and lets the rest go, moving the origin back by as much,
// so that the new sound comes at once and without a click. A stop or a seek known ahead
// (expectCut) fades out at its time as a timed pause does, and the queue it held is let go
// unheard once the streams' stop or seek reaches the output.
class zelAREOutputDriver : public zelAREDriver {
public:
    explicit zelAREOutputDriver(std::unique_ptr<zelAREOutputDevice> device);
    ~zelAREOutputDriver() override;

    void onSourceTiming(const zelARESourceTiming& timing) override;
    int start(const zelAREFormat* format, zelUInt32 latencyMs, zelWidget* widget,
              zelUserInterface* log) override;
    int openVoice(zelUInt32 voiceId, zelUInt32 flags) override;
    int setFormat(const zelAREFormat& format) override;
    void setSource(zelAREStream* source) override;
    void stop() override;
    zelInt64 getPlayTime() override;
    zelInt64 timeToStreamOffset(zelInt64 timeMs) const override;
    int setVoiceVolume(zelUInt32 voiceId, float value) override;
    int setVoicePosition(zelUInt32 voiceId, float x, float y, float z) override;
    void requestResync(zelInt32 a, zelInt32 b) override;
    void resetStatistics() override;
    void resume() override;
    void pause() override;
    // The hold and the play are timed on the output itself, ahead of the streams' confirms: the
    // queue plays up to the pause's time whether the streams paused before it or not, and a
    // hold the streams never follow lets go a second after its time. Told further ahead than
    // the latency (a whole schedule at once), each waits in the output and the device's
    // callback takes it up a latency before its time: a busy machine that keeps the teller from
    // its processor then moves none of them.
    void expectPause(zelInt64 atMs) override;
    void expectPlay(zelInt64 atMs) override;
    // A cut: the queue fades to silence at `atMs` and stands still, as at a timed pause, until
    // the streams' stop or seek is seen; then what it held is let go unheard. A cut the streams
    // never follow lets go a second after its time and plays on.
    void expectCut(zelInt64 atMs) override;
    zelMutex& getLock() override { return m_lock; }
    void openDeviceWithFirstSound() override;
    void soundWanted() override;
    void fadeOutBeforeWindow(zelUInt32 soundFrames, zelUInt32 length) override;

    // How long start() waits for the thread to have opened the device, and stop() for the thread
    // to end before it lets go of a device still opening (10 s and 5 s unless set).
    void setWaitBounds(int startWaitMs, int stopWaitMs) {
        m_startWaitMs = startWaitMs;
        m_stopWaitMs = stopWaitMs;
    }
    // How long stop() waits for the device to take the 5 ms over which the queue fades out
    // before it closes (250 ms unless set; 0 closes at once, mid-wave).
    void setCloseFadeWait(int waitMs) { m_closeFadeWaitMs = waitMs; }
    // Whether the device is open (with openDeviceWithFirstSound, not before the first sound).
    bool isDeviceOpen();
    // What start() keeps for the thread's initialisation.
    void configure(const zelAREFormat* format, zelUInt32 latencyMs, zelUserInterface* log);
    // The thread's steps, callable without a thread (tests drive a fake device by hand).
    // initialise() opens the device; 0 or its error. pass() is one pass of the thread; false
    // when the thread would end.
    int initialise();
    bool pass();
    // The device's callback: mixes the rings into `output` and advances their play cursors.
    void fill(zelUInt8* output, zelUInt32 bytes);
    // The same with the engine time (ms) at which the block's first frame goes to the device:
    // a timed pause or play takes hold at the frame of its time.
    void fillAt(zelUInt8* output, zelUInt32 bytes, double nowMs);

    struct Statistics {
        zelUInt32 passes = 0;
        zelUInt32 starvations = 0;
        zelUInt32 starvationBytes = 0;
        zelUInt32 starvationMs = 0;
        zelUInt32 estimateReductions = 0;
        zelUInt32 misalignments = 0;
        zelUInt32 resyncs = 0;
    };
    Statistics getStatistics();
    const zelAREFormat& getOutputFormat() const { return m_format; }
    zelUInt32 getVoiceFlags(size_t index);
    size_t getVoiceCount();
    zelUInt32 getBufferSize() const { return m_bufferSize; }
    zelUInt32 getLatencyBytes() const { return m_latencyBytes; }
    zelInt64 getBytesWritten();
    zelInt64 getOrigin() const { return m_origin.load(); }
    // Frames the device has taken in all, and how many it had taken at the last
    // resynchronisation (the device frame of stream offset 0).
    zelUInt64 getDeviceFrames();
    zelUInt64 getDeviceFramesAtResync();
    // Stream bytes handed to the device since the last resynchronisation, and bytes queued ahead.
    zelInt64 getBytesHanded();
    zelUInt32 getQueuedBytes();
    // Whether the queue is held: paused, or fading out before the output closes.
    bool isHeld();
    // The device frame (counted as getDeviceFrames() counts) at which stream offset `frame`
    // (counted from the last resynchronisation) went to the device: after a starvation, a hold
    // or a flush the stream goes on at a later device frame. -1 while it has not gone yet, or
    // when it went before the oldest of the places kept.
    zelInt64 deviceFrameOfStreamOffset(zelInt64 frame);
    bool isRunning() const { return m_running.load(); }
    // True when a format change is waiting for the thread.
    bool isFormatChangePending();

private:
    struct Voice {
        zelUInt32 id = 0;
        zelUInt32 flags = 0;
        std::vector<zelUInt8> ring;     // guarded by m_ringLock
        zelUInt32 play = 0;             // guarded by m_ringLock
        bool playing = false;           // guarded by m_ringLock
        float x = 0, y = 0, z = 0;      // guarded by m_ringLock
        std::vector<zelUInt8> staging;
        zelUInt8* target = nullptr;
        zelInt64 writePosition = -1;    // -1: unknown
    };

    struct Link;

    static unsigned threadEntry(void* self);
    static void fillThunk(void* context, zelUInt8* output, zelUInt32 bytes);
    // Opens the device at `format` on the driver's thread, holding no lock of the driver: true
    // with the device's result in `opened`, or false when stop() let the thread go meanwhile;
    // the thread must then return at once, touching nothing of the driver.
    bool openOnThread(const zelAREFormat& format, int& opened);
    unsigned run();
    // initialise() without the device; then the device's result taken in.
    int prepare();
    int finishOpen(int opened);
    enum class FirstOpen { opened, ended, letGo };
    // Waits for the first sound and opens the device: opened, or whether the thread ends
    // instead or was let go (see openOnThread).
    FirstOpen openWhenWanted();
    void cursors(const Voice& voice, zelUInt32& play, zelUInt32& write);
    void commit(Voice& voice, zelUInt32 bytes);
    void silence(Voice& voice);
    int rebuild(const zelAREFormat& format);
    // rebuild() in two steps around the device's open: the device closed and the rings at the
    // new format (`reopen` when the device is to be opened at it), then the open's result.
    int beginRebuild(const zelAREFormat& format, bool& reopen);
    int finishRebuild(int opened);
    void resynchronise(zelInt64 passTime);
    void mixPositioned(Voice& voice, zelUInt8* output, zelUInt32 bytes);
    // Under the ring lock: stream offset `streamFrame` goes to the device at `deviceFrame`.
    void notePlacement(zelInt64 streamFrame, zelUInt64 deviceFrame);
    void followDevice(zelInt64 handedBefore, double atMs);
    // Takes `frames` frames of the queue into `output` (silence for what is missing): the
    // frames taken.
    zelUInt32 take(zelUInt8* output, zelUInt32 frames);
    void wake();
    void fade(zelUInt8* output, zelUInt32 frames, bool in, zelUInt32 done) const;
    void followEnvelope(zelUInt8* output, zelUInt32 frames, zelUInt32 left);
    void fadeOutBeforeClose();
    // Holds the queue: it fades out so that silence is reached at engine time `atMs` (now when
    // negative or past), then stands still.
    void holdLocked(double atMs = -1.0);
    enum class Expected { pause, play, cut };
    // A timed pause, play or cut: kept when it is due later than a latency from now, else
    // taken up at once.
    void expect(Expected kind, zelInt64 atMs);
    // Under the ring lock.
    void takeUpLocked(Expected kind, zelInt64 atMs);
    // Takes up those kept that are due within a latency of the block going to the device at
    // `nowMs` (under the ring lock).
    void takeUpExpected(double nowMs);
    // Plays the held queue again, fading in from engine time `atMs` (at the next callback when
    // negative).
    void releaseLocked(double atMs = -1.0);
    void followSources();
    void discardQueue();
    zelUInt32 fadeFrames() const;

    // Shared with a thread let go while it opens the device (see above).
    std::shared_ptr<zelAREOutputDevice> m_device;
    std::shared_ptr<Link> m_link;
    bool m_deviceLost = false; // a thread let go still holds the device
    int m_startWaitMs = 10000;
    int m_stopWaitMs = 5000;
    int m_closeFadeWaitMs = 250;
    zelMutexObj m_lock;
    zelPriorityLock m_ringLock; // the rings between the callback and the driver
    std::vector<std::unique_ptr<Voice>> m_voices;
    std::vector<zelUInt32> m_ids;
    std::vector<zelUInt32> m_flags;
    std::vector<zelUInt8*> m_targets;
    zelAREFormat m_format{44100, 16, 2};
    zelAREFormat m_pendingFormat{44100, 16, 2};
    zelUInt32 m_bufferSize = 0;
    zelUInt32 m_stagingSize = 0;
    zelUInt32 m_heldBytes = 0;
    zelUInt32 m_latencyArgument = 0;
    zelUInt32 m_latencyMs = 150;
    zelUInt32 m_latencyBytes = 0;
    zelUInt32 m_estimate = 150;
    zelUInt32 m_lastPlay = 0;
    zelInt64 m_played = 0;
    zelInt64 m_written = 0;
    std::atomic<zelInt64> m_origin{0};
    std::atomic<zelUInt32> m_rate{44100};
    zelInt64 m_passTime = 0;
    zelAREStream* m_source = nullptr;
    bool m_formatChangePending = false;
    bool m_resetStatistics = false;
    bool m_feeding = true;
    bool m_resyncRequested = true;
    Statistics m_statistics;
    zelUInt64 m_deviceFrames = 0;        // guarded by m_ringLock
    zelUInt32 m_queued = 0;              // guarded by m_ringLock: bytes rendered, not yet played
    zelInt64 m_handed = 0;               // guarded by m_ringLock: stream bytes played since resync
    bool m_streaming = false;            // guarded by m_ringLock: something was queued since resync
    bool m_starving = false;             // guarded by m_ringLock
    bool m_holding = false;              // guarded by m_ringLock: paused, the queue kept
    double m_holdAt = -1.0;              // guarded by m_ringLock: silence due then (<0: now)
    double m_releaseAt = -1.0;           // guarded by m_ringLock: a timed play's time, or <0
    zelUInt32 m_fadeOutLeft = 0;         // guarded by m_ringLock: frames still fading out
    bool m_fadingOut = false;            // guarded by m_ringLock: the hold's fade has begun
    bool m_expectingPause = false;       // guarded by m_ringLock: held ahead of the streams
    bool m_expectingCut = false;         // guarded by m_ringLock: that hold is a cut's
    bool m_cutBaseKnown = false;         // guarded by m_ringLock: m_cutBase is read
    zelUInt64 m_cutBase = 0;             // guarded by m_ringLock: the sources' cuts before it
    bool m_sourcesPaused = false;        // the streams were paused at the last pass
    struct Timed {
        Expected kind;
        zelInt64 atMs;
    };
    std::vector<Timed> m_expected; // guarded by m_ringLock: told ahead, in time order
    // guarded by m_ringLock: the time of the last timed play taken up; a streams' pause timed
    // before it was held and played already.
    double m_timedPlayAt = -1.0;
    bool m_heldSilent = false;           // guarded by m_ringLock: the fade out was played
    zelUInt32 m_fadeInLeft = 0;          // guarded by m_ringLock: frames still fading in
    double m_holdStart = 0.0;            // guarded by m_ringLock
    bool m_heldBySources = false;        // guarded by m_ringLock: the hold is the streams' pause
    bool m_flushPending = false;         // guarded by m_ringLock: fade out and let the queue go
    bool m_sourcesSounding = false;      // a source played or was paused at the last pass
    bool m_originKnown = false;          // guarded by m_ringLock
    double m_originEstimate = 0.0;       // guarded by m_ringLock
    zelUInt32 m_starvations = 0;         // guarded by m_ringLock
    zelUInt32 m_starvationBytes = 0;     // guarded by m_ringLock
    // The level the queue plays at: it falls to nothing over the queue's last frames and rises
    // again over a fade once more is queued.
    float m_envelope = 1.0f;             // guarded by m_ringLock
    bool m_lastPassSounded = false;      // guarded by m_ringLock: the last pass queued sound
    zelUInt64 m_gapFrames = 0;           // guarded by m_ringLock: a starvation after sound
    // Where the stream went to the device since the resynchronisation: one entry at each place
    // the stream's frames stop following on the device's (a starvation, a hold, a flush). At
    // most placementLimit entries, room for which is taken when the device is prepared: the
    // callback that adds them never allocates.
    struct Placement {
        zelInt64 streamFrame;
        zelUInt64 deviceFrame;
    };
    static constexpr std::size_t placementLimit = 4096;
    std::vector<Placement> m_placements; // guarded by m_ringLock
    std::mutex m_wakeLock;
    std::condition_variable m_wakeSignal;
    bool m_wakeRequested = false;        // guarded by m_wakeLock
    bool m_stopRequested = false;        // guarded by m_wakeLock
    bool m_soundWanted = false;          // guarded by m_wakeLock
    bool m_deviceWithFirstSound = false; // set before the thread starts
    zelUInt64 m_deviceFramesAtResync = 0;
    zelUserInterface* m_log = nullptr;
    bool m_deviceOpen = false;

    std::unique_ptr<zelThreadSignal> m_stopEvent;
    std::unique_ptr<zelThreadSignal> m_startedEvent;
    std::unique_ptr<zelThreadSignal> m_endedEvent;
    std::unique_ptr<zelThread> m_thread;
    std::atomic<bool> m_running{false};
    std::atomic<int> m_startResult{0};
};
