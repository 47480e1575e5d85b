/*
 * Exercises the audio graph from the root sink down to sounds and sources, with a fake driver in
 * place of a device. Voices are opened on the root, routed to child nodes, gathered into groups by
 * output, and mixed when a test calls the driver's renderPass itself. The Graph tests share an
 * engine opened in SetUp; the others open their own, to check routing tables, parent links,
 * refused formats and an output that fails to start.
 */
#include "support/AudioTestSupport.h"

#include "client2/are/zelAREBuffer.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelARESource.h"
#include "client2/are/zelAudioRenderingEngine.h"

#include <gtest/gtest.h>

namespace {

class Graph : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(engine.open({}, 0, nullptr, &log, &makeFakeDriver), 0);
        root = engine.getRoot();
        // The engine owns both pointers' objects. The cast holds because makeFakeDriver, passed to
        // open() above, built this driver.
        driver = static_cast<FakeDriver*>(root->getDriver());
    }

    // Declared before the engine so that it is destroyed after it: the engine was given its
    // address.
    LineLog log;
    zelAudioRenderingEngine engine;
    zelARESink* root = nullptr;
    FakeDriver* driver = nullptr;
};

// A node that writes one constant into every voice it is given that its table lists as output.
class ConstantNode : public zelARESound {
public:
    ConstantNode(zelARESink* root, zelInt16 value) : zelARESound(root, nullptr), m_value(value) {}
    zelUInt32 render(zelUInt64, zelUInt32 frames, zelUInt32 count, const zelUInt32* ids,
                     const zelUInt32*, zelUInt8* const* buffers) override {
        const zelUInt32* outs = nullptr;
        // Only the output column is needed; a null pointer skips the inputs.
        getVoices(nullptr, &outs);
        // The ids passed in can belong to other nodes, so a buffer is filled only if its id is
        // among this node's outputs. Writing to the rest would add this constant to voices of its
        // siblings.
        for (zelUInt32 j = 0; j < count; ++j) {
            bool mine = false;
            for (zelUInt32 k = 0; k < getVoiceCount(); ++k)
                mine = mine || outs[k] == ids[j];
            if (!mine || buffers[j] == nullptr)
                continue;
            // Two 16-bit samples per frame: 480 frames are 960 samples, or 1920 bytes.
            for (zelUInt32 s = 0; s < frames * 2; ++s) {
                buffers[j][2 * s] = zelUInt8(zelUInt16(m_value) & 0xFF);
                buffers[j][2 * s + 1] = zelUInt8(zelUInt16(m_value) >> 8);
            }
        }
        return frames + 5; // claims more than asked: the mix must not pass that on
    }

private:
    zelInt16 m_value;
};

// Reads the first frame's left sample, low byte first: E8 03 gives 0x03E8, which is 1000.
zelInt16 firstSample(const std::vector<zelUInt8>& b) {
    return zelInt16(zelUInt16(b[0]) | zelUInt16(b[1]) << 8);
}

TEST_F(Graph, ARootWithoutChildrenRendersNothingAndLeavesTheBuffersAlone) {
    driver->source = root;
    // The inner vector starts empty, so renderPass has to size it. A byte still 0xEE afterwards
    // was not written by the graph.
    std::vector<std::vector<zelUInt8>> buffers(1);
    EXPECT_EQ(driver->renderPass(0, 480, {0}, buffers), 0u);
    EXPECT_EQ(buffers[0][0], 0xEE);
}

TEST_F(Graph, OrdinaryAndPositionedVoicesMixInOneGroupPerOutput) {
    zelUInt32 ids[3];
    const zelUInt32 flags[3] = {zel::are::ordinaryVoiceFlags, zel::are::positionedVoiceFlags,
                                zel::are::ordinaryVoiceFlags};
    ASSERT_EQ(root->openVoices(ids, flags, 3), 0);
    EXPECT_EQ(ids[0], 1u);
    EXPECT_EQ(ids[2], 3u);
    // Only the positioned voice reaches the driver; the two ordinary ones share its output 0.
    ASSERT_EQ(driver->openedVoices.size(), 1u);
    EXPECT_EQ(driver->openedVoices[0].id, ids[1]);

    // The presentation's wiring: each voice on the root as input, on its node as output.
    std::vector<ConstantNode*> nodes;
    const zelInt16 values[3] = {1000, 20000, 300};
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(root->routeVoices(&ids[i], nullptr, 1), 0);
        auto* node = new ConstantNode(root, values[i]);
        node->open(&engine.getFormat());
        node->routeVoices(nullptr, &ids[i], 1);
        // With this flag the node takes its voice along when it is destroyed, which the group
        // counts after each destroyStream below depend on.
        node->setFlags(zelAREStream::ownsVoices);
        root->addInput(node);
        nodes.push_back(node);
    }
    // Groups follow the table's order by output: voices 1 and 3 on output 0, then voice 2 on an
    // output of its own.
    ASSERT_EQ(root->getGroups().size(), 2u);
    EXPECT_EQ(root->getGroups()[0].output, 0u);
    EXPECT_EQ(root->getGroups()[0].count, 2u);
    EXPECT_EQ(root->getGroups()[1].output, ids[1]);
    EXPECT_EQ(root->getGroups()[1].count, 1u);

    driver->source = root;
    std::vector<std::vector<zelUInt8>> buffers(2);
    // Each node returns 485, yet the pass reports the 480 frames asked for. Output 0 holds 1000 +
    // 300.
    EXPECT_EQ(driver->renderPass(0, 480, {0, ids[1]}, buffers), 480u);
    EXPECT_EQ(firstSample(buffers[0]), 1300);
    EXPECT_EQ(firstSample(buffers[1]), 20000);

    // Closing the first ordinary voice leaves two groups that index the right voices.
    engine.destroyStream(nodes[0]);
    ASSERT_EQ(root->getGroups().size(), 2u);
    EXPECT_EQ(root->getGroups()[0].count, 1u);
    // The second group started at index 2 while two voices preceded it. Left at 2, it would point
    // past the two voices that remain.
    EXPECT_EQ(root->getGroups()[1].first, 1u);
    EXPECT_EQ(driver->renderPass(0, 480, {0, ids[1]}, buffers), 480u);
    EXPECT_EQ(firstSample(buffers[0]), 300);
    EXPECT_EQ(firstSample(buffers[1]), 20000);

    // Closing the positioned voice removes its group.
    engine.destroyStream(nodes[1]);
    ASSERT_EQ(root->getGroups().size(), 1u);
    EXPECT_EQ(driver->renderPass(0, 480, {0, ids[1]}, buffers), 480u);
    EXPECT_EQ(firstSample(buffers[0]), 300);
    // The id is still in the pass's list, but no group renders to it now.
    EXPECT_EQ(buffers[1][0], 0xEE);
    engine.destroyStream(nodes[2]);
    EXPECT_TRUE(root->getChildren().empty());
    EXPECT_TRUE(root->getVoiceTable().empty());
}

TEST_F(Graph, AFailingDriverVoiceAddsNoneOfTheCallsVoices) {
    driver->openVoiceResult = -7;
    zelUInt32 ids[2];
    const zelUInt32 flags[2] = {zel::are::ordinaryVoiceFlags, zel::are::positionedVoiceFlags};
    EXPECT_EQ(root->openVoices(ids, flags, 2), -7);
    EXPECT_TRUE(root->getVoiceTable().empty());
    zelUInt32 next;
    // The driver still fails with -7, but this call passes only the first flag, an ordinary voice,
    // which needs no driver voice.
    ASSERT_EQ(root->openVoices(&next, flags, 1), 0);
    EXPECT_EQ(next, 3u); // the failed call's ids are used up
}

TEST(RouteTable, KeepsPairsOrderedByOutputThenInput) {
    zelAudioRenderingEngine engine;
    ASSERT_EQ(engine.open({}, 0, nullptr, nullptr, &makeFakeDriver), 0);
    zelARESound* sound = engine.createSound();
    const zelUInt32 in1[] = {7, 3, 9};
    const zelUInt32 out1[] = {2, 2, 1};
    ASSERT_EQ(sound->routeVoices(in1, out1, 3), 0);
    // An input already listed gets a new output; outputs alone are appended with input 0.
    const zelUInt32 in2[] = {3};
    const zelUInt32 out2[] = {0};
    sound->routeVoices(in2, out2, 1);
    // Output 5 is new and becomes the pair (0, 5). Output 1 already belongs to input 9, so it adds
    // no row.
    const zelUInt32 out3[] = {5, 1};
    sound->routeVoices(nullptr, out3, 2);
    // Input 9 is listed and keeps output 1; input 11 is new and gets output 0.
    const zelUInt32 in4[] = {9, 11};
    sound->routeVoices(in4, nullptr, 2);

    struct Pair {
        zelUInt32 in, out;
    };
    const Pair expected[] = {{3, 0}, {11, 0}, {9, 1}, {7, 2}, {0, 5}};
    const zelUInt32* ins;
    const zelUInt32* outs;
    sound->getVoices(&ins, &outs);
    ASSERT_EQ(sound->getVoiceCount(), 5u);
    for (size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(ins[i], expected[i].in) << i;
        EXPECT_EQ(outs[i], expected[i].out) << i;
    }
    // A call with no pairs at all clears the table.
    sound->routeVoices(nullptr, nullptr, 0);
    EXPECT_EQ(sound->getVoiceCount(), 0u);
    engine.destroyStream(sound);
}

TEST(AudioEngine, OpensAtTheSessionsFormatAndFindsSourcesByTheirStream) {
    zelAudioRenderingEngine engine;
    zelAudioRenderingEngine::OpenFormat format;
    format.channels = 2;
    format.rate = 48000;
    format.bits = 16;
    ASSERT_EQ(engine.open(format, 0, nullptr, nullptr, &makeFakeDriver), 0);
    // The extra parentheses keep the macro from splitting the braces at their commas. The order
    // here is rate, bits, channels.
    EXPECT_EQ(engine.getFormat(), (zelAREFormat{48000, 16, 2}));
    auto* driver = static_cast<FakeDriver*>(engine.getRoot()->getDriver());
    EXPECT_EQ(driver->source, engine.getRoot());
    // 48000 frames of 4 bytes for 400 ms: 76800 bytes.
    EXPECT_EQ(engine.getRoot()->getMixingBufferSize(), 48000u * 4 * 400 / 1000);
    zelARESound* sound = engine.createSound();
    zelAREStream* source = engine.createSource(nullptr, 17);
    sound->addInput(source);
    EXPECT_EQ(sound->findInput(17), source);
    EXPECT_EQ(sound->findInput(18), nullptr);
    EXPECT_EQ(source->getParent(), sound);
    // A parent destroyed first leaves its child safe to destroy afterwards.
    engine.destroyStream(sound);
    // The sound is gone, so a parent pointer left set would have the next destroyStream reach into
    // freed memory.
    EXPECT_EQ(source->getParent(), nullptr);
    EXPECT_EQ(engine.destroyStream(source), 0);
    EXPECT_EQ(engine.destroyStream(nullptr), 0);
}

TEST(AudioEngine, RefusesASessionOpenWithoutChannelsRateOrBitsAndStartsNoOutput) {
    struct Case {
        zelInt32 channels, rate, bits;
    };
    // Each case spoils one value, with zero or a negative number, and keeps the other two valid.
    for (const Case c : {Case{0, 48000, 16}, Case{2, 0, 16}, Case{2, 48000, 0}, Case{-2, 48000, 16},
                         Case{2, -1, 16}, Case{2, 48000, -16}}) {
        SCOPED_TRACE(testing::Message() << c.channels << " " << c.rate << " " << c.bits);
        zelAudioRenderingEngine engine;
        // This five-argument open refuses zeros, unlike the overload the fixture calls with an
        // empty format.
        zelAudioRenderer& sessionView = engine;
        EXPECT_NE(sessionView.open(c.channels, c.rate, c.bits, nullptr, nullptr), 0);
        EXPECT_FALSE(engine.isOpen());
        EXPECT_EQ(engine.getRoot(), nullptr);
        // A session stopping or resynchronising an engine that never opened is harmless.
        sessionView.resynchronize(0);
        sessionView.stopDriver();
    }
}

TEST(AudioEngine, LogsAndStillOpensWhenTheOutputCannotStart) {
    LineLog log;
    zelAudioRenderingEngine engine;
    // The result is set before the driver is handed over, because open() already starts it.
    const zelARESink::DriverFactory failing = [] {
        auto driver = std::make_unique<FakeDriver>();
        driver->startResult = zel::are::deviceUnavailable;
        return std::unique_ptr<zelAREDriver>(std::move(driver));
    };
    // A dead output does not fail open(); callers learn of it from getOutputResult() and the log.
    EXPECT_EQ(engine.open({}, 0, nullptr, &log, failing), 0);
    EXPECT_TRUE(engine.isOpen());
    EXPECT_EQ(engine.getOutputResult(), zel::are::deviceUnavailable);
    EXPECT_TRUE(log.contains("audio output unavailable"));
}

} // namespace
