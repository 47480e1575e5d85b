/*
 * Drives TimeSensor nodes with hand-fed clock ticks and compares the events each tick sends, in
 * order of sending, with expected text. A rig routes four eventOuts of one sensor to a recording
 * node, whose callback appends each arrival to a string that is cleared when the next tick begins.
 * Ticks of one case depend on those before them, because the sensor carries its running cycle from
 * tick to tick. Two further tests disable a sensor in mid-cycle and route two sensors into one
 * interpolator input.
 */
#include "SceneTestSupport.h"

#include "client2/scene/zelFieldText.h"

#include <gtest/gtest.h>

using namespace zel::fieldKind;

namespace {

// A TimeSensor in a scene, its four eventOuts routed to a recorder.
struct SensorRig {
    // Has to stay above sensor, whose initialiser calls b.add(): members are initialised in
    // declaration order.
    SceneBuilder b;
    zelTimeSensor* sensor = b.add(1, new zelTimeSensor());
    std::unique_ptr<ProbeNode> recorder = std::make_unique<ProbeNode>("recorder");
    std::string events;

    SensorRig(double interval, bool loop, double start, double stop) {
        sensor->cycleInterval.storeValue(interval);
        sensor->loop.storeValue(loop);
        sensor->startTime.storeValue(start);
        sensor->stopTime.storeValue(stop);
        sensor->isActive.addRouteTarget(&recorder->add<zelSFBool>("isActive", eventIn));
        sensor->fraction_changed.addRouteTarget(
            &recorder->add<zelSFFloat>("fraction_changed", eventIn));
        sensor->cycleTime.addRouteTarget(&recorder->add<zelSFTime>("cycleTime", eventIn));
        sensor->time.addRouteTarget(&recorder->add<zelSFTime>("time", eventIn));
        // The callback keeps this, so a rig must stay at the address where it was built.
        recorder->onEvent = [this](zelField* field) {
            events += std::string(events.empty() ? "" : " ") + field->getName() + "=" +
                      zel::text::formatFieldValue(*field);
        };
    }

    // The scene's clock runs in milliseconds, the sensor's fields in seconds: tick(1500) shows up
    // as time=1.5. The result is empty when the tick sent nothing.
    std::string tick(zelInt64 ms) {
        events.clear();
        b.scene()->updateTime(ms);
        return events;
    }
};

struct Tick {
    zelInt64 ms;
    const char* events;
};

struct SensorCase {
    const char* name;
    double interval;
    bool loop;
    double start;
    double stop;
    std::vector<Tick> ticks;
};

} // namespace

TEST(TimeSensor, EmitsItsEventsTickByTick) {
    // A fraction is the time since the tick that began the cycle, divided by the interval. In
    // "looping" the first tick comes at 0.1 s, so 1.1 s gives (1.1 - 0.1) / 2 = 0.5; the tick at
    // 2.25 s begins a new cycle, and 3.25 s gives 0.5 again. A stop time that is not after the
    // start, as 0 and 0, stops nothing.
    const SensorCase cases[] = {
        {"one cycle",
         2,
         false,
         0,
         0,
         {{0, "isActive=TRUE fraction_changed=0 cycleTime=0 time=0"},
          {500, "time=0.5 fraction_changed=0.25"},
          {1500, "time=1.5 fraction_changed=0.75"},
          {1500, ""},
          {1999, "time=1.999 fraction_changed=0.9995"},
          {2000, "time=2 fraction_changed=1 isActive=FALSE"},
          {2500, ""}}},
        {"looping",
         2,
         true,
         0,
         0,
         {{100, "isActive=TRUE fraction_changed=0 cycleTime=0.1 time=0.1"},
          {1100, "time=1.1 fraction_changed=0.5"},
          {2250, "time=2.25 cycleTime=2.25 fraction_changed=0"},
          {3250, "time=3.25 fraction_changed=0.5"}}},
        {"stop time",
         2,
         true,
         0,
         5,
         {{0, "isActive=TRUE fraction_changed=0 cycleTime=0 time=0"},
          {4000, "time=4 cycleTime=4 fraction_changed=0"},
          {5000, "time=5 fraction_changed=0.5 isActive=FALSE"},
          {6000, ""}}},
        {"late start",
         1,
         false,
         3,
         0,
         {{1000, ""}, {3500, "isActive=TRUE fraction_changed=0 cycleTime=3.5 time=3.5"}}},
        {"after the window", 1, false, 3, 0, {{4500, ""}}},
        {"frozen", 0, true, 0, 0, {{0, ""}, {1000, ""}}},
    };
    for (const SensorCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so no running cycle leaks into the next one.
        SensorRig rig(c.interval, c.loop, c.start, c.stop);
        for (const Tick& t : c.ticks)
            EXPECT_EQ(rig.tick(t.ms), t.events) << "at " << t.ms << " ms";
    }
}

TEST(TimeSensor, DisabledWhileActiveStopsAfterOneLastFraction) {
    SensorRig rig(2, true, 0, 0);
    rig.tick(0);
    rig.tick(500);
    // The closing fraction comes from the tick's time, 1 / 2 = 0.5, and not from this stamp, which
    // would give 0.35.
    rig.sensor->enabled.setTimeStamp(0.7);
    rig.sensor->enabled.setValue(false);
    EXPECT_EQ(rig.tick(1000), "time=1 fraction_changed=0.5 isActive=FALSE");
    EXPECT_EQ(rig.tick(1500), "");
}

TEST(TimeSensor, TwoSensorsFeedingOneFractionFirstRegisteredWins) {
    SceneBuilder b;
    auto* first = b.add(1, new zelTimeSensor());
    auto* second = b.add(2, new zelTimeSensor());
    auto* interpolator = b.add(3, new zelPositionInterpolator());
    for (zelTimeSensor* sensor : {first, second})
        sensor->cycleInterval.storeValue(4);
    second->startTime.storeValue(-1); // its fractions run one second ahead
    b.route(-1, 1, "fraction_changed", 3, "set_fraction");
    b.route(-1, 2, "fraction_changed", 3, "set_fraction");
    // This tick starts both sensors, so at 1000 ms each has run 1 s of its 4 s and reads 0.25, a
    // value a float holds exactly.
    b.scene()->updateTime(0);
    b.scene()->updateTime(1000);
    EXPECT_EQ(interpolator->set_fraction.getValue(), 0.25f);
    EXPECT_EQ(second->fraction_changed.getValue(), 0.25f);
}
