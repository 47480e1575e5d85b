#include "client2/systems/zelSyncLayer.h"

#include "client2/od/zelSLConfigDescriptor.h"
#include "client2/systems/zelDecodeStage.h"

#include <algorithm>
#include <cmath>
#include <new>

namespace {

// The stage's lock when there is a stage. The delivery hands units over under it, and a play
// shifts what waits under it: a unit is handed over either before the shift, and moves with
// what waits, or after it, and takes the shift from the time base.
class stageLockIfAny {
public:
    explicit stageLockIfAny(zelDecodeStage* stage) : m_stage(stage) {
        if (m_stage)
            m_stage->lock();
    }
    ~stageLockIfAny() {
        if (m_stage)
            m_stage->unlock();
    }
    stageLockIfAny(const stageLockIfAny&) = delete;
    stageLockIfAny& operator=(const stageLockIfAny&) = delete;

private:
    zelDecodeStage* const m_stage;
};

} // namespace

zelSyncLayer::zelSyncLayer(zelUInt16 esId, zelChannelStats* stats, zelEngineClock& clock)
    : m_esId(esId), m_stats(stats), m_clock(clock) {}

zelSyncLayer::~zelSyncLayer() = default;

int zelSyncLayer::init() {
    if (!m_decoder) {
        m_decoder.reset(new (std::nothrow) zelSLDecoder(m_stats));
        if (!m_decoder)
            return 1;
        m_decoder->reset(m_config);
        if (m_unitLimit > 0)
            m_decoder->setUnitLimit(m_unitLimit);
    }
    return 0;
}

void zelSyncLayer::setSLConfig(const zelSLConfigDescriptor* descriptor) {
    setSLConfig(descriptor ? zelSLConfig::fromDescriptor(*descriptor) : zelSLConfig{});
}

void zelSyncLayer::setSLConfig(const zelSLConfig& config) {
    m_config = config;
    if (m_decoder)
        m_decoder->reset(config);
}

void zelSyncLayer::setUnitLimit(zelUInt32 bytes) {
    m_unitLimit = bytes;
    if (m_decoder)
        m_decoder->setUnitLimit(bytes);
}

void zelSyncLayer::setOCR(bool usesOtherClock, zelUInt16 ocrEsId) {
    if (m_decoder)
        m_decoder->setOcr(usesOtherClock, ocrEsId);
}

void zelSyncLayer::setClockReference(zelSyncLayer* reference) {
    if (m_decoder)
        m_decoder->setClockReference(reference ? reference->slDecoder() : nullptr);
}

bool zelSyncLayer::mediaBase(zelInt64& base) const {
    if (!m_mediaBaseKnown.load(std::memory_order_acquire))
        return false;
    base = m_mediaBase.load(std::memory_order_relaxed);
    return true;
}

void zelSyncLayer::joinTimeLine(zelInt64 mediaBase) {
    m_joinHeld.store(false, std::memory_order_relaxed);
    m_joinBase.store(mediaBase, std::memory_order_relaxed);
    m_joinPending.store(true, std::memory_order_release);
}

void zelSyncLayer::joinPausedTimeLine(zelInt64 mediaBase, zelInt64 pausedAt) {
    m_joinResumed.store(false, std::memory_order_relaxed);
    m_joinPausedAt.store(pausedAt, std::memory_order_relaxed);
    m_joinHeld.store(true, std::memory_order_relaxed);
    m_joinBase.store(mediaBase, std::memory_order_relaxed);
    m_joinPending.store(true, std::memory_order_release);
}

bool zelSyncLayer::heldJoinPosition(double& seconds) const {
    if (!m_joinPending.load(std::memory_order_acquire) ||
        !m_joinHeld.load(std::memory_order_relaxed) ||
        m_joinResumed.load(std::memory_order_acquire))
        return false;
    const zelInt64 stood =
        m_joinPausedAt.load(std::memory_order_relaxed) - m_joinBase.load(std::memory_order_relaxed);
    seconds = stood > 0 ? static_cast<double>(stood) / 1000.0 : 0.0;
    return true;
}

void zelSyncLayer::leaveTimeLine() {
    m_joinPending.store(false, std::memory_order_release);
}

void zelSyncLayer::shareTimeLine(zelRef<zelSharedTimeLine> line) {
    if (m_sound && line)
        line->leadStart(soundStartLeadMs);
    const std::lock_guard<std::mutex> guard(m_sharedLock);
    m_shared = std::move(line);
}

bool zelSyncLayer::pausedSince(zelInt64& time) const {
    if (m_playState.load(std::memory_order_acquire) != paused)
        return false;
    time = m_pauseTime.load(std::memory_order_relaxed);
    return true;
}

void zelSyncLayer::onPlayState(zelInt32 code) {
    changeState(code, m_clock.nowMs());
}

void zelSyncLayer::changeState(zelInt32 code, zelInt64 resumeTime) {
    if (code == seeking || code == stopped) {
        m_rebasePending.store(false, std::memory_order_release);
        m_pauseLead.store(0, std::memory_order_relaxed);
        // Such a play starts where it is asked to, not where a clock stream stood.
        leaveTimeLine();
    }
    if (code == playing && m_joinHeld.load(std::memory_order_relaxed) &&
        !m_joinResumed.load(std::memory_order_relaxed)) {
        m_joinResumedAt.store(m_clock.nowMs(), std::memory_order_relaxed);
        m_joinResumed.store(true, std::memory_order_release);
    }
    if (code == playing) {
        // What waits in the stage and the composer moves now, before they run again: at the
        // next payload the tasks due during the pause would already have run, late and on the
        // old time line. The time base and the SL clock belong to the delivery's thread, which
        // moves them by the same length at its next payload.
        zelDecodeStage* const stage = m_stage.load();
        const stageLockIfAny lock(stage);
        if (m_rebasePending.exchange(false, std::memory_order_acq_rel)) {
            const zelInt64 delta = resumeTime - m_stoodSince.load(std::memory_order_relaxed);
            if (stage)
                stage->shiftTimes(delta);
            m_baseShift.fetch_add(delta, std::memory_order_relaxed);
            m_baseShiftPending.store(true, std::memory_order_release);
        }
    }
    if (code == stopped && m_playState.load(std::memory_order_relaxed) != stopped) {
        // Called before the stage begins the next play: what the delivery received so far is
        // the ended play's.
        m_stoppedPlay.store(currentPlay(), std::memory_order_relaxed);
        m_lineRestart.store(true, std::memory_order_release);
        // The next play keeps its units' own times.
        m_seekDue.store(0, std::memory_order_relaxed);
        m_seekArmed.store(true, std::memory_order_release);
    }
    m_playState.store(code, std::memory_order_release);
    if (code == stopped && m_decoder)
        m_decoder->requestMediaTimeReset();
}

void zelSyncLayer::onPlayStateAt(zelInt32 code, zelInt64 time) {
    if (code == paused) {
        // The time first, then the request that makes the delivery's thread read it; under the
        // stage's lock, as a payload takes the request, so that one never finds the request
        // without the paused state.
        const stageLockIfAny lock(m_stage.load());
        m_pauseTime.store(time, std::memory_order_relaxed);
        m_stoodSince.store(time, std::memory_order_relaxed);
        m_pauseLead.store(std::max<zelInt64>(time - m_clock.nowMs(), 0), std::memory_order_relaxed);
        m_rebasePending.store(true, std::memory_order_release);
        onPlayState(code);
        return;
    }
    // A play asked for a given time resumes the line then, whenever its confirm came.
    changeState(code, code == playing ? time : m_clock.nowMs());
}

void zelSyncLayer::expectSeek(zelInt64 due, zelInt64 presentationOffset, bool decodeAhead) {
    const stageLockIfAny lock(m_stage.load());
    m_seekDue.store(due, std::memory_order_relaxed);
    m_seekOffset.store(presentationOffset, std::memory_order_relaxed);
    m_seekDecodesAhead.store(decodeAhead, std::memory_order_relaxed);
    m_seekArmed.store(true, std::memory_order_release);
}

zelInt64 zelSyncLayer::joinedBase(zelInt64 now) const {
    zelInt64 base = m_joinBase.load(std::memory_order_relaxed);
    if (m_joinHeld.load(std::memory_order_relaxed)) {
        // The clock's line stood still from its pause until the play; a unit ahead of the
        // play's confirm takes its own arrival as that moment.
        const zelInt64 resumed = m_joinResumed.load(std::memory_order_acquire)
                                     ? m_joinResumedAt.load(std::memory_order_relaxed)
                                     : now;
        base += resumed - m_joinPausedAt.load(std::memory_order_relaxed);
    }
    return base;
}

double zelSyncLayer::lateness(zelInt64 joinedBase, const zelSlPacketInfo& info, zelInt64 now) {
    // What the stream plays starts at the play's start, or at its first unit when that comes
    // later (units before the start are sent for their references only).
    const double startSeconds = std::max(info.playStart, info.mediaTime);
    const double startDue = static_cast<double>(joinedBase) + startSeconds * 1000.0;
    return static_cast<double>(now) - startDue;
}

bool zelSyncLayer::joinsTooLate(zelInt64 joinedBase, const zelSlPacketInfo& info, zelInt64 now) {
    return lateness(joinedBase, info, now) > static_cast<double>(maximumJoinLatenessMs);
}

void zelSyncLayer::rebase(zelInt64 now, zelInt64 carried) {
    const zelInt64 delta = now - m_stoodSince.load(std::memory_order_relaxed);
    shiftBase(delta, carried);
    if (zelDecodeStage* stage = m_stage.load()) {
        zelDecodeStageLock lock(*stage);
        stage->shiftTimes(delta);
    }
    // The line stood still up to now; while the pause goes on it stands still from here, and
    // the play that ends it moves everything by the rest. (The caller holds the stage's lock,
    // under which the play takes the request.)
    if (m_playState.load(std::memory_order_acquire) == paused) {
        m_stoodSince.store(now, std::memory_order_relaxed);
        m_rebasePending.store(true, std::memory_order_release);
    }
}

bool zelSyncLayer::lineOffsetOf(const zelSlPacketInfo& info, zelInt64& offset) {
    // Beyond any presentation's length the play time means nothing (and would not convert).
    constexpr zelInt64 limitMs = 4000000000000;
    if (info.media.known()) {
        // Rescaled from the delivery's ticks: never through seconds.
        const zelInt64 ms = info.media.milliseconds();
        if (ms <= -limitMs || ms >= limitMs)
            return false;
        offset = info.compositionTime - ms;
        return true;
    }
    const double ms = info.mediaTime * 1000.0;
    if (!(ms > -4.0e12 && ms < 4.0e12))
        return false;
    offset = info.compositionTime - std::llround(ms);
    return true;
}

void zelSyncLayer::keepOwnLine(zelInt64 sharedBase, zelInt64 now) {
    const zelInt64 behind = std::max<zelInt64>(m_timeBase - sharedBase, 0);
    // Further apart, the stream started late at its source: moved, its units would all be late
    // or the pictures would wait for seconds.
    if (behind > maximumJoinLatenessMs)
        return;
    if (m_sound && m_playLine) {
        // Its sound is all heard: the others come onto its line.
        m_playLine->moveLater(behind);
        m_lineMoveFollowed = m_playLine->moved();
        return;
    }
    m_behindSharedLine = behind;
    m_shareMoveUntil = now + shareMoveWindowMs;
}

void zelSyncLayer::moveLine(zelInt64 delta) {
    m_timeBase += delta;
    if (zelDecodeStage* stage = m_stage.load())
        stage->shiftTimes(delta);
}

void zelSyncLayer::shiftBase(zelInt64 delta, zelInt64 carried) {
    // The time line moves on by the pause: increased, not replaced, so that new units keep the
    // offset the queued ones had and are shifted by the same delta. What the delivery's times
    // already carry of the pause is not added twice. A pause told ahead of its time stopped the
    // delivery's line at its confirm, that lead before the line here stood still: what the
    // delivery carries of it is taken off as well, or the units after the pause would come that
    // much later than the ones the stage and the composer held, and the sound would jump.
    if (m_timeBaseSet) {
        const zelInt64 moved = std::max<zelInt64>(carried, 0);
        zelInt64 covered = std::min(moved, std::max<zelInt64>(delta, 0));
        if (moved > covered && delta > 0)
            covered = std::min(moved, delta + m_pauseLead.exchange(0, std::memory_order_relaxed));
        m_timeBase += delta - covered;
    }
    if (m_decoder)
        m_decoder->shiftClock(delta);
}

void zelSyncLayer::catchUp(zelInt64 now, zelInt64 carried) {
    // A payload that comes before the pause's own time (a pause is asked ahead of it) is one of
    // the play before the pause: the line has not stood still yet.
    if (m_rebasePending.load(std::memory_order_acquire) &&
        now >= m_pauseTime.load(std::memory_order_relaxed) &&
        m_rebasePending.exchange(false, std::memory_order_acq_rel))
        rebase(now, carried);
    if (m_baseShiftPending.exchange(false, std::memory_order_acq_rel))
        shiftBase(m_baseShift.exchange(0, std::memory_order_relaxed), carried);
}

int zelSyncLayer::onPacket(std::unique_ptr<zelUInt8[]> payload, zelUInt32 size,
                           const zelSlPacketInfo& info, zelUInt32 flags) {
    zelDecodeStage* stage = m_stage.load();
    const stageLockIfAny lock(stage);
    if ((info.kind & zelSlPacketInfo::slPacket) == 0) {
        const zelInt64 now = m_clock.nowMs();
        // The first unit of a play after a stop (one received in the ended play, on its way
        // still, does not count) starts the time line afresh.
        bool restarted = false;
        if (m_lineRestart.load(std::memory_order_acquire)) {
            const zelUInt32 ended = m_stoppedPlay.load(std::memory_order_relaxed);
            const bool laterPlay = info.play == zelDeliveryTimeRecord::anyPlay ||
                                   ended == zelDeliveryTimeRecord::anyPlay || info.play != ended;
            if (laterPlay && m_lineRestart.exchange(false, std::memory_order_acq_rel)) {
                restarted = m_timeBaseSet;
                m_timeBaseSet = false;
                m_lineOffsetKnown = false;
            }
        }
        zelInt64 lineOffset = 0;
        const bool offsetKnown = lineOffsetOf(info, lineOffset);
        catchUp(now, offsetKnown && m_lineOffsetKnown ? lineOffset - m_lineOffset : 0);
        m_lineOffsetKnown = offsetKnown;
        m_lineOffset = lineOffset;
        if (!m_timeBaseSet) {
            m_behindSharedLine = 0;
            // Due at once. After a stop the delivery's times may run on from the play before
            // (an RTP play-out line does): the unit's own decoding time is taken off.
            m_timeBase = restarted ? now - info.decodingTime : now;
            zelRef<zelSharedTimeLine> shared;
            {
                const std::lock_guard<std::mutex> guard(m_sharedLock);
                shared = std::move(m_shared);
            }
            m_playLine = shared;
            m_lineMoveFollowed = shared ? shared->moved() : 0;
            if (m_joinPending.exchange(false, std::memory_order_acq_rel) && offsetKnown) {
                const zelInt64 joined = joinedBase(now);
                const double length = m_length.load(std::memory_order_relaxed);
                if (!joinsTooLate(joined, info, now)) {
                    m_timeBase = joined - lineOffset;
                } else if (length >= 0.0 && length - info.mediaTime <= lastUnitMargin) {
                    // The whole stream has come: nothing follows for its decoder to catch up
                    // with, and its one unit is shown as soon as it is decoded.
                    m_timeBase = now - info.decodingTime;
                } else {
                    m_timeBase = now + lateJoinDelayMs;
                    // Those that joined with it and come as late take the line the first of
                    // them starts, so that they play equal media times together.
                    if (shared) {
                        const zelInt64 line =
                            shared->settle(m_timeBase + lineOffset) + m_lineMoveFollowed;
                        if (lateness(line, info, now) <=
                            static_cast<double>(maximumShareLatenessMs - lateJoinDelayMs))
                            m_timeBase = line - lineOffset;
                        else
                            keepOwnLine(line - lineOffset, now);
                    }
                }
            } else if (shared && offsetKnown) {
                zelInt64 fixed = 0;
                if (m_still && !shared->base(fixed)) {
                    // A still picture comes whole in its first unit, ahead of the moving
                    // streams a delivery buffers before it hands them on: it is due at once
                    // and leaves the line to them, which would all be late on one fixed by it.
                } else {
                    // The first of the command's streams fixes the line at its own arrival (a
                    // first play of a command with a sound, its lead after).
                    const zelInt64 lead = restarted ? 0 : shared->startLead();
                    const zelInt64 line =
                        shared->settle(m_timeBase + lead + lineOffset) + m_lineMoveFollowed;
                    if (lateness(line, info, now) <= static_cast<double>(maximumShareLatenessMs))
                        m_timeBase = line - lineOffset;
                    else
                        keepOwnLine(line - lineOffset, now);
                }
            }
            m_timeBaseSet = true;
        } else if (m_playState.load(std::memory_order_acquire) != playing ||
                   m_seekArmed.load(std::memory_order_acquire)) {
            m_behindSharedLine = 0;
        } else {
            if (m_behindSharedLine > 0) {
                if (now > m_shareMoveUntil) {
                    m_behindSharedLine = 0;
                } else if (info.decodingTime + m_timeBase - m_behindSharedLine >= now) {
                    // In time on the shared line: only the first units were held up. The
                    // stream and what its stage holds move onto it.
                    const zelInt64 delta = -m_behindSharedLine;
                    m_behindSharedLine = 0;
                    moveLine(delta);
                }
            }
            if (m_playLine && !m_sound) {
                // A sound that came late keeps its own line: this stream moves on to it.
                const zelInt64 moved = m_playLine->moved();
                if (moved > m_lineMoveFollowed) {
                    moveLine(moved - m_lineMoveFollowed);
                    m_lineMoveFollowed = moved;
                }
            }
        }
        if (m_seekArmed.load(std::memory_order_acquire)) {
            // The first unit of the play a seek or a stop began (not one of the play before,
            // still on its way) sets how far that play's composition times move.
            const zelUInt32 current = currentPlay();
            if (info.play == zelDeliveryTimeRecord::anyPlay ||
                current == zelDeliveryTimeRecord::anyPlay || info.play == current) {
                m_seekArmed.store(false, std::memory_order_relaxed);
                m_compositionShift = 0;
                const zelInt64 due = m_seekDue.load(std::memory_order_relaxed);
                if (due > 0 && offsetKnown) {
                    const zelInt64 startMs =
                        info.playStart < 0.0 && info.media.known()
                            ? info.media.milliseconds()
                            : std::llround(
                                  (info.playStart >= 0.0 ? info.playStart : info.mediaTime) *
                                  1000.0);
                    const zelInt64 startTime = m_timeBase + lineOffset + startMs;
                    const zelInt64 presentAt = std::max(due, now + minimumSeekLeadMs);
                    m_compositionShift =
                        presentAt - m_seekOffset.load(std::memory_order_relaxed) - startTime;
                    if (m_seekDecodesAhead.load(std::memory_order_relaxed) &&
                        m_compositionShift < 0) {
                        // Decoded as far ahead of its presentation as a play's start is: the
                        // units here already at once, the later ones the composer's offset
                        // ahead, not only as far ahead as the seek's first unit came.
                        m_timeBase += m_compositionShift;
                        m_compositionShift = 0;
                    }
                }
            }
        }
        if (offsetKnown) {
            m_mediaBase.store(m_timeBase + lineOffset + m_compositionShift,
                              std::memory_order_relaxed);
            m_mediaBaseKnown.store(true, std::memory_order_release);
        }
        std::unique_ptr<zelAccessUnit> unit(new (std::nothrow) zelAccessUnit);
        if (!unit)
            return 1;
        unit->data = std::move(payload);
        unit->capacity = size;
        unit->used = size;
        unit->flags = flags;
        unit->rawDecodingTime = static_cast<zelUInt64>(info.decodingTime);
        unit->rawCompositionTime = static_cast<zelUInt64>(info.compositionTime);
        unit->decodingTime = info.decodingTime + m_timeBase;
        unit->compositionTime = info.compositionTime + m_timeBase + m_compositionShift;
        unit->mediaTime = info.mediaTime;
        unit->media = info.media;
        unit->playStart = info.playStart;
        unit->unitFlags = flags & 3u;
        unit->play = info.play;
        unit->esId = m_esId;
        if (stage)
            stage->submit(std::move(unit));
        return 0;
    }

    if (!stage || !m_decoder)
        return 1;
    if (m_playState.load(std::memory_order_acquire) == stopped)
        return 0;
    const zelInt64 now = m_clock.nowMs();
    catchUp(now, 0);
    std::unique_ptr<zelAccessUnit> complete;
    m_decoder->decodePacket(payload.get(), size, now, complete);
    payload.reset();
    if (complete) {
        complete->esId = m_esId;
        complete->play = info.play;
        stage->submit(std::move(complete));
    }
    return 0;
}

int zelSyncLayer::onPacket(std::unique_ptr<zelUInt8[]> buffer, zelUInt32 size,
                           const zelDeliveryTimeRecord& time, zelUInt32 errorFlags) {
    zelSlPacketInfo info;
    info.decodingTime = time.decodingTime;
    info.compositionTime = time.compositionTime;
    info.mediaTime = time.npt;
    info.media = time.media;
    info.playStart = time.playStart;
    info.kind = (time.flags & 1u) != 0 ? zelSlPacketInfo::slPacket : 0;
    info.play = time.play;
    return onPacket(std::move(buffer), size, info, errorFlags);
}

void zelSyncLayer::sourceFailed(const std::string& cause) {
    if (m_sourceFailureHandler)
        m_sourceFailureHandler(cause);
}

zelUInt32 zelSyncLayer::currentPlay() const {
    const zelDecodeStage* const stage = m_stage.load();
    return stage ? stage->playGeneration() : zelDeliveryTimeRecord::anyPlay;
}
