// The media player adapter between the control's window thread, the control worker that applies
// object descriptor updates and the delivery thread that confirms user commands; and an adapter
// deleted while its channels notify it.

#include "RecordingPlayerListener.h"
#include "StreamControlFixture.h"

#include "client2/systems/zelMediaPlayerAdapterImpl.h"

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
