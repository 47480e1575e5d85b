// Keys from the host window's thread while the control worker sets interaction channels up and
// destroys them: the key manager's channel, the channel's sync layer and its decode stage cross
// threads, and a channel that goes must never see another key. The worker pauses the stream
// meanwhile, so the keys' requests for play meet its own on the channel.

#include "support/PipelineDoubles.h"

#include "client2/od/zelES_Descriptor.h"
#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelKeyManager.h"
#include "runtime/zelRef.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>

namespace {

// The root of the session tree, as the application session hands out its key manager.
class KeyedSession : public zelClientSession {
public:
    KeyedSession() : zelClientSession(nullptr) {}
    zelKeyManager* getKeyManager() override { return &keys; }
    zelKeyManager keys{this};
};

// One interaction stream's channel, set up as the control worker sets it up.
struct InteractionChannel {
    InteractionChannel(zelClientSession* session, ManualClock& clock)
        : channel(session, 9, factory, clock) {
        descriptor.esId.setValue(9);
        descriptor.decoderConfig.streamType.setValue(10);
        descriptor.decoderConfig.objectTypeIndication.setValue(3);
        zelEsChannelInfo info;
        channel.setEsId(9);
        channel.setDescriptor(&descriptor, &info);
        result = channel.setup();
    }
    RecordingDecodeStage& stage() { return *factory.stages.at(0); }

    StubPipelineFactory factory;
    zelES_Descriptor descriptor;
    zelEsChannel channel;
    int result = -1;
};

TEST(KeyManagerConcurrency, TakesKeysWhileInteractionChannelsComeAndGo) {
    constexpr int channels = 200;
    constexpr zelInt32 firstCode = 0x100;
    ManualClock clock(1000);
    zelRef<KeyedSession> session = zelMakeRef<KeyedSession>();

    std::atomic<bool> stop{false};
    std::atomic<zelInt32> sent{0};
    std::thread window([&] {
        // Every key carries its own number, so a unit can be traced to the key that made it.
        while (!stop.load()) {
            zelKeyEvent event;
            event.keyPress = firstCode + sent.load();
            event.shift = zelKeyEvent::pressed;
            session->keys.onKey(event);
            sent.fetch_add(1);
        }
    });

    std::unique_ptr<InteractionChannel> previous;
    std::vector<zelInt32> codes;
    for (int i = 0; i < channels; ++i) {
        auto next = std::make_unique<InteractionChannel>(session.get(), clock);
        ASSERT_EQ(next->result, 0);
        // The later registration holds; the earlier channel going does not undo it.
        previous.reset();
        ASSERT_EQ(session->keys.getChannel(), &next->channel);
        // Let a few keys be tried while the channel is the registered one, and pause the stream
        // meanwhile as a session's pause does: the keys' requests for play and the worker's
        // request meet on the channel, and only one may wait for its confirmation at a time.
        const zelInt32 seen = sent.load();
        while (sent.load() < seen + 3) {
            if (next->channel.requestPlayState(zelEsChannel::paused, clock.nowMs()) == 0)
                next->channel.confirmPlayState(zelEsChannel::paused, clock.nowMs());
            else
                std::this_thread::yield();
        }
        for (const std::unique_ptr<zelAccessUnit>& unit : next->stage().takeUnits()) {
            ASSERT_EQ(unit->used, zelKeyManager::recordSize);
            zelInt32 code = 0;
            std::memcpy(&code, unit->data.get(), sizeof code);
            codes.push_back(code);
            EXPECT_EQ(unit->data[16], 1);
        }
        previous = std::move(next);
    }
    previous.reset();
    EXPECT_EQ(session->keys.getChannel(), nullptr);
    stop.store(true);
    window.join();

    // Keys reached the channels, each unit a whole record of a key that was sent.
    EXPECT_FALSE(codes.empty());
    for (zelInt32 code : codes) {
        EXPECT_GE(code, firstCode);
        EXPECT_LT(code, firstCode + sent.load());
    }
    session->shutdown();
}

} // namespace
