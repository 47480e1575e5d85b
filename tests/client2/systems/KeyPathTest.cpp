// A key from the key manager to the scene: through the interaction channel's sync layer, its
// decode stage on a worker and the interaction decoder, into the InputSensor's command on the
// scene of later_nodes.mp4 (a Valuator KEY_VAL fed by the sensor's seven commands).

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/decoders/zelDecoderContext.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/od/zelES_Descriptor.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelKeyManager.h"
#include "client2/systems/zelPipelineFactory.h"
#include "runtime/zelTaskGroup.h"
#include "runtime/zelThread.h"

#include "../decoders/bifs/WholeSceneStream.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

zelRef<zelScene> decodeLaterNodes() {
    return decodeWholeSceneStream(std::string(KEMRO_TEST_DATA_DIR) + "/bifs/later_nodes.bifs");
}

// The application session as the interaction path sees it: the keys' manager, the scene the
// keys go to, and the session's scene-command queue, which here runs each posted frame at once
// under the scene lock.
class KeyedSession : public zelClientSession {
public:
    KeyedSession() : zelClientSession(nullptr) {}
    zelKeyManager* getKeyManager() override { return &keys; }
    zelRef<zelScene> getSceneRef() const override { return scene; }
    int postBIFSCommand(zelCommandFrame* frame) override {
        const zelRef<zelCommandFrame> held(frame);
        const zelMutexGuard lock(getSceneGraphLock());
        frame->execute(scene.get());
        if (watched)
            values.push_back(watched->getValue());
        ++posted;
        return 0;
    }
    const zelSFInt32* watched = nullptr;
    std::vector<zelInt32> values; // the watched field after each posted frame
    zelKeyManager keys{this};
    zelRef<zelScene> scene;
    std::atomic<int> posted{0};
};

// The session's decode stages for the interaction stream, on one worker of their own.
class InteractionPipeline : public zelPipelineFactory {
public:
    InteractionPipeline() {
        zel::decoder::registerDecoderFactoryElements(&registry);
        group.createWorkers(1, true, zel::priority::normal);
        while (!group.allRunning())
            std::this_thread::yield();
    }
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32,
                                                      zelUInt32) override {
        auto stage = std::make_unique<zelCommandDecodeStage>(&channel, zelSystemEngineClock());
        stage->setRegistry(&registry);
        stage->setTaskGroup(&group);
        return stage;
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel&, zelUInt32) override {
        return nullptr;
    }

    zel::decoder::factory registry;
    zelTaskGroup group;
};

TEST(KeyPath, TurnsKey0x141IntoTheValue65OfTheSensorsFirstCommand) {
    zelRef<KeyedSession> session = zelMakeRef<KeyedSession>();
    session->scene = decodeLaterNodes();
    ASSERT_TRUE(session->scene);
    session->scene->setSession(session.get());
    // KEY_VAL.inSFInt32: the field the first command of the sensor's buffer replaces.
    const zelSFInt32* keyValue = nullptr;
    {
        const zelMutexGuard lock(getSceneGraphLock());
        zelNode* sensor = session->scene->getEnabledInputSensor();
        ASSERT_NE(sensor, nullptr);
        auto* buffer = static_cast<zelSFCommandBuffer*>(sensor->getField(1));
        auto* command =
            dynamic_cast<zelFieldReplaceCommand*>(buffer->getFrame()->getCommand(0));
        ASSERT_NE(command, nullptr);
        zelNode* node = session->scene->getNodeHolder(command->getNodeId())->getNode();
        ASSERT_EQ(node->getNodeType(), zelValuator::kTypeCode);
        keyValue = &static_cast<zelValuator*>(node)->inSFInt32;
        ASSERT_EQ(node->getFieldByInId(command->getInId()), keyValue);
        ASSERT_EQ(keyValue->getValue(), 0);
        session->watched = keyValue;
    }

    InteractionPipeline pipeline;
    {
        zelES_Descriptor descriptor;
        descriptor.esId.setValue(40);
        descriptor.decoderConfig.streamType.setValue(10);
        descriptor.decoderConfig.objectTypeIndication.setValue(3);
        zelEsChannel channel(session.get(), 40, pipeline);
        zelEsChannelInfo info;
        channel.setEsId(40);
        channel.setDescriptor(&descriptor, &info);
        ASSERT_EQ(channel.setup(), 0);
        ASSERT_EQ(session->keys.getChannel(), &channel);

        zelKeyEvent key;
        key.keyPress = 0x141;
        session->keys.onKey(key);
        // The play the key asked for, confirmed as the delivery confirms it.
        EXPECT_TRUE(channel.isRequestPending());
        channel.confirmPlayState(zelEsChannel::playing, channel.clock().nowMs());
        // The interaction stage decodes on keys, not on the play: the first key's unit goes
        // with the next key's.
        zelKeyEvent next;
        next.keyRelease = 0x142;
        session->keys.onKey(next);

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (session->posted.load() < 2 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        {
            const zelMutexGuard lock(getSceneGraphLock());
            EXPECT_EQ(session->values, (std::vector<zelInt32>{65, 66}));
        }
        // Not under the scene lock: a unit the stage decodes takes that lock under the stage's.
        channel.disable();
    }
    pipeline.group.stopWorkers();
    {
        const zelMutexGuard lock(getSceneGraphLock());
        session->scene->setSession(nullptr);
        session->scene = nullptr;
    }
    session->shutdown();
}

} // namespace
