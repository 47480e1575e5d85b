#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

// A decoding thread builds nodes and registers them while the render thread
// ticks the scene and a control thread puts the nodes into the graph: the
// registrations are serialised with the tick by the global scene lock.
TEST(SceneLock, RegistrationsWhileParsingAreSerialisedWithTheTick) {
    const zelRef<zelScene> scene = zelMakeRef<zelScene>();
    auto* group = new zelGroup();
    const zelRef<zelSFNode> root = zelMakeRef<zelSFNode>();
    root->setValue(group);
    group->setScene(scene.get());
    scene->setRoot(root.get());

    constexpr int nodes = 200;
    std::mutex queueLock;
    std::deque<zelRef<zelSFNode>> parsed;
    std::atomic<bool> parsing{true};

    std::thread decoder([&] {
        for (int id = 0; id < nodes; ++id) {
            // Built off the lock: nobody else sees these nodes yet.
            auto* sensor = new zelTimeSensor();
            sensor->cycleInterval.storeValue(0.5);
            sensor->loop.storeValue(true);
            zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
            holder->setNodeId(id);
            holder->setValue(sensor);
            scene->setNodeHolder(id, holder.get());
            scene->registerNode(sensor);
            const std::lock_guard<std::mutex> guard(queueLock);
            parsed.push_back(std::move(holder));
        }
        parsing = false;
    });
    std::thread control([&] {
        int applied = 0;
        while (applied < nodes) {
            zelRef<zelSFNode> holder;
            {
                const std::lock_guard<std::mutex> guard(queueLock);
                if (!parsed.empty()) {
                    holder = std::move(parsed.front());
                    parsed.pop_front();
                }
            }
            if (!holder) {
                std::this_thread::yield();
                continue;
            }
            lockSceneGraph(-1);
            group->children.append(holder.get());
            // Every tenth node is deleted again, as a NodeDelete would.
            if (applied % 10 == 0) {
                scene->replaceNode(holder.get(), nullptr, zelScene::remove, holder->getNodeId());
                group->children.removeNode(holder.get());
            }
            // The list holds it now (or it goes, deleted).
            holder.reset();
            unlockSceneGraph();
            ++applied;
        }
    });
    zelInt64 ms = 0;
    while (parsing || ms < 200) {
        lockSceneGraph(-1);
        scene->updateTime(ms);
        unlockSceneGraph();
        ms += 5;
    }
    decoder.join();
    control.join();
    lockSceneGraph(-1);
    scene->updateTime(ms);
    EXPECT_EQ(scene->getTimeSensors().size(), std::size_t(nodes - nodes / 10));
    EXPECT_EQ(group->children.getCount(), nodes - nodes / 10);
    unlockSceneGraph();
}
