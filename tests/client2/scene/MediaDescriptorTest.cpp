/*
 * Runs a scene's clock tick by tick and checks which stream control requests the media nodes
 * cause. Nodes whose urls name the same object descriptor id share one descriptor in the scene,
 * which is active while at least one of them is inside its time window. A node needs its id before
 * it is added, because adding is what files it. Fields are set up first, then a tick returns the
 * requests it sent, and the node's own outputs are checked after that. Further tests cover a
 * sensor following a fake composer, and nodes that are deleted or renamed while filed.
 */
#include "NodeBehaviourSupport.h"
#include "SceneTestSupport.h"

#include "client2/scene/zelComposerInterface.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// Gives a media node a url naming object descriptor id (before it is registered).
template <typename T> T* named(T* node, zelInt32 id) {
    // Element 0 below is the url appended here, which requires a node whose url list is still
    // empty.
    node->url.appendField(std::make_unique<zelSFUrl>());
    node->url.getElement(0)->setObjectIdSilently(id);
    return node;
}

// A scene with a session that keeps the request lists the ticks send.
struct MediaScene {
    // Declared before the builder, so it is destroyed after it. The destructor body detaches it
    // from the scene while both still exist.
    QueueingSession session;
    SceneBuilder b;
    MediaScene() { b.scene()->setSession(&session); }
    ~MediaScene() { b.scene()->setSession(nullptr); }

    // The requests of one tick (none: an empty list).
    zelStreamControlList tick(zelInt64 ms) {
        // Lists from earlier ticks are dropped, so what is returned belongs to this tick alone.
        // The argument is in milliseconds, whereas the nodes' times are in seconds: 10000 matches
        // a startTime of 10.0.
        session.lists.clear();
        b.scene()->updateTime(ms);
        EXPECT_LE(session.lists.size(), 1u);
        return session.lists.empty() ? zelStreamControlList{} : session.lists[0];
    }
};

// A composer whose answers the test switches through public members between ticks. Its reference
// count shows whether a sensor still holds it.
class FakeComposer : public zelComposerInterface {
public:
    // Owned by the test: the handles that hold it only count.
    void lastReferenceReleased() override {}
    bool isUsable() const override { return usable; }
    bool isPlaying() const override { return playing; }
    double getMediaTime() const override { return mediaTime; }
    double getDuration() const override { return 42.0; }

    bool usable = true;
    bool playing = false;
    double mediaTime = 0.0;
};

class ComposerSession : public QueueingSession {
public:
    zelComposerInterface* findMediaObject(zelInt32 id) override {
        // Id 7 is the one the sensor under test names; any other id finds nothing.
        return id == 7 ? &composer : nullptr;
    }
    FakeComposer composer;
};

} // namespace

TEST(MediaDescriptors, AudioClipStartsPlayingAtTheFirstTickInItsWindow) {
    MediaScene s;
    auto* clip = s.b.add(1, named(new zelAudioClip(), 7));
    clip->startTime.storeValue(10.0);
    // 9.99 s is just short of the start, so neither a request nor isActive may appear yet.
    EXPECT_TRUE(s.tick(9990).empty());
    EXPECT_FALSE(clip->isActive.getValue());

    const zelStreamControlList requests = s.tick(10000);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].objectId, 7);
    EXPECT_EQ(requests[0].command, zelStreamControlRequest::play);
    EXPECT_EQ(requests[0].active, 1);
    EXPECT_EQ(requests[0].speed, 1.0f);
    // No MediaControl names this stream, so the request carries defaults: speed 1, start -1 and
    // the largest double as stop. The clip's own startTime of 10 decides when the request is sent,
    // not what is in it.
    EXPECT_EQ(requests[0].startTime, -1.0);
    EXPECT_EQ(requests[0].stopTime, std::numeric_limits<double>::max());
    EXPECT_TRUE(clip->isActive.getValue());
    // The event is stamped with the tick's scene time in seconds.
    EXPECT_EQ(clip->isActive.getTimeStamp(), 10.0);

    // stopTime 0 is not above startTime: the stream stays wanted.
    EXPECT_TRUE(s.tick(10040).empty());
    EXPECT_TRUE(s.tick(500000).empty());
}

TEST(MediaDescriptors, MediaControlDecidesTheCommandOfEachChange) {
    using R = zelStreamControlRequest;
    // Each row starts a stream under a MediaControl, sends one event into that control and names
    // the expected follow-up. A new speed gives play with start -1, although the control's own
    // start is 2, whereas speed 0 pauses and keeps the 2. A changed stop time or loop sends
    // nothing by itself.
    const struct Case {
        const char* what;
        float speed;         // the MediaControl's speed before the stream starts
        double controlStart; // and its start time
        zelInt32 firstCommand;
        // An event into one field of the MediaControl while the stream plays.
        const char* field;
        double value;
        zelInt32 command; // -1: no request
        double start;
    } cases[] = {
        {"start time event seeks", 1.0f, -1.0, R::play, "mediaStartTime", 4.0, R::seek, 4.0},
        {"speed event plays on", 1.0f, 2.0, R::play, "mediaSpeed", 2.0, R::play, -1.0},
        {"speed 0 event pauses", 1.0f, 2.0, R::play, "mediaSpeed", 0.0, R::pause, 2.0},
        {"stop time event alone sends nothing", 1.0f, -1.0, R::play, "mediaStopTime", 30.0, -1, 0},
        {"speed 0 starts paused", 0.0f, -1.0, R::pause, "loop", 1.0, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MediaScene s;
        auto* clip = s.b.add(1, named(new zelAudioClip(), 7));
        auto* control = s.b.add(2, named(new zelMediaControl(), 7));
        // storeValue sets the state the stream starts with; the event sent later goes through
        // setValue, whose mark the next tick picks up.
        control->mediaSpeed.storeValue(c.speed);
        control->mediaStartTime.storeValue(c.controlStart);
        clip->startTime.storeValue(1.0);
        zelStreamControlList requests = s.tick(1000);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, c.firstCommand);
        EXPECT_EQ(requests[0].speed, c.speed);

        zelField* field = control->getField(fieldIndex(*control, c.field));
        // The row gives each value as a double, so the field's type picks the matching setter. The
        // bool branch serves as the fallback and is reached by the loop row.
        if (field->getTypeCode() == zel::fieldType::SFTime)
            static_cast<zelSFTime*>(field)->setValue(c.value);
        else if (field->getTypeCode() == zel::fieldType::SFFloat)
            static_cast<zelSFFloat*>(field)->setValue(static_cast<float>(c.value));
        else
            static_cast<zelSFBool*>(field)->setValue(c.value != 0.0);
        requests = s.tick(1100);
        if (c.command < 0) {
            EXPECT_TRUE(requests.empty());
            continue;
        }
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, c.command);
        EXPECT_EQ(requests[0].startTime, c.start);
        // The marks are used up.
        EXPECT_TRUE(s.tick(1200).empty());
    }
}

TEST(MediaDescriptors, LeavingTheWindowStopsOrPauses) {
    // The control's start time decides how the stream ends: with 3.0 the request is stop, with
    // -1.0 it is pause.
    for (const double controlStart : {3.0, -1.0}) {
        SCOPED_TRACE(controlStart);
        MediaScene s;
        auto* clip = s.b.add(1, named(new zelAudioClip(), 7));
        auto* control = s.b.add(2, named(new zelMediaControl(), 7));
        control->mediaStartTime.storeValue(controlStart);
        clip->startTime.storeValue(1.0);
        clip->stopTime.storeValue(2.0);
        EXPECT_EQ(s.tick(1000).size(), 1u);
        // The tick falls exactly on stopTime 2.0, which already counts as outside the window.
        const zelStreamControlList requests = s.tick(2000);
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].command, controlStart == -1.0 ? zelStreamControlRequest::pause
                                                            : zelStreamControlRequest::stop);
        EXPECT_EQ(requests[0].active, 0);
        EXPECT_FALSE(clip->isActive.getValue());
    }
}

TEST(MediaDescriptors, NodesOfOneStreamShareOneDescriptor) {
    MediaScene s;
    auto* early = s.b.add(1, named(new zelAudioClip(), 7));
    auto* late = s.b.add(2, named(new zelMovieTexture(), 7));
    // A second stream whose start lies far beyond the ticks below, so it adds a descriptor but no
    // requests.
    s.b.add(3, named(new zelAudioSource(), 8))->startTime.storeValue(100.0);
    early->startTime.storeValue(1.0);
    early->stopTime.storeValue(2.0);
    late->startTime.storeValue(1.5);
    late->stopTime.storeValue(3.0);
    // Held by reference, so the checks after the deletions see the map as it is then.
    const zelMediaDescriptorMap& map = s.b.scene()->getMediaDescriptors();
    EXPECT_EQ(map.getCount(), 2);
    ASSERT_NE(map.get(7), nullptr);
    EXPECT_EQ(map.get(7)->getNodes().size(), 2u);

    // At 1.0 s just the first node is in its window (1 to 2), and that is enough to start the
    // stream.
    EXPECT_EQ(s.tick(1000).size(), 1u);
    // Active while either is inside its window.
    EXPECT_TRUE(s.tick(2500).empty());
    // At 2.5 s the first node has left and the second (1.5 to 3) is still in. Each node's isActive
    // follows its own window, while the shared stream sends nothing until both are out at 3.0 s.
    EXPECT_TRUE(late->isActive.getValue());
    EXPECT_FALSE(early->isActive.getValue());
    ASSERT_EQ(s.tick(3000).size(), 1u);

    // Deleting the nodes deletes the descriptor.
    s.b.deleteNode(1);
    s.b.deleteNode(2);
    EXPECT_EQ(map.get(7), nullptr);
    EXPECT_EQ(map.getCount(), 1);
}

TEST(MediaDescriptors, InitialStreamControlOfImagesAndUnusedStreams) {
    MediaScene s;
    s.b.add(1, named(new zelImageTexture(), 5));
    // Default times: startTime 0 and stopTime 0 leave the window open.
    s.b.add(2, named(new zelAudioClip(), 7));
    zelStreamControlRequest request;
    // Answers for one stream without a tick having run. An image counts as active and playing from
    // the start.
    s.b.scene()->getStreamControl(request, 5);
    EXPECT_EQ(request.inScene, 1);
    EXPECT_EQ(request.active, 1);
    EXPECT_EQ(request.command, zelStreamControlRequest::play);
    // No node names stream 6, so it is reported as not in the scene, yet the id is still filled
    // in. The same request object is reused, so values left from stream 5 must be overwritten.
    s.b.scene()->getStreamControl(request, 6);
    EXPECT_EQ(request.objectId, 6);
    EXPECT_EQ(request.inScene, 0);
    s.b.scene()->getStreamControl(request, 7);
    EXPECT_EQ(request.inScene, 1);
    EXPECT_EQ(request.active, 1);
    EXPECT_EQ(request.command, zelStreamControlRequest::play);
}

TEST(MediaDescriptors, MediaSensorFollowsItsComposer) {
    ComposerSession session;
    SceneBuilder b;
    b.scene()->setSession(&session);
    auto* sensor = b.add(1, named(new zelMediaSensor(), 7));
    b.scene()->updateTime(1000);
    // The first tick makes the sensor find its composer and take one reference.
    EXPECT_EQ(session.composer.getRefCount(), 1);
    // The duration is passed on even though the composer is not playing yet.
    EXPECT_EQ(sensor->mediaDuration.getValue(), 42.0);
    EXPECT_FALSE(sensor->isActive.getValue());

    session.composer.playing = true;
    session.composer.mediaTime = 3.5;
    b.scene()->updateTime(1100);
    EXPECT_TRUE(sensor->isActive.getValue());
    EXPECT_EQ(sensor->mediaCurrentTime.getValue(), 3.5);
    EXPECT_EQ(sensor->mediaCurrentTime.getTimeStamp(), 1.1);

    session.composer.playing = false;
    b.scene()->updateTime(1200);
    EXPECT_FALSE(sensor->isActive.getValue());

    // An unusable composer is let go.
    session.composer.usable = false;
    b.scene()->updateTime(1300);
    EXPECT_EQ(session.composer.getRefCount(), 0);
    // Detached by hand, as this test does not use MediaScene, whose destructor does it.
    b.scene()->setSession(nullptr);
}

TEST(MediaDescriptors, NodesDeletedByTheTicksOwnEventsAreNotServed) {
    // Clip 1's isActive reaches a probe that deletes clip 2 and then clip 1
    // itself, while the tick walks the descriptor that holds both.
    MediaScene s;
    auto* first = s.b.add(1, named(new zelAudioClip(), 7));
    auto* second = s.b.add(2, named(new zelAudioClip(), 7));
    auto* probe = s.b.add(3, new ProbeNode());
    probe->add<zelSFBool>("in", zel::fieldKind::eventIn);
    first->startTime.storeValue(1.0);
    second->startTime.storeValue(1.0);
    // Field 0 is the probe's one added input, so the deletions below run inside updateTime, in the
    // middle of the first clip's own event.
    first->isActive.addRouteTarget(probe->getField(0));
    int calls = 0;
    probe->onEvent = [&s, &calls](zelField*) {
        ++calls;
        s.b.deleteNode(2);
        s.b.deleteNode(1);
    };
    // Both clip pointers are dead once this returns, so the checks use just the requests, the
    // counter and the map.
    const zelStreamControlList requests = s.tick(1000);
    EXPECT_EQ(calls, 1);
    // Both clips left during the tick: the stream ends inactive.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].command, zelStreamControlRequest::pause);
    EXPECT_EQ(requests[0].active, 0);
    // The emptied descriptor must be gone after the tick, even though it was being walked when its
    // nodes left.
    EXPECT_EQ(s.b.scene()->getMediaDescriptors().getCount(), 0);
}

TEST(MediaDescriptors, NodeWhoseUrlChangedLeavesItsDescriptorWhenDeleted) {
    MediaScene s;
    auto* clip = s.b.add(1, named(new zelAudioClip(), 7));
    s.b.add(2, named(new zelAudioClip(), 8));
    s.b.add(3, new zelAudioClip()); // no url: filed nowhere
    EXPECT_EQ(s.b.scene()->getMediaDescriptors().getCount(), 2);
    // Now naming the other stream; its first descriptor must still let it go.
    clip->url.getElement(0)->setObjectIdSilently(8);
    // Removal has to find the descriptor the node was filed under, 7, not the one its url names
    // now. Going by the url would leave a dead node in 7.
    s.b.deleteNode(1);
    EXPECT_EQ(s.b.scene()->getMediaDescriptors().get(7), nullptr);
    ASSERT_NE(s.b.scene()->getMediaDescriptors().get(8), nullptr);
    // Stream 8 still has just its own clip: changing the id did not file the first clip there.
    EXPECT_EQ(s.b.scene()->getMediaDescriptors().get(8)->getNodes().size(), 1u);
    // A tick after the deletion would run into the deleted clip if a descriptor still listed it.
    s.tick(1000);
    // This node was never filed, so its deletion must cope with having no descriptor to leave.
    s.b.deleteNode(3);
}
