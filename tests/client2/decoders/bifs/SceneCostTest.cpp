// The large streams of the cost benchmark, decoded small: they must read whole
// (so the benchmark measures real work), and a scene past its configured caps
// must stop with the reason.
#include "LargeSceneStreams.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelMFTypes.h"
#include "runtime/zelRef.h"
#include "client2/scene/zelSFNode.h"
#include "config/params.h"

#include <gtest/gtest.h>

namespace {

// Decodes and runs a stream unit by unit, as a session would.
struct Player {
    // The limits go to the decoder alone; the scenes it creates are expected to obey them, which
    // the cap tests below rely on.
    explicit Player(const zelSceneLimits& limits = zelSceneLimits()) {
        decoder.setObjectType(1);
        decoder.setSceneLimits(limits);
    }

    // State carries over between calls, so a second stream can be played into the scene the first
    // one left. One unit is decoded, its errors noted, and its commands run before the next is
    // decoded, because later units refer to nodes that earlier ones created.
    void play(const largeStreams::Stream& stream) {
        const zelUInt8* info = stream.config.data();
        const auto size = static_cast<zelUInt32>(stream.config.size());
        decoder.setDecoderConfig(1, &info, &size);
        for (const auto& unit : stream.units) {
            const zelRef<zelCommandFrame> frame =
                decoder.decodeUnit(unit.data(), static_cast<zelUInt32>(unit.size()));
            complete = complete && decoder.lastUnitComplete();
            // Keeps the first error only, since later ones may merely follow from it.
            if (errors.empty() && !decoder.getError().empty())
                errors = decoder.getError();
            // A unit without a frame leaves the scene and lastResult as they were.
            if (!frame)
                continue;
            // Commands run against the current scene, which is null before the first replacement.
            // Only afterwards does a scene carried by the frame take its place.
            lastResult = frame->execute(scene.get());
            if (zelScene* replaced = frame->getDecodedScene())
                scene = zelRef<zelScene>(replaced);
        }
    }

    // Null when there is no scene yet or the id is unknown, so tests assert on the result before
    // using it.
    zelNode* node(zelInt32 id) const {
        const zelSFNode* holder = scene ? scene->getNodeHolder(id) : nullptr;
        return holder ? holder->getNode() : nullptr;
    }

    zelBifsDecoder decoder;
    zelRef<zelScene> scene;
    bool complete = true;
    std::string errors;
    int lastResult = 0;
};

// The cast is unchecked: the node must have a multiple-value field named key.
const zelMFType& keyOf(const zelNode& interpolator) {
    return *static_cast<const zelMFType*>(interpolator.findField("key"));
}

// The node count is n + 1 because the root counts too. In the last block element n - 1 must hold
// 2999, which proves that the values kept their order over the appends; the comparison can be
// exact because a float holds integers of this size without rounding.
TEST(SceneCost, LargeStreamsDecodeWhole) {
    constexpr long n = 3000;
    {
        Player p;
        p.play(largeStreams::appendedNodes(n, 1000));
        EXPECT_TRUE(p.complete) << p.errors;
        ASSERT_TRUE(p.node(largeStreams::rootId));
        EXPECT_EQ(p.node(largeStreams::rootId)->getChildren()->getCount(), n);
        EXPECT_EQ(p.scene->getNodeCount(), n + 1);
    }
    {
        Player p;
        p.play(largeStreams::definedNodes(n));
        EXPECT_TRUE(p.complete) << p.errors;
        EXPECT_EQ(p.scene->getNodeCount(), n + 1);
        ASSERT_TRUE(p.node(n));
        EXPECT_EQ(p.node(n)->getNodeType(), zel::nodeType::WorldInfo);
    }
    {
        Player p;
        p.play(largeStreams::appendedValues(n, 1000));
        EXPECT_TRUE(p.complete) << p.errors;
        ASSERT_TRUE(p.node(1));
        const zelMFType& key = keyOf(*p.node(1));
        ASSERT_EQ(key.getCount(), n);
        EXPECT_EQ(static_cast<const zelMFFloat&>(key).getElement(n - 1)[0], float(n - 1));
    }
}

TEST(SceneCost, SceneReplacementPastTheConfiguredNodeCapFailsWithTheReason) {
    zel::config::params configuration;
    // The cap counts the root: 99 children make exactly 100 nodes and pass, while 500 children
    // make 501 and fail.
    configuration.set("scene/maxNodes", 100u);
    const zelSceneLimits limits = zelSceneLimits::fromConfiguration(configuration);
    {
        Player p(limits);
        p.play(largeStreams::definedNodes(99));
        EXPECT_TRUE(p.complete) << "99 children and the root: at the cap, not past it";
    }
    Player p(limits);
    p.play(largeStreams::definedNodes(500));
    EXPECT_FALSE(p.complete);
    EXPECT_EQ(p.errors, "the scene holds more than 100 nodes (scene/maxNodes)");
    EXPECT_FALSE(p.scene) << "the refused scene is never installed";
}

// 40000 floats need at least 160000 bytes against a cap of 65536. Unlike the node cap above, this
// one is hit while commands change an installed scene, so the scene stays, keeps what it had
// accepted, and reports the reason itself.
TEST(SceneCost, AppendsPastTheMemoryCapStopWithTheReason) {
    zelSceneLimits limits;
    limits.maxBytes = 64 << 10;
    Player p(limits);
    p.play(largeStreams::appendedValues(40000, 5000));
    ASSERT_TRUE(p.scene);
    EXPECT_EQ(p.lastResult, zel::sceneResult::tooMuchMemory);
    EXPECT_EQ(p.scene->getLimitResult(), zel::sceneResult::tooMuchMemory);
    EXPECT_EQ(p.scene->getError(), "the scene takes more than 65536 bytes (scene/maxMemoryMB)");
    // The limits are loose on purpose of the check: the exact stopping point depends on how
    // storage is counted and grown, and 1000 floats are only 4000 bytes.
    const zelInt32 kept = keyOf(*p.node(1)).getCount();
    EXPECT_LT(kept, 40000);
    EXPECT_GT(kept, 1000) << "the scene grew up to its cap";

    // Nodes read into a scene past its cap end the unit with the same reason.
    p.play(largeStreams::Stream{largeStreams::config(),
                                {largeStreams::appendedNodes(1, 1).units.back()}});
    // Asks the decoder directly, because the player's errors field would still hold an earlier
    // message if there was one. Only the last unit of the other stream was played, so the full
    // scene is still the one in use.
    EXPECT_EQ(p.decoder.getError(), p.scene->getError());
}

} // namespace
