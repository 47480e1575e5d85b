#pragma once

// An audio composer for tests of the audio output, built as the media pipeline's audio composer
// behaves toward its readers: it keeps its own copies of the decoded units, oldest first, stamped
// with their composition time plus the audio composition offset; each reader (by id) is handed
// every queued unit once, in order; a unit is freed once the next unit's time has come and no
// reader holds it.

#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelCompositionUnit.h"
#include "runtime/zelClock.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

// The 32-byte decoded-audio header (a PCM wave format description) followed by the samples.
inline std::vector<zelUInt8> decodedAudio(const std::vector<zelInt16>& samples,
                                          zelUInt16 channels = 2, zelUInt32 rate = 48000,
                                          zelUInt16 bits = 16) {
    std::vector<zelUInt8> bytes(zelCompositionUnit::audioHeaderSize + samples.size() * 2, 0);
    const auto put16 = [&bytes](size_t at, zelUInt16 v) {
        bytes[at] = zelUInt8(v & 0xFF);
        bytes[at + 1] = zelUInt8(v >> 8);
    };
    const auto put32 = [&](size_t at, zelUInt32 v) {
        put16(at, zelUInt16(v & 0xFFFF));
        put16(at + 2, zelUInt16(v >> 16));
    };
    const zelUInt16 align = zelUInt16(channels * bits / 8);
    put16(0, 1);
    put16(2, channels);
    put32(4, rate);
    put32(8, rate * align);
    put16(12, align);
    put16(14, bits);
    for (size_t i = 0; i < samples.size(); ++i)
        put16(zelCompositionUnit::audioHeaderSize + 2 * i, zelUInt16(samples[i]));
    return bytes;
}

// `frames` stereo frames whose left and right samples are both `value + frame index`: a ramp that
// tells exactly which frame of a unit landed where.
inline std::vector<zelInt16> rampFrames(zelUInt32 frames, zelInt16 value) {
    std::vector<zelInt16> samples(frames * 2);
    for (zelUInt32 i = 0; i < frames; ++i)
        samples[2 * i] = samples[2 * i + 1] = zelInt16(value + zelInt16(i));
    return samples;
}

class AudioComposerDouble : public zelComposerInterface {
public:
    explicit AudioComposerDouble(zelInt32 offsetMs = 300) : m_offset(offsetMs) {}

    // A decoded unit arrives: copied and stamped with its composition time plus the offset.
    void onUnit(const std::vector<zelUInt8>& decoded, zelInt64 compositionTimeMs) {
        const std::lock_guard<std::mutex> guard(m_lock);
        Unit unit;
        unit.bytes = decoded;
        unit.unit.data = unit.bytes.data();
        unit.unit.size = zelUInt32(unit.bytes.size());
        unit.unit.time = compositionTimeMs + m_offset;
        m_units.push_back(std::move(unit));
        // The list's nodes do not move, but the vector's data pointer was taken before the move.
        m_units.back().unit.data = m_units.back().bytes.data();
    }

    zelCompositionUnit* lockCurrent(zelUInt32 readerId) override {
        const std::lock_guard<std::mutex> guard(m_lock);
        ++lockCalls;
        size_t& position = m_readers[readerId];
        if (position >= m_units.size())
            return nullptr;
        auto it = std::next(m_units.begin(), long(position));
        ++it->unit.lockCount;
        ++position;
        return &it->unit;
    }

    void unlockCurrent(zelUInt32 readerId) override {
        const std::lock_guard<std::mutex> guard(m_lock);
        ++unlockCalls;
        const auto reader = m_readers.find(readerId);
        if (reader == m_readers.end())
            return;
        if (reader->second > 0) {
            auto it = std::next(m_units.begin(), long(reader->second - 1));
            if (it->unit.lockCount > 0)
                --it->unit.lockCount;
        }
        if (m_units.size() >= 2) {
            zelInt64 now = 0;
            clockNowMs(now);
            const auto second = std::next(m_units.begin());
            if (now >= second->unit.time && m_units.front().unit.lockCount == 0)
                releaseFirst();
        }
    }

    void removeReader(zelUInt32 readerId) override {
        const std::lock_guard<std::mutex> guard(m_lock);
        m_readers.erase(readerId);
    }
    size_t readers() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_readers.size();
    }

    bool isEnded() const override { return m_ended.load(); }
    // A stop or a seek asked of the stream, not yet confirmed.
    std::atomic<bool> cutAsked{false};
    bool isCutAsked() const override { return cutAsked.load(); }
    // Units the composer let go before any reader came; handed out once.
    std::atomic<zelUInt32> unreadDrops{0};
    zelUInt32 takeUnreadDrops() override { return unreadDrops.exchange(0); }
    // How far the stream's pauses moved its units on (ms); the test stamps units with it.
    std::atomic<zelInt64> timeShift{0};
    zelInt64 getTimeShift() const override { return timeShift.load(); }
    void setEnded(bool ended) override { m_ended.store(ended); }

    // Owned by the test: the handles that hold it only count.
    void lastReferenceReleased() override {}
    bool isUsable() const override { return true; }
    bool isPlaying() const override { return !m_ended.load(); }
    double getMediaTime() const override { return 0.0; }
    double getDuration() const override { return 0.0; }

    size_t queued() {
        const std::lock_guard<std::mutex> guard(m_lock);
        return m_units.size();
    }

    std::atomic<int> lockCalls{0};
    std::atomic<int> unlockCalls{0};

private:
    struct Unit {
        std::vector<zelUInt8> bytes;
        zelCompositionUnit unit;
    };

    // The first unit goes; every reader's position moves down with the list.
    void releaseFirst() {
        m_units.pop_front();
        for (auto it = m_readers.begin(); it != m_readers.end();) {
            if (it->second == 0) {
                it = m_readers.erase(it);
            } else {
                --it->second;
                ++it;
            }
        }
    }

    const zelInt32 m_offset;
    std::mutex m_lock;
    std::list<Unit> m_units;
    std::map<zelUInt32, size_t> m_readers;
    std::atomic<bool> m_ended{false};
};
