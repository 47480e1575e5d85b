// The media player adapter between the control's window thread, the control worker that applies
// object descriptor updates and the delivery thread that confirms user commands; and an adapter
// deleted while its channels notify it.

#include "RecordingPlayerListener.h"
#include "StreamControlFixture.h"

#include "client2/scene/nodes/zelNodes.h"
#include "client2/systems/zelMediaPlayerAdapterImpl.h"
#include "tests/client2/scene/SceneTestSupport.h"

#include <atomic>
#include <thread>

using namespace systemstest;

namespace {

class AdapterConcurrencyTest : public StreamControlTest {
protected:
    void SetUp() override {
        StreamControlTest::SetUp();
        adapter = std::make_unique<zelMediaPlayerAdapterImpl>(child.get());
        adapter->addConditionListener(&listener);
        adapter->addStateListener(&listener);
        zelObjectDescriptorList list;
        list.push_back(audioDescriptor(10, 10));
        list.push_back(visualDescriptor(20, 20, 10));
        addObjects(std::move(list));
        ASSERT_EQ(adapter->choice().mainEsId, 10u);
    }
    void TearDown() override {
        adapter.reset();
        StreamControlTest::TearDown();
    }

    RecordingPlayerListener listener;
    std::unique_ptr<zelMediaPlayerAdapterImpl> adapter;
};

} // namespace

TEST_F(AdapterConcurrencyTest, AWindowThreadDrivesTheAdapterWhileConfirmsAndUpdatesArrive) {
    std::atomic<bool> stop{false};
    RecordingPlayerListener passing;
    std::thread window([&] {
        for (int i = 0; !stop.load(); ++i) {
            zelInt32 state = 0;
            double seconds = 0.0;
            switch (i % 8) {
            case 0: adapter->play(); break;
            case 1: adapter->pause(); break;
            case 2: adapter->seek(0.25 * i); break;
            case 3: adapter->stop(); break;
            case 4: adapter->getPlayState(state); break;
            case 5: adapter->getMediaPosition(seconds); break;
            case 6: adapter->setStartTime(0.5); break;
            default:
                adapter->addStateListener(&passing);
                adapter->removeStateListener(&passing);
                break;
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
    });
    // The scene's ServerCommand texts come in on yet another thread, under the scene lock.
    std::thread scene([&] {
        while (!stop.load()) {
            lockSceneGraph(-1);
            child->handleServerCommand("PLAY 10");
            unlockSceneGraph();
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    // Each update drops the main channels and chooses them again: more visual streams on the
    // audio clock keep the audio object main.
    for (zelUInt16 id = 100; id < 120; ++id) {
        zelObjectDescriptorList update;
        update.push_back(visualDescriptor(id, id, 10));
        ASSERT_EQ(child->odUpdate(std::move(update)), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(waitUntil([&] { return child->findStreamObject(119) != nullptr; }));
    stop.store(true);
    window.join();
    scene.join();
    EXPECT_TRUE(waitUntil([&] { return !child->isControlTaskRunning(); }));
    EXPECT_EQ(adapter->choice().mainEsId, 10u);
    EXPECT_FALSE(listener.calls().empty());
}

TEST_F(AdapterConcurrencyTest, ADeletedAdapterIsNeverCalledByItsChannels) {
    zelEsChannel* audio = channel(10);
    zelEsChannel* visual = channel(20);
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::vector<std::thread> notifiers;
    for (zelEsChannel* c : {audio, visual, audio}) {
        notifiers.emplace_back([&stop, &rounds, c] {
            while (!stop.load()) {
                c->reportError();
                c->requestPlayState(c->playState(), 0); // only announced again
                ++rounds;
            }
        });
    }
    ASSERT_TRUE(waitUntil([&] { return rounds.load() > 200; }));
    adapter.reset();
    const std::size_t heard = listener.calls().size();
    const int at = rounds.load();
    EXPECT_TRUE(waitUntil([&] { return rounds.load() > at + 200; }));
    stop.store(true);
    for (std::thread& t : notifiers)
        t.join();
    EXPECT_EQ(listener.calls().size(), heard);
    EXPECT_EQ(listener.calls().back(), "onCondition 2");
}

// A ServerCommand node the scene's event cascade triggers over and over (under the scene lock),
// the host playing and pausing from its window thread, and a scene stream's stage that decodes
// under its own lock and takes the scene lock: the node's play states are requested off the
// scene lock, after it, so no thread takes a stage's lock under the scene lock.
TEST_F(AdapterConcurrencyTest,
       ServerCommandsFromTheSceneGoOutOffTheSceneLockWhileTheHostPlaysAndPauses) {
    SceneBuilder scene;
    auto* node = scene.add(1, new zelServerCommand());
    scene.scene()->setSession(child.get());
    child->setScene(scene.scene());
    constexpr int rounds = 200;
    std::atomic<bool> stop{false};
    std::thread window([&] {
        for (int i = 0; !stop.load(); ++i) {
            if (i % 2 == 0)
                adapter->play();
            else
                adapter->pause();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    zelDecodeStage* stage = channel(20)->decodeStage();
    ASSERT_NE(stage, nullptr);
    std::thread decoder([&] {
        while (!stop.load()) {
            zelDecodeStageLock lock(*stage);
            lockSceneGraph(-1);
            unlockSceneGraph();
        }
    });
    for (int i = 0; i < rounds; ++i) {
        lockSceneGraph(-1);
        node->trigger.setValue(true);
        node->command.setValue(i % 2 == 0 ? "PAUSE 10;PLAY 20" : "PLAY 10;STOP 20");
        node->trigger.setValue(false);
        unlockSceneGraph();
    }
    stop.store(true);
    window.join();
    decoder.join();

    EXPECT_TRUE(waitUntil([&] { return !child->isControlTaskRunning(); }));
    EXPECT_TRUE(waitUntil([&] {
        return !channel(10)->isRequestPending() && !channel(20)->isRequestPending();
    }));
    // Once all is quiet a cascade's text still goes out after it.
    const std::size_t quiet = delivery->userCommands().size();
    lockSceneGraph(-1);
    node->trigger.setValue(true);
    node->command.setValue("STOP 20");
    node->trigger.setValue(false);
    unlockSceneGraph();
    EXPECT_TRUE(waitUntil([&] {
        const auto all = delivery->userCommands();
        for (std::size_t i = quiet; i < all.size(); ++i)
            if (all[i].esIds() == std::vector<zelUInt16>{20} &&
                all[i].texts() == std::vector<std::string>{"STOP"})
                return true;
        return false;
    }));
    scene.scene()->setSession(nullptr);
    child->setScene(nullptr);
}
