// The media player adapter on an attached presentation: its main channels, play-state answers,
// requests, listener notifications and auto-start.

#include "RecordingPlayerListener.h"
#include "StreamControlFixture.h"

#include "client2/systems/zelMediaPlayerAdapterImpl.h"
#include "tests/client2/scene/SceneTestSupport.h"

using namespace systemstest;

namespace {

using Strings = std::vector<std::string>;

// Drives the media player adapter through its own calls and watches both of its ends: the user
// commands that reach the fake delivery, and the notifications a recording listener writes down as
// strings. A test adds object descriptors, from which the adapter chooses its main channels, then
// forces or confirms channel states and compares what was sent and told. Forced states are heard
// by the listener too, so tests drain it with take() before the step they want to observe. Calls
// that start a task go through runAdapter, which waits for the task before it collects the
// commands.
class MediaPlayerAdapterTest : public StreamControlTest {
protected:
    // The base fixture goes first because the adapter is built on its child session. The listener
    // is registered both for conditions and for states, so one list of strings shows the two kinds
    // in the order they came.
    void SetUp() override {
        StreamControlTest::SetUp();
        adapter = std::make_unique<zelMediaPlayerAdapterImpl>(child.get());
        adapter->addConditionListener(&listener);
        adapter->addStateListener(&listener);
    }
    void TearDown() override {
        // The adapter holds a plain pointer to the child session, so it goes before the base
        // fixture is torn down.
        adapter.reset();
        StreamControlTest::TearDown();
    }

    // An adapter call that sends a request, run until its task has finished: the texts sent.
    std::vector<RecordedUserCommand> runAdapter(const std::function<int()>& call) {
        const std::size_t before = delivery->userCommands().size();
        // Read before the call: a task that finished at once would otherwise be part of the
        // starting count, and the wait would never see it rise.
        const zelInt32 done = child->getCompletedTaskCount();
        EXPECT_EQ(call(), 0);
        EXPECT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() > done; }));
        return commandsSince(before);
    }

    // Declared before the adapter so that it outlives it: the adapter still notifies its condition
    // listeners while it is being destroyed.
    RecordingPlayerListener listener;
    std::unique_ptr<zelMediaPlayerAdapterImpl> adapter;
};

} // namespace

TEST_F(MediaPlayerAdapterTest, AnswersThePlayStateOfTheMainChannel) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    // Pairs a channel state with the adapter's answer. A playing channel (8) is answered as 2, a
    // paused one (32) as 1, a seeking one (128) as 3 and a stopped one (16) as 0.
    const struct {
        zelInt32 channelState;
        zelInt32 adapterState;
    } cases[] = {{8, 2}, {32, 1}, {128, 3}, {16, 0}};
    for (const auto& c : cases) {
        force(10, c.channelState);
        // Starts outside the expected answers, so a call that returns 0 without writing the state
        // is noticed.
        zelInt32 state = -1;
        EXPECT_EQ(adapter->getPlayState(state), 0);
        EXPECT_EQ(state, c.adapterState) << c.channelState;
    }
    double seconds = 0.0;
    EXPECT_EQ(adapter->getDuration(seconds), 0);
    EXPECT_EQ(seconds, channel(10)->duration());
    // The position is read from the channel's composer, so the test sets it there. The cast relies
    // on the fixture's pipeline making StubComposer objects.
    static_cast<StubComposer*>(channel(10)->composer())->mediaTime.store(3.5);
    EXPECT_EQ(adapter->getMediaPosition(seconds), 0);
    EXPECT_EQ(seconds, 3.5);
}

TEST_F(MediaPlayerAdapterTest, DoesNothingBeforeItsChannelsAreReady) {
    const std::size_t before = delivery->userCommands().size();
    const zelInt32 done = child->getCompletedTaskCount();
    zelInt32 state = 0;
    double seconds = 0.0;
    // No object has been added yet, so there is no main channel. Each call answers 1 and must
    // start neither a task nor a command.
    EXPECT_EQ(adapter->play(), 1);
    EXPECT_EQ(adapter->pause(), 1);
    EXPECT_EQ(adapter->stop(), 1);
    EXPECT_EQ(adapter->seek(2.0), 1);
    EXPECT_EQ(adapter->getPlayState(state), 1);
    EXPECT_EQ(adapter->setStartTime(1.0), 1);
    EXPECT_EQ(adapter->getStopTime(seconds), 1);
    // Leaves time for a task started by mistake to finish; comparing the counts at once could miss
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(child->getCompletedTaskCount(), done);
    EXPECT_EQ(delivery->userCommands().size(), before);
}

TEST_F(MediaPlayerAdapterTest, ChoosesNothingForAudioAndVisualNotLinkedByTheirClocks) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    // Without a third argument the visual stream does not run on the audio's clock. The adapter
    // then reports -2 in place of the 1 that tells of a usable choice, and play() is refused with
    // 1.
    list.push_back(visualDescriptor(20, 20));
    addObjects(std::move(list));
    EXPECT_EQ(listener.take(), (Strings{"onCondition 2", "onCondition -2"}));
    EXPECT_EQ(adapter->play(), 1);
}

TEST_F(MediaPlayerAdapterTest, FollowsTheAudioClockAndReportsAChangeOnceBothChannelsHaveIt) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    // The third argument names stream 10 as the clock, which links the two streams and lets the
    // adapter take both, with the audio as the main one.
    list.push_back(visualDescriptor(20, 20, 10));
    addObjects(std::move(list));
    EXPECT_EQ(listener.take(), (Strings{"onCondition 2", "onCondition 1"}));
    const auto chosen = adapter->choice();
    EXPECT_EQ(chosen.mainEsId, 10u);
    EXPECT_EQ(chosen.mainObjectId, 10u);
    EXPECT_EQ(chosen.secondEsId, 20u);
    EXPECT_EQ(chosen.count, 2u);

    // One request, for the audio object; the visual stream follows it in the same command.
    const auto commands = runAdapter([&] { return adapter->play(); });
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].esIds(), (std::vector<zelUInt16>{10, 20}));
    EXPECT_EQ(commands[0].texts(), (Strings{"PLAY 0.000000", "PLAY 0.000000"}));
    EXPECT_EQ(listener.take(), (Strings{"onPlaying 0"}));

    // The visual channel alone is not yet a change of the presentation.
    ASSERT_EQ(channel(20)->requestPlayState(32, 0), 0);
    channel(20)->confirmPlayState(32, 0);
    // Looks at the calls without draining them; stream 10 is still playing at this point.
    EXPECT_TRUE(listener.calls().empty());
    ASSERT_EQ(channel(10)->requestPlayState(32, 0), 0);
    channel(10)->confirmPlayState(32, 0);
    // One call for the two channels, made when the second one is confirmed. Its number agrees with
    // the adapter state before the change: 2, playing.
    EXPECT_EQ(listener.take(), (Strings{"onPaused 2"}));

    // Errors are passed on for each main channel that reports one.
    channel(10)->reportError();
    channel(20)->reportError();
    EXPECT_EQ(listener.take(), (Strings{"onError 0", "onError 0"}));

    adapter.reset();
    // The adapter's end is itself told to the condition listeners.
    EXPECT_EQ(listener.take(), (Strings{"onCondition 2"}));
}

TEST_F(MediaPlayerAdapterTest, MarksTheEndOfThePlayOnceEveryMainChannelHasEnded) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    list.push_back(visualDescriptor(20, 20, 10));
    addObjects(std::move(list));
    force(10, 8);
    force(20, 8);
    listener.take();
    // Each channel's end is told; the one that completes both is the presentation's end. The
    // channel states below are those a play, a pause and its resume, a seek and a stop leave.
    const struct {
        const char* what;
        std::vector<std::pair<zelUInt16, zelInt32>> states; // forced before the ends
        std::vector<zelUInt16> ends;
        Strings told;
    } cases[] = {
        {"the picture, then the sound", {}, {20, 10},
         {"onEndOfStream -1", "onEndOfStream -1 ended"}},
        {"an end told again", {}, {10}, {"onEndOfStream -1"}},
        {"after a pause and its resume", {{10, 32}, {20, 32}, {10, 8}, {20, 8}}, {20},
         {"onEndOfStream -1"}},
        {"after a seek", {{10, 128}, {20, 128}, {10, 8}, {20, 8}}, {10, 20},
         {"onEndOfStream -1", "onEndOfStream -1 ended"}},
        {"after a stop and a play", {{10, 16}, {20, 16}, {10, 8}, {20, 8}}, {20, 20, 10},
         {"onEndOfStream -1", "onEndOfStream -1", "onEndOfStream -1 ended"}},
    };
    // The rows run on the same channels and build on each other, so their order matters. After the
    // first row both ends are marked, so another end of 10 completes nothing. A pause and its
    // resume keep the marks, so the end of 20 is not the presentation's end either. A seek or a
    // stop clears them: in the last row 20 ends twice but counts once, and the end of 10 completes
    // the pair.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        for (const auto& [esId, state] : c.states)
            force(esId, state);
        // Drops what the forced states caused, so that the comparison below sees the ends alone.
        listener.take();
        for (const zelUInt16 esId : c.ends) {
            // Starts each end from the same flag, whatever the round before left in it.
            static_cast<StubComposer*>(channel(esId)->composer())->ended.store(false);
            channel(esId)->endOfStreamReached();
        }
        EXPECT_EQ(listener.take(), c.told);
    }
}

TEST_F(MediaPlayerAdapterTest, RepeatsTheCurrentStateWithoutARequest) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    listener.take();
    const std::size_t before = delivery->userCommands().size();
    const zelInt32 done = child->getCompletedTaskCount();
    force(10, 32);
    listener.take(); // the adapter heard the forced change
    // The channel is already paused, so the call succeeds without a request. Its repeated
    // notification is drained after the next forced state.
    EXPECT_EQ(adapter->pause(), 0);
    force(10, 8);
    listener.take();
    EXPECT_EQ(adapter->play(), 0);
    force(10, 16);
    listener.take();
    EXPECT_EQ(adapter->stop(), 0);
    force(10, 128);
    listener.take();
    // While the channel seeks, play, pause and stop are accepted with 0 but do nothing, not even a
    // notification.
    EXPECT_EQ(adapter->play(), 0);
    EXPECT_EQ(adapter->pause(), 0);
    EXPECT_EQ(adapter->stop(), 0);
    // Covers the three calls made while seeking, since the list was last drained just before them.
    // The two counts below cover the whole test.
    EXPECT_TRUE(listener.calls().empty());
    EXPECT_EQ(child->getCompletedTaskCount(), done);
    EXPECT_EQ(delivery->userCommands().size(), before);
}

TEST_F(MediaPlayerAdapterTest, RepeatsPausedAndPlayingToTheListeners) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    force(10, 32);
    listener.take();
    EXPECT_EQ(adapter->pause(), 0);
    // A repeated state is told again, with its own number as the state before: 1 for paused here,
    // 2 for playing and 0 for stopped below.
    EXPECT_EQ(listener.take(), (Strings{"onPaused 1"}));
    force(10, 8);
    listener.take();
    EXPECT_EQ(adapter->play(), 0);
    EXPECT_EQ(listener.take(), (Strings{"onPlaying 2"}));
    force(10, 16);
    listener.take();
    EXPECT_EQ(adapter->stop(), 0);
    EXPECT_EQ(listener.take(), (Strings{"onStopped 0"}));
}

TEST_F(MediaPlayerAdapterTest, PlaysFromTheStartTimeAfterAStopAndOnAfterAPause) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    // Accepted now that a main channel exists, and used later by the play that follows a stop.
    EXPECT_EQ(adapter->setStartTime(4.0), 0);
    double seconds = 0.0;
    EXPECT_EQ(adapter->getStartTime(seconds), 0);
    EXPECT_EQ(seconds, 4.0);
    force(10, 8);

    const struct {
        const char* what;
        std::function<int()> call;
        Strings texts;
        zelInt32 after; // the channel's state once confirmed
    } steps[] = {
        {"stop", [&] { return adapter->stop(); }, {"PAUSE"}, 16},
        {"play after the stop", [&] { return adapter->play(); }, {"PAUSE", "PLAY 4"}, 128},
        {"seek", [&] { return adapter->seek(9.5); }, {}, 128}, // not while seeking
    };
    // Each step starts from the state the one before left. The stop leaves 16, so the play goes to
    // the start time: PAUSE and PLAY 4 in one command, and the channel stays at 128. The seek then
    // returns 0 and its task runs, but nothing is sent.
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        const auto commands = runAdapter(step.call);
        if (step.texts.empty()) {
            EXPECT_TRUE(commands.empty());
        } else {
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].texts(), step.texts);
        }
        EXPECT_EQ(channel(10)->playState(), step.after);
    }
    // Ends the seek by hand; in state 128 the next seek would again send nothing.
    force(10, 8);
    const struct {
        const char* what;
        std::function<int()> call;
        Strings texts;
        zelInt32 after;
    } more[] = {
        {"seek while playing", [&] { return adapter->seek(9.5); }, {"PAUSE", "PLAY 9.5"}, 128},
    };
    for (const auto& step : more) {
        SCOPED_TRACE(step.what);
        const auto commands = runAdapter(step.call);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].texts(), step.texts);
        EXPECT_EQ(channel(10)->playState(), step.after);
    }
    force(10, 8);
    ASSERT_EQ(runAdapter([&] { return adapter->pause(); }).at(0).texts(), (Strings{"PAUSE"}));
    EXPECT_EQ(channel(10)->playState(), 32);
    // After a pause the text carries no time, so the stream goes on from where it stands and not
    // from the start time 4.
    ASSERT_EQ(runAdapter([&] { return adapter->play(); }).at(0).texts(), (Strings{"PLAY"}));
    EXPECT_EQ(channel(10)->playState(), 8);
}

TEST_F(MediaPlayerAdapterTest, LeavesTheMainObjectToTheControlWithAutoStartOff) {
    SceneBuilder scene;
    auto* clip = new zelAudioClip();
    clip->url.appendField(std::make_unique<zelSFUrl>());
    // Makes the scene refer to object 10, which is what would get the object started as soon as it
    // is added.
    clip->url.getElement(0)->setObjectIdSilently(10);
    scene.add(1, clip);
    child->setScene(scene.scene());
    // Has to come before the object is added, because the start is decided when the descriptors
    // arrive.
    EXPECT_TRUE(adapter->setAutoStart(false));
    EXPECT_FALSE(adapter->getAutoStart());

    const std::size_t before = delivery->userCommands().size();
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    EXPECT_FALSE(child->isAutoStart(10));
    EXPECT_TRUE(commandsSince(before).empty());
    // State 1 is the channel's initial one: nothing has asked it to play.
    EXPECT_EQ(channel(10)->playState(), 1);
    // The control starts it.
    ASSERT_EQ(runAdapter([&] { return adapter->play(); }).size(), 1u);
    EXPECT_EQ(channel(10)->playState(), 8);
}

TEST_F(MediaPlayerAdapterTest, KeepsEachListenerOnceInRegistrationOrder) {
    RecordingPlayerListener second;
    RecordingPlayerListener third;
    // SetUp has registered this listener in both lists already, so adding it again is refused and
    // it must not hear things twice.
    EXPECT_FALSE(adapter->addConditionListener(&listener));
    EXPECT_FALSE(adapter->addStateListener(&listener));
    EXPECT_TRUE(adapter->addConditionListener(&second));
    EXPECT_TRUE(adapter->addConditionListener(&third));
    EXPECT_TRUE(adapter->hasConditionListener(&second));
    EXPECT_TRUE(adapter->removeConditionListener(&second));
    // The second removal finds nothing and says so.
    EXPECT_FALSE(adapter->removeConditionListener(&second));
    EXPECT_FALSE(adapter->hasConditionListener(&second));
    // Conditions and states have separate lists; this listener was never added to the one for
    // states.
    EXPECT_FALSE(adapter->hasStateListener(&second));

    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    // Each listener heard the update once.
    EXPECT_EQ(listener.take(), (Strings{"onCondition 2", "onCondition 1"}));
    EXPECT_TRUE(second.calls().empty());
    EXPECT_EQ(third.take(), (Strings{"onCondition 2", "onCondition 1"}));
    // This listener is a local that ends with the test, while the adapter lives until TearDown and
    // notifies its condition listeners as it goes. Left registered, it would be called after its
    // destruction.
    adapter->removeConditionListener(&third);
}
