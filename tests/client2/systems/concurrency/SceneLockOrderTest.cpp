// The locks a playing presentation takes on its threads: the control worker's stream control
// calls into the channels' stages under the stream-table lock, the scene stream's stage
// decodes the scene under its own lock and the global scene lock, and the renderer asks the
// scene for a media object (as a MediaSensor does each frame) under the scene lock. None of
// them may take these locks in an order another takes them the other way round.

#include "RecordingHost.h"

#include "client2/decoders/zelDecoderContext.h"
#include "client2/delivery/file/zelFileDeliverySession.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "client2/systems/zelStreamObject.h"
#include "runtime/zelResults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace systemstest;

namespace {

const std::string mediaFile = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/media_video_audio.mp4";

TEST(SceneLockOrder, RendererFindsMediaObjectsWhileStreamControlStartsTheScenesStreams) {
    zel::decoder::registerDecoderFactoryElements();
    StubGraphicsEngine::failInit.store(false);
    startStubGraphics(true);
    zelISMADeliveryLayerFactory::setSessionMaker(
        [](zelDMIFInstanceObserver* observer, const zelClientDeliveryConfig&) {
            return std::unique_ptr<zelDMIFInstance>(new zelFileDeliverySession(observer));
        });
    SessionBench bench;
    zelRef<zelClientAppSession> session = zelMakeRef<zelClientAppSession>(bench.services());
    session->setUserInterface(&bench.ui);
    session->setWidget(&bench.widget);

    // The renderer stand-in: from before the session opens until the video object is found,
    // it looks the object up under the scene lock, as a MediaSensor's update does.
    std::atomic<bool> found{false};
    std::atomic<bool> stop{false};
    std::thread renderer([&] {
        while (!stop.load() && !found.load()) {
            const zelRef<zelClientSession> child = session->getChildSession();
            const zelRef<zelScene> scene = child ? child->getSceneRef() : zelRef<zelScene>();
            // The video stream's object descriptor id, looked up off the scene lock.
            zelInt32 videoObject = -1;
            if (child)
                for (zelStreamObject* object : child->getStreamObjects())
                    if (object->findChannel(3))
                        videoObject = object->objectDescriptorId();
            if (scene && videoObject >= 0) {
                lockSceneGraph(zel::wait::infinite);
                if (zelComposerInterface* composer = scene->getMediaObject(videoObject)) {
                    composer->getMediaTime();
                    found.store(true);
                }
                unlockSceneGraph();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });

    ASSERT_EQ(session->open(("file://" + mediaFile).c_str()), 0);
    EXPECT_TRUE(waitUntil([&] { return found.load(); }, std::chrono::seconds(30)));
    stop.store(true);
    renderer.join();

    session->close(true);
    EXPECT_TRUE(waitUntil([&] { return session->isFinished(); }));
    session.reset();
    zelISMADeliveryLayerFactory::setSessionMaker(nullptr);
    stopGraphics();
}

} // namespace
