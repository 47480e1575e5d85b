// The small event handlers: the 2-D indexed sets' set_ eventIns and
// MovieTexture's loop.

#include "NodeBehaviourSupport.h"
#include "SceneTestSupport.h"

#include "client2/scene/zelFieldText.h"

#include <gtest/gtest.h>

namespace {

// Reads the text into a list of its own and assigns that list to the event field, so a test can
// write an event's value as scene text. ASSERT_TRUE leaves only this helper: when the text does
// not parse, nothing is sent and the calling test runs on into its own checks.
void sendList(zelMFInt32& in, const char* text) {
    zelMFInt32 value;
    ASSERT_TRUE(zel::text::parseFieldValue(value, text));
    in.assign(&value);
}

} // namespace

TEST(IndexedSets2D, SetIndexEventsReplaceTheirIndexLists) {
    zelIndexedFaceSet2D faces;
    sendList(faces.set_coordIndex, "[0, 1, 2, -1]");
    EXPECT_EQ(zel::text::formatFieldValue(faces.coordIndex), "[0, 1, 2, -1]");
    EXPECT_TRUE(faces.coordIndex.isChanged());
    EXPECT_EQ(faces.colorIndex.getCount(), 0);
    sendList(faces.set_colorIndex, "[3]");
    sendList(faces.set_texCoordIndex, "[4, 5]");
    EXPECT_EQ(zel::text::formatFieldValue(faces.colorIndex), "[3]");
    EXPECT_EQ(zel::text::formatFieldValue(faces.texCoordIndex), "[4, 5]");
    // A second value replaces the first.
    sendList(faces.set_coordIndex, "[7]");
    EXPECT_EQ(zel::text::formatFieldValue(faces.coordIndex), "[7]");

    // An event into coord touches no index list.
    zelIndexedFaceSet2D other;
    // coord holds no node, so the event carries an empty value; what matters is that receiving it
    // neither fills nor marks coordIndex.
    zelSFCoordinate2DNode coord;
    other.coord.assign(&coord);
    EXPECT_EQ(other.coordIndex.getCount(), 0);
    EXPECT_FALSE(other.coordIndex.isChanged());

    zelIndexedLineSet2D lines;
    sendList(lines.set_coordIndex, "[0, 1]");
    sendList(lines.set_colorIndex, "[2, 2]");
    EXPECT_EQ(zel::text::formatFieldValue(lines.coordIndex), "[0, 1]");
    EXPECT_EQ(zel::text::formatFieldValue(lines.colorIndex), "[2, 2]");
}

TEST(MovieTexture, LoopChangeSendsALoopRequestForItsStream) {
    QueueingSession session;
    // The scene is given a bare pointer to a session on this stack, so the session is declared
    // before the builder and outlives it.
    SceneBuilder b;
    b.scene()->setSession(&session);
    auto* movie = b.add(1, new zelMovieTexture());
    auto* unnamed = b.add(2, new zelMovieTexture());
    // This url is plain text without an object descriptor ID, so a later loop change on this node
    // has no stream to name.
    ASSERT_TRUE(zel::text::parseFieldValue(unnamed->url, "[\"movie.mp4\"]"));
    movie->url.appendField(std::make_unique<zelSFUrl>());
    movie->url.getElement(0)->setObjectIdSilently(12);

    movie->loop.setValue(true);
    // Stops the test here if no request came, since the lines below index requests[0].
    ASSERT_EQ(session.requests.size(), 1u);
    EXPECT_EQ(session.requests[0].objectId, 12);
    EXPECT_EQ(session.requests[0].loop, 1);
    EXPECT_EQ(session.requests[0].command, zelStreamControlRequest::play);
    EXPECT_EQ(session.requests[0].speed, 1.0f);

    // Other fields, a url without object descriptor, or no scene: nothing.
    movie->speed.setValue(2.0f);
    movie->startTime.setValue(3.0);
    unnamed->loop.setValue(true);
    zelMovieTexture alone;
    alone.url.appendField(std::make_unique<zelSFUrl>());
    alone.url.getElement(0)->setObjectIdSilently(5);
    alone.loop.setValue(true);
    // Still the one request from movie's loop: its speed and startTime, the loop of unnamed and
    // the loop of a node outside any scene added none.
    EXPECT_EQ(session.requests.size(), 1u);
    // Unhooks the session before the builder and its nodes are torn down, so nothing done on the
    // way out can reach it.
    b.scene()->setSession(nullptr);
}

TEST(ServerCommand, SendsItsTextWhileTriggerHoldsTrue) {
    QueueingSession session;
    SceneBuilder b;
    b.scene()->setSession(&session);
    auto* server = b.add(1, new zelServerCommand());
    server->command.setValue("PLAY 3");
    EXPECT_TRUE(session.commands.empty());
    server->trigger.setValue(true);
    // Any later event resends the current text while trigger stays TRUE.
    server->command.setValue("PAUSE 3");
    server->trigger.setValue(false);
    server->command.setValue("STOP 3");
    // Setting trigger to TRUE sends "PLAY 3", and the command changed while it holds sends "PAUSE
    // 3". The step to FALSE sends nothing, and "STOP 3" arrives with trigger already FALSE.
    EXPECT_EQ(session.commands, (std::vector<std::string>{"PLAY 3", "PAUSE 3"}));

    // An empty command, or no scene: nothing.
    auto* empty = b.add(2, new zelServerCommand());
    empty->trigger.setValue(true);
    zelServerCommand alone;
    alone.command.setValue("PLAY 1");
    alone.trigger.setValue(true);
    EXPECT_EQ(session.commands.size(), 2u);
    b.scene()->setSession(nullptr);
}

TEST(MediaControl, MarksOnlyItsTimingFieldsWhileInAScene) {
    SceneBuilder b;
    auto* control = b.add(1, new zelMediaControl());
    // Spells the three marks in a fixed order, whatever order they were set in: after speed and
    // stop it reads "speed stop", and marking start then puts "start" in the middle. The marks are
    // not cleared between steps, so each expected text includes the earlier ones.
    const auto marks = [control] {
        return std::string(control->speedChanged ? "speed " : "") +
               (control->startTimeChanged ? "start " : "") +
               (control->stopTimeChanged ? "stop" : "");
    };
    EXPECT_EQ(marks(), "");
    control->loop.setValue(true);
    control->mute.setValue(true);
    EXPECT_EQ(marks(), "");
    control->mediaSpeed.setValue(2.0f);
    EXPECT_EQ(marks(), "speed ");
    control->mediaStopTime.setValue(9.0);
    EXPECT_EQ(marks(), "speed stop");
    control->mediaStartTime.setValue(1.0);
    EXPECT_EQ(marks(), "speed start stop");

    // Outside a scene even a real change of mediaSpeed leaves the mark unset.
    zelMediaControl alone;
    alone.mediaSpeed.setValue(0.0f);
    EXPECT_FALSE(alone.speedChanged);
}
