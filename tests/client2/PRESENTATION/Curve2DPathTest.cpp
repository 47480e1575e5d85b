#include "client2/PRESENTATION/zelCurve2DPath.h"

#include "client2/engine/zelPath.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// The command letters of a path: M move-to, L line-to, C a cubic curve command (stored as three
// curve vertices).
std::string commandsOf(const zelPath& path) {
    std::string letters;
    for (zelUInt32 i = 0; i < path.count(); ++i) {
        const zelUInt8 command = path.vertex(i).command;
        if (command == pathMoveTo) {
            letters += 'M';
        } else if (command == pathLineTo) {
            letters += 'L';
        } else if (command == pathCurve4) {
            letters += 'C';
            i += 2;
        } else {
            letters += '?';
        }
    }
    return letters;
}

void expectSamePath(const zelPath& actual, const zelPath& expected) {
    ASSERT_EQ(actual.count(), expected.count());
    for (zelUInt32 i = 0; i < actual.count(); ++i) {
        const zelPath::Vertex& a = actual.vertex(i);
        const zelPath::Vertex& e = expected.vertex(i);
        EXPECT_EQ(a.command, e.command) << "vertex " << i;
        EXPECT_DOUBLE_EQ(a.x, e.x) << "vertex " << i;
        EXPECT_DOUBLE_EQ(a.y, e.y) << "vertex " << i;
    }
}

const zelFloat32 curvePoints[] = {0, 0, 10, 40, 50, 40, 60, 0};

} // namespace

TEST(Curve2DPath, FlattensACurveIntoSeventeenSegmentsAtFinenessOneHalf) {
    const zelInt32 types[] = {2};
    zelPath path;
    const zelCurve2DResult result = buildCurve2DPath(path, types, 1, curvePoints, 4, 0.5f);
    EXPECT_EQ(result.pointsUsed, 4);
    EXPECT_EQ(commandsOf(path), "M" + std::string(17, 'L'));
    EXPECT_EQ(path.vertex(path.count() - 1).x, 60.0);
    EXPECT_EQ(path.vertex(path.count() - 1).y, 0.0);
    // The middle of the flattened curve: the Bezier at u = 8/17, truncated to whole pixels.
    const double x = path.vertex(8).x, y = path.vertex(8).y;
    const double u = 8.0 / 17, v = 1 - u;
    EXPECT_EQ(x, static_cast<int>(3 * v * v * u * 10 + 3 * v * u * u * 50 + u * u * u * 60));
    EXPECT_EQ(y, static_cast<int>(3 * v * v * u * 40 + 3 * v * u * u * 40));
}

TEST(Curve2DPath, HandsFineAndVeryCoarseCurvesToTheRasteriserAsCurveCommands) {
    for (const zelFloat32 fineness : {1.0f, 2.5f, 0.0005f}) {
        const zelInt32 types[] = {2};
        zelPath path;
        buildCurve2DPath(path, types, 1, curvePoints, 4, fineness);
        zelPath expected;
        expected.moveTo(0, 0);
        expected.curve4(10, 40, 50, 40, 60, 0);
        expectSamePath(path, expected);
    }
}

TEST(Curve2DPath, MirrorsThePreviousControlPointForTheSmoothCurveType) {
    const zelInt32 types[] = {2, 3};
    const zelFloat32 points[] = {0, 0, 10, 40, 50, 40, 60, 0, 110, -40, 120, 0};
    zelPath path;
    buildCurve2DPath(path, types, 2, points, 6, 1.0f);
    zelPath expected;
    expected.moveTo(0, 0);
    expected.curve4(10, 40, 50, 40, 60, 0);
    expected.curve4(70, -40, 110, -40, 120, 0); // 2 x (60, 0) - (50, 40)
    expectSamePath(path, expected);
}

TEST(Curve2DPath, StopsAtTheFirstTypeThatTooFewPointsRemainFor) {
    // Leading moves skipped; line, move, line use three points; the curve needs three more but
    // only two remain, so they continue the outline as the tail.
    const zelInt32 types[] = {0, 0, 1, 0, 1, 2, 1};
    const zelFloat32 points[] = {0, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0};
    zelPath path;
    const zelCurve2DResult result = buildCurve2DPath(path, types, 7, points, 6, 0.5f);
    EXPECT_EQ(result.pointsUsed, 4);
    EXPECT_EQ(result.typesUsed, 3);
    EXPECT_EQ(result.subpaths, 1);
    ASSERT_EQ(result.subpathEnds.size(), 1u);
    EXPECT_EQ(result.subpathEnds[0], 2u);
    // M L M L, then the tail: a Bezier through (3,0) and (4,0) flattened into 16 line-tos and a
    // final line-to the last point.
    EXPECT_EQ(commandsOf(path), "MLML" + std::string(17, 'L'));
}

TEST(Curve2DPath, ReachesASingleLeftOverPointWithALine) {
    const zelFloat32 points[] = {0, 0, 7, 9};
    zelPath path;
    buildCurve2DPath(path, nullptr, 0, points, 2, 0.5f);
    zelPath expected;
    expected.moveTo(0, 0);
    expected.lineTo(7, 9);
    expectSamePath(path, expected);
}

TEST(Curve2DPath, BuildsFromHostileValuesWithoutUndefinedBehaviour) {
    // Checked under UBSan: NaN and huge fineness, coordinates past every integer range, a long
    // tail. Each ends with a path that starts at the first point and stays bounded in size.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float huge = 3e38f;
    struct Case {
        float fineness;
        float coordinate;
    };
    const Case cases[] = {{nan, 10},   {huge, 10},    {-huge, 10}, {0.5f, huge},
                          {0.5f, nan}, {0.5f, -huge}, {3.99f, 1}};
    for (const Case& c : cases) {
        const zelInt32 types[] = {2, 3, 1};
        const zelFloat32 points[] = {0, 0, c.coordinate, 1, 2, c.coordinate, 3, 3, 4, 4, 5, 5,
                                     6, 6};
        zelPath path;
        buildCurve2DPath(path, types, 3, points, 7, c.fineness);
        ASSERT_GT(path.count(), 1u);
        EXPECT_LT(path.count(), 2000u);
    }
    std::vector<zelFloat32> tail(2 * 5000);
    for (size_t i = 0; i < tail.size(); ++i) {
        tail[i] = static_cast<float>(i);
    }
    zelPath path;
    buildCurve2DPath(path, nullptr, 0, tail.data(), 5000, 0.5f);
    EXPECT_EQ(path.count(), 5000u); // drawn through its points
}
