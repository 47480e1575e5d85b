#pragma once

#include "client2/systems/zelMediaPlayerAdapter.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

class zelClientAppSession;
class zelClientSession;
class zelEsChannel;

// The passes of a presentation that rewinds: an end of a main stream told for the pass before a
// rewind (its last units still on their way when the stop came) never ends the next pass. Ends
// told between the rewind's stop and the next play, or stamped before that play, belong to the
// pass that ended. Any thread may call it.
class zelPassTracker {
public:
    // A stop that rewinds was asked.
    void rewindAsked();
    // The adapter told playing at engine time `engineMs`.
    void played(zelInt64 engineMs);
    // An end told at engine time `engineMs`: true when it belongs to the current pass.
    bool endCounts(zelInt64 engineMs);

private:
    std::mutex m_mutex;
    bool m_rewinding = false;
    zelInt64 m_passStartedAt = -1;
};

// What the streams of a presentation show at one look.
struct zelStreamSummary {
    zelInt32 channels = 0;
    // Seconds of the longest stream of known length, -1 when none is known.
    double longest = -1;
    // Seconds of the shortest picture or sound stream of known length, -1 when none is known.
    double shortestMain = -1;
    // Seconds of the longest picture or sound stream of known length, -1 when none is known.
    double longestMain = -1;
    // The current play of the picture and sound streams on the engine clock (ms): when its first
    // presented unit was due, and when its last presented unit ends (a stream whose end was
    // told: where the stream ends); -1 before any was presented.
    zelInt64 mainFirstAt = -1;
    zelInt64 mainEndAt = -1;
    // Where the current play of the picture and sound streams of known length ends on the engine
    // clock, as each one's latest presented unit places its end (zelEsChannel::dueEnd): the
    // latest of them, -1 until every one of them has presented a unit of the play.
    zelInt64 mainDueEnd = -1;
    // Whether the latest presented unit of each of them (of each sound stream among them)
    // reaches its stream's end: the play has handed everything over to its composers.
    bool mainAllHandedOver = true;
    bool soundHandedOver = true;
    // The picture and sound streams of known length, by elementary stream id.
    std::vector<zelUInt16> mainWithLength;
    // The engine clock when the look began (-1 without a stream): what it saw of the streams is
    // from then or later.
    zelInt64 engineNowMs = -1;
    // Every stream of known length has ended (true without any).
    bool allEnded = true;
    // A picture or sound stream has not ended yet.
    bool mainPending = false;
    // Streams may still come: the session is setting streams up, or an object descriptor
    // stream has not taken its first unit. No rule ends such a presentation as if it were all
    // there (a loaded machine may show the scene seconds before its movie).
    bool starting = false;
    // A read of a remote source waits for its server, or gave up a moment ago and its failure
    // is on its way: the streams that did not end may yet go on, or the play fails.
    bool sourceWaiting = false;
    // The streams ended, by elementary stream id.
    std::vector<zelUInt16> ended;
    // The picture and sound streams of known length that have not ended, each with when it last
    // moved on the engine clock (zelEsChannel::movedAt, -1 before it did).
    struct Moved {
        zelUInt16 esId = 0;
        zelInt64 at = -1;
    };
    std::vector<Moved> mainMoved;
};

// Looks at the channels of a presentation under its stream-object lock; `each` (when set) sees
// every channel too.
zelStreamSummary zelSummarizeStreams(zelClientSession& child,
                                     const std::function<void(zelEsChannel&)>& each = {});

// How the automatic rewind stops a presentation and plays it again. By default the adapter is
// stopped and played directly; a player with a command queue of its own (the control) stops
// through it and plays again as its own rules say.
class zelRewindActions {
public:
    virtual ~zelRewindActions() = default;
    // The stop that rewinds: 0 when it was asked.
    virtual int stopForRewind(zelMediaPlayerAdapter& adapter) { return adapter.stop(); }
    // Once the stop was told: plays again.
    virtual void playAfterRewind(zelMediaPlayerAdapter& adapter) { adapter.play(); }
    // Whether every pass but the last goes on into the next one in place, with no stop and
    // play: a seek to the start, told a little ahead and timed to the pass's end, so that the
    // next pass's first units come and are decoded while the last ones play out and the next
    // pass sounds from the very end of the one before (a stop and a play leave the stop's way
    // and the new play's start-up silent between them). Its length is told at that end.
    virtual bool rewindsInPlace() const { return false; }
    // A stop ended a play that lasted `ms` on the engine clock (Step::playedMs), told before the
    // rewind plays again.
    virtual void playLasted(zelInt64 /*ms*/) {}
};

// The player's policy over one run of a presentation, on the player's own thread: the automatic
// rewind (each end of the main streams stops it, once every main stream has ended and its last
// presented unit has played out, or two seconds after the first once the play has lasted its
// longest main stream's length, and plays it again until it has played `loops` times; or, with
// actions that rewind in place, seeks to the start timed to each pass's end but the last), when
// the presentation is over, and the output following its widget's size. It listens to the
// presentation's adapter for the play states and the ends, which come on the engine's threads.
class zelPlaybackPolicy final : public zelMediaPlayerStateListener,
                                public zelMediaPlayerCondListener {
public:
    // As many loops as there may be: the rewind goes on while the player plays.
    static constexpr zelInt32 endless = 0x7FFFFFFF;

    // `loops` 0: played once, without the automatic rewind. `actions` (null: the adapter's own
    // stop and play) must outlive the policy.
    explicit zelPlaybackPolicy(zelInt32 loops, zelRewindActions* actions = nullptr);

    // The adapter's notifications.
    void onPaused(const zelMediaPlayerStateEvent& event) override;
    void onPlaying(const zelMediaPlayerStateEvent& event) override;
    void onSeeking(const zelMediaPlayerStateEvent&) override {}
    void onStopped(const zelMediaPlayerStateEvent& event) override;
    void onEndOfStream(const zelMediaPlayerCondEvent& event) override;
    void onError(const zelMediaPlayerCondEvent&) override {}
    void onCondition(const zelMediaPlayerCondEvent&) override {}

    // What one look at the presentation found.
    struct Step {
        // Streams that ended since the last look (once per pass).
        std::vector<zelUInt16> newlyEnded;
        // The presentation was stopped since the last look (its streams end anew).
        bool stopped = false;
        // The rewind played it again from its start.
        bool restarted = false;
        // The run is over.
        bool over = false;
        // With `stopped` (or `restarted` by the rewind in place, which ends a play at its own
        // time): how long the play that the stop ended lasted on the engine clock (ms),
        // from its first presented picture or sound unit to the end of its last, or to the stop
        // when that came first (the stop's round trip to the server is the rewind's, not the
        // play's); -1 when it never presented anything.
        zelInt64 playedMs = -1;
    };
    // One look, every few milliseconds: `streams` as zelSummarizeStreams found them, `shownMs`
    // how long frames have been shown (-1 before the first), `commandsLeft` whether timed
    // commands remain; the adapter (null before the presentation is attached) is stopped and
    // played for the rewind.
    Step step(zelInt64 nowMs, const zelStreamSummary& streams, zelMediaPlayerAdapter* adapter,
              zelInt64 shownMs, bool commandsLeft);

    // The ends told so far rewind nothing (the rewind was off while they came).
    void skipEnds();
    // The player asked for a seek: the pass may end sooner than its length after the rewind.
    void seekAsked() { m_playedAt = -1; }

    // The adapter's last play state, -1 before any.
    zelInt32 lastState() const { return m_state.load(); }
    zelUInt32 stops() const { return m_stops.load(); }
    // Ends told for a pass before a rewind and not counted.
    zelUInt32 staleEnds() const { return m_staleEnds.load(); }
    bool rewinding() const { return m_pending; }

    // The output of `session` follows its widget's size (the scene's own size changes among
    // them); true when it asked for a new size.
    static bool followWidgetSize(zelClientAppSession& session);

private:
    bool rewindEnabled() const { return m_loops > 0 && !m_rewindFailed; }
    // A picture or sound stream that has not told its end in this pass moved within the last
    // endFallbackMs: it is late, not lost, and its end is still to come.
    bool mainStillMoves(const zelStreamSummary& streams) const;
    bool stepRewind(zelInt64 nowMs, zelInt64 engineNowMs, zelMediaPlayerAdapter& adapter,
                    bool mainEnded, zelInt64 shortestMs, zelInt64 longestMs,
                    const zelStreamSummary& streams);
    // The rewind in place of a pass that is not the last: true when the seek went out (or one
    // is on its way, or is waiting for the pass's end to come near).
    bool rewindInPlace(zelInt64 engineNowMs, zelMediaPlayerAdapter& adapter,
                       const zelStreamSummary& streams);
    // The pass ended or was stopped: its span and any rewind in place of it are done with.
    void forgetPass() {
        m_passFirst = -1;
        m_passEnd = -1;
        m_inPlaceDue = -1;
        m_inPlaceFirst = -1;
        m_inPlaceEnded = false;
    }

    // How much sooner than its length a stream may seem to end (the streams' clocks and the
    // player's are not the same).
    static constexpr zelInt64 staleMarginMs = 250;
    // How long the run goes on after every stream ended, for the sound still on its way.
    static constexpr zelInt64 soundTailMs = 1000;
    // How long the rewind and the end wait for the other main streams after the first one's
    // end, once those have stopped moving.
    static constexpr zelInt64 endFallbackMs = 2000;
    // How long before a pass's end the rewind in place seeks to the start: long enough for the
    // next pass's first units to come and be decoded ahead of their time, short enough that what
    // the composers hold of the pass (300 ms of it) plays up to its end. The timed seek's own,
    // for a pass whose pictures are still to be shown; one whose every main stream was handed
    // over whole seeks at once, up to a second ahead.
    static constexpr zelInt64 inPlaceLeadMs = 260;
    static constexpr zelInt64 inPlaceEarliestMs = 1000;
    // How long after the first frame streams still starting hold the end: a stream that never
    // starts does not hold the run for ever.
    static constexpr zelInt64 startFallbackMs = 12000;

    const zelInt32 m_loops;
    zelRewindActions m_ownActions;
    zelRewindActions& m_actions;
    zelPassTracker m_passes;
    std::atomic<zelInt32> m_state{-1};
    std::atomic<zelInt64> m_mainEndedAt{-1}; // steady ms of the pass's first counted end
    std::atomic<zelUInt32> m_ends{0};
    std::atomic<zelUInt32> m_stops{0};
    std::atomic<zelUInt32> m_staleEnds{0};
    std::atomic<zelInt64> m_stoppedAt{-1}; // engine ms of the last stop told

    // The player's thread only.
    std::map<zelUInt16, bool> m_ended;
    zelUInt32 m_stopsSeen = 0;
    zelInt32 m_lastChannels = 0;
    zelInt64 m_channelsChangedAt = -1;
    zelInt64 m_pendingAt = -1;
    zelInt64 m_allEndedAt = -1;
    zelInt64 m_loopStartedAt = -1;
    zelInt32 m_played = 0;
    zelInt64 m_playedAt = -1;
    zelUInt32 m_endsSeen = 0;
    zelUInt32 m_stopsBefore = 0;
    zelInt64 m_firstEndAt = -1;
    // The current play's span on the engine clock, as the streams last showed it.
    zelInt64 m_passFirst = -1;
    zelInt64 m_passEnd = -1;
    bool m_pending = false;
    bool m_finished = false;
    bool m_rewindFailed = false;
    // The rewind in place on its way: the engine time the next pass starts at (-1: none), and
    // the first presented unit of the pass it ends. A seek it could not send leaves the rewinds
    // to the stop and the play.
    zelInt64 m_inPlaceDue = -1;
    zelInt64 m_inPlaceFirst = -1;
    // The pass the rewind in place closes has told its ends.
    bool m_inPlaceEnded = false;
    bool m_inPlaceFailed = false;
};
