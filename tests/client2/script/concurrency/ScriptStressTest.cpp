#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelScript.h"
#include "client2/script/zelSMScriptObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

constexpr zelInt32 relayId = 4;
constexpr zelInt32 counterId = 5;
constexpr zelInt32 textId = 6;

zelRef<zelSFNode> holderFor(zelNode* node, zelInt32 nodeId) {
    zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    holder->setValue(node);
    holder->setNodeId(nodeId);
    node->setParent(holder.get());
    return holder;
}

zelInt32 indexOf(const zelNode& node, const char* name) {
    for (zelInt32 i = 0; i < node.getFieldVectorSize(); ++i) {
        if (node.getField(i)->hasName(name))
            return i;
    }
    return -1;
}

// A scene as a stream builds one, under the scene lock: a Text, a relay Script whose two
// eventIns the render thread and the control worker feed, which writes the Text through a
// node object and sends into a counting Script along a route (run inline on the script
// thread), and the counter.
zelRef<zelScene> buildScene() {
    const zelMutexGuard lock(getSceneGraphLock());
    zelRef<zelScene> scene = zelMakeRef<zelScene>();
    auto* group = new zelGroup();
    const zelRef<zelSFNode> root = holderFor(group, -1);
    group->setScene(scene.get());
    scene->setRoot(root.get());
    auto add = [&](zelInt32 nodeId, zelNode* node) {
        const zelRef<zelSFNode> holder = holderFor(node, nodeId);
        node->setScene(scene.get());
        group->children.append(holder.get());
        scene->setNodeHolder(nodeId, holder.get());
        scene->registerNode(node);
    };
    auto* text = new zelText();
    text->string.appendString("");
    add(textId, text);

    auto* relay = new zelScript();
    relay->addEventIn(std::make_unique<zelSFInt32>(), "fromRender");
    relay->addEventIn(std::make_unique<zelSFInt32>(), "fromControl");
    relay->addEventOut(std::make_unique<zelSFInt32>(), "relay");
    auto label = std::make_unique<zelSFNode>();
    label->setNode(text);
    relay->addField(std::move(label), "label");
    relay->appendSource("var seen = 0;"
                        "function fromRender(v, t) { ++seen; relay = v; }"
                        "function fromControl(v, t) {"
                        "  ++seen; relay = -v; label.string = new MFString('seen ' + seen);"
                        "}");
    add(relayId, relay);

    auto* counter = new zelScript();
    counter->addEventIn(std::make_unique<zelSFInt32>(), "relayed");
    counter->addEventOut(std::make_unique<zelSFInt32>(), "total");
    counter->appendSource("function relayed(v, t) { total = total + 1; }");
    add(counterId, counter);

    zelSFNode* out = scene->getNodeHolder(relayId);
    zelSFNode* in = scene->getNodeHolder(counterId);
    const zelInt32 outRef = relay->indexToOutId(indexOf(*relay, "relay"));
    const zelInt32 inRef = counter->indexToInId(indexOf(*counter, "relayed"));
    auto* route = new zelRoute(1, relayId, outRef, counterId, inRef);
    route->connect(out, relay->getFieldByOutId(outRef), in, counter->getFieldByInId(inRef));
    scene->addRoute(route);
    scene->startScripts();
    return scene;
}

// One event into the relay's eventIn, as a route delivers it; false when the scene has no
// relay at the moment.
bool sendToRelay(const zelRef<zelScene>& current, const char* eventIn, zelInt32 value,
                 double time) {
    const zelMutexGuard lock(getSceneGraphLock());
    zelSFNode* holder = current ? current->getNodeHolder(relayId) : nullptr;
    zelNode* node = holder ? holder->getNode() : nullptr;
    auto* field = node ? static_cast<zelSFInt32*>(node->findField(eventIn)) : nullptr;
    if (!field)
        return false;
    field->setTimeStamp(time);
    field->setValue(value);
    return true;
}

} // namespace

// The render thread and the control worker send 1,000 events each into Script nodes while a
// third thread deletes the relay and rebuilds the whole scene over and over: every script
// call, collection and engine restart stays on the script thread under the lent scene lock.
TEST(ScriptStress, EventsFromTwoThreadsWhileTheSceneIsDeletedAndRebuilt) {
    installScriptEngine();
    // Read and replaced under the scene lock only.
    zelRef<zelScene> current = buildScene();
    std::atomic<int> sendersDone{0};
    std::atomic<int> delivered{0};
    std::atomic<int> rounds{0};
    // A round of deletion and rebuilding after every 100 events; the senders wait for it
    // when they are 50 events ahead, so that every scene sees events and the rounds go on to
    // the end whatever the scheduling.
    constexpr int eventsPerRound = 100;
    auto sender = [&](const char* eventIn, double offset) {
        for (int sent = 0; sent < 1000;) {
            if (delivered.load() >= eventsPerRound * (rounds.load() + 1) + 50) {
                std::this_thread::yield();
                continue;
            }
            if (sendToRelay(current, eventIn, sent + 1, offset + sent)) {
                ++sent;
                ++delivered;
            } else {
                std::this_thread::yield();
            }
        }
        ++sendersDone;
    };
    std::thread rebuilder([&] {
        while (sendersDone.load() < 2) {
            if (delivered.load() < eventsPerRound * (rounds.load() + 1)) {
                std::this_thread::yield();
                continue;
            }
            {
                // What a NodeDelete of the relay does.
                const zelMutexGuard lock(getSceneGraphLock());
                zelSFNode* holder = current->getNodeHolder(relayId);
                current->replaceNode(holder, nullptr, zelScene::remove, relayId);
                if (zelField* parent = holder->getParent())
                    parent->removeNode(holder);
                current->removeNodeId(relayId);
            }
            std::this_thread::yield();
            {
                // The old scene goes first: with its last script the engine's thread and
                // context end, and the new scene's scripts start new ones.
                const zelMutexGuard lock(getSceneGraphLock());
                current.reset();
                current = buildScene();
            }
            ++rounds;
        }
    });
    std::thread render(sender, "fromRender", 0.0);
    std::thread control(sender, "fromControl", 0.5);
    render.join();
    control.join();
    rebuilder.join();
    EXPECT_EQ(delivered.load(), 2000);
    EXPECT_GE(rounds.load(), 2000 / eventsPerRound - 1);
    const zelMutexGuard lock(getSceneGraphLock());
    current.reset();
}
