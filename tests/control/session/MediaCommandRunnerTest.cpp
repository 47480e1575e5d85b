#include "control/session/zelMediaCommandRunner.h"

#include "ScriptedAdapter.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace {

// The player's thread as a list of posts: the test runs the run step when one is waiting.
class RecordingPoster final : public zelMediaCommandPoster {
public:
    int posts = 0;
    std::vector<int> later;
    void postMediaCommand() override { ++posts; }
    void postMediaCommandLater(int delayMs) override { later.push_back(delayMs); }
};

struct Fixture {
    RecordingPoster poster;
    zelMediaCommandRunner runner{poster};
    ScriptedAdapter adapter;
    std::vector<std::string> reports;

    Fixture() {
        runner.exchangeAdapter(&adapter);
        runner.setMediaCondition(1);
        runner.setReport([this](const zelMediaControlCommand& command, int result) {
            reports.push_back(std::to_string(command.kind()) + ":" + std::to_string(result));
        });
    }
    ~Fixture() { runner.exchangeAdapter(nullptr); }
    // Runs the step, then completes what it started, as a play-state notification would.
    void runAndComplete() {
        runner.run();
        runner.complete(runner.pushedCount());
    }
};

TEST(MediaCommandRunner, ClampsASeekToTheDurationLessTwoSecondsAndToZero) {
    struct Case {
        double asked;
        const char* call;
    };
    const Case cases[] = {{100.0, "seek 58"}, {-5.0, "seek 0"}, {30.0, "seek 30"}};
    for (const Case& c : cases) {
        Fixture f;
        f.runner.queue(zelMediaControlCommand::seek, c.asked);
        f.runner.run();
        ASSERT_EQ(f.adapter.calls, std::vector<std::string>{c.call}) << c.asked;
    }
}

TEST(MediaCommandRunner, RunsOnlyTheLastOfQuickSeeks) {
    Fixture f;
    f.runner.queue(zelMediaControlCommand::seek, 10);
    f.runner.queue(zelMediaControlCommand::seek, 20);
    f.runner.queue(zelMediaControlCommand::seek, 30);
    f.runAndComplete();
    f.runAndComplete();
    EXPECT_EQ(f.adapter.calls, std::vector<std::string>{"seek 30"});
    EXPECT_TRUE(f.runner.isIdle());
}

TEST(MediaCommandRunner, StopsOnceAndDropsThePlayAndPauseWaitingBehindABusyCommand) {
    Fixture f;
    f.adapter.state = ScriptedAdapter::statePaused;
    f.runner.queue(zelMediaControlCommand::play, 0);
    f.runner.run(); // started, waiting for its notification
    f.runner.queue(zelMediaControlCommand::pause, 0);
    f.runner.queue(zelMediaControlCommand::play, 0);
    EXPECT_EQ(f.runner.stopNow(), 0);
    f.runAndComplete();
    EXPECT_EQ(f.adapter.calls, (std::vector<std::string>{"play", "stop"}));
    EXPECT_TRUE(f.runner.isIdle());
}

TEST(MediaCommandRunner, DropsOrKeepsCommandsByTheMediaCondition) {
    struct Case {
        int condition;
        const char* report;  // what became of a play asked while paused
        bool retried;        // a retry was posted for later
        bool kept;           // the play still waits
    };
    const Case cases[] = {
        {0, "1:1", false, false},  // nothing reported yet: dropped unrun
        {-2, "1:1", false, false}, // no picture or sound stream: dropped unrun
        {2, "", true, true},       // the descriptor is gone for now: tried again later
        {1, "1:0", false, true},   // runs, busy until its notification
    };
    for (const Case& c : cases) {
        Fixture f;
        f.adapter.state = ScriptedAdapter::statePaused;
        f.runner.setMediaCondition(c.condition);
        f.runner.queue(zelMediaControlCommand::play, 0);
        f.runner.run();
        const std::string report = f.reports.empty() ? "" : f.reports.front();
        EXPECT_EQ(report, c.report) << c.condition;
        EXPECT_EQ(!f.poster.later.empty(), c.retried) << c.condition;
        EXPECT_EQ(!f.runner.isIdle(), c.kept) << c.condition;
    }
}

TEST(MediaCommandRunner, RunsARetriedCommandOnceTheConditionReturns) {
    Fixture f;
    f.runner.setMediaCondition(2);
    f.runner.queue(zelMediaControlCommand::pause, 0);
    f.runner.run();
    f.runner.run(); // a second look asks for the same retry
    EXPECT_EQ(f.poster.later, (std::vector<int>{100, 100}));
    EXPECT_TRUE(f.adapter.calls.empty());
    f.runner.setMediaCondition(1);
    f.runner.run();
    EXPECT_EQ(f.adapter.calls, std::vector<std::string>{"pause"});
}

TEST(MediaCommandRunner, DropsAPlayWhilePlayingAndAPauseWhileStoppedAsDone) {
    struct Case {
        int kind;
        zelInt32 state;
    };
    const Case cases[] = {{zelMediaControlCommand::play, ScriptedAdapter::statePlaying},
                          {zelMediaControlCommand::pause, ScriptedAdapter::statePaused},
                          {zelMediaControlCommand::pause, ScriptedAdapter::stateStopped}};
    for (const Case& c : cases) {
        Fixture f;
        f.adapter.state = c.state;
        f.runner.queue(c.kind, 0);
        f.runner.run();
        EXPECT_TRUE(f.adapter.calls.empty());
        ASSERT_EQ(f.reports.size(), 1u);
        EXPECT_EQ(f.reports[0], std::to_string(c.kind) + ":0");
        EXPECT_TRUE(f.runner.isIdle());
    }
}

// A state still changing reads as the one before: a start on its way as stopped, a pause on its
// way as playing. A pause or play asked meanwhile would pass for done (or go to streams that
// refuse it while they wait for their confirm), and a seek would reach only the streams that
// confirmed; it waits for the change's notification, which completes nothing it did not start,
// and then runs.
TEST(MediaCommandRunner, WaitsForAChangeOnItsWayBeforeRunningAPauseAPlayOrASeek) {
    struct Case {
        int kind;
        zelInt32 before; // what the adapter reads while the change is on its way
        zelInt32 after;  // what the change's notification tells
        const char* call;
    };
    const Case cases[] = {
        {zelMediaControlCommand::pause, ScriptedAdapter::stateStopped,
         ScriptedAdapter::statePlaying, "pause"}, // a pause while the start is on its way
        {zelMediaControlCommand::play, ScriptedAdapter::statePlaying, ScriptedAdapter::statePaused,
         "play"}, // a play while a pause is on its way
        {zelMediaControlCommand::seek, ScriptedAdapter::statePlaying,
         ScriptedAdapter::statePlaying, "seek 2"}, // a seek while a resume is on its way
    };
    for (const Case& c : cases) {
        Fixture f;
        f.adapter.state = c.before;
        f.adapter.changing = true;
        f.runner.queue(c.kind, 2.0);
        f.runner.run();
        EXPECT_TRUE(f.adapter.calls.empty()) << c.call;
        EXPECT_TRUE(f.reports.empty()) << c.call << " taken for done";
        EXPECT_EQ(f.poster.later, std::vector<int>{100}) << c.call;
        // The change is told: the notification leaves the command waiting, and asks to run it.
        f.adapter.state = c.after;
        f.adapter.changing = false;
        const int postsBefore = f.poster.posts;
        EXPECT_EQ(f.runner.complete(f.runner.pushedCount()), 0) << c.call;
        EXPECT_GT(f.poster.posts, postsBefore) << c.call;
        EXPECT_FALSE(f.runner.isIdle()) << c.call;
        f.runner.run();
        EXPECT_EQ(f.adapter.calls, std::vector<std::string>{c.call});
        EXPECT_EQ(f.reports, std::vector<std::string>{std::to_string(c.kind) + ":0"});
    }
}

// A change that is never told holds the command for a hundred looks (ten seconds of retries),
// then it runs on the state read.
TEST(MediaCommandRunner, RunsACommandHeldByAChangeThatNeverEnds) {
    Fixture f;
    f.adapter.state = ScriptedAdapter::statePlaying;
    f.adapter.changing = true;
    f.runner.queue(zelMediaControlCommand::pause, 0);
    for (int look = 0; look < 100; ++look)
        f.runner.run();
    EXPECT_TRUE(f.adapter.calls.empty());
    EXPECT_EQ(f.poster.later.size(), 100u);
    f.runner.run();
    EXPECT_EQ(f.adapter.calls, std::vector<std::string>{"pause"});
}

TEST(MediaCommandRunner, CompletesOnlyACommandQueuedBeforeTheNotification) {
    Fixture f;
    f.adapter.state = ScriptedAdapter::statePaused;
    f.runner.queue(zelMediaControlCommand::play, 0);
    const unsigned long before = f.runner.pushedCount() - 1;
    f.runner.run();
    EXPECT_EQ(f.runner.complete(before), 0);
    EXPECT_EQ(f.runner.complete(f.runner.pushedCount()), zelMediaControlCommand::play);
    EXPECT_TRUE(f.runner.isIdle());
}

TEST(MediaCommandRunner, KeepsCommandsUntilAnAdapterComesAndStopsNothingWithoutOne) {
    RecordingPoster poster;
    zelMediaCommandRunner runner(poster);
    runner.setMediaCondition(1);
    runner.queue(zelMediaControlCommand::pause, 0);
    runner.run();
    EXPECT_FALSE(runner.isIdle());
    zelInt32 state = -1;
    EXPECT_EQ(runner.playState(state), 1);
    ScriptedAdapter adapter;
    runner.exchangeAdapter(&adapter);
    runner.run();
    EXPECT_EQ(adapter.calls, std::vector<std::string>{"pause"});
    EXPECT_EQ(runner.exchangeAdapter(nullptr), &adapter);
    EXPECT_EQ(runner.stopNow(), 1);
    EXPECT_TRUE(runner.isIdle());
}

} // namespace

namespace {

TEST(MediaCommandRunner, HoldsAPlayQueuedAfterAStopUntilTheStopTakesHold) {
    Fixture f;
    f.adapter.immediate = false; // the stop takes hold later, as the streams' threads see it
    ASSERT_EQ(f.runner.stopNow(), 0);
    f.runner.queue(zelMediaControlCommand::play, 0);
    f.runner.run();
    EXPECT_EQ(f.adapter.calls, std::vector<std::string>{"stop"}) << "played before the stop";
    EXPECT_TRUE(f.reports.empty());
    // The player's run goes on while the play waits to start.
    EXPECT_TRUE(f.runner.hasWaiting());
    // The stop is told: its notification lets the play run.
    f.adapter.state = ScriptedAdapter::stateStopped;
    EXPECT_EQ(f.runner.complete(f.runner.pushedCount()), 0);
    f.runner.run();
    EXPECT_EQ(f.adapter.calls, (std::vector<std::string>{"stop", "play"}));
    EXPECT_EQ(f.reports, std::vector<std::string>{"1:0"});
    // Started, waiting only for its completion: nothing waits to start.
    EXPECT_FALSE(f.runner.hasWaiting());
    EXPECT_FALSE(f.runner.isIdle());
}

} // namespace

namespace {

// The streams as the engine runs them: each state asked goes out after the change already on its
// way and is confirmed in that order; the adapter reads the state before a change until it is
// confirmed, and tells it changing meanwhile. A stop asked while a start is on its way reads
// stopped, and the adapter's stop only tells that: the start, confirmed after it, would play on.
struct Streams {
    Fixture& f;
    std::deque<zelInt32> onItsWay;
    std::size_t taken = 0;

    // What the adapter sent joins the changes on their way.
    void take() {
        for (; taken < f.adapter.sent.size(); ++taken)
            onItsWay.push_back(f.adapter.sent[taken]);
        f.adapter.changing = !onItsWay.empty();
    }
    // Confirms the changes one by one, each told as its notification would (the completion and
    // the run step it posts), until nothing is on its way.
    void confirmAll() {
        for (int step = 0; step < 20; ++step) {
            take();
            if (onItsWay.empty())
                return;
            f.adapter.state = onItsWay.front();
            onItsWay.pop_front();
            f.adapter.changing = !onItsWay.empty();
            f.runner.complete(f.runner.pushedCount());
            f.runner.run();
        }
        ADD_FAILURE() << "the changes never end";
    }
};

// The last state asked wins, whatever was on its way when a stop was asked.
TEST(MediaCommandRunner, TheLastStateAskedWinsOverAChangeOnItsWay) {
    constexpr zelInt32 stopped = ScriptedAdapter::stateStopped;
    constexpr zelInt32 paused = ScriptedAdapter::statePaused;
    constexpr zelInt32 playing = ScriptedAdapter::statePlaying;
    constexpr zelInt32 none = -1;
    struct Case {
        const char* what;
        zelInt32 read;     // the state read when the stop is asked
        zelInt32 coming;   // the change on its way then (none: nothing on its way)
        bool playAfter;    // a play is asked after the stop
        std::vector<std::string> calls;
        zelInt32 last;     // the state the streams end in
    };
    const Case cases[] = {
        {"stop while a start is on its way", stopped, playing, false, {"stop"}, stopped},
        {"stop while a play after a pause is on its way", paused, playing, false, {"stop"},
         stopped},
        {"stop while a pause is on its way", playing, paused, false, {"stop"}, stopped},
        {"play after a stop asked while a start is on its way", stopped, playing, true,
         {"stop", "play"}, playing},
        {"play after a stop still on its way", playing, none, true, {"stop", "play"}, playing},
        {"play after a stop of paused streams", paused, none, true, {"stop", "play"}, playing},
    };
    for (const Case& c : cases) {
        Fixture f;
        f.adapter.immediate = false;
        f.adapter.state = c.read;
        Streams streams{f, {}, 0};
        if (c.coming != none)
            streams.onItsWay.push_back(c.coming);
        streams.take();
        EXPECT_EQ(f.runner.stopNow(), 0) << c.what;
        streams.take();
        if (c.playAfter) {
            f.runner.queue(zelMediaControlCommand::play, 0);
            f.runner.run();
            streams.take();
        }
        streams.confirmAll();
        EXPECT_EQ(f.adapter.calls, c.calls) << c.what;
        EXPECT_EQ(f.adapter.state, c.last) << c.what;
        EXPECT_TRUE(f.runner.isIdle()) << c.what;
        EXPECT_FALSE(f.runner.hasWaiting()) << c.what;
        EXPECT_EQ(f.reports, c.playAfter ? std::vector<std::string>{"1:0"}
                                         : std::vector<std::string>{})
            << c.what;
    }
}

// A seek finding where it lands reads seeking with nothing on its way; the adapter leaves it be
// when asked to stop. The stop waits for the seek's play and stops that.
TEST(MediaCommandRunner, HoldsAStopAskedWhileASeekFindsWhereItLands) {
    Fixture f;
    f.adapter.immediate = false;
    f.adapter.state = ScriptedAdapter::stateSeeking;
    EXPECT_EQ(f.runner.stopNow(), 0);
    f.runner.run();
    EXPECT_TRUE(f.adapter.sent.empty());
    EXPECT_TRUE(f.runner.hasWaiting());
    // The seek lands: its play is told.
    f.adapter.state = ScriptedAdapter::statePlaying;
    f.runner.complete(f.runner.pushedCount());
    f.runner.run();
    EXPECT_EQ(f.adapter.calls, std::vector<std::string>{"stop"});
    EXPECT_EQ(f.adapter.sent, std::vector<zelInt32>{ScriptedAdapter::stateStopped});
    EXPECT_FALSE(f.runner.hasWaiting());
}

// A stop held for a change that is never told goes after a hundred looks (ten seconds of
// retries); one held for a presentation that goes is dropped with it.
TEST(MediaCommandRunner, SendsAHeldStopAfterAChangeThatNeverEndsAndDropsItWithItsAdapter) {
    {
        Fixture f;
        f.adapter.state = ScriptedAdapter::statePlaying;
        f.adapter.changing = true;
        EXPECT_EQ(f.runner.stopNow(), 0);
        EXPECT_TRUE(f.runner.hasWaiting());
        for (int look = 1; look < 100; ++look)
            f.runner.run();
        EXPECT_TRUE(f.adapter.calls.empty());
        EXPECT_EQ(f.poster.later.size(), 100u);
        f.runner.run();
        EXPECT_EQ(f.adapter.calls, std::vector<std::string>{"stop"});
        EXPECT_FALSE(f.runner.hasWaiting());
    }
    {
        Fixture f;
        f.adapter.changing = true;
        EXPECT_EQ(f.runner.stopNow(), 0);
        ScriptedAdapter next;
        f.runner.exchangeAdapter(&next);
        EXPECT_FALSE(f.runner.hasWaiting());
        next.changing = false;
        f.runner.run();
        EXPECT_TRUE(next.calls.empty());
        EXPECT_TRUE(f.adapter.calls.empty());
    }
}

} // namespace
