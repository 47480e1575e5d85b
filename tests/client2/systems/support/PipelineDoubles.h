#pragma once

#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelDecodeStage.h"
#include "client2/systems/zelEngineClock.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelPipelineComposer.h"
#include "client2/systems/zelPipelineFactory.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// An engine clock the test moves by hand.
class ManualClock final : public zelEngineClock {
public:
    explicit ManualClock(zelInt64 start = 0) : m_now(start) {}
    zelInt64 nowMs() const override { return m_now.load(); }
    void set(zelInt64 now) { m_now.store(now); }
    void advance(zelInt64 ms) { m_now.fetch_add(ms); }

private:
    std::atomic<zelInt64> m_now;
};

// Stands in for the decode stage kinds, which are not built here: it keeps the units it is
// given as its queue, shifts their times (and a due time of its own) as a stage shifts what it
// holds, and records the events and configurations it receives.
class RecordingDecodeStage : public zelDecodeStage {
public:
    int submit(std::unique_ptr<zelAccessUnit> unit) override;
    void lock() override { m_mutex.lock(); }
    void unlock() override { m_mutex.unlock(); }
    void shiftTimes(zelInt64 delta) override;
    int handleEvent(zelInt32 code) override;
    // Recorded among the events as `decodedBefore`, its arguments in decodeBeforeCalls.
    void decodeBefore(zelInt64 presentedBy, zelInt64 offset) override;
    int configure(const zelDecoderConfigList& configs) override;
    void unconfigure() override { m_configured = false; }
    void outputOff() override { m_output = false; }
    void outputOn() override { m_output = true; }
    zelInt32 pictureArea() override { return m_pictureArea; }
    void setComposer(zelComposerInterface* composer) override { m_composer = composer; }
    zelUInt32 decoderOutputSize() const override { return m_outputSize; }
    zelInt32 streamType() const override { return m_streamType; }
    bool isIdle() const override { return m_idle; }
    zelUInt32 playGeneration() const override { return generation.load(); }

    // Copies of what the stage holds, taken under its lock.
    std::vector<zelInt64> decodingTimes();
    std::vector<zelInt64> compositionTimes();
    std::size_t unitCount();
    std::vector<std::unique_ptr<zelAccessUnit>> takeUnits();
    std::vector<zelInt32> events();
    std::vector<zelInt64> shifts();
    std::vector<std::pair<zelInt64, zelInt64>> decodeBeforeCalls();
    static constexpr zelInt32 decodedBefore = -1;

    zelInt64 taskDueTime = 0; // a queued decode task's due time, shifted with the units
    // Run by shiftTimes after the shift, under the lock its caller holds.
    std::function<void()> afterShift;
    // Run by handleEvent before it records the event, with its code.
    std::function<void(zelInt32)> beforeEvent;
    // The play its channel is in, as the test moves it on; any play unless set.
    std::atomic<zelUInt32> generation{0xFFFFFFFFu};
    zelUInt32 m_outputSize = 0;
    zelInt32 m_streamType = 0;
    zelInt32 m_pictureArea = -1;
    bool m_idle = true;
    bool m_configured = false;
    bool m_output = true;
    zelInt32 m_configCount = 0;
    zelComposerInterface* m_composer = nullptr;

private:
    // Recursive, as the stage's own lock: its holder hands units over under it.
    std::recursive_mutex m_mutex;
    std::vector<std::unique_ptr<zelAccessUnit>> m_units;
    std::vector<zelInt32> m_events;
    std::vector<zelInt64> m_shifts;
    std::vector<std::pair<zelInt64, zelInt64>> m_decodeBefore;
};

// Stands in for the visual and audio composers: its media time is set by the test, and it
// records the play states it is told.
class StubComposer : public zelPipelineComposer {
public:
    bool isUsable() const override { return !ownerIsGone.load(); }
    bool isPlaying() const override { return lastState.load() == 8; }
    double getMediaTime() const override { return mediaTime.load(); }
    double getDuration() const override { return 0.0; }
    bool isEnded() const override { return ended.load(); }
    void setEnded(bool value) override { ended.store(value); }
    int onUnit(std::unique_ptr<zelChannelUnit>) override {
        unitsReceived.fetch_add(1);
        return 0;
    }
    void onPlayState(zelInt32 code) override { lastState.store(code); }
    void setPresenter(bool active, void*) override { this->active.store(active); }
    bool isIdle() const override { return true; }
    void disable() override { disabled.store(true); }
    void loadOffset() override { offsetLoaded.store(true); }
    void ownerGone() override { ownerIsGone.store(true); }

    std::atomic<double> mediaTime{0.0};
    std::atomic<int> unitsReceived{0};
    std::atomic<bool> ended{false};
    std::atomic<zelInt32> lastState{1};
    std::atomic<bool> active{false};
    std::atomic<bool> disabled{false};
    std::atomic<bool> offsetLoaded{false};
    std::atomic<bool> ownerIsGone{false};
};

// Makes recording stages (with the decoder output size the test sets) and stub composers, for
// every stream that has a stage kind.
class StubPipelineFactory : public zelPipelineFactory {
public:
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32 streamType,
                                                      zelUInt32 objectTypeIndication) override;
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel,
                                               zelUInt32 streamType) override;

    zelUInt32 outputSize = 64;
    bool makeComposers = true;
    // What was made, in order (the channels own them).
    std::vector<RecordingDecodeStage*> stages;
    std::vector<StubComposer*> composers;
};

// Runs the call on the control-plane worker, where the sessions change their objects and
// channels, and waits for it: false when it could not be posted or did not run within 20 s.
bool runOnControlWorker(std::function<void()> call);
