/*
 * Checks, on a small animated scene, that a script which never returns costs one call limit and
 * nothing more. Each tick sends the sensor's fraction over the routes to the runaway script, the
 * interpolator and a counting script, and the test then looks at the time taken, the moved
 * Transform and the count.
 */
#include "ScriptScene.h"
#include "ScriptHarness.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

using namespace scripttest;

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

} // namespace

// TimeSensor 1 drives PositionInterpolator 2, which moves Transform 3. The sensor's fraction
// also goes, first, to Script 4, which never returns, and, last, to Script 5, which counts.
TEST(ScriptScene, ARunawayScriptIsStoppedOnceAndTheSceneGoesOnWithoutIt) {
    installScriptEngine();
    // The default limit: a tick that ran the loop again would take at least as long.
    const milliseconds limit = zelScriptRuntime::getCallLimit();
    SendLog log;
    ScriptScene s;
    auto* sensor = s.add(1, new zelTimeSensor());
    sensor->cycleInterval.storeValue(2);
    auto* mover = s.add(2, new zelPositionInterpolator());
    mover->key.storeAppend(0);
    mover->key.storeAppend(1);
    // Two keys with three floats each: x goes from 0 to 10 while y and z stay 0.
    for (const float v : {0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f})
        mover->keyValue.storeAppend(v);
    auto* transform = s.add(3, new zelTransform());
    ScriptBuilder runaway;
    runaway.node->setName("RUNAWAY");
    runaway.eventIn<zelSFFloat>("tick");
    s.add(4, runaway.source("function tick(v, t) { while (true) {} }"));
    ScriptBuilder counter;
    counter.node->setName("COUNTER");
    counter.eventIn<zelSFFloat>("tick");
    auto& count = counter.eventOut<zelSFInt32>("count");
    s.add(5, counter.source("function tick(v, t) { count = count + 1; }"));
    s.route(1, 1, "fraction_changed", 4, "tick");
    s.route(2, 1, "fraction_changed", 2, "set_fraction");
    s.route(3, 2, "value_changed", 3, "translation");
    s.route(4, 1, "fraction_changed", 5, "tick");
    s.startScripts();

    int ticks = 0;
    // Nine ticks cover one cycle of 2 seconds, both ends included.
    for (zelInt64 ms = 0; ms <= 2000; ms += 250) {
        SCOPED_TRACE("at " + std::to_string(ms) + " ms");
        const auto before = Clock::now();
        s.tick(ms);
        const auto took = Clock::now() - before;
        ++ticks;
        if (ms == 0)
            EXPECT_LT(took, limit + milliseconds(1000)) << "the watchdog stops the first call";
        else
            EXPECT_LT(took, limit) << "the stopped script is skipped";
        // At 500 ms the fraction is 0.25, so x must be 2.5. This holds from the first tick on,
        // although the runaway script is routed before the interpolator.
        EXPECT_FLOAT_EQ(transform->translation[0], 10.0f * static_cast<float>(ms) / 2000.0f);
        // The counter comes last in the route order, so a count equal to the ticks shows that the
        // stopped call did not cut off the events behind it.
        EXPECT_EQ(count.getValue(), ticks);
    }
    // The log holds other lines too, such as those for sent eventOuts, so the stops are picked out
    // by their prefix. Exactly one is expected over all nine ticks.
    std::vector<std::string> stops;
    for (const std::string& line : log.lines) {
        if (line.rfind("stopped", 0) == 0)
            stops.push_back(line);
    }
    EXPECT_EQ(stops, std::vector<std::string>{"stopped RUNAWAY"});
}
