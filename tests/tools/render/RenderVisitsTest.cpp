// `kemrotool render` on the scene files that show text, a Curve2D and lit 3-D geometry: where
// the pixels of what the scenes declare are, and that what the presentation does not draw leaves
// none.

#include "RenderTool.h"

namespace {

using namespace render_test;

class RenderVisits : public RenderTest {};

struct Box {
    int x0, y0, x1, y1; // x1 and y1 excluded
    bool holds(int x, int y) const { return x >= x0 && x < x1 && y >= y0 && y < y1; }
};

bool isWhite(const unsigned char* p) {
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
}

TEST_F(RenderVisits, ShowsWhiteTextOnlyWhereItsDrawnTextNodesStand) {
    const Image image = render("text_layout_form", 0);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 352);
    ASSERT_EQ(image.height, 288);
    // Pixel metrics about the centre (176, 144), y up. The title, size 24, has its baseline 120
    // above the centre and starts at it; "choice" and "one" (size 10) start at (130, 60), their
    // baselines 16 apart. The Layout's and the Form's texts, which are not drawn, and the
    // Switch's unchosen one stand about the centre and below it.
    const Box title{176, 0, 352, 30};
    const Box choice{306, 66, 352, 106};
    int inTitle = 0, inChoice = 0, elsewhere = 0;
    for (int y = 0; y < image.height; ++y) {
        for (int x = 0; x < image.width; ++x) {
            if (!isWhite(image.at(x, y))) {
                continue;
            }
            if (title.holds(x, y)) {
                ++inTitle;
            } else if (choice.holds(x, y)) {
                ++inChoice;
            } else {
                ++elsewhere;
                ADD_FAILURE_AT(__FILE__, __LINE__) << "white pixel at " << x << ", " << y;
                if (elsewhere > 5) {
                    return;
                }
            }
        }
    }
    EXPECT_GT(inTitle, 300);
    EXPECT_GT(inChoice, 40);
    // No glyph reaches below the title's baseline but for descenders; "MPEG-4 te" has none.
    for (int x = title.x0; x < title.x1; ++x) {
        EXPECT_FALSE(isWhite(image.at(x, 26))) << "below the title's baseline at " << x;
    }
    // Both lines of the choice are drawn: the second baseline 16 below the first.
    int firstLine = 0, secondLine = 0;
    for (int x = choice.x0; x < choice.x1; ++x) {
        for (int y = 74; y <= 84; ++y) {
            firstLine += isWhite(image.at(x, y)) ? 1 : 0;
        }
        for (int y = 90; y <= 100; ++y) {
            secondLine += isWhite(image.at(x, y)) ? 1 : 0;
        }
    }
    EXPECT_GT(firstLine, 15);
    EXPECT_GT(secondLine, 15);
}

TEST_F(RenderVisits, DrawsTheCurveAlongItsPath) {
    const Image image = render("geometry2d", 0);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 400);
    // The Curve2D's origin at (-120, 80) from the centre (200, 150) is pixel (80, 70); its
    // outline runs along y = -30 from x = -60 to -20 and from 20 to 60, and arches through
    // (0, 15) between, in dark blue two pixels wide.
    auto blueNear = [&](int x, int y) {
        for (int dy = -2; dy <= 2; ++dy) {
            for (int dx = -2; dx <= 2; ++dx) {
                const unsigned char* p = image.at(x + dx, y + dy);
                if (p[2] > 100 && p[0] < 90 && p[1] < 90) {
                    return true;
                }
            }
        }
        return false;
    };
    const int along[][2] = {{-55, -30}, {-40, -30}, {-25, -30}, {25, -30}, {40, -30},
                            {55, -30},  {0, 15},    {-20, -25}, {20, -25}};
    for (const auto& p : along) {
        EXPECT_TRUE(blueNear(80 + p[0], 70 - p[1])) << "curve point " << p[0] << ", " << p[1];
    }
    // Off the outline the background stays white: under the arch and between the two parts.
    for (const auto& p : {std::pair<int, int>{0, -10}, {-40, 0}, {40, 0}}) {
        EXPECT_TRUE(near(image.at(80 + p.first, 70 - p.second), 255, 255, 255, 1))
            << "off the curve at " << p.first << ", " << p.second;
    }
}

TEST_F(RenderVisits, LightsTheTwoVisibleFacesOfTheBoxDifferently) {
    const Image image = render("primitives3d", 0);
    ASSERT_FALSE(image.empty());
    ASSERT_EQ(image.width, 640);
    // The red Box left of centre shows its front face and, turned, a narrow left face; the
    // scene's directional lights meet them at different angles.
    const unsigned char* front = image.at(105, 255);
    ASSERT_GT(front[0], 2 * front[1]);
    int side = 0;
    for (int x = 40; x < 100; ++x) {
        const unsigned char* p = image.at(x, 260);
        const bool red = p[0] > 20 && p[0] > 2 * p[1] && p[0] > 2 * p[2];
        if (red && p[0] + 30 < front[0]) {
            ++side;
        }
    }
    EXPECT_GE(side, 2) << "front face red " << int(front[0]);
}

} // namespace
