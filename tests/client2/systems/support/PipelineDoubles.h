#pragma once

#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelDecodeStage.h"
#include "client2/systems/zelEngineClock.h"

#include <atomic>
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
    int configure(const zelDecoderConfigList& configs) override;
    void unconfigure() override { m_configured = false; }
    void outputOff() override { m_output = false; }
    void outputOn() override { m_output = true; }
    zelInt32 pictureArea() override { return m_pictureArea; }
    void setComposer(zelComposerInterface* composer) override { m_composer = composer; }
    zelUInt32 decoderOutputSize() const override { return m_outputSize; }
    zelInt32 streamType() const override { return m_streamType; }
    bool isIdle() const override { return m_idle; }

    // Copies of what the stage holds, taken under its lock.
    std::vector<zelInt64> decodingTimes();
    std::vector<zelInt64> compositionTimes();
    std::size_t unitCount();
    std::vector<std::unique_ptr<zelAccessUnit>> takeUnits();
    std::vector<zelInt32> events();
    std::vector<zelInt64> shifts();

    zelInt64 taskDueTime = 0; // a queued decode task's due time, shifted with the units
    zelUInt32 m_outputSize = 0;
    zelInt32 m_streamType = 0;
    zelInt32 m_pictureArea = -1;
    bool m_idle = true;
    bool m_configured = false;
    bool m_output = true;
    zelInt32 m_configCount = 0;
    zelComposerInterface* m_composer = nullptr;

private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<zelAccessUnit>> m_units;
    std::vector<zelInt32> m_events;
    std::vector<zelInt64> m_shifts;
};
