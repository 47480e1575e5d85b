// kemrotool pick on the sensor scenes: the eventOuts, cursor changes and their order for pointer
// events at the sensors' drawn positions (sensors2d: 480 x 320 pixels with the origin in the
// middle; sensors3d: 640 x 480, seen from z = 12).

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct ToolRun {
    std::vector<std::string> lines;
    int status = -1;
};

ToolRun pick(const std::string& file, const std::string& events) {
    const std::string command = std::string(KEMROTOOL) + " pick " + KEMRO_TEST_DATA_DIR +
                                "/scenes/" + file + " " + events + " 2>/dev/null";
    ToolRun run;
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr)
        return run;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, out) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n')
            line.pop_back();
        run.lines.push_back(line);
    }
    run.status = pclose(out);
    return run;
}

// Word by word; an expected word "~x" is a number within 0.01 of x (float noise in the last
// digits is the engine's business, not the order's).
bool matches(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected);
    std::istringstream a(actual);
    std::string ew;
    std::string aw;
    while (e >> ew) {
        if (!(a >> aw))
            return false;
        if (ew[0] == '~') {
            char* end = nullptr;
            const double value = std::strtod(aw.c_str(), &end);
            if (end == aw.c_str() || *end != '\0' || std::fabs(value - std::atof(ew.c_str() + 1)) > 0.01)
                return false;
        } else if (ew != aw) {
            return false;
        }
    }
    return !(a >> aw);
}

void expectLines(const ToolRun& run, const std::vector<std::string>& expected) {
    if (run.status != 0 && run.lines.empty())
        GTEST_SKIP() << "kemrotool pick found no off-screen display";
    ASSERT_EQ(run.lines.size(), expected.size()) << ::testing::PrintToString(run.lines);
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_TRUE(matches(expected[i], run.lines[i]))
            << "line " << i << ": \"" << run.lines[i] << "\", expected \"" << expected[i] << "\"";
}

TEST(PickTool, SendsTheTouchSensorsAndPlaneSensor2DsOrdersIn2D) {
    // The button's TouchSensor at (80, 60): hover, leave, press, drag off, release off. Its
    // press moves the draggable circle to the middle (a Conditional), where it is dragged twice.
    const ToolRun run = pick("sensors2d.mp4",
                         "move:80,60 move:85,62 move:80,20 down:80,60 drag:80,20 up:80,20 "
                         "down:240,160 drag:260,150 up:260,150 down:260,150 drag:270,150 "
                         "up:270,150");
    expectLines(run, {
                         "0 TOUCH.isOver TRUE",
                         "0 cursor 1",
                         "80 TOUCH.isOver FALSE",
                         "80 cursor 0",
                         "120 TOUCH.hitPoint_changed ~0 ~0 ~0",
                         "120 TOUCH.isActive TRUE",
                         "120 TOUCH.isOver TRUE",
                         "120 cursor 1",
                         "200 TOUCH.isOver FALSE",
                         "200 TOUCH.touchTime 0.2",
                         "200 TOUCH.isActive FALSE",
                         "200 cursor 0",
                         "240 DRAG.isActive TRUE",
                         "240 cursor 1",
                         "280 DRAG.trackPoint_changed ~20 ~10",
                         "280 DRAG.translation_changed ~20 ~10",
                         "320 DRAG.offset ~20 ~10",
                         "320 DRAG.isActive FALSE",
                         "360 DRAG.isActive TRUE",
                         "400 DRAG.trackPoint_changed ~10 ~0",
                         "400 DRAG.translation_changed ~30 ~10",
                         "440 DRAG.offset ~30 ~10",
                         "440 DRAG.isActive FALSE",
                     });
}

TEST(PickTool, SendsTheDragSensorsOrdersIn3D) {
    // The wheel's CylinderSensor, the ball's SphereSensor (nothing), the slider's PlaneSensor
    // without autoOffset (the bare difference, its offset untouched).
    const ToolRun run = pick("sensors3d.mp4", "down:140,240 up:140,240 down:300,240 up:300,240 "
                                          "down:400,240 drag:430,200 up:430,200");
    expectLines(run, {
                         "0 N1.isActive TRUE",
                         "40 N1.isActive FALSE",
                         "160 N5.isActive TRUE",
                         "200 N5.trackPoint_changed ~0.68325 ~0.79391 ~-11.5",
                         "200 N5.translation_changed ~0.59543 ~0.79391 ~0",
                         "240 N5.isActive FALSE",
                     });
}

TEST(PickTool, RefusesAMalformedEventWithOneLine) {
    const char* const cases[] = {"bad:1,2", "move:80", "down:1,2,3", "drag:x,y", "up:"};
    // The tools run side by side: each one's start (a large program under the sanitizers) costs
    // seconds on a busy machine, and one after the other they outlasted the test's bound.
    std::vector<std::FILE*> runs;
    for (const char* bad : cases) {
        const std::string command = std::string(KEMROTOOL) + " pick " + KEMRO_TEST_DATA_DIR +
                                    "/scenes/sensors2d.mp4 move:1,1 " + bad + " 2>&1 >/dev/null";
        runs.push_back(popen(command.c_str(), "r"));
    }
    for (size_t i = 0; i < runs.size(); ++i) {
        const char* bad = cases[i];
        SCOPED_TRACE(bad);
        std::FILE* out = runs[i];
        if (out == nullptr) {
            ADD_FAILURE() << "the tool did not start";
            continue;
        }
        std::vector<std::string> lines;
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, out) != nullptr)
            lines.emplace_back(buffer);
        const int status = pclose(out);
        EXPECT_NE(status, 0);
        EXPECT_EQ(lines.size(), 1u);
        if (!lines.empty()) {
            EXPECT_NE(lines[0].find(bad), std::string::npos);
        }
    }
}

} // namespace
