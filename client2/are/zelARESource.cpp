#include "client2/are/zelARESource.h"

#include "client2/are/zelARECounters.h"
#include "client2/are/zelAREDebugTrace.h"
#include "client2/are/zelAREDriver.h"
#include "client2/are/zelAREFormat.h"
#include "client2/are/zelARESink.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/od/zelEngineTimingRecord.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelCompositionUnit.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelClock.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

namespace {

using zel::are::sampleAt;
using zel::are::storeAt;

std::atomic<zelUInt32> nextReaderId{1};

zelInt64 nowMs() {
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

zelUInt16 read16(const zelUInt8* p) {
    return zelUInt16(p[0] | p[1] << 8);
}

zelUInt32 read32(const zelUInt8* p) {
    return zelUInt32(p[0]) | zelUInt32(p[1]) << 8 | zelUInt32(p[2]) << 16 | zelUInt32(p[3]) << 24;
}

// A report further than this many frames from the expected position asks for resynchronisation;
// a unit within 112 frames of where the stream expects it continues the stream seamlessly.
constexpr zelInt32 seamlessFrames = 113;
// A unit whose stamp follows the previous unit's end continues the stream as long as the timeline
// puts it less than this many seconds from where the stream is: the timeline follows the device's
// readings, which waver by milliseconds and jump when the device stalls; the sound must not.
constexpr zelInt64 contiguousDriftSeconds = 2;
// Stamps are whole milliseconds: a following unit's stamp lies within this of the previous end.
constexpr double contiguousStampMs = 2.0;
// After a pause the units already decoded are moved on by the length the stream's clock measured,
// those decoded after it by the length the delivery measured at its next unit: the two differ by
// some milliseconds, and the first later unit still follows on.
constexpr double resumedStampMs = 250.0;
// The units decoded before a pause are what the delivery had handed over by then: the first later
// unit comes within this much sound after the resume. A stamp that jumps further on comes from a
// move of the stream's line while it plays (a hold of its group) and is placed by its time.
constexpr double resumedSpanMs = 1000.0;
// The longest looping sound kept whole, to loop from its copy (seconds).
constexpr std::size_t loopCopySeconds = 30;
constexpr zelInt64 reportIntervalMs = 600000;

// A gap longer than this lies across a change of the output's timeline, not in the sound.
constexpr zelUInt64 longestGapSeconds = 10;

// A sound that starts anew rises over 5 ms.
zelUInt32 fadeFrames(zelUInt32 rate) {
    return std::max<zelUInt32>(1, rate / 200);
}

} // namespace

zelARESource::zelARESource(zelARESink* root, zelUserInterface* log, zelScene* scene,
                           zelInt32 objectId)
    : zelAREStream(root, log), m_scene(scene), m_objectId(objectId),
      m_readerId(nextReaderId.fetch_add(1)) {}

zelARESource::~zelARESource() {
    if (m_composer) {
        releaseCurrent();
        m_composer->removeReader(m_readerId);
    }
    if (getRoot() != nullptr && getRoot()->getDriver() != nullptr)
        removeListener(getRoot()->getDriver());
}

int zelARESource::open(const zelAREFormat* format) {
    zelAREDriver* driver = getRoot() != nullptr ? getRoot()->getDriver() : nullptr;
    if (driver != nullptr &&
        std::find(m_listeners.begin(), m_listeners.end(), driver) == m_listeners.end())
        addListener(driver);
    return zelAREStream::open(format);
}

void zelARESource::addListener(zelARESourceListener* listener) {
    const zelAREGraphGuard guard(*this);
    try {
        m_listeners.push_back(listener);
    } catch (const std::bad_alloc&) {
        // Without room the source simply reports to fewer listeners.
    }
}

void zelARESource::removeListener(zelARESourceListener* listener) {
    const zelAREGraphGuard guard(*this);
    m_listeners.erase(std::remove(m_listeners.begin(), m_listeners.end(), listener),
                      m_listeners.end());
}

void zelARESource::updateMediaObject() {
    zelComposerInterface* composer =
        m_scene != nullptr ? m_scene->getMediaObject(m_objectId) : nullptr;
    if (composer != m_composer.get()) {
        zelRef<zelComposerInterface> old;
        {
            const zelAREGraphGuard guard(*this);
            releaseCurrent();
            old = std::exchange(m_composer, zelRef<zelComposerInterface>(composer));
            m_seenShift = composer != nullptr ? composer->getTimeShift() : 0;
            m_haveEnd = false;
            m_takeUnreadDrops = true;
        }
        if (old)
            old->removeReader(m_readerId);
    }
    if (m_restartPending.exchange(false) && m_scene != nullptr) {
        // Play the stream again from its start; the session queues the request.
        if (zelSceneSession* session = m_scene->getSession()) {
            zelStreamControlRequest request(m_objectId);
            request.setCommand(zelStreamControlRequest::play);
            request.setStartTime(0.0);
            request.setLoop(true);
            request.setInScene(true);
            request.flags |= zelStreamControlRequest::restartFlag;
            session->streamControl(request);
        }
    }
}

bool zelARESource::adoptScene(zelScene* scene) {
    zelComposerInterface* composer =
        scene != nullptr ? scene->getMediaObject(m_objectId) : nullptr;
    if (composer != nullptr && m_composer && composer != m_composer.get())
        return false;
    m_scene = scene;
    return true;
}

void zelARESource::collectStates(zelAREStreamStates& states) const {
    if (!m_composer || m_muted.load(std::memory_order_relaxed))
        return;
    if (m_composer->isPaused())
        states.paused = true;
    else if (m_composer->isHalted())
        states.halted = true;
    else
        states.playing = true;
    if (!m_composer->isHalted())
        states.stateAt = std::max(states.stateAt, m_composer->getStateTime());
    states.cuts += m_composer->cutCount();
}

void zelARESource::releaseCurrent() {
    if (m_current != nullptr && m_composer)
        m_composer->unlockCurrent(m_readerId);
    m_current = nullptr;
    m_consumed = 0;
}

void zelARESource::report(zelInt64 expected, zelInt64 actual) {
    zelARESourceTiming timing;
    timing.source = this;
    timing.expected = expected;
    timing.actual = actual;
    // A listener may change the list while it is told.
    std::vector<zelARESourceListener*> listeners;
    try {
        listeners = m_listeners;
    } catch (const std::bad_alloc&) {
        return;
    }
    for (zelARESourceListener* listener : listeners)
        listener->onSourceTiming(timing);
}

bool zelARESource::noteSound(zelUInt64 start, zelUInt64 end) {
    const zelInt64 before = m_soundEnd;
    m_soundEnd = zelInt64(end);
    if (before == noSound || zelInt64(start) <= before)
        return false;
    const zelUInt64 silent = zelUInt64(zelInt64(start) - before);
    if (silent > longestGapSeconds * m_format.rate)
        return false;
    zel::are::countStarved(silent, m_format.rate);
    return true;
}

void zelARESource::followWindow(zelUInt64 position, zelUInt32 frames) {
    // The output renders its windows one after the other. One that starts before the last one's
    // end starts the timeline again (a resynchronisation): its offsets count from this window,
    // which follows on from the last, and every place of the stream moves back by as much.
    // Kept in the old offsets, the stream would go on far ahead of the windows, and the sound
    // would break off until they reached it.
    const zelInt64 start = zelInt64(position);
    if (m_windowEnd >= 0 && start < m_windowEnd) {
        const zelInt64 shift = m_windowEnd - start;
        if (m_placed) {
            const zelInt64 next = m_next - shift;
            if (next < 0) {
                // The sound ended before the new timeline's start: the stream goes on from there,
                // after a gap when more than a seam of silence lies between.
                if (start - next >= seamlessFrames)
                    m_gap = true;
                m_next = 0;
            } else {
                m_next = next;
            }
        }
        if (m_soundEnd != noSound)
            m_soundEnd -= shift;
        if (m_fadedOutAt >= 0)
            m_fadedOutAt -= shift;
    }
    m_windowEnd = start + zelInt64(frames);
}

void zelARESource::countLost(zelUInt32 dropped, zelUInt32 late) {
    if (dropped != 0) {
        m_dropped.fetch_add(dropped, std::memory_order_relaxed);
        zel::are::countDropped(dropped);
        if (zelUserInterface* log = getLog())
            log->log("Dropped %u audio CUs (audio driver too slow)\n", dropped);
    }
    if (late != 0) {
        m_late.fetch_add(late, std::memory_order_relaxed);
        zel::are::countLate(late);
    }
}

void zelARESource::fadeIn(zelUInt32 voiceCount, const zelUInt32* voiceIds,
                          zelUInt8* const* buffers, zelUInt32 offset, zelUInt32 frames) {
    const zelUInt32 length = fadeFrames(m_format.rate);
    const zelUInt32 channels = m_format.channels;
    const zelUInt32 done = length - std::min(m_fadeInLeft, length);
    const zelUInt32 count = std::min(frames, m_fadeInLeft);
    for (zelUInt32 j = 0; j < voiceCount; ++j) {
        if (buffers[j] == nullptr || !isOutputVoice(voiceIds[j]))
            continue;
        zelUInt8* at = buffers[j] + offset;
        for (zelUInt32 f = 0; f < count; ++f) {
            const float gain = float(done + f + 1) / float(length);
            for (zelUInt32 ch = 0; ch < channels; ++ch, at += 2) {
                storeAt(at, zelInt16(std::lround(float(sampleAt(at)) * gain)));
            }
        }
    }
    m_fadeInLeft -= count;
}

void zelARESource::fadeOut(zelUInt32 voiceCount, const zelUInt32* voiceIds,
                           zelUInt8* const* buffers, zelUInt32 end, zelUInt32 frames,
                           zelUInt32 ramp) const {
    const zelUInt32 channels = m_format.channels;
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (frames == 0 || bytesPerFrame == 0 || end < frames * bytesPerFrame)
        return;
    for (zelUInt32 j = 0; j < voiceCount; ++j) {
        if (buffers[j] == nullptr || !isOutputVoice(voiceIds[j]))
            continue;
        zelUInt8* at = buffers[j] + end - frames * bytesPerFrame;
        for (zelUInt32 f = 0; f < frames; ++f) {
            const float gain = ramp != 0 ? float(frames - f) / float(ramp + 1)
                                         : float(frames - f - 1) / float(frames);
            for (zelUInt32 ch = 0; ch < channels; ++ch, at += 2) {
                storeAt(at, zelInt16(std::lround(float(sampleAt(at)) * gain)));
            }
        }
    }
}

void zelARESource::keepForLoop(const zelCompositionUnit& unit) {
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    if (bytesPerFrame == 0 || unit.size <= zelCompositionUnit::audioHeaderSize)
        return;
    const zelUInt32 payload =
        (unit.size - zelCompositionUnit::audioHeaderSize) / bytesPerFrame * bytesPerFrame;
    const std::size_t limit = std::size_t(m_format.rate) * bytesPerFrame * loopCopySeconds;
    if (m_copy.size() + payload > limit) {
        // Too long to keep: the loop restarts its stream and waits for it.
        m_copyOk = false;
        std::vector<zelUInt8>().swap(m_copy);
        return;
    }
    const zelUInt8* data = unit.data + zelCompositionUnit::audioHeaderSize;
    try {
        m_copy.insert(m_copy.end(), data, data + payload);
    } catch (const std::bad_alloc&) {
        m_copyOk = false;
        std::vector<zelUInt8>().swap(m_copy);
    }
}

zelUInt32 zelARESource::fillFromLoop(zelUInt32 from, zelUInt32 frames, zelUInt32 voiceCount,
                                     const zelUInt32* voiceIds, zelUInt8* const* voiceBuffers) {
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    const std::size_t copyFrames = bytesPerFrame != 0 ? m_copy.size() / bytesPerFrame : 0;
    zelUInt32 at = from;
    while (at < frames && m_localLoop && copyFrames != 0) {
        if (m_loopPos >= copyFrames) {
            m_loopPos = 0;
            if (!m_loop.load(std::memory_order_relaxed)) {
                // No longer looping: the pass that played was the last.
                m_localLoop = false;
                break;
            }
        }
        const zelUInt32 count =
            zelUInt32(std::min<std::size_t>(frames - at, copyFrames - m_loopPos));
        writeVoices(voiceCount, voiceIds, voiceBuffers, at * bytesPerFrame,
                    m_copy.data() + m_loopPos * bytesPerFrame, count * bytesPerFrame);
        at += count;
        m_loopPos += count;
    }
    return at - from;
}

zelUInt32 zelARESource::renderLocalLoop(zelUInt64 position, zelUInt32 frames,
                                        zelUInt32 voiceCount, const zelUInt32* voiceIds,
                                        zelUInt8* const* voiceBuffers) {
    // Units of the stream played again meanwhile (a play from the user) are not heard: the
    // copy plays instead.
    while (m_composer->lockCurrent(m_readerId) != nullptr)
        m_composer->unlockCurrent(m_readerId);
    m_composer->setEnded(false);
    const zelUInt64 T = position != untimed ? position : zelUInt64(m_next);
    const zelUInt64 P = zelUInt64(m_next);
    // A device that fell behind delays the loop's sound; none of it is lost.
    const zelUInt32 from = P > T ? zelUInt32(std::min<zelUInt64>(P - T, frames)) : 0;
    const zelUInt32 produced = fillFromLoop(from, frames, voiceCount, voiceIds, voiceBuffers);
    m_next = zelInt64(T + from + produced);
    if (produced != 0)
        noteSound(T + from, T + from + produced);
    m_reportPending = false;
    return produced;
}

bool zelARESource::passComplete(zelInt64 now) const {
    // The composer tells the end a little before the last units (its media time within a tenth
    // of a second of the length): the pass is over once its units span the stream's length but
    // half a unit, or when none came for a while.
    constexpr double halfUnitMs = 12.0;
    constexpr zelInt64 quietMs = 250;
    const double lengthMs = m_composer->getDuration() * 1000.0;
    return (m_passStarted && m_haveEnd && m_end - m_passStart >= lengthMs - halfUnitMs) ||
           now - m_lastUnitAt >= quietMs;
}

void zelARESource::writeVoices(zelUInt32 voiceCount, const zelUInt32* voiceIds,
                               zelUInt8* const* buffers, zelUInt32 offset, const zelUInt8* data,
                               zelUInt32 length) const {
    for (zelUInt32 j = 0; j < voiceCount; ++j) {
        if (buffers[j] != nullptr && isOutputVoice(voiceIds[j]))
            std::memcpy(buffers[j] + offset, data, length);
    }
}

zelUInt32 zelARESource::render(zelUInt64 position, zelUInt32 frames, zelUInt32 voiceCount,
                               const zelUInt32* voiceIds, const zelUInt32* /*voiceFlags*/,
                               zelUInt8* const* voiceBuffers) {
    const zelUInt32 bytesPerFrame = m_format.bytesPerFrame();
    const zelUInt32 bytes = frames * bytesPerFrame;
    for (zelUInt32 j = 0; j < voiceCount; ++j) {
        if (voiceBuffers[j] != nullptr && isOutputVoice(voiceIds[j]))
            std::memset(voiceBuffers[j], 0, bytes);
    }
    if (position != untimed)
        followWindow(position, frames);
    if (bytesPerFrame == 0 || m_muted.load(std::memory_order_relaxed) || !m_composer)
        return 0;
    // A paused stream keeps its units: after the resume it goes on where it stopped, at the
    // place its moved units give it.
    if (m_composer->isPaused())
        return 0;
    if (m_localLoop) {
        if (!m_composer->isStopped())
            return renderLocalLoop(position, frames, voiceCount, voiceIds, voiceBuffers);
        // Stopped: the loop ends with its stream.
        m_localLoop = false;
        m_copy.clear();
        m_copyOk = false;
    }
    if (m_composer->isHalted() && m_restarting) {
        // The loop's own seek: what is left of the last pass still plays.
        m_restartHalted = true;
    } else if (m_composer->isHalted()) {
        // A stop or a seek: what the stream had before it is not heard. What comes after it is
        // placed by its own time and fades in.
        releaseCurrent();
        while (m_composer->lockCurrent(m_readerId) != nullptr)
            m_composer->unlockCurrent(m_readerId);
        m_haveEnd = false;
        m_gap = true;
        m_soundEnd = noSound;
        m_resumed = false;
        m_fadeAtNext = true;
        m_loopShift = 0;
        m_loopFollows = false;
        m_passStarted = false;
        return 0;
    }
    zelARESink* root = getRoot();
    const auto toOffset = [root](zelInt64 timeMs) {
        return root != nullptr ? root->timeToStreamOffset(timeMs) : 0;
    };

    const zelInt64 now = nowMs();
    // Outside the timeline the stream goes on where it is, from its first unit's start on.
    const bool timed = position != untimed;
    zelUInt64 T = timed ? position : 0;
    zelUInt64 P = zelUInt64(m_next);
    bool placed = m_placed;
    zelUInt32 produced = 0;
    if (placed) {
        if (!timed)
            T = P;
        if (T > P) {
            if (m_reportPending) {
                report(zelInt64(P), zelInt64(T));
                m_reportPending = false;
                m_lastReport = now;
            }
            // A window that starts a few frames past the stream's place (its next unit came just
            // too late for the last window) leaves nothing the ear hears: the next unit follows
            // on, as one within a seam of its place does. Placed by the timeline instead, it
            // would move as far as the timeline has moved from the stream (tens of milliseconds
            // after a device stalled), and the sound would break for that long.
            if (T - P >= zelUInt64(seamlessFrames))
                m_gap = true; // a window went by without this source's sound
            P = T;
        }
    }
    zelUInt64 W = T + frames;
    zelUInt64 S = 0;
    zelUInt32 dropped = 0;
    zelUInt32 late = 0;
    for (;;) {
        if (m_current == nullptr) {
            m_unitTime = 0;
            m_current = m_composer->lockCurrent(m_readerId);
            if (m_takeUnreadDrops) {
                // Known to the composer now: what went before this source came is counted here.
                m_takeUnreadDrops = false;
                dropped += m_composer->takeUnreadDrops();
            }
            if (m_current != nullptr)
                m_fetched.fetch_add(1, std::memory_order_relaxed);
            if (m_current == nullptr && !m_restarting &&
                m_loop.load(std::memory_order_relaxed) && m_composer->isEnded() &&
                passComplete(now)) {
                // The stream's last unit has been taken: it plays again from its start (sooner,
                // and the seek would lose what was still on its way). Posted to the session
                // from the render thread: this thread must not take the scene lock.
                m_composer->setEnded(false);
                if (m_copyOk && !m_copy.empty()) {
                    // The pass's sound is all here: the loop goes on from it, seamlessly. The
                    // stream is left at its end: a delivery moves every stream of a clock
                    // together, and a restart of this one would move the others too.
                    m_localLoop = true;
                    m_loopPos = 0;
                } else {
                    m_restartPending.store(true);
                    m_restarting = true;
                    m_restartHalted = false;
                }
            }
            if (m_current == nullptr) {
                m_composer->unlockCurrent(m_readerId);
                m_consumed = 0;
                if (P > T && !m_restarting && m_composer->isCutAsked()) {
                    // A stop or a seek was asked and this window ends the play's last unit:
                    // its sound fades out rather than break off mid-wave, and whatever comes
                    // after it fades in.
                    const zelUInt32 written = zelUInt32(std::min<zelUInt64>(P - T, frames));
                    fadeOut(voiceCount, voiceIds, voiceBuffers, written * bytesPerFrame,
                            std::min(written, fadeFrames(m_format.rate)));
                    m_fadeAtNext = true;
                } else if (m_soundEnd == zelInt64(P) && m_fadedOutAt != zelInt64(P) && P >= T &&
                           !m_restarting && !m_composer->isEnded()) {
                    // The next unit is not here: silence follows in this window whenever it
                    // comes. The sound fades out to its end, the part queued before the window
                    // with it, rather than break off mid-wave.
                    const zelUInt32 length = fadeFrames(m_format.rate);
                    const zelUInt32 written = zelUInt32(std::min<zelUInt64>(P - T, frames));
                    fadeOut(voiceCount, voiceIds, voiceBuffers, written * bytesPerFrame,
                            std::min(written, length), length);
                    if (written < length && root != nullptr && root->getDriver() != nullptr)
                        root->getDriver()->fadeOutBeforeWindow(written, length);
                    m_fadedOutAt = zelInt64(P);
                }
                break;
            }
            m_unitTime = m_current->time + m_loopShift;
            m_lastUnitAt = now;
            if (!m_passStarted) {
                m_passStart = double(m_unitTime);
                m_passStarted = true;
                m_copy.clear();
                m_copyOk = m_loop.load(std::memory_order_relaxed);
            }
            if (m_copyOk)
                keepForLoop(*m_current);
            if (m_restarting && m_haveEnd) {
                const double distance = double(m_unitTime) - m_end;
                if (std::fabs(distance) > contiguousStampMs) {
                    // The next pass's first unit. Its stream's units come at the pace of their
                    // own times: the pass never plays ahead of them. One that comes after the
                    // last pass's end plays at its time (and fades in after the silence); one
                    // that comes before it follows on from that end.
                    m_loopShift = 0;
                    m_unitTime = m_current->time;
                    if (m_haveEnd && !m_gap && double(m_unitTime) < m_end) {
                        m_loopShift = std::llround(m_end - double(m_current->time));
                        m_unitTime = m_current->time + m_loopShift;
                        m_loopFollows = true;
                    }
                    m_passStart = double(m_unitTime);
                    m_restarting = false;
                } else if (m_restartHalted && !m_composer->isHalted()) {
                    m_restarting = false; // the next pass's times happen to follow on
                }
            }
            // Units moved on by a pause follow on from the last one moved by as much.
            const zelInt64 shift = m_composer->getTimeShift();
            if (shift != m_seenShift) {
                m_end += double(shift - m_seenShift);
                m_seenShift = shift;
                m_resumed = true;
                m_resumedUntil = m_end + resumedSpanMs;
            }
            if (zel::are::takeFormatCheck() &&
                m_current->size >= zelCompositionUnit::audioHeaderSize) {
                const zelUInt8* header = m_current->data;
                zelAREFormat format;
                format.channels = read16(header + 2);
                format.rate = read32(header + 4);
                format.bits = read16(header + 14);
                if (root != nullptr)
                    root->setFormat(format);
                m_next = zelInt64(P);
                m_placed = placed;
                // What this pass found lost before the unit is counted all the same: the
                // composer's count of what went unread before the source came among it.
                countLost(dropped, late);
                return 0;
            }
        }
        S = zelUInt64(toOffset(m_unitTime));
        const zelUInt32 payloadBytes = m_current->size > zelCompositionUnit::audioHeaderSize
                                           ? m_current->size - zelCompositionUnit::audioHeaderSize
                                           : 0;
        const zelUInt64 unitFrames = payloadBytes / bytesPerFrame;
        if (unitFrames == 0) {
            releaseCurrent();
            continue;
        }
        // Whole frames only: a ragged tail is never copied.
        const zelUInt32 payload = zelUInt32(unitFrames * bytesPerFrame);
        const zelUInt8* data = m_current->data + zelCompositionUnit::audioHeaderSize;

        if (!placed) {
            if (T == 0) {
                // The timeline starts at offset 0: a unit over before it has had its time.
                const zelInt64 endMs = m_unitTime + zelInt64(unitFrames * 1000 / m_format.rate);
                if (toOffset(endMs) == 0) {
                    ++dropped;
                    releaseCurrent();
                    continue;
                }
                if (!timed) {
                    // Outside the timeline the stream starts with this unit. On it, the unit
                    // plays at its own offset, however far into the first windows that is (a
                    // first pass that came late, its sources already there).
                    P = T = S;
                    W = T + frames;
                    placed = true;
                }
            }
        } else {
            const zelUInt64 consumedFrames = m_consumed / bytesPerFrame;
            const zelInt64 d = zelInt64(P - consumedFrames) - zelInt64(S);
            // A unit begun or following on the last one continues a stream that has had no gap, however
            // far the timeline moved with a device that fell behind: the sound comes later, none
            // of it is lost. After a gap the timeline places it (and drops what has had its time).
            const double stampDistance = std::fabs(double(m_unitTime) - m_end);
            const bool follows =
                m_loopFollows ||
                (m_haveEnd && !m_gap &&
                 (m_consumed != 0 || stampDistance <= contiguousStampMs ||
                  (m_resumed && m_end <= m_resumedUntil && stampDistance <= resumedStampMs)) &&
                 std::abs(d) < contiguousDriftSeconds * zelInt64(m_format.rate));
            if (m_loopFollows && m_gap)
                m_fadeAtNext = true; // the last pass ran out before this one came
            m_loopFollows = false;
            if (follows && m_consumed == 0 && stampDistance > contiguousStampMs)
                m_resumed = false; // the later units' own times go on from this one
            if (std::abs(d) < seamlessFrames || follows) {
                S = P - consumedFrames;
            } else {
                zel::are::debugTrace("\nAudio source write discontinuity(%d), setting new next "
                                     "write time [%d] to comptime, cubufferpos: %u",
                                     zelInt32(std::abs(d)), zelInt32(T - P), m_consumed);
                if (m_reportPending) {
                    report(zelInt64(S), zelInt64(P));
                    m_reportPending = false;
                    m_lastReport = now;
                }
                P = S;
            }
        }
        const zelUInt64 E = S + unitFrames;
        // Where the stream's next unit follows on, once this one is done with.
        const double unitEnd = double(m_unitTime) + double(unitFrames) * 1000.0 / double(m_format.rate);
        if (E <= T) {
            m_end = unitEnd;
            m_haveEnd = true;
            // Its play time has passed: what was not played of it is lost.
            if (m_consumed == 0)
                ++dropped;
            else
                ++late;
            releaseCurrent();
            continue;
        }
        if (S >= W)
            break;
        // A unit placed where the window has begun (it came late) plays from the window's start
        // on, and the stream goes on from where its sound ends there: counted from the unit's
        // own start instead, the next unit would follow on that much too soon, over its sound.
        if (placed && P < T)
            P = T;
        zelUInt32 outputOffset = 0;
        zelUInt32 payloadOffset = 0;
        if (S > T)
            outputOffset = zelUInt32((S - T) * bytesPerFrame);
        else
            payloadOffset = zelUInt32((T - S) * bytesPerFrame);
        const zelUInt32 length = std::min(payload - payloadOffset, bytes - outputOffset);
        if (payloadOffset > m_consumed) {
            ++late; // came after its start had played: the rest of it plays
            // After silence its sound comes in mid-wave: it fades in.
            if (length != 0 && (m_gap || !m_haveEnd))
                m_fadeAtNext = true;
        }
        const zelInt64 start = getStartOffset();
        const zelInt64 stop = getStopOffset();
        if (length != 0 && noteSound(T + outputOffset / bytesPerFrame,
                                     T + (outputOffset + length) / bytesPerFrame))
            m_fadeAtNext = true; // after silence its sound comes in mid-wave
        if (length != 0 && m_fadeAtNext) {
            // Sound that starts anew after a stop or a seek fades in: the media's sample where
            // it starts may be loud.
            m_fadeInLeft = fadeFrames(m_format.rate);
            m_fadeAtNext = false;
        }
        if (length != 0 && m_firstPlaced.load(std::memory_order_relaxed) < 0) {
            m_firstPlacedTime.store(m_unitTime, std::memory_order_relaxed);
            m_firstPlaced.store(zelInt64(S), std::memory_order_release);
        }
        if (length != 0 && zelInt64(T) >= start && zelInt64(T) <= stop) {
            writeVoices(voiceCount, voiceIds, voiceBuffers, outputOffset, data + payloadOffset, length);
            if (m_fadeInLeft != 0)
                fadeIn(voiceCount, voiceIds, voiceBuffers, outputOffset, length / bytesPerFrame);
        }
        m_consumed = payloadOffset + length;
        m_end = unitEnd;
        m_haveEnd = true;
        if (length != 0)
            m_gap = false;
        if (!placed && length != 0) {
            P = T + outputOffset / bytesPerFrame;
            placed = true;
        }
        P += length / bytesPerFrame;
        produced += length / bytesPerFrame;
        if (P < W) {
            releaseCurrent();
            continue;
        }
        if (m_consumed >= payload)
            releaseCurrent();
        break;
    }
    if (m_localLoop && P < W) {
        // The last pass ended inside the window: the loop's copy follows on at once.
        const zelUInt32 from = P > T ? zelUInt32(P - T) : 0;
        const zelUInt32 more = fillFromLoop(from, frames, voiceCount, voiceIds, voiceBuffers);
        P = T + from + more;
        produced += more;
    }
    m_next = zelInt64(P);
    m_placed = placed;
    countLost(dropped, late);
    produced = std::min(produced, frames);
    if (produced == frames) {
        m_reportPending = true;
        m_lastReport = now;
    } else if (now - m_lastReport >= reportIntervalMs) {
        report(zelInt64(S), zelInt64(P));
        m_lastReport = now;
    }
    return produced;
}
