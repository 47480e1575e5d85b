/*
 * Checks how a scene's caps on nodes and bytes are read from a configuration, and how a scene
 * measures itself against them. One test turns parameters into a zelSceneLimits; the others build
 * scenes with SceneBuilder, let them grow and watch the count, the byte estimate and the limit
 * result. Limits are set before the nodes are added, so that the growth itself passes them.
 */
#include "SceneTestSupport.h"

#include "client2/scene/zelSceneLimits.h"
#include "config/params.h"

#include <gtest/gtest.h>

namespace {

TEST(SceneLimits, ReadTheCapsFromTheConfigurationOrKeepTheDefaults) {
    struct Case {
        const char* name;
        std::function<void(zel::config::params&)> write;
        zelInt64 maxNodes;
        zelInt64 maxBytes;
    };
    const zelInt64 nodes = zelSceneLimits::defaultMaxNodes;
    const zelInt64 bytes = zelSceneLimits::defaultMaxBytes;
    const Case cases[] = {
        {"nothing configured", [](zel::config::params&) {}, nodes, bytes},
        {"UInt32 values",
         [](zel::config::params& p) {
             p.set("scene/maxNodes", 5000u);
             // Megabytes go in and bytes come out: 64 << 20 is 67108864.
             p.set("scene/maxMemoryMB", 64u);
         },
         5000, zelInt64{64} << 20},
        {"Int32 values",
         [](zel::config::params& p) {
             p.set("scene/maxNodes", 7);
             p.set("scene/maxMemoryMB", 1);
         },
         7, zelInt64{1} << 20},
        {"non-positive values",
         [](zel::config::params& p) {
             // Zero and negative values mean neither "nothing allowed" nor "no limit": both caps
             // fall back to their defaults.
             p.set("scene/maxNodes", 0);
             p.set("scene/maxMemoryMB", -3);
         },
         nodes, bytes},
        {"values of another type",
         [](zel::config::params& p) {
             // The text "10" is not parsed and 2.5 is not rounded to whole megabytes; both give
             // the default.
             p.set("scene/maxNodes", "10");
             p.set("scene/maxMemoryMB", 2.5);
         },
         nodes, bytes},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        zel::config::params configuration;
        c.write(configuration);
        const zelSceneLimits limits = zelSceneLimits::fromConfiguration(configuration);
        EXPECT_EQ(limits.maxNodes, c.maxNodes);
        EXPECT_EQ(limits.maxBytes, c.maxBytes);
    }
}

TEST(SceneLimits, SceneCountsItsNodesAndTheirListsAndGivesThemBackWhenTheyGo) {
    SceneBuilder b;
    zelScene* scene = b.scene();
    // The root is already paid for, so growth is measured from this baseline and not from zero.
    const zelInt64 empty = scene->getEstimatedBytes();
    EXPECT_EQ(scene->getNodeCount(), 1) << "the root";
    auto* interpolator = b.add(1, new zelScalarInterpolator());
    EXPECT_EQ(scene->getNodeCount(), 2);
    const zelInt64 withNode = scene->getEstimatedBytes();
    EXPECT_GT(withNode, empty);
    // The key list grows while its node is in the scene: the scene pays for it.
    for (int i = 0; i < 1000; ++i)
        interpolator->key.append(static_cast<float>(i));
    // A lower bound only, since a list may reserve more room than its 1000 floats need.
    EXPECT_GE(scene->getEstimatedBytes() - withNode,
              static_cast<zelInt64>(1000 * sizeof(float)));
    // The node leaves with its lists; the root keeps what its children list took.
    b.root()->children.removeValue(0);
    scene->removeNodeId(1);
    EXPECT_EQ(scene->getNodeCount(), 1);
    EXPECT_EQ(scene->getEstimatedBytes(), b.root()->estimateBytes());
}

TEST(SceneLimits, SceneKeepsTheFirstLimitItPassesWithItsReason) {
    SceneBuilder b;
    zelScene* scene = b.scene();
    EXPECT_TRUE(scene->isWithinLimits());
    EXPECT_EQ(scene->getError(), "");
    zelSceneLimits limits;
    // The cap is inclusive: the root and two groups make 3 and pass, the third group makes 4 and
    // does not.
    limits.maxNodes = 3;
    scene->setLimits(limits);
    b.add(1, new zelGroup());
    b.add(2, new zelGroup());
    EXPECT_TRUE(scene->isWithinLimits()) << "three nodes with the root";
    b.add(3, new zelGroup());
    EXPECT_EQ(scene->getLimitResult(), zel::sceneResult::tooManyNodes);
    EXPECT_EQ(scene->getError(), "the scene holds more than 3 nodes (scene/maxNodes)");

    SceneBuilder small;
    limits = zelSceneLimits();
    // 4096 bytes of headroom let the scene start within its limit, while 2000 floats of 4 bytes
    // need 8000, so the loop must run into the cap.
    limits.maxBytes = small.scene()->getEstimatedBytes() + 4096;
    small.scene()->setLimits(limits);
    auto* interpolator = small.add(1, new zelScalarInterpolator());
    for (int i = 0; i < 2000 && small.scene()->isWithinLimits(); ++i)
        interpolator->key.append(static_cast<float>(i));
    EXPECT_EQ(small.scene()->getLimitResult(), zel::sceneResult::tooMuchMemory);
    EXPECT_NE(small.scene()->getError().find("(scene/maxMemoryMB)"), std::string::npos);
    // Fewer than 2000 keys shows that the limit ended the loop, not its counter.
    EXPECT_LT(interpolator->key.getCount(), 2000);
}

} // namespace
