/*
 * Runs an application session against a fake delivery layer and checks what its opens and closes
 * ask of that layer, of the listener and of the presenter. An open returns 0 before the attach has
 * finished, so the tests poll with waitUntil until a child session, a root object or a finished
 * state appears, and only then look at the recorded requests, logs and calls. Where a test opens
 * twice, the old child has to be told apart from the new one, because the session is reused and
 * the recordings add up.
 */
#include "AppSessionFixture.h"
#include "StreamControlFixture.h"

#include "client2/systems/zelDeliveryLayerFactory.h"

using namespace systemstest;

// A file URL loses its scheme and keeps the space in its path as it is, while an rtsp URL reaches
// the attach whole, with its port and query.
TEST_F(AppSessionTest, TheSchemeDecidesTheAddressTheAttachGets) {
    struct Case {
        const char* url;
        const char* address;
    };
    const Case cases[] = {
        {"file:///movies/my clip.mp4", "/movies/my clip.mp4"},
        {"rtsp://127.0.0.1:8554/a.mp4?x=1", "rtsp://127.0.0.1:8554/a.mp4?x=1"},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        ASSERT_EQ(session->open(c.url), 0);
        // Requests add up over the cases: in the second one seen is 1, so the wait is for two
        // attach requests. attached() alone could still hold for the child of the case before.
        ASSERT_TRUE(waitUntil([&] {
            return delivery->requests(RequestKind::serviceAttach).size() == seen + 1 && attached();
        }));
        EXPECT_EQ(delivery->requests(RequestKind::serviceAttach)[seen].texts[0], c.address);
        ++seen;
    }
}

TEST_F(AppSessionTest, TellsWhetherTheInitialObjectDescriptorLeadsToAScene) {
    // An initial object descriptor with the streams of these types (3: scene description).
    auto iodWith = [](std::vector<zelUInt32> streamTypes) {
        zelInitialObjectDescriptor iod;
        iod.objectDescriptorId.setValue(1);
        iod.reserved.setValue(0x0F);
        zelUInt16 esId = 1;
        for (const zelUInt32 type : streamTypes) {
            auto od = mediaDescriptor(1, esId++, type, type == 3 ? 2 : 0x20);
            // The stream descriptor is taken out of the temporary object descriptor, which goes at
            // the end of this pass, so that only the list in iod holds it.
            iod.esDescriptors.append(od->esDescriptors.removeAt(0));
        }
        std::vector<zelUInt8> bytes;
        zel::od::writeBlock(iod, bytes);
        return bytes;
    };
    struct Case {
        const char* what;
        std::vector<zelUInt8> iod;
        bool scene;
    };
    const Case cases[] = {
        {"no streams", iodBytes(5), false},
        {"a video stream alone", iodWith({4}), false},
        {"a scene and an object descriptor stream", iodWith({3, 1}), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Answer attach;
        attach.iod = c.iod;
        delivery->setAnswer(RequestKind::serviceAttach, attach);
        // The child of the case before may still be there after the next open, so the wait is for
        // a different one. Holding a reference to it also keeps its address from being used again
        // for the new child, which would make the two compare equal.
        const zelRef<zelClientSession> before = session->getChildSession();
        ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
        ASSERT_TRUE(waitUntil([&] {
            const zelRef<zelClientSession> child = session->getChildSession();
            return child && child != before;
        }));
        EXPECT_EQ(session->getChildSession()->leadsToScene(), c.scene);
    }
}

TEST_F(AppSessionTest, AnAttachLogsItsAddressAndShowsTheChildThroughTheRootInline) {
    EXPECT_EQ(rootObjectId(), -1);
    ASSERT_EQ(session->open("file:///movies/a%d.mp4"), 0);
    // Both conditions are needed: the child may be attached before the root inline shows the
    // object of its scene, whose id is 5 here.
    ASSERT_TRUE(waitUntil([this] { return attached() && rootObjectId() == 5; }));
    session->close(false);
    ASSERT_TRUE(waitUntil([this] { return !attached() && session->isFinished(); }));
    const auto logs = bench.ui.logs();
    ASSERT_EQ(logs.size(), 2u);
    // The address is an argument, never a format.
    EXPECT_EQ(logs[0], "ServiceAttach(/movies/a%d.mp4)\n");
    EXPECT_EQ(logs[1], "ServiceDetach()\n");
    // Over the open and the close the render state is reset at least once, and none of the resets
    // may be counted as unlocked.
    EXPECT_EQ(bench.presenter->unlockedResets(), 0);
    EXPECT_GE(bench.presenter->count("resetRenderState"), 1);
}

TEST_F(AppSessionTest, ASecondOpenDetachesTheOldChildBeforeAttachingTheNewOne) {
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    ASSERT_TRUE(waitUntil([this] { return attached(); }));
    // This reference keeps the first child alive after the session lets go of it, so that
    // isDying() can still be asked below and the listener's pointers still compare with a live
    // object.
    const zelRef<zelClientSession> first = session->getChildSession();

    Answer second;
    // A different object id, 9 instead of 5, shows that the root inline has moved on to the second
    // scene and does not merely still show the first.
    second.iod = iodBytes(9);
    delivery->setAnswer(RequestKind::serviceAttach, second);
    ASSERT_EQ(session->open("file:///movies/b.mp4"), 0);
    ASSERT_TRUE(waitUntil([&] {
        const zelRef<zelClientSession> child = session->getChildSession();
        return child && child != first && rootObjectId() == 9;
    }));
    // Deleted by its delete task once finished: shut down, its delivery session gone.
    EXPECT_TRUE(waitUntil([&] { return first->isDying() && delivery->sessionsAlive() == 1; }));
    EXPECT_FALSE(session->hasChild(first.get()));

    // The order is the point: the detach of the first child lies between the two attaches, and
    // each call carries the child it is about. A detach that came late would swap the last two
    // entries.
    const auto calls = listener.calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].first, "attached");
    EXPECT_EQ(calls[0].second, first.get());
    EXPECT_EQ(calls[1].first, "detached");
    EXPECT_EQ(calls[1].second, first.get());
    EXPECT_EQ(calls[2].first, "attached");
    EXPECT_EQ(calls[2].second, session->getChildSession().get());
}

TEST_F(AppSessionTest, AFinalCloseFinishesWithinASecond) {
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    ASSERT_TRUE(waitUntil([this] { return attached(); }));
    session->close(true);
    // The limit given here replaces waitUntil's default, so a close that finishes, but later than
    // a second, fails the test.
    EXPECT_TRUE(waitUntil([this] { return session->isFinished(); }, std::chrono::seconds(1)));
    EXPECT_EQ(delivery->sessionsAlive(), 0);
    EXPECT_EQ(bench.audio.count("stopDriver"), 1);
    EXPECT_EQ(bench.presenter->count("stop"), 1);
}

TEST_F(AppSessionTest, AFinalCloseWithoutAChildOnlyEndsPointerInput) {
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    ASSERT_TRUE(waitUntil([this] { return attached(); }));
    session->close(true);
    ASSERT_TRUE(waitUntil([this] { return session->isFinished(); }));
    // Counted only once the first close has finished, so that its own requests are all in. With no
    // child left to detach, the second close must leave the number unchanged and the session
    // finished.
    const size_t requestsBefore = delivery->requests().size();
    session->close(true);
    EXPECT_TRUE(session->isFinished());
    EXPECT_EQ(delivery->requests().size(), requestsBefore);
}

// Adding a listener again and removing one that is not registered both return false and change
// nothing. The listener is a local, so it has to be off the list before the test returns.
TEST_F(AppSessionTest, ListenersRegisterOnce) {
    RecordingServiceListener other;
    EXPECT_TRUE(session->addSvcSessionCtlListener(&other));
    EXPECT_FALSE(session->addSvcSessionCtlListener(&other));
    EXPECT_TRUE(session->removeSvcSessionCtlListener(&other));
    EXPECT_FALSE(session->removeSvcSessionCtlListener(&other));
}

TEST_F(AppSessionTest, AConfigurationReachesOnlyTheDeliverySessionsMadeAfterIt) {
    zelClientDeliveryConfig before(5.0f, 30, 10000, false);
    // Reads the configuration in force into before, so that the last line can put it back.
    session->getDeliveryConfig(before);
    zelClientDeliveryConfig first(2.5f, 40, 10000, false);
    session->setDeliveryConfig(first);
    ASSERT_EQ(session->open("file:///movies/a.mp4"), 0);
    ASSERT_TRUE(waitUntil([this] { return attached(); }));
    zelClientDeliveryConfig later(9.0f, 50, 10000, false);
    // Set when the delivery session exists already: that one must keep 2.5 and 40 and see nothing
    // of 9 and 50.
    session->setDeliveryConfig(later);

    const auto configs = delivery->configs();
    ASSERT_EQ(configs.size(), 1u);
    EXPECT_FLOAT_EQ(configs[0].getBufferingTime(), 2.5f);
    EXPECT_EQ(configs[0].getRequestTimeout(), 40u);
    // The recorded configuration could be right while the live session had picked up the later
    // one, so the session itself is asked too.
    EXPECT_FLOAT_EQ(delivery->sessions()[0]->getConfig().getBufferingTime(), 2.5f);
    session->setDeliveryConfig(before);
}
