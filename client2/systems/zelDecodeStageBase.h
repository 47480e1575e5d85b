#pragma once

#include "client2/systems/zelDecodeStage.h"
#include "runtime/zelMediaTime.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <limits>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

struct zelChannelUnit;
class zelEngineClock;
class zelEsChannel;
class zelPipelineComposer;
class zelStreamDecoder;
class zelTaskFifo;
class zelTaskGroup;

// One access unit waiting for its decode task: its times (moved with the task when the sync
// layer rebases) and the unit itself.
struct zelDecodeJob {
    void* task = nullptr; // the task that decodes it; identity only
    zelInt64 decodingTime = 0;
    zelInt64 compositionTime = 0;
    zelUInt64 rawDecodingTime = 0;
    zelUInt64 rawCompositionTime = 0;
    double mediaTime = 0.0;
    zelMediaTime media; // with its time base, when the delivery gave one
    double playStart = -1.0; // the media time its play starts at; -1 not known
    std::unique_ptr<zelAccessUnit> unit;
    zelUInt32 unitFlags = 0;
    zelUInt32 generation = 0; // the channel's play it was queued in
};

// The machinery every decode stage kind shares: each access unit becomes a decode job with a
// task due at its decoding time, run one at a time in arrival order on the worker of the
// stream's kind; a state machine driven by the channel's play-state requests and their
// confirmations decides whether units are queued, held or discarded, and whether a finished
// task starts the next.
//
// The stage lock is recursive: a seek that finds its random-access picture completes the play
// from inside a decode task, which comes back into handleEvent. It is the first lock of the
// pipeline (then the composer's, then the channel's pool). The task queue is touched only under
// it. The lock lives apart from the stage, shared with its tasks, so that a task still posted
// when the stage is deleted finds the stage gone instead of a freed object.
class zelDecodeStageBase : public zelDecodeStage {
public:
    enum class state {
        stopped,
        playPending,
        playing,
        pausePending,
        paused,
        stopPending,
        seekPending,
        seeking,
        failure
    };
    enum class operation { none, stopped, seek, restart };
    // Decode results of the kinds.
    enum : int { done = 0, failed = 1, noFreeUnit = 3, noJob = 4, decoderError = 5 };

    // The transition table: (state, event code) to (next state, operation).
    using transitionTable = std::map<std::pair<state, zelInt32>, std::pair<state, operation>>;
    static const transitionTable& transitions();

    zelDecodeStageBase(zelEsChannel* channel, zelEngineClock& clock);
    ~zelDecodeStageBase() override;

    // zelDecodeStage.
    int submit(std::unique_ptr<zelAccessUnit> unit) override;
    void lock() override;
    void unlock() override;
    void shiftTimes(zelInt64 delta) override;
    int handleEvent(zelInt32 code) override;
    void decodeBefore(zelInt64 presentedBy, zelInt64 offset) override;
    int configure(const zelDecoderConfigList& configs) override;
    void unconfigure() override;
    void outputOff() override {}
    void outputOn() override {}
    zelInt32 pictureArea() override { return -1; }
    void setComposer(zelComposerInterface* composer) override;
    zelUInt32 decoderOutputSize() const override;
    zelInt32 streamType() const override { return static_cast<zelInt32>(m_streamType); }
    bool isIdle() const override;
    void retire() override;
    zelUInt32 playGeneration() const override;

    state currentState() const;
    bool isConfigured() const { return m_configured; }
    zelStreamDecoder* decoder() const { return m_decoder.get(); }
    zelInt32 timeOffset() const { return m_timeOffset; }
    zelUInt32 skip() const { return m_skip; }
    zelInt64 lateness() const { return m_lateness; }
    // Due times of the queued tasks, oldest first (for the stage's owner and its tests).
    std::vector<zelInt64> queuedDueTimes() const;
    size_t jobCount() const;
    // Jobs the decoder decoded in full since the stage was made (the statistics start again
    // with each play and at the end of the stream; this count does not).
    zelUInt64 decodedCount() const { return m_decoded.load(); }
    // Units that came after the play they were received in had been stopped or sought, and
    // were dropped (since the stage was made).
    zelUInt64 staleUnitCount() const { return m_staleUnits.load(); }
    // Where media time 0 of the last unit taken for decoding lies on the engine clock, after
    // every shift of its time line (pauses, the wait for the prebuffer); false before the first.
    bool timeLine(zelInt64& origin) const {
        if (!m_timeLineKnown.load(std::memory_order_acquire))
            return false;
        origin = m_timeLine.load(std::memory_order_relaxed);
        return true;
    }
    // When the oldest unit not yet taken for decoding is due on the engine clock (its
    // composition time, moved with every shift of the time line): what is shown has not reached
    // it, however late the clock says it is. The largest value when none waits.
    zelInt64 pendingDue() const { return m_pendingDue.load(std::memory_order_acquire); }

    // Where the stage posts its tasks; the runtime's group of the stream's category unless set.
    void setTaskGroup(zelTaskGroup* group) { m_taskGroup = group; }

    // Frees the decoder (an image is decoded once).
    void releaseDecoder();
    // Makes a freed decoder again from the stream's configuration, as configure made it: a
    // stream that sends its picture again (a rewind plays it from its start) decodes it as the
    // first time. True when the stage has a decoder.
    bool reopenDecoder();

    // Publishes the media time of the oldest job still waiting (under the stage lock).
    void notePending();
    // Run by a decode task on its worker; `flushes` is how many flushes the queue had when the
    // task was made.
    void runTask(void* task, zelInt64 startTime, zelInt64 dueTime, zelUInt64 flushes);

protected:
    // The kind's decode step for one job: one of the decode results.
    virtual int decode(zelDecodeJob& job) = 0;
    virtual void setSkip(zelUInt32 flag) { m_skip = flag; }
    virtual std::unique_ptr<zelStreamDecoder> createDecoder(zelUInt32 streamType,
                                                            zelUInt32 objectType) = 0;
    virtual void loadTiming() = 0;
    // After each decoded job, before the next task starts.
    virtual void reschedule() {}
    // A play confirmed after PlayPending.
    virtual void restart() {}
    virtual void shiftHeld(zelInt64) {}
    virtual void resetOrder() {}
    // False for a job whose unit came damaged: it is not decoded.
    virtual bool mayDecode(const zelDecodeJob& job) { return job.unitFlags == 0; }
    // A unit of that media time came and waits for decoding (under the stage lock).
    virtual void unitQueued(double) {}
    // 1 when the job's unit is one a seek may land on (the decoder's peekAccessUnitType), 0
    // when it cannot tell (no decoder, no unit).
    virtual int accessUnitTypeOf(const zelDecodeJob& job) const;

    // The per-layer arrays of one decode call, filled from the job's unit.
    void fillLayers(const zelDecodeJob& job);
    // Sends a decoded unit to the composer with the composition time and the job's media time.
    void sendUnit(std::unique_ptr<zelChannelUnit> unit, zelInt64 compositionTime,
                  double mediaTime);
    void startNextTask();
    zelInt64 now() const;

    zelEsChannel* const m_channel;
    zelEngineClock& m_clock;
    zelInt32 m_timeOffset = 100;
    std::unique_ptr<zelStreamDecoder> m_decoder;
    std::vector<const zelUInt8*> m_layerData;
    std::vector<zelUInt32> m_layerSizes;
    std::vector<zelUInt32> m_layerFlags;
    zelUInt32 m_streamType = 0;
    zelUInt32 m_objectType = 0;
    const zelDecoderConfigDescriptor* m_baseConfig = nullptr;
    zelUInt32 m_unitCounter = 0;
    zelInt64 m_lateness = 0;
    std::atomic<zelInt64> m_timeLine{0};
    std::atomic<bool> m_timeLineKnown{false};
    std::atomic<zelInt64> m_pendingDue{std::numeric_limits<zelInt64>::max()};
    zelPipelineComposer* m_composer = nullptr;
    bool m_configured = true;
    zelUInt8 m_layerCount = 0;
    std::vector<std::vector<zelUInt8>> m_infos;
    bool m_outputOn = true;
    zelInt64 m_decodeStart = 0;
    zelUInt32 m_skip = 0;
    zelInt32 m_lastUnitType = 0;
    zelInt32 m_schedulingSetting = 0;
    // The play of the job decoded last: the units sent from it (and from a drain after it) carry
    // it to the composer.
    zelUInt32 m_unitGeneration = 0;
    std::unique_ptr<zelTaskFifo> m_tasks;
    // How many times the queue was flushed. A task made before the last flush and posted already
    // is no longer the queue's: the queue runs its next task without waiting for it.
    zelUInt64 m_flushes = 0;
    std::list<std::unique_ptr<zelDecodeJob>> m_jobs;

private:
    struct anchor;

    // Creates the decoder and gives it the configuration; result is the decoder's answer to it.
    bool makeDecoder(int& result);
    void onUnit(std::unique_ptr<zelAccessUnit> unit);
    int queue(std::unique_ptr<zelAccessUnit> unit, bool start);
    void onTask(void* task);
    void decodeJob(void* task, bool carryOn);
    // Drops every job and queued task: what comes next is a new play of the channel.
    void flush();
    void execute(operation op);
    void enterFailure();

    std::shared_ptr<anchor> m_anchor;
    std::atomic<zelUInt64> m_decoded{0};
    std::atomic<zelUInt64> m_staleUnits{0};
    // A proxied decoder has its name only once it is bound, at its first decode.
    bool m_nameKnown = false;
    state m_state = state::stopped;
    zelTaskGroup* m_taskGroup = nullptr;
};
