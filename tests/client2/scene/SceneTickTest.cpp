#include "SceneTestSupport.h"

#include <gtest/gtest.h>

using namespace zel::fieldKind;

namespace {

// TimeSensor 1 -> PositionInterpolator 2 -> Transform 3, built in code.
struct Animation {
    SceneBuilder b;
    zelTimeSensor* sensor = b.add(1, new zelTimeSensor());
    zelPositionInterpolator* mover = b.add(2, new zelPositionInterpolator());
    zelTransform* transform = b.add(3, new zelTransform());

    explicit Animation(bool wired = true) {
        sensor->cycleInterval.storeValue(2);
        mover->key.storeAppend(0);
        mover->key.storeAppend(1);
        for (const float v : {0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f})
            mover->keyValue.storeAppend(v);
        if (wired)
            wire();
    }
    void wire() {
        b.route(1, 1, "fraction_changed", 2, "set_fraction");
        b.route(2, 2, "value_changed", 3, "translation");
    }
};

} // namespace

TEST(SceneTick, TimeSensorMovesATransformThroughAnInterpolator) {
    Animation a;
    const struct {
        zelInt64 ms;
        float x;
    } ticks[] = {{0, 0}, {500, 2.5f}, {1000, 5}, {1500, 7.5f}, {2000, 10}, {3000, 10}};
    for (const auto& t : ticks) {
        a.b.scene()->updateTime(t.ms);
        EXPECT_FLOAT_EQ(a.transform->translation[0], t.x) << "at " << t.ms << " ms";
    }
    EXPECT_EQ(a.transform->translation.getTimeStamp(), 2.0) << "the last event's stamp";
}

TEST(SceneTick, TicksInTheSameMillisecondDeliverNothingNew) {
    Animation a;
    a.b.scene()->updateTime(0);
    a.b.scene()->updateTime(500);
    a.transform->translation.storeValue(-1, -1, -1);
    a.b.scene()->updateTime(500);
    EXPECT_EQ(a.transform->translation[0], -1.0f);
}

TEST(SceneTick, CascadeThatDeletesNodesAndRoutesLeavesNothingDangling) {
    Animation a(false);
    // A second sensor, registered after the first, and a node that reacts to the
    // fraction first, deleting nodes and routes as a Conditional's commands would.
    a.b.add(4, new zelTimeSensor());
    auto* trigger = a.b.add(5, new ProbeNode("trigger"));
    trigger->add<zelSFFloat>("set_fraction", eventIn);
    a.b.route(3, 1, "fraction_changed", 5, "set_fraction");
    a.wire();
    int reactions = 0;
    trigger->onEvent = [&](zelField*) {
        if (++reactions != 2)
            return;
        a.b.deleteNode(3);           // the end of the chain still to be served
        a.b.deleteNode(4);           // a sensor the tick has not reached yet
        a.b.scene()->removeRoute(1); // the route to the interpolator, not yet served
        a.b.deleteNode(1);           // the sensor being evaluated
    };
    a.b.scene()->updateTime(0);
    EXPECT_EQ(a.mover->set_fraction.getTimeStamp(), 0.0);
    a.b.scene()->updateTime(500);
    EXPECT_EQ(reactions, 2);
    EXPECT_EQ(a.mover->set_fraction.getTimeStamp(), 0.0) << "the removed route served nothing";
    EXPECT_EQ(a.b.scene()->getNodeHolder(3), nullptr);
    EXPECT_TRUE(a.b.scene()->getTimeSensors().empty());
    EXPECT_EQ(a.b.scene()->getRouteCount(), 0) << "the routes of deleted nodes went with them";
    a.b.scene()->updateTime(1000);
    EXPECT_EQ(reactions, 2);
}

TEST(SceneTick, ReplacedSceneFinishesItsTickFirst) {
    Animation a;
    const zelRef<zelScene> scene(a.b.scene()); // the tick's caller
    auto* trigger = a.b.add(5, new ProbeNode("trigger"));
    trigger->add<zelSFFloat>("set_fraction", eventIn);
    a.b.route(3, 1, "fraction_changed", 5, "set_fraction");
    trigger->onEvent = [&](zelField*) {
        if (a.b.scene())
            a.b.releaseScene(); // the session lets go mid-tick
    };
    scene->updateTime(0);
    EXPECT_FLOAT_EQ(a.transform->translation[0], 0.0f);
    scene->updateTime(1000);
    EXPECT_FLOAT_EQ(a.transform->translation[0], 5.0f);
}
