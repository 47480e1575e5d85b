/*
 * Checks how the display visitor turns audio nodes into streams of the audio engine. A test builds
 * a scene, shows it and draws frames at chosen times; the visits create, route, update and destroy
 * streams in the recording engine, whose live streams and recorded calls are then compared with
 * what the nodes ask for. Time comes from nowMs alone, so no test waits for a real clock. Streams
 * outlive single frames, and the later tests follow them through device resets, replaced nodes,
 * replaced scenes and the end of the presenter.
 */
#include "DisplayVisitorFixture.h"
#include "RecordingAudioEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace display_visitor_test;
using Stream = RecordingAudioEngine::Stream;

// The offset that stands for a start or a stop that does not come.
constexpr zelInt64 kNever = std::numeric_limits<zelInt64>::max();

// The presenter drawing scenes with audio nodes into the recording audio engine, its audio
// visits reading a clock the test sets.
class AudioVisits : public DisplayVisitorOnRecordingEngine {
protected:
    void SetUp() override {
        // Has to be set before open(), which hands the pointer to the presenter.
        audioRenderer = &audio;
        open(320, 240);
        // The clock reads nowMs at the time of each call, so frameAt() can move time on without
        // installing a new clock.
        presenter->getDisplayVisitor()->setAudioClock([this] { return nowMs; });
    }
    template <typename Clip> Clip* withUrl(Clip* node, zelInt32 objectId) {
        zelSFUrl url;
        url.setObjectIdNoRoute(objectId);
        node->url.insertValue(-1, &url);
        return node;
    }
    // A Sound at the location playing the audio node given.
    template <typename Source>
    zelSound* sound(TestScene<zelGroup>& scene, Source* source, float x = 0, float y = 0,
                    float z = 0, zelInt32 nodeId = -1) {
        auto* node = scene.add(new zelSound(), nullptr, nodeId);
        node->location.setValue(x, y, z);
        scene.set(node->source, source);
        return node;
    }
    void frameAt(double seconds) {
        // Adding 0.5 before the cast rounds to the nearest millisecond, so a product just under
        // 11999 for 11.999 seconds is not cut to 11998. This holds for times from zero up.
        nowMs = static_cast<zelInt64>(seconds * 1000.0 + 0.5);
        // Leaves only this frame's calls on record; the streams themselves live on from frame to
        // frame.
        audio.clearCalls();
        frame();
    }

    // Declared in the derived class, it is destroyed before the base's members. The presenter
    // therefore has to go in TearDown(), while there is still an engine in which to destroy its
    // streams.
    RecordingAudioEngine audio;
    zelInt64 nowMs = 0;
};

TEST_F(AudioVisits, KeepASoundFirstSeenAtTheOriginUnpositioned) {
    TestScene<zelGroup> scene;
    auto* node = sound(scene, withUrl(new zelAudioClip(), 5));
    show(scene);
    frameAt(0);
    ASSERT_EQ(audio.live("sound").size(), 1u);
    Stream* s = audio.live("sound")[0];
    EXPECT_FALSE(s->positional);
    // Moving the sound off the origin updates the position of its stream, but whether the stream
    // is positional was settled when it was made.
    node->location.setValue(1, 2, 3);
    frameAt(0.1);
    EXPECT_FALSE(s->positional);
    EXPECT_FLOAT_EQ(s->position[2], 3.0f);
    EXPECT_EQ(audio.live("sound").size(), 1u);
    EXPECT_EQ(s->parent, audio.root());
}

TEST_F(AudioVisits, OpenVoicesPositionedOnlyUnderAPositionedSound) {
    struct Case {
        float x;
        const char* flags;
    };
    // The two flag words differ only in the bit 0x40000000, which goes with a sound placed away
    // from the origin.
    for (const Case& c : {Case{0, "0x10000031"}, Case{4, "0x50000031"}}) {
        TestScene<zelGroup> scene;
        sound(scene, withUrl(new zelAudioClip(), 5), c.x);
        show(scene);
        frameAt(0);
        const auto opened = audio.calls("openVoices");
        ASSERT_EQ(opened.size(), 1u);
        // The flags are the last word of the recorded call.
        EXPECT_EQ(opened[0].substr(opened[0].rfind(' ') + 1), c.flags);
        Stream* source = audio.live("source").back();
        // The voice runs from the source through the sound into the root sink.
        const zelUInt32 voice = audio.voiceFlags().rbegin()->first;
        ASSERT_EQ(source->routes.size(), 1u);
        EXPECT_EQ(source->routes[0].second, voice);
        EXPECT_TRUE(source->ownsVoices);
        EXPECT_EQ(source->parent, audio.live("sound").back());
        EXPECT_EQ(source->parent->routes.back(), std::make_pair(voice, voice));
        EXPECT_EQ(audio.root()->routes.back().first, voice);
        EXPECT_EQ(source->objectId, 5);
    }
}

TEST_F(AudioVisits, StartAndStopClipsAtTheirTimesToTheMillisecond) {
    struct Case {
        double start;
        double stop;
        zelInt64 startOffset;
        zelInt64 stopOffset;
    };
    const zelInt64 perMs = RecordingAudioEngine::framesPerMs;
    // The frame is drawn at time 0, so an offset is simply the time in milliseconds times perMs:
    // 2.7 seconds gives 2700 * perMs. A stop time that is not after the start, such as 0 or 2
    // after 3, counts as no stop. A negative start does not come, nor does 1e300, whose
    // milliseconds fit no 64-bit integer.
    const Case cases[] = {
        {-1, 0, kNever, kNever},
        {2.7, 0, 2700 * perMs, kNever},
        {0.29, 5.001, 290 * perMs, 5001 * perMs},
        {3, 2, 3000 * perMs, kNever},
        {1e300, 0, kNever, kNever},
    };
    for (const Case& c : cases) {
        TestScene<zelGroup> scene;
        auto* clip = withUrl(new zelAudioClip(), 5);
        clip->startTime.setValue(c.start);
        clip->stopTime.setValue(c.stop);
        clip->loop.setValue(true);
        sound(scene, clip);
        show(scene);
        frameAt(0);
        Stream* source = audio.live("source").back();
        EXPECT_EQ(source->start, c.startOffset) << "startTime " << c.start;
        EXPECT_EQ(source->stop, c.stopOffset) << "startTime " << c.start;
        EXPECT_TRUE(source->loop);
    }
}

TEST_F(AudioVisits, StartAnAudioSourceAtOnceOnlyForStartTimeZero) {
    const zelInt64 perMs = RecordingAudioEngine::framesPerMs;
    // Zero means now and 1.5 means 1500 milliseconds on, while a negative time does not start the
    // source at all.
    for (const double start : {0.0, 1.5, -2.0}) {
        TestScene<zelGroup> scene;
        auto* source = withUrl(new zelAudioSource(), 3);
        source->startTime.setValue(start);
        sound(scene, source);
        show(scene);
        frameAt(0);
        Stream* made = audio.live("source").back();
        EXPECT_EQ(made->start, start == 0 ? 0 : start > 0 ? 1500 * perMs : kNever);
        // The source is updated in its first frame even if its start lies ahead or does not come.
        EXPECT_GT(made->updates, 0);
    }
}

TEST_F(AudioVisits, MakeNoSourceForAClipWithoutObjectDescriptor) {
    TestScene<zelGroup> scene;
    sound(scene, new zelAudioClip());
    show(scene);
    frameAt(0);
    // Without a url there is no media to read, yet the Sound node still gets its own stream.
    EXPECT_TRUE(audio.live("source").empty());
    EXPECT_EQ(audio.live("sound").size(), 1u);
}

TEST_F(AudioVisits, KeepABufferActiveOnlyBetweenItsStartAndItsEnd) {
    struct Case {
        bool loop;
        float pitch;
        double now;
        bool active;
    };
    // The buffer starts at 10 and lasts 2 seconds, and both ends are exclusive: 10.0 and 12.0 are
    // inactive. Looping removes the end, so 13.0 is active. Pitch shortens the playing time: at
    // pitch 2 the end is 10 + 2 / 2 = 11, so 11.2 is past it. At pitch 0 only a looping buffer is
    // active.
    const Case cases[] = {
        {false, 1, 9.9, false},   {false, 1, 10.0, false}, {false, 1, 10.001, true},
        {false, 1, 11.999, true}, {false, 1, 12.0, false}, {true, 1, 13.0, true},
        {false, 0, 10.5, false},  {true, 0, 10.5, true},   {false, 2, 11.2, false},
    };
    for (const Case& c : cases) {
        TestScene<zelGroup> scene;
        auto* buffer = new zelAudioBuffer();
        buffer->loop.setValue(c.loop);
        buffer->startTime.setValue(10);
        buffer->length.setValue(2);
        buffer->pitch.setValue(c.pitch);
        sound(scene, buffer);
        show(scene);
        frameAt(c.now);
        ASSERT_EQ(audio.live("buffer").size(), 1u);
        Stream* made = audio.live("buffer")[0];
        EXPECT_EQ(made->active, c.active)
            << "at " << c.now << " loop " << c.loop << " pitch " << c.pitch;
        EXPECT_EQ(buffer->isActive.getValue(), c.active);
        // The stream gets the length as the node states it, not divided by the pitch, even for
        // pitch 2.
        EXPECT_FLOAT_EQ(made->length, 2.0f);
        // The same start is expected whatever the frame's time, so it counts on the scene's clock
        // and not from the frame that made the stream.
        EXPECT_EQ(made->start, 10000 * RecordingAudioEngine::framesPerMs);
        EXPECT_EQ(made->stop, kNever);
    }
}

TEST_F(AudioVisits, SendBufferActivityAlongARoute) {
    TestScene<zelGroup> scene;
    auto* buffer = new zelAudioBuffer();
    buffer->startTime.setValue(10);
    buffer->length.setValue(2);
    sound(scene, buffer);
    zelSFBool target;
    buffer->isActive.addRouteTarget(&target);
    show(scene);
    std::vector<std::pair<bool, double>> received;
    for (const double now : {9.0, 10.5, 11.0, 12.5, 13.0}) {
        frameAt(now);
        // Keeps the first value and then only changes: 9.0 gives false, 10.5 true and 12.5 false,
        // while 11.0 and 13.0 add nothing.
        if (received.empty() || received.back().first != target.getValue()) {
            received.emplace_back(target.getValue(), buffer->isActive.getTimeStamp());
        }
    }
    ASSERT_EQ(received.size(), 3u);
    // The time stamp is that of the frame that noticed the change, 10.5, and not the start time
    // 10.
    EXPECT_EQ(received[1], std::make_pair(true, 10.5));
    EXPECT_EQ(received[2], std::make_pair(false, 12.5));
}

TEST_F(AudioVisits, RecordABuffersSourcesIntoItsRecordVoice) {
    TestScene<zelGroup> scene;
    auto* buffer = new zelAudioBuffer();
    buffer->length.setValue(1);
    sound(scene, buffer);
    // Added to the buffer's children instead of the scene's root, which makes the clip an input of
    // the buffer.
    scene.add(withUrl(new zelAudioClip(), 8), buffer->getChildren());
    show(scene);
    frameAt(0);
    Stream* made = audio.live("buffer")[0];
    ASSERT_EQ(audio.live("source").size(), 1u);
    Stream* source = audio.live("source")[0];
    EXPECT_EQ(source->parent, made);
    // The source writes into a voice that belongs to the buffer, so it must not own it.
    EXPECT_FALSE(source->ownsVoices);
    ASSERT_EQ(source->routes.size(), 1u);
    EXPECT_EQ(source->routes[0].second, made->recordVoice);
    // The buffer plays through the sound on a voice of its own.
    EXPECT_TRUE(made->ownsVoices);
    EXPECT_EQ(made->parent, audio.live("sound")[0]);
}

TEST_F(AudioVisits, UnmuteOnlyTheChosenChildrenOfASwitch) {
    TestScene<zelGroup> scene;
    auto* choice = new zelAudioSwitch();
    zelSFInt32 value;
    // One entry for each child in turn: 0 mutes the first clip and 1 lets the second be heard.
    for (const zelInt32 chosen : {0, 1}) {
        value.setValue(chosen);
        choice->whichChoice.insertValue(-1, &value);
    }
    sound(scene, choice);
    scene.add(withUrl(new zelAudioClip(), 5), choice->getChildren());
    scene.add(withUrl(new zelAudioClip(), 6), choice->getChildren());
    show(scene);
    frameAt(0);
    frameAt(0.04);
    const auto sources = audio.live("source");
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_TRUE(sources[0]->muted);
    EXPECT_FALSE(sources[1]->muted);
    // Both play into the sound; the switch itself hangs under the root sink.
    EXPECT_EQ(sources[0]->parent, audio.live("sound")[0]);
    EXPECT_EQ(audio.live("switch")[0]->parent, audio.root());
}

TEST_F(AudioVisits, DestroyANodesStreamWithTheNodeButNotOnADeviceReset) {
    TestScene<zelGroup> scene;
    sound(scene, withUrl(new zelAudioClip(), 5), 0, 0, 0, 7);
    show(scene);
    frameAt(0);
    ASSERT_EQ(audio.live("sound").size(), 1u);
    // Render resources are lost with the device, but audio streams do not depend on it and have to
    // survive.
    presenter->resetDevice();
    frameAt(0.04);
    EXPECT_TRUE(audio.calls("destroyStream").empty());
    EXPECT_EQ(audio.live("sound").size(), 1u);
    EXPECT_EQ(audio.live("source").size(), 1u);
    // Deleting the Sound takes its clip along, so both streams go by the next frame.
    scene.deleteNode(7);
    frameAt(0.08);
    EXPECT_TRUE(audio.live("sound").empty());
    EXPECT_TRUE(audio.live("source").empty());
}

// A scene replaced by one with the same sound in it (a seek applies the scene's first unit
// again): the new nodes carry on the streams of the old ones, so the sound never breaks; a
// sound of other media does not, and what nobody took over goes after the frame.
TEST_F(AudioVisits, CarryASoundOnWhenItsNodesAreReplacedByOnesPlayingTheSameMedia) {
    TestScene<zelGroup> scene;
    sound(scene, withUrl(new zelAudioClip(), 5), 0, 0, 0, 7);
    sound(scene, withUrl(new zelAudioClip(), 6), 0, 0, 0, 8);
    show(scene);
    frameAt(0);
    ASSERT_EQ(audio.live("sound").size(), 2u);
    const std::vector<Stream*> sources = audio.live("source");
    ASSERT_EQ(sources.size(), 2u);
    // Picks the streams by object id, so the test does not depend on the order in which they were
    // made.
    Stream* const five = sources[0]->objectId == 5 ? sources[0] : sources[1];
    Stream* const six = sources[0]->objectId == 5 ? sources[1] : sources[0];
    scene.deleteNode(7);
    scene.deleteNode(8);
    sound(scene, withUrl(new zelAudioClip(), 5), 0, 0, 0, 9);
    // Object 4 played nowhere before, so this sound needs new streams while object 6's have no
    // taker.
    sound(scene, withUrl(new zelAudioClip(), 4), 0, 0, 0, 10);
    frameAt(0.04);
    const std::vector<Stream*> after = audio.live("source");
    ASSERT_EQ(after.size(), 2u);
    // Compares addresses: the very same stream must still be there, since an equal new one would
    // begin again from its start.
    EXPECT_NE(std::find(after.begin(), after.end(), five), after.end())
        << "the source of object 5 plays on";
    EXPECT_EQ(std::find(after.begin(), after.end(), six), after.end())
        << "the source of object 6 went";
    EXPECT_EQ(audio.live("sound").size(), 2u);
    EXPECT_EQ(audio.calls("destroyStream").size(), 2u) << "object 6's source and its sound";
    // The stream taken over is the new node's: it goes with that node.
    scene.deleteNode(9);
    frameAt(0.08);
    // What remains is object 4's source and its sound.
    EXPECT_EQ(audio.live("source").size(), 1u);
    EXPECT_EQ(audio.live("sound").size(), 1u);
}

// A seek's scene unit that replaces the whole scene: the sources of the scene that went carry on
// in the new one, and read their media through it; a source whose id names other media in the
// new scene is not taken over.
TEST_F(AudioVisits, CarryASoundOnIntoTheSceneThatReplacesItsOwnWhereItPlaysTheSameMedia) {
    TestScene<zelGroup> before;
    sound(before, withUrl(new zelAudioClip(), 5));
    sound(before, withUrl(new zelAudioClip(), 6));
    show(before);
    frameAt(0);
    const std::vector<Stream*> sources = audio.live("source");
    ASSERT_EQ(sources.size(), 2u);
    Stream* const five = sources[0]->objectId == 5 ? sources[0] : sources[1];
    Stream* const six = sources[0]->objectId == 5 ? sources[1] : sources[0];
    TestScene<zelGroup> after;
    sound(after, withUrl(new zelAudioClip(), 5));
    sound(after, withUrl(new zelAudioClip(), 6));
    show(after);
    // The old scene goes before the next frame, so the streams have to be handed over although the
    // nodes that made them are gone.
    before.releaseScene();
    // Makes object 6 name other media in the new scene, although its id is unchanged.
    audio.otherMediaId = 6;
    frameAt(0.04);
    const std::vector<Stream*> now = audio.live("source");
    // One source is carried over and one is made afresh for object 6.
    ASSERT_EQ(now.size(), 2u);
    EXPECT_NE(std::find(now.begin(), now.end(), five), now.end()) << "object 5 plays on";
    // The stream must point at the new scene, because the old one it read its media through has
    // been released.
    EXPECT_EQ(five->scene, after.scene());
    EXPECT_EQ(std::find(now.begin(), now.end(), six), now.end()) << "object 6 is other media";
    for (Stream* source : now) {
        EXPECT_EQ(source->scene, after.scene());
    }
    EXPECT_EQ(audio.live("sound").size(), 2u);
    EXPECT_EQ(audio.calls("destroyStream").size(), 2u) << "object 6's source and its sound";
}

TEST_F(AudioVisits, DestroyTheStreamsLeftWhenThePresenterGoes) {
    TestScene<zelGroup> scene;
    sound(scene, withUrl(new zelAudioClip(), 5));
    show(scene);
    frameAt(0);
    ASSERT_EQ(audio.live("source").size(), 1u);
    // Called here so that the engine can be examined afterwards; TearDown() calls it again and
    // finds the pointer already empty.
    closePresenter();
    // A stream left playing would keep its media object, and with it the stream's data, for ever.
    EXPECT_TRUE(audio.live("sound").empty());
    EXPECT_TRUE(audio.live("source").empty());
}

TEST_F(AudioVisits, StartTheSoundsOfAFrameThatWaitsForTheWidgetToTakeTheScenesSize) {
    // The scene asks for 160 x 120 pixels in a 320 x 240 widget: its shapes wait for the size,
    // its sound starts at once (a busy machine may take a while over the resize).
    TestScene<zelOrderedGroup> scene;
    scene.scene()->setPixelGeometry(true, 160, 120);
    rectangle(scene, 10, 10);
    auto* node = scene.add(new zelSound2D());
    scene.set(node->source, withUrl(new zelAudioSource(), 5));
    show(scene);
    frameAt(0);
    // The visitor has asked the widget for the new size, and the drawing stays back until that
    // size is reported.
    EXPECT_EQ(widget.calls().back(), "resize 160 120");
    EXPECT_TRUE(calls("drawTexturedRect").empty());
    ASSERT_EQ(audio.live("source").size(), 1u);
    Stream* source = audio.live("source")[0];
    // Plays the part of the widget reporting its new size, which releases the shapes.
    presenter->resize(160, 120);
    frameAt(0.04);
    EXPECT_EQ(calls("drawTexturedRect").size(), 1u);
    // The same stream as before the resize: the sound was neither doubled nor started anew.
    EXPECT_EQ(audio.live("source"), std::vector<Stream*>{source});
}

} // namespace
