#include "control/session/zelPlaybackPolicy.h"

#include "client2/engine/zelWidget.h"
#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelDecodeStageBase.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelPipelineComposer.h"
#include "client2/systems/zelStreamObject.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "control/engine/zelPlayerPresenter.h"
#include "control/engine/zelPlayerServices.h"
#include "m4ff/zelM4FFFileInputStream.h"

#include <algorithm>
#include <chrono>

namespace {

zelInt64 steadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Stream types of the object descriptors: object descriptors, pictures and sound.
constexpr zelInt32 objectDescriptorStream = 1;
constexpr zelInt32 visualStream = 4;
constexpr zelInt32 audioStream = 5;

} // namespace

// --- Passes ---------------------------------------------------------------------------------

void zelPassTracker::rewindAsked()
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_rewinding = true;
}

void zelPassTracker::played(zelInt64 engineMs)
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    if (!m_rewinding)
        return;
    m_rewinding = false;
    m_passStartedAt = engineMs;
}

bool zelPassTracker::endCounts(zelInt64 engineMs)
{
    const std::lock_guard<std::mutex> guard(m_mutex);
    return !m_rewinding && engineMs >= m_passStartedAt;
}

// --- Streams --------------------------------------------------------------------------------

zelStreamSummary zelSummarizeStreams(zelClientSession& child,
                                     const std::function<void(zelEsChannel&)>& each)
{
    zelStreamSummary summary;
    bool dueEndKnown = true;
    child.withStreamObjects([&](zelStreamObjectManager&) {
        for (zelStreamObject* object : child.getStreamObjects()) {
            for (zelEsChannel* channel : object->channels()) {
                if (summary.engineNowMs < 0)
                    summary.engineNowMs = channel->clock().nowMs();
                ++summary.channels;
                const double duration = channel->duration();
                zelPipelineComposer* composer = channel->composer();
                const bool ended = composer != nullptr && composer->isEnded();
                if (ended)
                    summary.ended.push_back(channel->esId());
                if (duration > 0) {
                    summary.longest = std::max(summary.longest, duration);
                    summary.allEnded = summary.allEnded && ended;
                }
                const zelInt32 type = channel->streamType();
                if (type == objectDescriptorStream && !summary.starting) {
                    // Its first unit names the presentation's objects: before it, the scene
                    // shown may be all there is so far.
                    zelInt64 origin = 0;
                    const auto* stage =
                        dynamic_cast<const zelDecodeStageBase*>(channel->decodeStage());
                    summary.starting = stage != nullptr && !stage->timeLine(origin);
                }
                const bool main = type == visualStream || type == audioStream;
                if (main && composer != nullptr && !ended)
                    summary.mainPending = true;
                if (main && duration > 0) {
                    summary.shortestMain = summary.shortestMain < 0
                                               ? duration
                                               : std::min(summary.shortestMain, duration);
                    summary.longestMain = std::max(summary.longestMain, duration);
                }
                if (main && composer != nullptr && duration > 0) {
                    summary.mainWithLength.push_back(channel->esId());
                    if (!ended)
                        summary.mainMoved.push_back({channel->esId(), channel->movedAt()});
                    zelInt64 due = 0;
                    bool whole = false;
                    if (!channel->dueEnd(due, whole)) {
                        dueEndKnown = false;
                    } else {
                        summary.mainDueEnd = std::max(summary.mainDueEnd, due);
                        summary.mainAllHandedOver = summary.mainAllHandedOver && whole;
                        if (type == audioStream)
                            summary.soundHandedOver = summary.soundHandedOver && whole;
                    }
                }
                zelInt64 first = 0;
                zelInt64 end = 0;
                if (main && channel->presentedSpan(first, end)) {
                    summary.mainFirstAt =
                        summary.mainFirstAt < 0 ? first : std::min(summary.mainFirstAt, first);
                    summary.mainEndAt = std::max(summary.mainEndAt, end);
                }
                if (each)
                    each(*channel);
            }
        }
    });
    if (!dueEndKnown)
        summary.mainDueEnd = -1;
    summary.starting = summary.starting || child.isControlWorkPending();
    summary.sourceWaiting = zelM4FFFileInputStream::remoteReadsPending();
    return summary;
}

// --- Policy ---------------------------------------------------------------------------------

zelPlaybackPolicy::zelPlaybackPolicy(zelInt32 loops, zelRewindActions* actions)
    : m_loops(loops), m_actions(actions != nullptr ? *actions : m_ownActions)
{
}

void zelPlaybackPolicy::onPaused(const zelMediaPlayerStateEvent&) { m_state.store(1); }

void zelPlaybackPolicy::onPlaying(const zelMediaPlayerStateEvent& event)
{
    m_passes.played(event.time);
    m_state.store(2);
}

void zelPlaybackPolicy::onStopped(const zelMediaPlayerStateEvent& event)
{
    // A stop rewinds: the main streams end anew in the next play.
    m_mainEndedAt.store(-1);
    m_stoppedAt.store(event.time);
    m_stops.fetch_add(1);
    m_state.store(0);
}

void zelPlaybackPolicy::onEndOfStream(const zelMediaPlayerCondEvent& event)
{
    if (!m_passes.endCounts(event.time)) {
        m_staleEnds.fetch_add(1);
        return;
    }
    zelInt64 expected = -1;
    m_mainEndedAt.compare_exchange_strong(expected, steadyMs());
    m_ends.fetch_add(1);
}

void zelPlaybackPolicy::skipEnds()
{
    m_endsSeen = m_ends.load();
    m_firstEndAt = -1;
}

bool zelPlaybackPolicy::mainStillMoves(const zelStreamSummary& streams) const
{
    if (streams.engineNowMs < 0)
        return false;
    for (const zelStreamSummary::Moved& stream : streams.mainMoved) {
        // One that told its end in this pass and plays again (a looped movie) is not waited for.
        const auto told = m_ended.find(stream.esId);
        if (told != m_ended.end() && told->second)
            continue;
        if (stream.at >= 0 && streams.engineNowMs - stream.at < endFallbackMs)
            return true;
    }
    return false;
}

bool zelPlaybackPolicy::rewindInPlace(zelInt64 engineNowMs, zelMediaPlayerAdapter& adapter,
                                      const zelStreamSummary& streams)
{
    const zelInt64 dueEnd = streams.mainDueEnd;
    if (m_inPlaceDue >= 0)
        return true;
    if (m_inPlaceFailed || !m_actions.rewindsInPlace() || m_pending || m_finished ||
        m_played + 1 >= m_loops)
        return false;
    // Without every main stream's end placed, the stop and the play rewind once they ended.
    if (dueEnd < 0 || engineNowMs < 0 || m_passFirst < 0)
        return false;
    // The seek ends the delivery of the pass: it goes out once the pass's sound is all handed
    // over to its composers (their last units presented, which come as far ahead of their time
    // as the pass's first one came, less than the first pass's composition offset after a seek),
    // at once when every main stream's is, or a little ahead of the end when pictures (presented
    // only when shown) are still to come. A sound never handed over whole is rewound by the stop
    // and the play once it ended.
    const zelInt64 ahead = dueEnd - engineNowMs;
    if (ahead > inPlaceEarliestMs)
        return true; // not yet: the ends told meanwhile rewind nothing
    if (!streams.soundHandedOver)
        return ahead > 0;
    if (!streams.mainAllHandedOver && ahead > inPlaceLeadMs)
        return true;
    adapter.setDueTime(dueEnd);
    if (adapter.seek(0.0) != 0) {
        m_inPlaceFailed = true;
        return false;
    }
    ++m_played;
    m_inPlaceDue = dueEnd;
    m_inPlaceFirst = m_passFirst;
    m_endsSeen = m_ends.load();
    m_firstEndAt = -1;
    return true;
}

bool zelPlaybackPolicy::stepRewind(zelInt64 nowMs, zelInt64 engineNowMs,
                                   zelMediaPlayerAdapter& adapter, bool mainEnded,
                                   zelInt64 shortestMs, zelInt64 longestMs,
                                   const zelStreamSummary& streams)
{
    // No stream of this pass ends before its length has played: an end told sooner after the
    // rewind belongs to the pass before, whatever its stamp.
    const bool tooSoon =
        m_playedAt >= 0 && shortestMs > 0 && nowMs - m_playedAt < shortestMs - staleMarginMs;
    if (tooSoon) {
        m_endsSeen = m_ends.load();
        m_firstEndAt = -1;
        return false;
    }
    if (rewindInPlace(engineNowMs, adapter, streams)) {
        m_endsSeen = m_ends.load();
        m_firstEndAt = -1;
        return false;
    }
    if (!m_pending && !m_finished && m_ends.load() > m_endsSeen) {
        // A movie's pictures may end a second before its sound: the rewind waits for every main
        // stream's end, so that none is cut short. One that never tells its end (its last units
        // lost) is given up two seconds after the first end once it has stopped moving, and not
        // before the play has lasted the longest main stream's length: an end that came early
        // does not cut the others, nor does a stream that a busy machine holds seconds behind
        // the others.
        if (m_firstEndAt < 0)
            m_firstEndAt = nowMs;
        const bool lastedItsLength =
            m_playedAt < 0 || longestMs <= 0 || nowMs - m_playedAt >= longestMs;
        if (!mainEnded && (nowMs - m_firstEndAt < endFallbackMs || !lastedItsLength ||
                           mainStillMoves(streams)))
            return false;
        // The streams tell their ends a little before their last units, and a sound unit is
        // handed to the output ahead of its time: the stop waits until the last presented unit
        // has played out, so that it cuts none of the play (for two seconds at most: an end
        // whose units never come does not hold the rewind).
        if (mainEnded && engineNowMs >= 0 && engineNowMs < m_passEnd &&
            nowMs - m_firstEndAt < endFallbackMs)
            return false;
        m_firstEndAt = -1;
        m_endsSeen = m_ends.load();
        if (m_played < m_loops)
            ++m_played;
        m_stopsBefore = m_stops.load();
        m_passes.rewindAsked();
        if (m_actions.stopForRewind(adapter) != 0) {
            // Nothing to stop: the run ends as one without the rewind would.
            m_rewindFailed = true;
            m_passes.played(0);
            return false;
        }
        m_pending = m_played < m_loops;
        m_finished = !m_pending;
    }
    if (m_pending && m_stops.load() > m_stopsBefore) {
        m_pending = false;
        m_endsSeen = m_ends.load();
        m_actions.playAfterRewind(adapter);
        m_playedAt = nowMs;
        return true;
    }
    return false;
}

zelPlaybackPolicy::Step zelPlaybackPolicy::step(zelInt64 nowMs, const zelStreamSummary& streams,
                                                zelMediaPlayerAdapter* adapter, zelInt64 shownMs,
                                                bool endsRun)
{
    Step result;
    if (m_channelsChangedAt < 0)
        m_channelsChangedAt = m_pendingAt = nowMs;
    // The stops told so far, read once: a stop this look asks for may be told on the engine's
    // thread before the look ends, and is this look's news only if it was taken in here (or the
    // run would be over without the length of its last play).
    const zelUInt32 stops = m_stops.load();
    // Once stopped, the streams are back at their start and end anew.
    if (stops != m_stopsSeen) {
        m_stopsSeen = stops;
        m_ended.clear();
        result.stopped = true;
        // The play lasted from its first presented unit to the end of its last, or to the stop
        // when that came first (the output drops what is not yet played at a stop).
        const zelInt64 stoppedAt = m_stoppedAt.load();
        const zelInt64 endedAt = m_passEnd >= 0 && m_passEnd <= stoppedAt ? m_passEnd : stoppedAt;
        if (m_passFirst >= 0 && endedAt >= m_passFirst)
            result.playedMs = endedAt - m_passFirst;
        if (result.playedMs >= 0)
            m_actions.playLasted(result.playedMs);
        // A rewind in place that a stop overtook never comes.
        forgetPass();
        // A stop the rewind did not ask for: the ends told before it rewind nothing.
        if (!m_pending && !m_finished) {
            m_endsSeen = m_ends.load();
            m_firstEndAt = -1;
        }
    }
    // The rewind in place reached its time: the pass before played up to it, and the next one
    // plays on from there. At the first look that sees it, each main stream of known length
    // ended in the pass before, whether its end was told or not (the seek may take its composer
    // before its last units tell it); at the next, the pass's length is told and the ends count
    // anew, so that a pass's ends come before its length.
    if (m_inPlaceDue >= 0 && m_inPlaceEnded) {
        m_ended.clear();
        if (m_inPlaceFirst >= 0 && m_inPlaceDue >= m_inPlaceFirst) {
            result.playedMs = m_inPlaceDue - m_inPlaceFirst;
            m_actions.playLasted(result.playedMs);
        }
        forgetPass();
        m_endsSeen = m_ends.load();
        m_firstEndAt = -1;
        m_playedAt = nowMs;
        m_loopStartedAt = nowMs;
        result.restarted = true;
    }
    const bool closesPass = m_inPlaceDue >= 0 && streams.engineNowMs >= m_inPlaceDue;
    // A look that began before the last stop was told saw the play before it: its ends and its
    // span are that play's, and would otherwise pass for the next play's.
    const bool beforeStop = streams.engineNowMs >= 0 && streams.engineNowMs < m_stoppedAt.load();
    for (const zelUInt16 esId : streams.ended) {
        if (beforeStop)
            break;
        bool& seen = m_ended[esId];
        if (!seen) {
            seen = true;
            result.newlyEnded.push_back(esId);
        }
    }
    if (closesPass) {
        for (const zelUInt16 esId : streams.mainWithLength) {
            bool& seen = m_ended[esId];
            if (!seen) {
                seen = true;
                result.newlyEnded.push_back(esId);
            }
        }
        m_inPlaceEnded = true;
    }
    if (streams.mainPending || streams.starting)
        m_pendingAt = nowMs;
    // The play's span as its streams present it (a pause moves its start on by its length).
    if (!m_pending && !beforeStop && streams.mainFirstAt >= 0) {
        m_passFirst = streams.mainFirstAt;
        m_passEnd = streams.mainEndAt;
    }
    if (streams.channels != m_lastChannels) {
        m_lastChannels = streams.channels;
        m_channelsChangedAt = nowMs;
    }
    // The rewind follows the picture and sound streams: a scene or descriptor stream has a length
    // but no composer to tell its end, and would hold every rewind until the fallback.
    const bool mainStreamsEnded =
        (streams.allEnded || !streams.mainPending) && streams.longest >= 0 && !beforeStop;
    if (adapter != nullptr && rewindEnabled() &&
        stepRewind(nowMs, streams.engineNowMs, *adapter, mainStreamsEnded,
                   static_cast<zelInt64>(streams.shortestMain * 1000),
                   static_cast<zelInt64>(streams.longestMain * 1000), streams)) {
        m_loopStartedAt = nowMs; // played again from the start
        result.restarted = true;
    }
    if (m_loopStartedAt < 0 && shownMs >= 0)
        m_loopStartedAt = nowMs - shownMs;
    // The last pass has ended and its stop was told.
    if (m_finished && stops > m_stopsBefore) {
        result.over = true;
        return result;
    }
    const bool allEnded = streams.allEnded && streams.longest >= 0;
    if (!allEnded)
        m_allEndedAt = -1;
    else if (m_allEndedAt < 0)
        m_allEndedAt = nowMs;
    if (!endsRun || shownMs < 0 || m_pending)
        return result;
    // The end: every stream of known length has ended; or the main stream has, and the others
    // had two seconds more (a decoder may hold its last picture back) and have stopped moving
    // for as long (a stream that still moves is late, or plays longer than the first: its end
    // is still to come); without a main stream, the longest stream's time and two seconds more;
    // a still scene ends once shown. None of these ends a presentation whose streams are still
    // starting. With the automatic rewind the main streams' ends drive the run instead (a stop
    // after the last), counted from the latest start.
    const zelInt64 longestMs = static_cast<zelInt64>(streams.longest * 1000);
    const zelInt64 mainEnded = m_mainEndedAt.load();
    const bool hasMain = m_state.load() >= 0;
    const zelInt64 loopMs = nowMs - m_loopStartedAt;
    // Until its streams have started, a presentation without a playing main stream is not over.
    const bool startsYet = !hasMain && streams.starting && shownMs < startFallbackMs;
    if (startsYet)
        result.over = false;
    else if (streams.longest < 0)
        // Still pictures come after the prebuffer and the composition delay: the scene is shown
        // once those attached have been composed and presented for half a second (a stream that
        // never says so is given five seconds), and no stream came for a while.
        result.over = shownMs >= 500 && nowMs - m_channelsChangedAt >= 300 &&
                      (nowMs - m_pendingAt >= 500 || shownMs >= 5000);
    else if (hasMain && rewindEnabled())
        result.over = loopMs >= longestMs + 12000;
    else if (streams.allEnded)
        // A stream ends when its last units are composed; the sound of the last of them is still
        // on its way to the device.
        result.over = m_allEndedAt >= 0 && nowMs - m_allEndedAt >= soundTailMs;
    else if (hasMain)
        // A main stream that never reports its end still ends the run once a full prebuffer and
        // more have passed beyond its length, also when it goes on moving (one that loops without
        // an end seen).
        result.over =
            (mainEnded >= 0 && nowMs - mainEnded >= endFallbackMs && !mainStillMoves(streams)) ||
            shownMs >= longestMs + 12000;
    else
        result.over = shownMs >= longestMs + 2000;
    // Streams that did not end while a read of their remote source still waits for its server
    // are not given up: the read either goes on, or gives up within the network's stall
    // time-out and fails the play, which then ends with that failure rather than as if it had
    // played whole.
    if (result.over && streams.sourceWaiting && !streams.allEnded)
        result.over = false;
    return result;
}

bool zelPlaybackPolicy::followWidgetSize(zelClientAppSession& session)
{
    zelWidget* widget = session.getWidget();
    zelPlayerPresenter* shown = zelPlayerPresenterOf(session);
    if (widget == nullptr || shown == nullptr)
        return false;
    const zelInt32 width = widget->clientWidth();
    const zelInt32 height = widget->clientHeight();
    if (width <= 0 || height <= 0 ||
        (width == shown->presenter().getOutputWidth() &&
         height == shown->presenter().getOutputHeight()))
        return false;
    session.resize(width, height);
    return true;
}
