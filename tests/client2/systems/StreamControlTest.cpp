// Stream control through a session and the fake delivery: the user command texts for each
// command and channel state, how the delivery's confirms complete the channels' states, the
// request ids that hold the control queue, the initial stream control, and ServerCommand texts.

#include "StreamControlFixture.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/systems/zelStreamControl.h"
#include "client2/systems/zelUserCommandText.h"
#include "runtime/zelResults.h"
#include "tests/client2/scene/SceneTestSupport.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <string>
#include <thread>

using namespace systemstest;

namespace {

using R = zelStreamControlRequest;
// Stands in the stop field of a row without a stop time. No text in the table shows this value:
// such a row sends the start alone, or no time at all.
constexpr double noStop = std::numeric_limits<double>::max();

// One row of the table: the state a channel is put in, the request made on it, and the texts and
// state expected afterwards. The state and texts are compared exactly, so a row also fixes how
// many entries a request makes.
struct TextCase {
    const char* what;
    zelInt32 state; // the channel's state before; 1: a new stream
    zelInt32 command;
    double start;
    double stop;
    std::vector<std::string> texts; // at the delivery, in order; none: nothing is sent
    zelInt32 after;                 // the channel's state once confirmed
};

// A row's place in the table gives its ids, so the order is free but each row has a stream of its
// own. Plain plays write six decimals ("PLAY 2.000000 - 10.000000"), while the play half of a seek
// has the shortest form ("PLAY 5"). A stop time that lies before the start is left out: start 12
// with stop 10 gives "PLAY 12.000000".
const TextCase textCases[] = {
    {"play from 2 to 10 on a new stream", 1, R::play, 2.0, 10.0, {"PLAY 2.000000 - 10.000000"}, 8},
    {"play from 12 with stop 10", 1, R::play, 12.0, 10.0, {"PLAY 12.000000"}, 8},
    {"play from where it is on a paused stream", 32, R::play, -1.0, noStop, {"PLAY"}, 8},
    {"play from 5 on a paused stream seeks", 32, R::play, 5.0, noStop, {"PAUSE", "PLAY 5"}, 128},
    {"seek to 5 on a playing stream", 8, R::seek, 5.0, noStop, {"PAUSE", "PLAY 5"}, 128},
    {"stop on a playing stream", 8, R::stop, 0.0, noStop, {"PAUSE"}, 16},
    {"seek to 36000.25", 8, R::seek, 36000.25, noStop, {"PAUSE", "PLAY 36000.25"}, 128},
    {"pause on a playing stream", 8, R::pause, -1.0, noStop, {"PAUSE"}, 32},
    {"play from 0 on a stopped stream", 16, R::play, 0.0, noStop, {"PLAY 0.000000"}, 8},
    {"play on a playing stream sends nothing", 8, R::play, 0.0, noStop, {}, 8},
    {"stop on a stopped stream sends nothing", 16, R::stop, 0.0, noStop, {}, 16},
    {"seek on a paused stream sends nothing", 32, R::seek, 3.0, noStop, {}, 32},
};

// Runs the table's rows against a session. Two tests share it, one under the locale the process
// already has and one under a locale that writes decimal commas, so both hold the same texts to
// account.
class StreamControlTexts : public StreamControlTest {
protected:
    // One audio object per case, OD id and ES id 10 + the case's index.
    void addCaseObjects(std::size_t count) {
        // The objects go in as one update. With the table's twelve rows the ids run from 10 to 21,
        // and the tests find row i's channel again as 10 + i.
        zelObjectDescriptorList list;
        for (std::size_t i = 0; i < count; ++i)
            list.push_back(audioDescriptor(static_cast<zelUInt16>(10 + i),
                                           static_cast<zelUInt16>(10 + i)));
        addObjects(std::move(list));
    }

    // Takes one row from its starting state through request and confirm. Since each row works on
    // its own channel, a state left behind by one row can't change the result of the next.
    void check(const TextCase& c, zelUInt16 id) {
        SCOPED_TRACE(c.what);
        // State 1 is what a channel has before its first request, so there is nothing to force.
        // The other states are set directly, without sending a command that would be counted
        // below.
        if (c.state != 1)
            force(id, c.state);
        const auto commands = run(controlRequest(id, c.command, c.start, c.stop));
        // A request with nothing to do must send no command at all, not one with an empty entry
        // list. Otherwise a single command carries the whole sequence: a seek is one command with
        // the texts PAUSE and PLAY 5, not two commands.
        if (c.texts.empty()) {
            EXPECT_TRUE(commands.empty());
        } else {
            // This must stop the check before commands[0] is read. It returns from check alone, so
            // the caller's loop goes on with the next row.
            ASSERT_EQ(commands.size(), 1u);
            EXPECT_EQ(commands[0].texts(), c.texts);
            // Both halves of a seek name the same stream, by its ES id and by the channel id the
            // delivery knows it under.
            for (const zelDmifChannelInfo& entry : commands[0].entries) {
                EXPECT_EQ(entry.esId, id);
                EXPECT_EQ(entry.channelId, channel(id)->deliveryChannelId());
            }
        }
        // The final state follows from the request and not from the text sent: "PAUSE" ends in 16
        // after a stop but in 32 after a pause. The rows that send nothing must keep the state
        // they began with and leave no request waiting.
        EXPECT_EQ(channel(id)->playState(), c.after);
        EXPECT_FALSE(channel(id)->isRequestPending());
    }
};

} // namespace

TEST_F(StreamControlTexts, SendsTheTextOfEachCommandAndStateAndCompletesTheStateOnTheConfirm) {
    addCaseObjects(std::size(textCases));
    for (std::size_t i = 0; i < std::size(textCases); ++i)
        check(textCases[i], static_cast<zelUInt16>(10 + i));
}

TEST_F(StreamControlTexts, WritesTimesWithAPointWhateverTheProcessLocale) {
    // The name is copied because a later setlocale call may overwrite the string that this one
    // returns.
    const std::string previous = std::setlocale(LC_ALL, nullptr);
    // When setlocale fails it returns null and leaves the locale as it was, so the skip has
    // nothing to restore.
    if (std::setlocale(LC_ALL, "de_DE.UTF-8") == nullptr)
        GTEST_SKIP() << "the de_DE.UTF-8 locale is missing (scripts/setup.sh generates it)";
    char printed[32];
    std::snprintf(printed, sizeof printed, "%f", 2.0);
    // Shows that the locale really took effect. If printf still wrote "2.000000" here, the rows
    // below would pass without proving anything about decimal commas.
    const bool commaLocale = std::string(printed) == "2,000000";
    addCaseObjects(std::size(textCases));
    // A failed assertion inside check returns to this loop, so the locale is still put back
    // further down.
    for (std::size_t i = 0; i < std::size(textCases); ++i)
        check(textCases[i], static_cast<zelUInt16>(10 + i));
    double read = 0.0;
    // Reading must ignore the locale as well. A reader that followed de_DE would stop at the point
    // and return 2 instead of 2.5.
    EXPECT_TRUE(zel::usercommand::readSeconds("SEEK 2.500000", read));
    EXPECT_EQ(read, 2.5);
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one in the same process.
    std::setlocale(LC_ALL, previous.c_str());
    EXPECT_TRUE(commaLocale) << "the locale's printf wrote " << printed;
}

// Each text is checked both ways: the time must give this text, and the text must give back
// exactly the same double. 0.1 has no exact binary form, yet "0.1" is enough to read the same
// value back. 1e-7 must be written out as 0.0000001, without an exponent.
TEST(UserCommandText, WritesTheShortestTextThatReadsBackTheSameTime) {
    const struct {
        double seconds;
        const char* text;
    } cases[] = {{5.0, "PLAY 5"},
                 {36000.25, "PLAY 36000.25"},
                 {0.1, "PLAY 0.1"},
                 {1e-7, "PLAY 0.0000001"},
                 {123456789.125, "PLAY 123456789.125"}};
    for (const auto& c : cases) {
        EXPECT_EQ(zel::usercommand::shortestText("PLAY", c.seconds), c.text);
        double back = 0.0;
        ASSERT_TRUE(zel::usercommand::readSeconds(c.text, back));
        // The comparison is exact on purpose: a text that lost even the last bit of the time would
        // be too short.
        EXPECT_EQ(back, c.seconds);
    }
}

TEST_F(StreamControlTest, GivesClockDependentsTheirEntriesBeforeTheChannelTheyFollow) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    list.push_back(visualDescriptor(20, 20, 10));
    list.push_back(visualDescriptor(30, 30, 10));
    addObjects(std::move(list));

    // Requests are added straight to this collector, so the order of entries can be seen as stream
    // control builds it, before it becomes the order sent to the delivery.
    zelUserCommandCollector collector;
    collector.deferred = true;
    // The manager keeps the dependents in the order their objects arrived.
    std::vector<zelUInt16> expected;
    child->withStreamObjects([&](zelStreamObjectManager& manager) {
        for (zelEsChannel* dependent : manager.dependentChannels(10))
            expected.push_back(dependent->esId());
        // The clock stream is expected last here. If the manager lists 20 and then 30, the
        // expected order is 20, 30, 10.
        expected.push_back(10);
        child->getStreamControl().addRequest(controlRequest(10, R::play, 0.0),
                                             *manager.findObject(10), manager, collector);
        // A stream on another's clock moves only with it.
        child->getStreamControl().addRequest(controlRequest(20, R::play, 0.0),
                                             *manager.findObject(20), manager, collector);
    });
    std::vector<zelUInt16> order;
    for (const zelDmifChannelInfo& entry : collector.entries)
        order.push_back(entry.esId);
    // The request for ES 20 above must add nothing. If it did, the collected order would have a
    // fourth entry and differ from these three.
    ASSERT_EQ(expected.size(), 3u);
    EXPECT_EQ(order, expected);
    // Adding the requests left the channels waiting for a confirm that won't come, as nothing was
    // sent. A channel in that state is left out of new commands, so without the cancel the run
    // below would not move them.
    for (zelUInt16 id : {10, 20, 30})
        channel(id)->cancelRequest();

    // At the delivery the clock stream leads and its dependents follow in the manager's order,
    // so that a dependent the server set up in a session of its own is moved too; the clock
    // stream's confirm completes them all.
    const auto commands = run(controlRequest(10, R::play, 0.0));
    ASSERT_EQ(commands.size(), 1u);
    std::vector<zelUInt16> sent{10};
    // Leaves out the clock stream's id at the end of the expected list, since it already stands at
    // the front. 20, 30, 10 thus becomes 10, 20, 30.
    sent.insert(sent.end(), expected.begin(), expected.end() - 1);
    EXPECT_EQ(commands[0].esIds(), sent);
    for (zelUInt16 id : {10, 20, 30})
        EXPECT_EQ(channel(id)->playState(), 8) << id;
}

namespace {

// An initial object descriptor with the service's scene stream (ES 1) and object descriptor stream
// (ES 2), one of them on the other's clock.
std::vector<zelUInt8> sceneAndOdIod(zelUInt16 sceneOcr, zelUInt16 odOcr) {
    zelInitialObjectDescriptor iod;
    iod.objectDescriptorId.setValue(1);
    iod.reserved.setValue(0x0F);
    // Each pair is an ES id and the ES id whose clock it follows; 0 means that it follows no other
    // stream.
    for (const auto& stream : {std::make_pair(1, sceneOcr), std::make_pair(2, odOcr)}) {
        // The helper makes a whole object descriptor, but just its one ES descriptor is wanted. It
        // is moved into the initial descriptor and the emptied wrapper is dropped at the end of
        // each pass.
        auto od = mediaDescriptor(1, static_cast<zelUInt16>(stream.first),
                                  stream.first == 1 ? 3 : 1, 1, stream.second);
        iod.esDescriptors.append(od->esDescriptors.removeAt(0));
    }
    std::vector<zelUInt8> bytes;
    zel::od::writeBlock(iod, bytes);
    return bytes;
}

using InitialStreamControl = AppSessionTest;

} // namespace

// The two root streams belong to one object, and either may hold the clock. Both must start in a
// single command whichever way round they are, so the test opens a new session for each
// arrangement.
TEST_F(InitialStreamControl, PlaysTheSceneAndObjectDescriptorStreamsWhicheverRunsOnTheOthersClock) {
    const struct {
        const char* what;
        zelUInt16 sceneOcr;
        zelUInt16 odOcr;
    } cases[] = {
        {"the scene stream on the object descriptor stream's clock", 2, 0},
        {"the object descriptor stream on the scene stream's clock", 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Answer attach;
        attach.iod = sceneAndOdIod(c.sceneOcr, c.odOcr);
        delivery->setAnswer(RequestKind::serviceAttach, attach);
        // The delivery outlives the sessions made in this loop and its record of commands keeps
        // growing, so each case counts from what is already there.
        const std::size_t before = delivery->userCommands().size();
        ASSERT_EQ(session->open("file:///movies/scene.mp4"), 0);
        ASSERT_TRUE(waitUntil([this] { return attached(); }));
        zelRef<zelClientSession> child = session->getChildSession();
        // The attach, the initial object descriptor's update and its initial stream control.
        ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() == 3; }));

        const auto all = delivery->userCommands();
        ASSERT_EQ(all.size(), before + 1);
        // The clock stream leads the entries, so the order differs between the two cases. Sorting
        // leaves just the question of which streams were started, and a stream sent twice would
        // still show.
        std::vector<zelUInt16> ids = all.back().esIds();
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(ids, (std::vector<zelUInt16>{1, 2}));
        EXPECT_EQ(all.back().texts(),
                  (std::vector<std::string>{"PLAY 0.000000", "PLAY 0.000000"}));
        // The object is found by the id 1 that the initial descriptor was given.
        zelStreamObject* root = child->findStreamObject(1);
        ASSERT_NE(root, nullptr);
        for (const zelUInt16 id : {1, 2}) {
            ASSERT_NE(root->findChannel(id), nullptr) << id;
            EXPECT_EQ(root->findChannel(id)->playState(), 8) << id;
            EXPECT_FALSE(root->findChannel(id)->isRequestPending()) << id;
        }
        // Gives up this test's own reference to the child first, so that it doesn't keep the child
        // alive while its session is ended and a new one is made for the next case.
        child.reset();
        endSession();
        makeSession();
    }
}

// A seek ends with a PLAY text, yet both channels must come out in 128 and not in 8. The confirm
// is matched with what was asked of the channel, not with the last text that went out.
TEST_F(StreamControlTest, MapsASeekConfirmBackToSeekingOnTheChannelAndItsDependents) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    list.push_back(visualDescriptor(20, 20, 10));
    addObjects(std::move(list));
    force(10, 8);
    force(20, 8);
    const auto commands = run(controlRequest(10, R::seek, 7.5));
    ASSERT_EQ(commands.size(), 1u);
    // Entries are grouped by stream: both steps for the clock stream, then both for its dependent.
    // Grouping by step would give 10, 20, 10, 20.
    EXPECT_EQ(commands[0].esIds(), (std::vector<zelUInt16>{10, 10, 20, 20}));
    EXPECT_EQ(commands[0].texts(),
              (std::vector<std::string>{"PAUSE", "PLAY 7.5", "PAUSE", "PLAY 7.5"}));
    EXPECT_EQ(channel(10)->playState(), 128);
    EXPECT_EQ(channel(20)->playState(), 128);

    // The seek left both channels in 128. They are set to playing again so that the stop starts
    // from the same state on each.
    force(10, 8);
    force(20, 8);
    ASSERT_EQ(run(controlRequest(10, R::stop, 0.0)).size(), 1u);
    EXPECT_EQ(channel(10)->playState(), 16);
    EXPECT_EQ(channel(20)->playState(), 16);
}

// A stream on another's clock normally moves only when the clock stream does. The restart mark is
// the exception: it moves ES 20 by itself and must leave the picture that ES 10 plays untouched.
TEST_F(StreamControlTest, RestartsALoopingSoundsOwnStreamAloneWhateverClockItRunsOn) {
    zelObjectDescriptorList list;
    list.push_back(visualDescriptor(10, 10));
    list.push_back(audioDescriptor(20, 20, 10)); // on the picture's clock
    addObjects(std::move(list));
    const struct {
        const char* what;
        zelInt32 state;
        std::vector<std::string> texts;
        zelInt32 after;
    } cases[] = {
        {"a stream that plays on to its end seeks to its start", 8, {"PAUSE", "PLAY 0"}, 128},
        {"a stopped stream plays from its start", 16, {"PLAY 0.000000"}, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Both channels are reset for each case, because the first one leaves ES 20 in 128.
        force(10, 8);
        force(20, c.state);
        // The request is a play in both cases, and the channel's state decides what becomes of it.
        // On a playing stream a plain play sends nothing (see the table), but with these marks it
        // becomes PAUSE and PLAY 0, a seek that ends in 128.
        zelStreamControlRequest restart = controlRequest(20, R::play, 0.0);
        restart.setLoop(true);
        restart.setInScene(true);
        restart.flags |= zelStreamControlRequest::restartFlag;
        const auto commands = run(restart);
        ASSERT_EQ(commands.size(), 1u);
        EXPECT_EQ(commands[0].texts(), c.texts);
        for (zelUInt16 id : commands[0].esIds())
            EXPECT_EQ(id, 20) << "the clock stream plays on";
        EXPECT_EQ(channel(20)->playState(), c.after);
        EXPECT_EQ(channel(10)->playState(), 8);
    }
    // Without the restart mark, a stream on another's clock moves only with it.
    force(20, 8);
    EXPECT_TRUE(run(controlRequest(20, R::seek, 0.0)).empty());
}

TEST_F(StreamControlTest, PlaysStoppedStreamsFromTheStartOnTheLineTheirFirstUnitsShare) {
    // A sound and a picture on its clock, played and stopped, then played from the start again
    // (a rewind). Their delivery's times run on through the stop on a play-out line of each
    // stream's own, here 100 ms apart: the first units of the new play, which come together, are
    // due together all the same.
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    list.push_back(visualDescriptor(20, 20, 10));
    addObjects(std::move(list));
    force(10, 8);
    force(20, 8);
    // Hands a four-byte unit to the channel's sync layer under the given delivery time. The media
    // time is 0 for each of them, as both plays begin at the start.
    const auto push = [&](zelUInt16 esId, zelInt64 time) {
        zelSlPacketInfo info;
        info.decodingTime = time;
        info.compositionTime = time;
        info.mediaTime = 0.0;
        std::unique_ptr<zelUInt8[]> bytes(new zelUInt8[4]{1, 2, 3, 4});
        ASSERT_EQ(channel(esId)->syncLayer()->onPacket(std::move(bytes), 4, info, 0), 0);
    };
    // Gives the due time of the newest unit that reached the stage. It needs at least one unit to
    // have arrived, so it is called after the pushes. The -1 comes with a failed expectation, so
    // two missing stages can't pass as equal.
    const auto lastDue = [&](zelUInt16 esId) {
        auto* stage = dynamic_cast<RecordingDecodeStage*>(channel(esId)->decodeStage());
        EXPECT_NE(stage, nullptr);
        return stage ? stage->compositionTimes().back() : -1;
    };
    // These first units give both streams a due time before the stop, so there is an earlier play
    // whose timing could be wrongly carried over into the next one.
    push(10, 0);
    push(20, 0);

    ASSERT_EQ(run(controlRequest(10, R::stop, 0.0)).size(), 1u);
    const auto commands = run(controlRequest(10, R::play, 0.0));
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].texts(), (std::vector<std::string>{"PLAY 0.000000", "PLAY 0.000000"}));
    // Both channels must be playing again before units are pushed, so that the units below belong
    // to the new play.
    ASSERT_EQ(channel(10)->playState(), 8);
    ASSERT_EQ(channel(20)->playState(), 8);
    // The delivery times differ by 100. If both streams kept the relation between delivery time
    // and due time they had from the units at 0, the picture would be due 100 ms before the sound.
    push(10, 5000);
    push(20, 4900);
    // The two due times are compared with each other and not with fixed numbers, since what
    // matters is that the streams start together.
    EXPECT_EQ(lastDue(20), lastDue(10));
}

TEST_F(StreamControlTest, LeavesAChannelWaitingForAnotherConfirmOutOfTheCommand) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    force(10, 8);
    // A request still waiting for its confirm.
    ASSERT_EQ(channel(10)->requestPlayState(32, 0), 0);
    // On an idle playing channel this stop would send PAUSE. Here nothing goes out, and the
    // earlier request still waits afterwards: the stop neither replaces nor completes it.
    EXPECT_TRUE(run(controlRequest(10, R::stop, 0.0)).empty());
    EXPECT_TRUE(channel(10)->isRequestPending());
}

TEST_F(StreamControlTest, SendsTheSecondRequestListOnlyAfterTheFirstIsConfirmed) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    list.push_back(audioDescriptor(11, 11));
    addObjects(std::move(list));
    Answer held;
    // The delivery takes the command but keeps back its confirm until it is released, which lets
    // the test look at the queue while the first list is outstanding.
    held.mode = Answer::Mode::onRelease;
    delivery->setAnswer(RequestKind::userCommand, held);
    const std::size_t before = delivery->userCommands().size();
    const zelInt32 done = child->getCompletedTaskCount();

    auto first = std::make_unique<zelStreamControlList>();
    first->push_back(controlRequest(10, R::play, 0.0));
    auto second = std::make_unique<zelStreamControlList>();
    second->push_back(controlRequest(11, R::play, 0.0));
    ASSERT_EQ(child->streamControlList(std::move(first)), 0);
    ASSERT_EQ(child->streamControlList(std::move(second)), 0);
    ASSERT_TRUE(waitUntil([&] { return commandsSince(before).size() == 1; }));
    // An absence can't be waited for, so the second command is given 50 ms in which it could
    // wrongly appear.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(commandsSince(before).size(), 1u);
    EXPECT_EQ(commandsSince(before)[0].esIds(), (std::vector<zelUInt16>{10}));
    // The first list has been sent but not confirmed, so it does not count as completed yet.
    EXPECT_EQ(child->getCompletedTaskCount(), done);

    // Releases just the first command's confirm, picked by its call id. That ends the first task
    // and lets the second list go out, whose own confirm is held in turn until the release further
    // down.
    ASSERT_TRUE(fake()->releaseUserCommand(commandsSince(before)[0].callId));
    ASSERT_TRUE(waitUntil([&] { return commandsSince(before).size() == 2; }));
    EXPECT_EQ(commandsSince(before)[1].esIds(), (std::vector<zelUInt16>{11}));
    EXPECT_GT(commandsSince(before)[1].callId, commandsSince(before)[0].callId);
    fake()->release();
    EXPECT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() == done + 2; }));
}

TEST_F(StreamControlTest, AServerCommandConfirmDoesNotReleaseATaskWaitingForItsOwn) {
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    // Stopped, so that the PLAY below has an effect that can be seen.
    force(10, 16);
    // An update whose channel add is held keeps the queue.
    Answer held;
    held.mode = Answer::Mode::onRelease;
    delivery->setAnswer(RequestKind::channelAdd, held);
    const zelInt32 done = child->getCompletedTaskCount();
    zelObjectDescriptorList update;
    update.push_back(audioDescriptor(40, 40));
    ASSERT_EQ(child->odUpdate(std::move(update)), 0);
    // Once the delivery holds the channel add, the update has reached the point where it keeps the
    // queue. Checking earlier could find the queue still free.
    ASSERT_TRUE(waitUntil([&] { return fake()->heldCount() == 1; }));

    const std::size_t before = delivery->userCommands().size();
    // Server commands don't wait in the control queue: this one is sent and confirmed while the
    // update still holds it. User commands are answered as usual, since just the channel adds are
    // held.
    EXPECT_EQ(child->handleServerCommand("PLAY 10"), 0);
    ASSERT_TRUE(waitUntil([&] { return channel(10)->playState() == 8; }));
    ASSERT_EQ(commandsSince(before).size(), 1u);
    EXPECT_NE(commandsSince(before)[0].callId, 0u);
    // A request queued behind the update stays queued.
    ASSERT_EQ(child->streamControl(controlRequest(10, R::pause, -1.0)), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(child->getCompletedTaskCount(), done);
    EXPECT_EQ(commandsSince(before).size(), 1u);

    // Stray confirms of ids it did not send change nothing either.
    zelDmifChannelList stray(commandsSince(before)[0].callId, 0, 0, 1);
    // The id is one whose confirm has already come, so nothing waits for it. The call answers 1,
    // and the update goes on waiting for its own confirm.
    EXPECT_EQ(child->userCommandConfirm(&stray), 1);

    fake()->release();
    // The release lets the update finish, and then the pause runs. The session has no scene, so
    // the update's initial stream control starts nothing and PAUSE is the second command.
    ASSERT_TRUE(waitUntil([&] { return commandsSince(before).size() == 2; }));
    EXPECT_EQ(commandsSince(before)[1].texts(), (std::vector<std::string>{"PAUSE"}));
}

TEST_F(StreamControlTest, StartsAnObjectTheSceneHoldsPausedAsStopped) {
    SceneBuilder scene;
    auto* clip = new zelAudioClip();
    clip->url.appendField(std::make_unique<zelSFUrl>());
    clip->url.getElement(0)->setObjectIdSilently(10);
    scene.add(1, clip);
    // The control names the same object id as the first clip. Its speed of 0 is what makes the
    // scene hold object 10 paused, while object 11 has a clip and no control.
    auto* control = new zelMediaControl();
    control->url.appendField(std::make_unique<zelSFUrl>());
    control->url.getElement(0)->setObjectIdSilently(10);
    scene.add(2, control);
    control->mediaSpeed.storeValue(0.0f);
    auto* playing = new zelAudioClip();
    playing->url.appendField(std::make_unique<zelSFUrl>());
    playing->url.getElement(0)->setObjectIdSilently(11);
    scene.add(3, playing);
    // The scene has to be in place before the objects arrive, because the initial stream control
    // that follows their update asks it how each one starts.
    child->setScene(scene.scene());

    const std::size_t before = delivery->userCommands().size();
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    list.push_back(audioDescriptor(11, 11));
    list.push_back(audioDescriptor(12, 12)); // no node of the scene uses it
    addObjects(std::move(list));
    // 16 and not 32: an object held paused at its start is filed as stopped, although the text
    // sent for it is PAUSE. A later play therefore begins from its start.
    ASSERT_TRUE(waitUntil([&] { return channel(10)->playState() == 16; }));
    const auto commands = commandsSince(before);
    ASSERT_EQ(commands.size(), 1u);
    // The three objects share one command. Object 12 is played too, so an object that no node uses
    // still starts.
    EXPECT_EQ(commands[0].esIds(), (std::vector<zelUInt16>{10, 11, 12}));
    EXPECT_EQ(commands[0].texts(),
              (std::vector<std::string>{"PAUSE", "PLAY 0.000000", "PLAY 0.000000"}));
    EXPECT_EQ(channel(11)->playState(), 8);

    // Objects already started get no second initial stream control.
    const zelInt32 done = child->getCompletedTaskCount();
    // The extra call still counts as a task, which is how the test knows that it has run before
    // checking that no command was sent.
    ASSERT_EQ(child->initialStreamControl(), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() > done; }));
    EXPECT_EQ(commandsSince(before).size(), 1u);
}

namespace {

// A SceneReplace that brings a scene built beforehand, as the scene stream's first unit does.
class ReplaceWithBuilt : public zelCommand {
public:
    explicit ReplaceWithBuilt(zelScene* scene) : m_built(scene) {}
    // Ignores the scene passed in: the replacement is already built and just becomes the command's
    // own scene, from which the session can take it.
    int execute(zelScene*) override {
        setScene(m_built.get());
        return 0;
    }
    bool isSceneReplace() const override { return true; }

private:
    // The command holds a reference, so the scene stays alive while the frame waits in the
    // session's queue.
    zelRef<zelScene> m_built;
};

} // namespace

TEST_F(StreamControlTest, StartsTheObjectsAnnouncedBeforeTheSceneOnceTheSceneComes) {
    // The object descriptor stream and the scene stream are delivered apart (over RTP each on
    // its own schedule): an update whose objects come before the scene leaves them to the
    // scene, which starts them, a picture and the one on its clock alike, whether or not a
    // node of it uses them.
    const struct {
        const char* what;
        bool nodeUsesObject;
    } cases[] = {
        {"a scene whose node shows the object", true},
        {"a scene with no node that uses the object", false},
    };
    zelUInt16 odId = 50;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case depends on starting without a scene. With one in place, the update would start
        // its objects itself and the check for silence below would fail.
        ASSERT_FALSE(child->getSceneRef());
        const zelUInt16 clocked = static_cast<zelUInt16>(odId + 4);
        const std::size_t before = delivery->userCommands().size();
        zelObjectDescriptorList list;
        list.push_back(visualDescriptor(odId, odId));
        list.push_back(visualDescriptor(clocked, clocked, odId));
        addObjects(std::move(list));
        // The objects and their channels exist at this point, but they stay in the state of a new
        // stream and nothing has been asked of the delivery.
        EXPECT_TRUE(commandsSince(before).empty());
        EXPECT_EQ(channel(odId)->playState(), 1);

        SceneBuilder scene;
        if (c.nodeUsesObject) {
            auto* texture = new zelImageTexture();
            texture->url.appendField(std::make_unique<zelSFUrl>());
            texture->url.getElement(0)->setObjectIdSilently(odId);
            scene.add(1, texture);
        }
        const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
        frame->append(std::make_unique<ReplaceWithBuilt>(scene.scene()));
        // The scene comes in through the command queue as it would from its stream. The first wait
        // covers the frame's task; the second covers the play and its confirm, which may come
        // later.
        const zelInt32 done = child->getCompletedTaskCount();
        ASSERT_EQ(child->postBIFSCommand(frame.get()), 0);
        ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() > done; }));
        ASSERT_TRUE(waitUntil([&] { return channel(clocked)->playState() == 8; }));
        EXPECT_EQ(channel(odId)->playState(), 8);
        std::vector<zelUInt16> started;
        for (const RecordedUserCommand& command : commandsSince(before))
            for (const zelUInt16 esId : command.esIds())
                started.push_back(esId);
        // Ids are gathered over all commands since the update, so the number of commands is left
        // open. The exact list still demands that each stream was started once and not twice.
        std::sort(started.begin(), started.end());
        EXPECT_EQ(started, (std::vector<zelUInt16>{odId, clocked}));

        // The next case starts without a scene again, with objects of its own.
        child->setScene(nullptr);
        // The cases use ids 50 and 54, then 60 and 64, so the objects of the first case, which are
        // already started, can't be mistaken for those of the second.
        odId = static_cast<zelUInt16>(odId + 10);
    }
}

TEST_F(StreamControlTest, SkipsTheObjectsWhoseAutoStartIsOff) {
    SceneBuilder scene;
    auto* clip = new zelAudioClip();
    clip->url.appendField(std::make_unique<zelSFUrl>());
    clip->url.getElement(0)->setObjectIdSilently(10);
    scene.add(1, clip);
    child->setScene(scene.scene());
    // Set before the object exists, so it must be remembered by id and applied when the update
    // brings object 10. The clip in the scene would otherwise have it played.
    child->disableAutoStart(10);
    const std::size_t before = delivery->userCommands().size();
    zelObjectDescriptorList list;
    list.push_back(audioDescriptor(10, 10));
    addObjects(std::move(list));
    EXPECT_TRUE(commandsSince(before).empty());
    // 1 and not 16: the object is left alone, neither played nor stopped.
    EXPECT_EQ(channel(10)->playState(), 1);
}

TEST_F(StreamControlTest, AsksTheSceneHowToStartAnUpdatesObjectsWithinOneFrameOfThePresenter) {
    // The presenter holds the scene lock for each whole frame, and is back for the next as
    // soon as one ends; the lock goes to its waiters in turn. The scene is asked about every
    // object of an update on one hold, so their play goes out after the frame in progress,
    // not one frame more for each object (three frames here, seconds on a busy machine).
    SceneBuilder scene;
    const zelUInt16 ids[] = {10, 11, 12};
    zelInt32 node = 1;
    for (const zelUInt16 id : ids) {
        auto* clip = new zelAudioClip();
        clip->url.appendField(std::make_unique<zelSFUrl>());
        clip->url.getElement(0)->setObjectIdSilently(id);
        scene.add(node++, clip);
    }
    child->setScene(scene.scene());
    const std::size_t before = delivery->userCommands().size();
    std::atomic<bool> sent{false};
    std::atomic<int> frames{0};
    std::atomic<bool> drawing{false};
    // Plays the presenter: it takes the scene lock again right after letting it go, until the
    // objects' play has been seen.
    std::thread presenter([&] {
        while (!sent.load()) {
            lockSceneGraph(zel::wait::infinite);
            drawing.store(true);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            // Counted while the lock is still held, so a waiter that gets the lock next already
            // sees this frame in the count.
            frames.fetch_add(1);
            unlockSceneGraph();
        }
    });
    // The update is sent once the presenter has held the lock, so that the session has to compete
    // with it for the scene.
    ASSERT_TRUE(waitUntil([&] { return drawing.load(); }));
    const int framesBefore = frames.load();
    zelObjectDescriptorList list;
    for (const zelUInt16 id : ids)
        list.push_back(audioDescriptor(id, id));
    const zelInt32 done = child->getCompletedTaskCount();
    ASSERT_EQ(child->odUpdate(std::move(list)), 0);
    const bool played = waitUntil([&] { return !commandsSince(before).empty(); });
    // Read at once after the play was seen, as the presenter keeps counting until it is told to
    // stop.
    const int waited = frames.load() - framesBefore;
    // Stopped and joined ahead of the assertion below: leaving the test early with a thread still
    // joinable would end the whole process.
    sent.store(true);
    presenter.join();
    ASSERT_TRUE(played);
    // Allows for the frame in progress and one more that may end before the play is noticed.
    // Asking about the three objects on separate holds would take about three frames.
    EXPECT_LE(waited, 2) << "frames of the presenter before the objects' play went out";
    std::vector<zelUInt16> started;
    for (const RecordedUserCommand& command : commandsSince(before))
        for (const zelUInt16 esId : command.esIds())
            started.push_back(esId);
    std::sort(started.begin(), started.end());
    EXPECT_EQ(started, (std::vector<zelUInt16>{10, 11, 12}));
    // The update and its initial stream control are two tasks. Waiting for both keeps them from
    // running on into the end of the test.
    EXPECT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() >= done + 2; }));
}

// --- Active visual selection -------------------------------------------------------------------

TEST_F(StreamControlTest, WakesThePresenterOnlyThroughTheLargestPictureRedoneAfterEachConfirm) {
    zelObjectDescriptorList list;
    list.push_back(visualDescriptor(20, 20));
    list.push_back(visualDescriptor(21, 21));
    addObjects(std::move(list));
    auto stageOf = [&](zelUInt16 id) {
        return static_cast<RecordingDecodeStage*>(channel(id)->decodeStage());
    };
    auto composerOf = [&](zelUInt16 id) {
        return static_cast<StubComposer*>(channel(id)->composer());
    };
    // 25344 against 101376, so 21 has the larger picture although 20 comes first in the list.
    stageOf(20)->m_pictureArea = 176 * 144;
    stageOf(21)->m_pictureArea = 352 * 288;
    // Both plays go in one list and so form one task. When it is done, the selection has had both
    // pictures to choose from.
    auto requests = std::make_unique<zelStreamControlList>();
    requests->push_back(controlRequest(20, R::play, 0.0));
    requests->push_back(controlRequest(21, R::play, 0.0));
    const zelInt32 done = child->getCompletedTaskCount();
    ASSERT_EQ(child->streamControlList(std::move(requests)), 0);
    ASSERT_TRUE(waitUntil([&] { return child->getCompletedTaskCount() > done; }));
    EXPECT_EQ(child->getStreamControl().selectedVisual(), 21);
    EXPECT_TRUE(composerOf(21)->active.load());
    EXPECT_FALSE(composerOf(20)->active.load());

    // The selection is made again after a confirm, so the new size is followed by a pause that
    // brings one. By then 20 is the larger picture, at 307200, and also the one still playing.
    stageOf(20)->m_pictureArea = 640 * 480;
    run(controlRequest(21, R::pause, -1.0));
    EXPECT_EQ(child->getStreamControl().selectedVisual(), 20);
    EXPECT_TRUE(composerOf(20)->active.load());
    EXPECT_FALSE(composerOf(21)->active.load());
}

// --- ServerCommand -----------------------------------------------------------------------------

class ServerCommandTest : public StreamControlTest {
protected:
    void SetUp() override {
        StreamControlTest::SetUp();
        zelObjectDescriptorList list;
        list.push_back(audioDescriptor(3, 3));
        list.push_back(audioDescriptor(4, 4));
        addObjects(std::move(list));
    }

    // The text's result, once its pairs went out.
    int serverCommand(const char* text) {
        // The result comes back at once, but the pairs are sent later. Waiting for the queue to
        // empty lets the tests count commands straight after this call. The wait is an EXPECT
        // because an ASSERT can't be used in a function that returns a value.
        const int result = child->handleServerCommand(text);
        EXPECT_TRUE(
            waitUntil([&] { return !child->getStreamControl().hasServerCommandsQueued(); }));
        return result;
    }
};

TEST_F(ServerCommandTest, SendsOneCommandPerPair) {
    // A paused and a playing channel, so that each of the two pairs has something to change.
    force(3, 32);
    force(4, 8);
    const std::size_t before = delivery->userCommands().size();
    EXPECT_EQ(serverCommand("PLAY 3;PAUSE 4"), 0);
    const auto commands = commandsSince(before);
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0].texts(), (std::vector<std::string>{"PLAY"}));
    EXPECT_EQ(commands[0].esIds(), (std::vector<zelUInt16>{3}));
    EXPECT_EQ(commands[1].texts(), (std::vector<std::string>{"PAUSE"}));
    EXPECT_EQ(commands[1].esIds(), (std::vector<zelUInt16>{4}));
    EXPECT_GT(commands[1].callId, commands[0].callId);
    // The queue is empty once the commands are sent, while their confirms may still be on the way,
    // so the states are waited for.
    EXPECT_TRUE(waitUntil([&] {
        return channel(3)->playState() == 8 && channel(4)->playState() == 32;
    }));
}

TEST_F(ServerCommandTest, AnswersEachTextAsTheTableSays) {
    // The answer is 0 for a text that could be read, even if a pair names an unknown stream; that
    // pair ends the sending, so the place of "PLAY 99" decides what goes out. It is 1 for an
    // unknown word and 7 when there is nothing to read or the id is no 32-bit number: 4294967296
    // is one past the largest.
    const struct {
        const char* text;
        int result;
        std::vector<std::string> sent;
    } cases[] = {
        {"PLAY 3", 0, {"PLAY 0"}}, // on a stopped channel
        {"FORWARD 3", 1, {}},
        {"STOP 3;PLAY 99", 0, {"STOP"}}, // the pairs before went out
        {"PLAY 99;STOP 3", 0, {}},       // the pairs after did not
        {"", 7, {}},
        {" ;\t; ", 7, {}},
        {"PLAY 4294967296", 7, {}},
        {"PLAY three", 7, {}},
        {"PLAY", 0, {}}, // a word without an id is dropped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Stopped again for each row. STOP is still sent on a stopped channel here, unlike a stop
        // request made through stream control.
        force(3, 16);
        const std::size_t before = delivery->userCommands().size();
        EXPECT_EQ(serverCommand(c.text), c.result);
        std::vector<std::string> sent;
        for (const RecordedUserCommand& command : commandsSince(before))
            sent.push_back(command.texts().at(0));
        EXPECT_EQ(sent, c.sent);
        // A confirm still on its way would reach the channel after the next row has forced its
        // state.
        EXPECT_TRUE(waitUntil([&] { return !channel(3)->isRequestPending(); }));
    }
}

TEST_F(ServerCommandTest, ReadsAtMost1024Pairs) {
    force(3, 16);
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += "STOP 3;";
    const std::size_t before = delivery->userCommands().size();
    // 5000 pairs are given and the first 1024 are sent. The rest are dropped without an error, so
    // the answer remains 0.
    EXPECT_EQ(serverCommand(text.c_str()), 0);
    EXPECT_EQ(commandsSince(before).size(), 1024u);
}

TEST_F(ServerCommandTest, AnswersAtOnceAndSendsOnlyOnceTheSceneLockIsReleased) {
    force(3, 16);
    const std::size_t before = delivery->userCommands().size();
    // As a node in the scene's event cascade calls it.
    lockSceneGraph(zel::wait::infinite);
    // The caller holds the scene lock, so the call must not wait for anything that needs it. The
    // text is read and answered at once, as the results 1 and 7 below show, and the sending is
    // left for later.
    EXPECT_EQ(child->handleServerCommand("PLAY 3;PAUSE 4"), 0);
    EXPECT_EQ(child->handleServerCommand("PAUSE 3;PLAY 99"), 0);
    EXPECT_EQ(child->handleServerCommand("FORWARD 3"), 1);
    EXPECT_EQ(child->handleServerCommand("PLAY three"), 7);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(commandsSince(before).empty());
    // The channel is untouched as well: a request is made on it when the pair is sent, not when
    // the text is read.
    EXPECT_FALSE(channel(3)->isRequestPending());
    unlockSceneGraph();

    ASSERT_TRUE(waitUntil([&] { return !child->getStreamControl().hasServerCommandsQueued(); }));
    // In the order they came. The PAUSE for ES 3 goes too unless the delivery has not
    // confirmed its PLAY by then (a channel waiting for a confirm refuses another request).
    const auto commands = commandsSince(before);
    // Four pairs were accepted and the one for ES 99 sends nothing. The first two are certain and
    // the third depends on timing, so the test asks for at least two.
    ASSERT_GE(commands.size(), 2u);
    EXPECT_EQ(commands[0].esIds(), (std::vector<zelUInt16>{3}));
    EXPECT_EQ(commands[0].texts(), (std::vector<std::string>{"PLAY 0"}));
    EXPECT_EQ(commands[1].esIds(), (std::vector<zelUInt16>{4}));
    EXPECT_EQ(commands[1].texts(), (std::vector<std::string>{"PAUSE"}));
}

namespace {

// The host's session: it switches full screen as the window would.
class HostAppSession : public zelClientAppSession {
public:
    using zelClientAppSession::zelClientAppSession;
    // The application session asks for the switch through this method and leaves the carrying out
    // to its host. Without the override, a DISPLAY_FULLSCREEN command would have no window to act
    // on it here.
    void setFullScreen(bool on) override {
        if (on)
            enterFullScreen(false);
        else
            leaveFullScreen(false);
    }
};

class DisplayCommandTest : public StreamControlTest {
protected:
    void makeSession() {
        session = zelMakeRef<HostAppSession>(bench.services());
        session->setUserInterface(&bench.ui);
        session->setWidget(&bench.widget);
        session->addSvcSessionCtlListener(&listener);
    }
    // Sets up the whole bench itself instead of calling the base class, because the session has to
    // be a HostAppSession from the start. The delivery and its attach answer must be in place
    // before open, which uses them.
    void SetUp() override {
        StubGraphicsEngine::failInit.store(false);
        startStubGraphics(true);
        delivery = FakeDelivery::install();
        Answer attach;
        attach.iod = iodBytes(5);
        delivery->setAnswer(RequestKind::serviceAttach, attach);
        makeSession();
        ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
        ASSERT_TRUE(waitUntil([this] { return attached(); }));
        child = session->getChildSession();
        // Gives the widget a known size to start from. A command that sets one side keeps the
        // other, as in the 400x480 expected below.
        bench.widget.resize(640, 480);
    }
};

} // namespace

TEST_F(DisplayCommandTest, ResizesTheWidgetAndFixesTheDisplaySizeInWindowedMode) {
    // The two sides come as separate pairs but lead to one change of the display size. The results
    // are read without a wait, so display words act within the call, unlike PLAY or PAUSE.
    EXPECT_EQ(child->handleServerCommand("DISPLAY_SIZE_X 320;DISPLAY_SIZE_Y 240"), 0);
    EXPECT_EQ(bench.widget.clientWidth(), 320);
    EXPECT_EQ(bench.widget.clientHeight(), 240);
    EXPECT_EQ(bench.presenter->count("setDisplaySize 1 320x240"), 1);
    EXPECT_FALSE(session->isFullScreen());

    // The same size again changes nothing.
    EXPECT_EQ(child->handleServerCommand("DISPLAY_SIZE_X 320 DISPLAY_SIZE_Y 240"), 0);
    EXPECT_EQ(bench.presenter->count("setDisplaySize 1 320x240"), 1);
}

TEST_F(DisplayCommandTest, LeavesFullScreenForAWishOfZero) {
    session->enterFullScreen(true);
    ASSERT_TRUE(session->isFullScreen());
    EXPECT_EQ(child->handleServerCommand("DISPLAY_FULLSCREEN 0"), 0);
    EXPECT_FALSE(session->isFullScreen());
    EXPECT_EQ(bench.presenter->count("enterWindowedMode"), 1);

    // Windowed with a wish of 1: the size first, then full screen.
    EXPECT_EQ(child->handleServerCommand("DISPLAY_SIZE_X 400;DISPLAY_FULLSCREEN 1"), 0);
    EXPECT_TRUE(session->isFullScreen());
    EXPECT_EQ(bench.widget.clientWidth(), 400);
    EXPECT_EQ(bench.presenter->count("setDisplaySize 1 400x480"), 1);
}
