#include "control/session/zelPlaybackPolicy.h"

#include "ScriptedAdapter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

namespace {

zelMediaPlayerCondEvent endAt(zelInt64 engineMs) { return {engineMs, nullptr, 0}; }
zelMediaPlayerStateEvent stateAt(zelInt64 engineMs) { return {engineMs, nullptr, 0}; }

TEST(PassTracker, CountsOnlyTheEndsOfThePassThatPlays) {
    struct Case {
        const char* what;
        std::vector<std::string> script; // "rewind", "play T", "end T"
        bool counts;                     // whether the last end counts
    };
    const Case cases[] = {
        {"an end before any rewind", {"end 100"}, true},
        {"an end between the rewind's stop and its play", {"end 100", "rewind", "end 120"}, false},
        {"an end stamped before the play, told after it",
         {"rewind", "play 500", "end 480"},
         false},
        {"an end of the new pass", {"rewind", "play 500", "end 4500"}, true},
        {"a play that was no rewind moves nothing", {"play 500", "end 200"}, true},
    };
    for (const Case& c : cases) {
        zelPassTracker passes;
        bool counts = false;
        for (const std::string& step : c.script) {
            if (step == "rewind")
                passes.rewindAsked();
            else if (step.rfind("play ", 0) == 0)
                passes.played(std::stoll(step.substr(5)));
            else
                counts = passes.endCounts(std::stoll(step.substr(4)));
        }
        EXPECT_EQ(counts, c.counts) << c.what;
    }
}

// A movie of 4 s whose pictures and sound both end.
zelStreamSummary movie(bool picturesEnded, bool soundEnded) {
    zelStreamSummary streams;
    streams.channels = 2;
    streams.longest = 4.0;
    streams.shortestMain = 4.0;
    streams.allEnded = picturesEnded && soundEnded;
    streams.mainPending = !streams.allEnded;
    if (picturesEnded)
        streams.ended.push_back(10);
    if (soundEnded)
        streams.ended.push_back(11);
    return streams;
}

TEST(PlaybackPolicy, RewindsOnceEveryMainStreamEndedAndIgnoresTheStaleEndOfThePassBefore) {
    zelPlaybackPolicy policy(2);
    ScriptedAdapter adapter;
    policy.onPlaying(stateAt(0));
    zelInt64 now = 1000;
    EXPECT_FALSE(policy.step(now, movie(false, false), &adapter, 0, true).over);
    // The pictures end first: the rewind waits for the sound.
    now += 4000;
    policy.onEndOfStream(endAt(4000));
    policy.step(now, movie(true, false), &adapter, 4000, true);
    EXPECT_TRUE(adapter.calls.empty());
    // The sound ends: stopped, and played again once the stop is told.
    policy.onEndOfStream(endAt(4300));
    now += 300;
    policy.step(now, movie(true, true), &adapter, 4300, true);
    ASSERT_EQ(adapter.calls, std::vector<std::string>{"stop"});
    policy.onStopped(stateAt(4350));
    now += 50;
    const zelPlaybackPolicy::Step again = policy.step(now, movie(false, false), &adapter, 4350, true);
    EXPECT_TRUE(again.restarted);
    EXPECT_TRUE(again.stopped);
    ASSERT_EQ(adapter.calls, (std::vector<std::string>{"stop", "play"}));
    policy.onPlaying(stateAt(4400));
    // The sound of the pass before tells its end late, stamped before the play: not this pass's.
    policy.onEndOfStream(endAt(4390));
    EXPECT_EQ(policy.staleEnds(), 1u);
    for (int i = 0; i < 30; ++i) {
        now += 100;
        EXPECT_FALSE(policy.step(now, movie(false, false), &adapter, 4400, true).over);
    }
    EXPECT_EQ(adapter.calls.size(), 2u) << "a stale end stopped the new pass";
    // The second pass ends: the last stop, and the run is over once it is told.
    now += 1000;
    policy.onEndOfStream(endAt(8400));
    policy.onEndOfStream(endAt(8450));
    policy.step(now, movie(true, true), &adapter, 8450, true);
    ASSERT_EQ(adapter.calls, (std::vector<std::string>{"stop", "play", "stop"}));
    policy.onStopped(stateAt(8500));
    EXPECT_TRUE(policy.step(now + 10, movie(true, true), &adapter, 8500, true).over);
}

TEST(PlaybackPolicy, RewindsTwoSecondsAfterTheFirstEndWhenAnotherMainStreamNeverEnds) {
    zelPlaybackPolicy policy(3);
    ScriptedAdapter adapter;
    policy.onPlaying(stateAt(0));
    policy.onEndOfStream(endAt(4000));
    policy.step(5000, movie(true, false), &adapter, 4000, true);
    policy.step(6900, movie(true, false), &adapter, 5900, true);
    EXPECT_TRUE(adapter.calls.empty());
    policy.step(7001, movie(true, false), &adapter, 6001, true);
    EXPECT_EQ(adapter.calls, std::vector<std::string>{"stop"});
}

TEST(PlaybackPolicy, RewindsAtTheLastMainEndThoughTheSceneStreamNeverTellsItsOwn) {
    // A scene stream of a known length has no composer to tell its end: every stream of known
    // length never ends, yet no picture or sound stream is still playing.
    zelStreamSummary streams = movie(true, true);
    streams.channels = 3;
    streams.allEnded = false;
    zelPlaybackPolicy policy(2);
    ScriptedAdapter adapter;
    policy.onPlaying(stateAt(0));
    policy.onEndOfStream(endAt(4000));
    policy.step(5000, movie(true, false), &adapter, 4000, true);
    EXPECT_TRUE(adapter.calls.empty()) << "the sound still plays";
    policy.onEndOfStream(endAt(4700));
    policy.step(5700, streams, &adapter, 4700, true);
    EXPECT_EQ(adapter.calls, std::vector<std::string>{"stop"}) << "the fallback was waited for";
}

TEST(PlaybackPolicy, EndsARunByItsStreams) {
    struct Case {
        const char* what;
        zelStreamSummary streams;
        bool played;     // a play state was told (a main stream is driven)
        zelInt64 shownMs;
        zelInt64 laterMs; // how long after the first look the second comes
        bool over;
    };
    zelStreamSummary still;
    still.channels = 3;
    zelStreamSummary longOnes;
    longOnes.channels = 1;
    longOnes.longest = 3.0;
    longOnes.allEnded = false;
    // The scene shown while its movie's streams are still being set up (its scene stream has a
    // length of its own).
    zelStreamSummary startingStill = still;
    startingStill.starting = true;
    zelStreamSummary startingScene = longOnes;
    startingScene.longest = 0.04;
    startingScene.starting = true;
    // A stream whose remote source's read still waits for its server.
    zelStreamSummary waitingOne = longOnes;
    waitingOne.sourceWaiting = true;
    zelStreamSummary waitingMovie = movie(true, false);
    waitingMovie.sourceWaiting = true;
    zelStreamSummary endedWhileAnotherWaits = movie(true, true);
    endedWhileAnotherWaits.sourceWaiting = true;
    const Case cases[] = {
        {"a still scene shown half a second", still, false, 600, 600, true},
        {"a scene whose streams are starting, shown two seconds", startingStill, false, 2000, 600,
         false},
        {"a short scene stream whose movie is starting, shown three seconds", startingScene,
         false, 3000, 0, false},
        {"a short scene stream whose movie is starting, past the fallback", startingScene, false,
         12100, 0, true},
        {"a scene whose streams are starting, past the fallback", startingStill, false, 12100, 600,
         true},
        {"a still scene just shown", still, false, 100, 100, false},
        {"every stream ended a second ago", movie(true, true), true, 5000, 1000, true},
        {"every stream just ended", movie(true, true), true, 5000, 500, false},
        {"a stream without a main one, past its length and two seconds", longOnes, false, 5100,
         0, true},
        {"a stream without a main one, within its length", longOnes, false, 4000, 0, false},
        {"a stream without a main one, past its length, its source's read waiting", waitingOne,
         false, 5100, 0, false},
        {"a main stream that never ends, past the fallback, its source's read waiting",
         waitingMovie, true, 16000, 0, false},
        {"a main stream that never ends, past the fallback", movie(true, false), true, 16000, 0,
         true},
        {"every stream ended a second ago while a read of another source waits",
         endedWhileAnotherWaits, true, 5000, 1000, true},
    };
    for (const Case& c : cases) {
        zelPlaybackPolicy policy(0);
        if (c.played)
            policy.onPlaying(stateAt(0));
        policy.step(10000, c.streams, nullptr, c.shownMs, true);
        const bool over =
            policy.step(10000 + c.laterMs, c.streams, nullptr, c.shownMs + c.laterMs, true).over;
        EXPECT_EQ(over, c.over) << c.what;
        // Timed commands still to come, or a time limit, keep the run going.
        zelPlaybackPolicy waiting(0);
        waiting.step(10000, c.streams, nullptr, c.shownMs, false);
        EXPECT_FALSE(waiting.step(10000 + c.laterMs, c.streams, nullptr, c.shownMs + c.laterMs,
                                  false)
                         .over)
            << c.what;
    }
}

// The movie of 4 s whose sound has ended while its pictures have not, as a look that began at
// engine time `engineNow` saw it: the pictures last moved at `picturesMovedAt` (-1: never).
zelStreamSummary picturesBehindTheSound(zelInt64 engineNow, zelInt64 picturesMovedAt) {
    zelStreamSummary streams = movie(false, true);
    streams.engineNowMs = engineNow;
    streams.mainMoved.push_back({10, picturesMovedAt});
    return streams;
}

// The policy stamps an end it is told on the steady clock: the looks come after it by their
// own times from the moment it was told.
zelInt64 steadyNowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

TEST(PlaybackPolicy, EndsARunOnlyOnceTheMainStreamsThatDidNotEndStoppedMoving) {
    struct Case {
        const char* what;
        zelInt64 movedAgoMs;      // how long before the look the pictures moved (-1: never)
        bool picturesEndedBefore; // the pictures told their end at an earlier look
        zelInt64 shownMs;
        bool over;
    };
    const Case cases[] = {
        {"the pictures moved a moment ago", 100, false, 4500, false},
        {"the pictures moved just under two seconds ago", 1999, false, 4500, false},
        {"the pictures stopped moving two seconds ago", 2000, false, 4500, true},
        {"the pictures never moved", -1, false, 4500, true},
        {"the pictures still move, past the fallback beyond the longest stream", 100, false,
         16000, true},
        {"the pictures told their end and move again (a looped movie)", 100, true, 4500, true},
    };
    for (const Case& c : cases) {
        zelPlaybackPolicy policy(0);
        policy.onPlaying(stateAt(0));
        if (c.picturesEndedBefore)
            policy.step(0, movie(true, false), nullptr, 1000, true);
        policy.onEndOfStream(endAt(4000));
        // Two and a half seconds after the sound's end: past the time the others are given.
        const zelInt64 now = steadyNowMs() + 2500;
        const zelInt64 engineNow = 6500;
        const zelInt64 movedAt = c.movedAgoMs < 0 ? -1 : engineNow - c.movedAgoMs;
        const zelPlaybackPolicy::Step step =
            policy.step(now, picturesBehindTheSound(engineNow, movedAt), nullptr, c.shownMs, true);
        EXPECT_EQ(step.over, c.over) << c.what;
    }
}

TEST(PlaybackPolicy, LatePicturesEndTheRunWithTheirOwnEnd) {
    // Pictures seconds behind the sound on a busy machine: the run goes on while they move, and
    // their end comes before it is over.
    zelPlaybackPolicy policy(0);
    policy.onPlaying(stateAt(0));
    policy.onEndOfStream(endAt(4000));
    const zelInt64 start = steadyNowMs();
    zelInt64 engineNow = 4000;
    for (zelInt64 later = 0; later <= 6000; later += 250, engineNow += 250) {
        const zelPlaybackPolicy::Step step = policy.step(
            start + later, picturesBehindTheSound(engineNow, engineNow - 66), nullptr,
            4000 + later, true);
        ASSERT_FALSE(step.over) << later << " ms after the sound's end";
        ASSERT_TRUE(step.newlyEnded.empty() || step.newlyEnded == std::vector<zelUInt16>{11});
    }
    policy.onEndOfStream(endAt(engineNow));
    const zelPlaybackPolicy::Step ended =
        policy.step(start + 6250, movie(true, true), nullptr, 10250, true);
    EXPECT_EQ(ended.newlyEnded, std::vector<zelUInt16>{10});
}

TEST(PlaybackPolicy, RewindsOnlyOnceTheMainStreamsThatDidNotEndStoppedMoving) {
    zelPlaybackPolicy policy(3);
    ScriptedAdapter adapter;
    policy.onPlaying(stateAt(0));
    policy.onEndOfStream(endAt(4000));
    // The pictures move on seconds after the sound's end: the rewind waits for them.
    for (zelInt64 now = 5000; now <= 9000; now += 100)
        policy.step(now, picturesBehindTheSound(now, now - 66), &adapter, now - 1000, true);
    EXPECT_TRUE(adapter.calls.empty()) << "the rewind cut pictures that still moved";
    // They stop moving without an end (their last units lost): given up two seconds later.
    policy.step(10999, picturesBehindTheSound(10999, 9000), &adapter, 9999, true);
    EXPECT_TRUE(adapter.calls.empty());
    policy.step(11000, picturesBehindTheSound(11000, 9000), &adapter, 10000, true);
    EXPECT_EQ(adapter.calls, std::vector<std::string>{"stop"});
}

TEST(PlaybackPolicy, TellsEachStreamsEndOncePerPass) {
    zelPlaybackPolicy policy(0);
    const auto first = policy.step(0, movie(true, false), nullptr, 100, false);
    EXPECT_EQ(first.newlyEnded, std::vector<zelUInt16>{10});
    EXPECT_TRUE(policy.step(10, movie(true, false), nullptr, 110, false).newlyEnded.empty());
    policy.onStopped(stateAt(20));
    const auto afterStop = policy.step(30, movie(true, true), nullptr, 130, false);
    EXPECT_TRUE(afterStop.stopped);
    EXPECT_EQ(afterStop.newlyEnded, (std::vector<zelUInt16>{10, 11}));
}

} // namespace

namespace {

// A player that stops through a queue of its own and plays again by its own rules.
class RecordingActions : public zelRewindActions {
public:
    std::vector<std::string> calls;
    int stopForRewind(zelMediaPlayerAdapter&) override {
        calls.push_back("stop");
        return 0;
    }
    void playAfterRewind(zelMediaPlayerAdapter&) override { calls.push_back("play"); }
};

} // namespace

TEST(PlaybackPolicy, RewindsEndlesslyThroughThePlayersOwnActions) {
    RecordingActions actions;
    zelPlaybackPolicy policy(zelPlaybackPolicy::endless, &actions);
    ScriptedAdapter adapter;
    zelInt64 now = 0;
    policy.onPlaying(stateAt(0));
    for (int pass = 0; pass < 5; ++pass) {
        now += 5000;
        policy.onEndOfStream(endAt(now));
        policy.onEndOfStream(endAt(now + 10));
        policy.step(now, movie(true, true), &adapter, -1, false);
        policy.onStopped(stateAt(now + 20));
        EXPECT_TRUE(policy.step(now + 30, movie(false, false), &adapter, -1, false).restarted);
        policy.onPlaying(stateAt(now + 40));
    }
    EXPECT_EQ(actions.calls.size(), 10u);
    EXPECT_TRUE(adapter.calls.empty()) << "the adapter was driven past the player's actions";
}

// The movie with a still picture of 1 s beside it, its sound the longest main stream, as a look
// that began at engine time `engineNow` saw it (-1: not known): its play's first unit due at
// `first`, its last presented unit ending at `end` (-1: nothing presented yet).
zelStreamSummary movieWithStill(bool picturesEnded, bool soundEnded, zelInt64 first = -1,
                                zelInt64 end = -1, zelInt64 engineNow = -1) {
    zelStreamSummary streams = movie(picturesEnded, soundEnded);
    streams.shortestMain = 1.0;
    streams.longestMain = 4.0;
    streams.mainFirstAt = first;
    streams.mainEndAt = end;
    streams.engineNowMs = engineNow;
    return streams;
}

TEST(PlaybackPolicy, GivesUpOnAMainStreamsEndOnlyOnceThePlayLastedItsLongestMainStream) {
    RecordingActions actions;
    zelPlaybackPolicy policy(zelPlaybackPolicy::endless, &actions);
    ScriptedAdapter adapter;
    // The first pass ends and is played again at 4100.
    policy.onPlaying(stateAt(0));
    policy.onEndOfStream(endAt(4000));
    policy.onEndOfStream(endAt(4010));
    policy.step(4050, movieWithStill(true, true, 0), &adapter, -1, false);
    policy.onStopped(stateAt(4080));
    ASSERT_TRUE(policy.step(4100, movieWithStill(false, false, 0), &adapter, -1, false).restarted);
    policy.onPlaying(stateAt(4110));
    // An end counted a second into the new pass (past the still picture's length): two seconds
    // later the sound and pictures still play, and the pass has not lasted its 4 s.
    policy.onEndOfStream(endAt(5100));
    for (zelInt64 now = 5100; now < 8100; now += 100)
        policy.step(now, movieWithStill(false, false, 4200), &adapter, -1, false);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"stop", "play"}))
        << "a pass was cut short by the fallback after one early end";
    // Once the pass lasted the length, a stream that still tells no end is given up.
    policy.step(8150, movieWithStill(true, false, 4200), &adapter, -1, false);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"stop", "play", "stop"}));
}

// Hears each play's length too, among the stops and plays.
class LengthActions : public RecordingActions {
public:
    void playLasted(zelInt64 ms) override { calls.push_back("lasted " + std::to_string(ms)); }
};

TEST(PlaybackPolicy, StopsOnceTheLastUnitPlayedAndTellsHowLongEachPlayLastedFromItsFirstUnit) {
    LengthActions actions;
    zelPlaybackPolicy policy(zelPlaybackPolicy::endless, &actions);
    ScriptedAdapter adapter;
    // The player's own clock runs apart from the engine's.
    const auto at = [](zelInt64 engineMs) { return engineMs + 100000; };
    policy.onPlaying(stateAt(100));
    // Nothing presented yet, then the first units, due at 400.
    EXPECT_EQ(policy.step(at(200), movieWithStill(false, false, -1, -1, 200), &adapter, -1, false)
                  .playedMs,
              -1);
    policy.step(at(400), movieWithStill(false, false, 400, 700, 400), &adapter, -1, false);
    // Both ends are told a tenth before the last units, the sound's as its unit goes to the
    // output ahead of its time: the stop waits until the last unit, ending at 4440, has played.
    policy.onEndOfStream(endAt(4250));
    policy.onEndOfStream(endAt(4300));
    for (const zelInt64 engineMs : {4310, 4400, 4439}) {
        policy.step(at(engineMs), movieWithStill(true, true, 400, 4440, engineMs), &adapter, -1,
                    false);
        EXPECT_TRUE(actions.calls.empty()) << "stopped at " << engineMs << ", before the last unit";
    }
    policy.step(at(4445), movieWithStill(true, true, 400, 4440, 4445), &adapter, -1, false);
    ASSERT_EQ(actions.calls, std::vector<std::string>{"stop"});
    // The stop's round trip to the server takes a quarter second (a busy machine). The look that
    // sees the stop began before it was told: it still shows the play before, ended.
    policy.onStopped(stateAt(4700));
    const zelPlaybackPolicy::Step first =
        policy.step(at(4705), movieWithStill(true, true, 400, 4440, 4690), &adapter, -1, false);
    EXPECT_TRUE(first.stopped);
    EXPECT_TRUE(first.restarted);
    EXPECT_EQ(first.playedMs, 4040) << "from the first unit to the end of the last";
    EXPECT_TRUE(first.newlyEnded.empty()) << "the play before's ends told for the next play";
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"stop", "lasted 4040", "play"}))
        << "the length told after the next play was asked";

    // The next play tells its own ends, and lasts its length again.
    policy.onPlaying(stateAt(4720));
    policy.step(at(4800), movieWithStill(false, false, -1, -1, 4800), &adapter, -1, false);
    policy.step(at(5000), movieWithStill(false, false, 5000, 5100, 5000), &adapter, -1, false);
    policy.onEndOfStream(endAt(8850));
    policy.onEndOfStream(endAt(8900));
    const zelPlaybackPolicy::Step ends =
        policy.step(at(8910), movieWithStill(true, true, 5000, 9040, 8910), &adapter, -1, false);
    EXPECT_EQ(ends.newlyEnded, (std::vector<zelUInt16>{10, 11}));
    policy.step(at(9040), movieWithStill(true, true, 5000, 9040, 9040), &adapter, -1, false);
    ASSERT_EQ(actions.calls.size(), 4u);
    EXPECT_EQ(actions.calls.back(), "stop");
    policy.onStopped(stateAt(9060));
    EXPECT_EQ(policy.step(at(9070), movieWithStill(false, false, -1, -1, 9070), &adapter, -1,
                          false)
                  .playedMs,
              4040);

    // A pause of half a second moves the play's start on with its units: it lasted its length.
    policy.onPlaying(stateAt(9080));
    policy.step(at(9200), movieWithStill(false, false, 9200, 9300, 9200), &adapter, -1, false);
    policy.step(at(9900), movieWithStill(false, false, 9700, 9900, 9900), &adapter, -1, false);
    policy.onEndOfStream(endAt(13600));
    policy.onEndOfStream(endAt(13650));
    policy.step(at(13750), movieWithStill(true, true, 9700, 13740, 13750), &adapter, -1, false);
    ASSERT_EQ(actions.calls.size(), 7u);
    EXPECT_EQ(actions.calls.back(), "stop");
    policy.onStopped(stateAt(13760));
    EXPECT_EQ(policy.step(at(13770), movieWithStill(false, false, -1, -1, 13770), &adapter, -1,
                          false)
                  .playedMs,
              4040);

    // A play whose pictures never tell their end is stopped by the fallback: it lasted until
    // that stop, its sound handed to the output beyond it cut there.
    policy.onPlaying(stateAt(13780));
    policy.step(at(13900), movieWithStill(false, false, 13900, 14000, 13900), &adapter, -1, false);
    policy.onEndOfStream(endAt(17840));
    for (zelInt64 engineMs = 17850; engineMs < 20000; engineMs += 100)
        policy.step(at(engineMs), movieWithStill(false, true, 13900, engineMs + 300, engineMs),
                    &adapter, -1, false);
    ASSERT_EQ(actions.calls.size(), 10u);
    EXPECT_EQ(actions.calls.back(), "stop");
    policy.onStopped(stateAt(20000));
    EXPECT_EQ(policy.step(at(20010), movieWithStill(false, false, -1, -1, 20010), &adapter, -1,
                          false)
                  .playedMs,
              6100);
}

// Rewinds in place, as kemrotool play does.
class InPlaceActions : public LengthActions {
public:
    bool rewindsInPlace() const override { return true; }
};

TEST(PlaybackPolicy, RewindsInPlaceWithASeekTimedToEachPassEndAndStopsAfterTheLast) {
    InPlaceActions actions;
    zelPlaybackPolicy policy(3, &actions);
    ScriptedAdapter adapter;
    const auto at = [](zelInt64 engineMs) { return engineMs + 100000; };
    // The movie's pass: its first unit due at `first`, its sound (the longest) ending at
    // first + 4040 by its latest unit, each unit handed over 300 ms ahead of its time.
    const auto look = [](zelInt64 first, zelInt64 engineNow, bool picturesEnded, bool soundEnded) {
        zelStreamSummary streams = movieWithStill(
            picturesEnded, soundEnded, first, std::min(engineNow + 300, first + 4040), engineNow);
        streams.mainDueEnd = first + 4040;
        streams.mainWithLength = {10, 11};
        streams.soundHandedOver = streams.mainAllHandedOver = streams.mainEndAt == first + 4040;
        return streams;
    };
    policy.onPlaying(stateAt(100));
    policy.step(at(400), look(400, 400, false, false), &adapter, -1, false);
    // The pictures end first: nothing rewinds before the sound's end is near.
    policy.onEndOfStream(endAt(3400));
    EXPECT_EQ(policy.step(at(3410), look(400, 3410, true, false), &adapter, -1, false).newlyEnded,
              std::vector<zelUInt16>{10});
    policy.step(at(4100), look(400, 4100, true, false), &adapter, -1, false);
    EXPECT_TRUE(adapter.calls.empty());
    // Once the last unit is handed over the seek to the start goes out, timed to that end; the
    // pass plays on up to it.
    const zelPlaybackPolicy::Step sent =
        policy.step(at(4190), look(400, 4190, true, false), &adapter, -1, false);
    EXPECT_FALSE(sent.restarted);
    ASSERT_EQ(adapter.calls, std::vector<std::string>{"seek 0"});
    EXPECT_EQ(adapter.dueTime, 4440);
    EXPECT_TRUE(actions.calls.empty()) << "stopped or told the length before the pass's end";
    // The seek took the sound before its end was told. At the end the next pass begins: the
    // sound's end is told for the pass it closed, then the pass's length.
    policy.step(at(4300), look(4440, 4300, false, false), &adapter, -1, false);
    const zelPlaybackPolicy::Step closing =
        policy.step(at(4445), look(4440, 4445, false, false), &adapter, -1, false);
    EXPECT_FALSE(closing.restarted);
    EXPECT_EQ(closing.newlyEnded, std::vector<zelUInt16>{11});
    EXPECT_TRUE(actions.calls.empty());
    const zelPlaybackPolicy::Step second =
        policy.step(at(4455), look(4440, 4455, false, false), &adapter, -1, false);
    EXPECT_TRUE(second.restarted);
    EXPECT_FALSE(second.stopped);
    EXPECT_EQ(second.playedMs, 4040);
    EXPECT_TRUE(second.newlyEnded.empty());
    EXPECT_EQ(actions.calls, std::vector<std::string>{"lasted 4040"});
    // An end of the pass before told late rewinds nothing; the second pass goes on in place
    // at its own end and tells its ends anew.
    policy.onEndOfStream(endAt(4450));
    policy.step(at(4500), look(4440, 4500, false, false), &adapter, -1, false);
    policy.onEndOfStream(endAt(7440));
    EXPECT_EQ(policy.step(at(7450), look(4440, 7450, true, false), &adapter, -1, false).newlyEnded,
              std::vector<zelUInt16>{10});
    policy.step(at(8230), look(4440, 8230, true, false), &adapter, -1, false);
    ASSERT_EQ(adapter.calls, (std::vector<std::string>{"seek 0", "seek 0"}));
    EXPECT_EQ(adapter.dueTime, 8480);
    policy.onEndOfStream(endAt(8380));
    EXPECT_EQ(policy.step(at(8390), look(4440, 8390, true, true), &adapter, -1, false).newlyEnded,
              std::vector<zelUInt16>{11});
    EXPECT_TRUE(policy.step(at(8485), look(8480, 8485, false, false), &adapter, -1, false)
                    .newlyEnded.empty())
        << "an end told twice in one pass";
    EXPECT_TRUE(
        policy.step(at(8495), look(8480, 8495, false, false), &adapter, -1, false).restarted);
    // The last pass is not sought past its end: it stops once its last unit played, and the run
    // is over when the stop is told.
    policy.onEndOfStream(endAt(11480));
    policy.onEndOfStream(endAt(12420));
    for (const zelInt64 engineMs : {12270, 12430, 12515})
        policy.step(at(engineMs), look(8480, engineMs, true, true), &adapter, -1, true);
    EXPECT_EQ(adapter.calls.size(), 2u);
    EXPECT_EQ(actions.calls.back(), "lasted 4040");
    policy.step(at(12525), look(8480, 12525, true, true), &adapter, -1, true);
    EXPECT_EQ(actions.calls.back(), "stop");
    policy.onStopped(stateAt(12540));
    const zelPlaybackPolicy::Step over =
        policy.step(at(12550), look(8480, 12550, true, true), &adapter, -1, true);
    EXPECT_TRUE(over.over);
    EXPECT_EQ(over.playedMs, 4040);
    EXPECT_EQ(actions.calls,
              (std::vector<std::string>{"lasted 4040", "lasted 4040", "stop", "lasted 4040"}));
}

// A player whose stop is told on the engine's thread before the look that asked for it ends.
class StopToldAtOnce : public LengthActions {
public:
    zelPlaybackPolicy* policy = nullptr;
    zelInt64 engineMs = 0;
    int stopForRewind(zelMediaPlayerAdapter& adapter) override {
        LengthActions::stopForRewind(adapter);
        policy->onStopped(stateAt(engineMs));
        return 0;
    }
};

TEST(PlaybackPolicy, TellsTheLastPlaysLengthBeforeTheRunIsOverThoughItsStopIsToldAtOnce) {
    StopToldAtOnce actions;
    zelPlaybackPolicy policy(1, &actions);
    actions.policy = &policy;
    ScriptedAdapter adapter;
    policy.onPlaying(stateAt(100));
    policy.step(400, movieWithStill(false, false, 400, 700, 400), &adapter, -1, true);
    policy.onEndOfStream(endAt(3400));
    policy.onEndOfStream(endAt(4300));
    bool over = false;
    for (zelInt64 engineMs = 4400; engineMs <= 4600 && !over; engineMs += 10) {
        actions.engineMs = engineMs;
        over =
            policy
                .step(engineMs, movieWithStill(true, true, 400, 4440, engineMs), &adapter, -1, true)
                .over;
    }
    EXPECT_TRUE(over);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"stop", "lasted 4040"}));
}

TEST(PlaybackPolicy, RewindsInPlaceOnlyOnceThePassHandedItsWholeSoundOver) {
    // A pass that a timed seek started has its units only as far ahead of their time as its
    // first unit came ahead of the seek's time (here 200 ms): a seek sent a fixed time ahead
    // of the pass's end would end the delivery before the last units came. Nor does a seek go
    // out for pictures still to be shown before the end is near; and a sound whose last unit
    // never comes is rewound by the stop and the play once it ended.
    const struct {
        const char* name;
        zelInt64 aheadMs;  // how far ahead of their time the pass's units come
        bool picturesLast; // the pictures, presented only when shown, end the pass
        zelInt64 seekAt;   // engine time of the seek (-1: none; the stop and the play rewind)
    } cases[] = {
        {"units 200 ms ahead: the seek waits for the last one", 200, false, 4425 - 200},
        {"units 300 ms ahead: the seek goes at the last one", 300, false, 4425 - 300},
        {"pictures still to come: 260 ms ahead of the end", 300, true, 4180},
        {"the last sound unit never comes", -1, false, -1},
    };
    for (const auto& c : cases) {
        InPlaceActions actions;
        zelPlaybackPolicy policy(3, &actions);
        ScriptedAdapter adapter;
        policy.onPlaying(stateAt(100));
        zelInt64 sentAt = -1;
        for (zelInt64 engineMs = 400; engineMs <= 4600 && sentAt < 0; engineMs += 10) {
            // The sound's units, 1024 samples at 44.1 kHz, from 400 to 4440 (the last due at
            // 4425).
            const zelInt64 handedUpTo =
                c.aheadMs < 0 ? 4440 - 23 : std::min<zelInt64>(engineMs + c.aheadMs, 4440);
            const zelInt64 lastUnit = 400 + (handedUpTo - 400) / 23 * 23;
            const bool soundWhole = c.aheadMs >= 0 && lastUnit + 23 >= 4440 - 1;
            zelStreamSummary streams =
                movieWithStill(engineMs >= 4440, engineMs >= 4440, 400,
                               std::min<zelInt64>(lastUnit + 23, 4440), engineMs);
            streams.mainDueEnd = 4440;
            streams.mainWithLength = {10, 11};
            streams.soundHandedOver = soundWhole;
            streams.mainAllHandedOver = soundWhole && (!c.picturesLast || engineMs >= 4440);
            if (engineMs == 4440) {
                policy.onEndOfStream(endAt(4440));
                policy.onEndOfStream(endAt(4440));
            }
            policy.step(engineMs + 100000, streams, &adapter, -1, false);
            if (!adapter.calls.empty())
                sentAt = engineMs;
        }
        if (c.seekAt < 0) {
            EXPECT_TRUE(adapter.calls.empty()) << c.name;
            EXPECT_EQ(actions.calls.size(), 1u) << c.name;
            EXPECT_EQ(actions.calls.empty() ? "" : actions.calls.front(), "stop") << c.name;
            continue;
        }
        EXPECT_EQ(adapter.calls, std::vector<std::string>{"seek 0"}) << c.name;
        EXPECT_EQ(adapter.dueTime, 4440) << c.name;
        EXPECT_NEAR(sentAt, c.seekAt, 10) << c.name;
    }
}

TEST(PlaybackPolicy, WaitsForTheLastUnitToPlayOutForTwoSecondsAtMost) {
    RecordingActions actions;
    zelPlaybackPolicy policy(2, &actions);
    ScriptedAdapter adapter;
    policy.onPlaying(stateAt(0));
    policy.step(100, movieWithStill(false, false, 100, 200, 100), &adapter, -1, false);
    // The ends come, but the last unit's end lies far ahead (units that never play out).
    policy.onEndOfStream(endAt(4000));
    policy.onEndOfStream(endAt(4050));
    zelInt64 now = 4100;
    for (; now < 6100; now += 100)
        policy.step(now, movieWithStill(true, true, 100, 60000, now), &adapter, -1, false);
    EXPECT_TRUE(actions.calls.empty());
    policy.step(now + 10, movieWithStill(true, true, 100, 60000, now + 10), &adapter, -1, false);
    EXPECT_EQ(actions.calls, std::vector<std::string>{"stop"});
}

TEST(PlaybackPolicy, EndsToldBeforeAStopItDidNotAskOrWhileTheRewindWasOffRewindNothing) {
    struct Case {
        const char* what;
        bool userStop; // a stop of the player's user after the first end
        bool skipped;  // the ends were told while the rewind was off
    };
    const Case cases[] = {
        {"a stop of the user", true, false},
        {"the rewind off while they came", false, true},
    };
    for (const Case& c : cases) {
        RecordingActions actions;
        zelPlaybackPolicy policy(zelPlaybackPolicy::endless, &actions);
        ScriptedAdapter adapter;
        policy.onPlaying(stateAt(0));
        policy.onEndOfStream(endAt(4000));
        policy.step(4100, movie(true, false), &adapter, -1, false);
        if (c.userStop)
            policy.onStopped(stateAt(4200));
        if (c.skipped)
            policy.skipEnds();
        policy.step(4300, movie(false, false), &adapter, -1, false);
        policy.step(9000, movie(false, false), &adapter, -1, false);
        EXPECT_TRUE(actions.calls.empty()) << c.what;
        // A later end of a pass that plays still rewinds, once the others ended too.
        policy.onPlaying(stateAt(10000));
        policy.onEndOfStream(endAt(14000));
        policy.onEndOfStream(endAt(14100));
        policy.step(14200, movie(true, true), &adapter, -1, false);
        EXPECT_EQ(actions.calls, std::vector<std::string>{"stop"}) << c.what;
    }
}

TEST(PlaybackPolicy, AnEndSoonAfterARewindCountsWhenASeekCameBetween) {
    for (const bool sought : {false, true}) {
        RecordingActions actions;
        zelPlaybackPolicy policy(zelPlaybackPolicy::endless, &actions);
        ScriptedAdapter adapter;
        policy.onPlaying(stateAt(0));
        policy.onEndOfStream(endAt(4000));
        policy.onEndOfStream(endAt(4010));
        policy.step(4100, movie(true, true), &adapter, -1, false);
        policy.onStopped(stateAt(4150));
        policy.step(4200, movie(false, false), &adapter, -1, false);
        ASSERT_EQ(actions.calls, (std::vector<std::string>{"stop", "play"}));
        policy.onPlaying(stateAt(4300));
        // A second into the new pass of four, its ends come: a seek near its end brought them.
        if (sought)
            policy.seekAsked();
        policy.onEndOfStream(endAt(5300));
        policy.onEndOfStream(endAt(5310));
        policy.step(5400, movie(true, true), &adapter, -1, false);
        EXPECT_EQ(actions.calls.size(), sought ? 3u : 2u) << (sought ? "sought" : "not sought");
    }
}
