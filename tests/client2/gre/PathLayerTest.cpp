/*
 * Draws paths through the engine off screen, reads the frame back and checks single pixels,
 * pinning down both how a path looks and when its rasterised form is reused. Each test sets the
 * paint, brackets its drawPath calls with beginFrame and endFrame, and examines the returned
 * picture. Fill is red and outline green, so one colour channel answers for each. The tests of
 * reuse also compare pathsRasterised before and after their frames. Several tests repeat a frame,
 * because a change may show only in the next one.
 */
#include "CanvasFixture.h"

#include "client2/engine/zelPath.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

constexpr double pi = 3.14159265358979;

// A circle as four cubic curves (the usual 0.5523 control distance, within 0.03 % of the radius).
zelPath circle(double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    zelPath path;
    path.moveTo(cx + r, cy);
    path.curve4(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    path.curve4(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    path.curve4(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    path.curve4(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    return path;
}

// An axis-aligned square, anticlockwise or clockwise, added to a path as a contour of its own.
void addSquare(zelPath& path, double x0, double y0, double x1, double y1, bool clockwise) {
    // moveTo opens a new contour, so repeated calls can nest squares in one path. With y pointing
    // up, leaving (x0, y0) along the left edge first is clockwise.
    path.moveTo(x0, y0);
    if (clockwise) {
        path.lineTo(x0, y1);
        path.lineTo(x1, y1);
        path.lineTo(x1, y0);
    } else {
        path.lineTo(x1, y0);
        path.lineTo(x1, y1);
        path.lineTo(x0, y1);
    }
    path.lineTo(x0, y0);
}

zelPath square(double x0, double y0, double x1, double y1) {
    zelPath path;
    addSquare(path, x0, y0, x1, y1, false);
    return path;
}

// The red channel of the pixel at model point (x, y) of the 256-pixel canvas.
int redAt(const zelTestPicture& picture, int x, int y) {
    // Model y counts up from the bottom and picture rows count down from the top: on 256 rows, y =
    // 229 is read from row 26.
    return picture.at(x, picture.height - 1 - y)[0];
}
int greenAt(const zelTestPicture& picture, int x, int y) {
    return picture.at(x, picture.height - 1 - y)[1];
}

class PathLayer : public OffscreenCanvas {
protected:
    // Filled in red, outlined in green.
    void usePaint(bool filled, bool fillOnly, zelFloat32 lineWidth) {
        // The fill takes the material's diffuse colour, the outline the line colour. These
        // settings outlast a frame, so a test may call this once and then draw several frames.
        zelEngineMaterial red;
        red.diffuse[0] = 1;
        red.diffuse[1] = red.diffuse[2] = 0;
        red.diffuse[3] = 1;
        engine->setMaterial(red);
        engine->setLineColor(0, 1, 0);
        engine->setLineWidth(lineWidth);
        engine->setPathFillMode(filled ? 2 : 0);
        engine->setFillOnly(fillOnly ? 1 : 0);
    }
};

} // namespace

TEST_F(PathLayer, FillsACircleOverItsAreaWithPartlyCoveredEdgePixels) {
    beginFrame();
    usePaint(true, true, 1);
    engine->drawPath(circle(128, 128, 100));
    const zelTestPicture picture = endFrame();
    double covered = 0;
    int partly = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            const int red = picture.at(x, y)[0];
            // Over black, the red value is the share of the pixel that is covered: 128 adds about
            // half a pixel, and the sum is the filled area.
            covered += red / 255.0;
            partly += red > 0 && red < 255 ? 1 : 0;
            EXPECT_EQ(picture.at(x, y)[1], 0) << "no outline with fill only";
        }
    }
    // The area is about 31416 pixels; 2 % leaves some 628 either way for rounding at the edge.
    EXPECT_NEAR(covered, pi * 100 * 100, 0.02 * pi * 100 * 100);
    // The edge is about 2 pi r pixels long; most of its pixels are partly covered.
    EXPECT_GT(partly, 300);
    EXPECT_EQ(redAt(picture, 128, 128), 255);
    // The circle ends at y = 228, so the pixel from 229 to 230 lies clear of its soft edge.
    EXPECT_EQ(redAt(picture, 128, 229), 0);
}

TEST_F(PathLayer, FillsBothOfTwoNestedContours) {
    beginFrame();
    usePaint(true, true, 1);
    zelPath path;
    // The inner square runs the other way round: filled together by the non-zero rule it would
    // be a hole.
    addSquare(path, 20, 20, 200, 200, false);
    addSquare(path, 80, 80, 140, 140, true);
    // Makes sure the second moveTo began a contour of its own, which the pixel checks rely on.
    ASSERT_EQ(path.contourCount(), 2u);
    engine->drawPath(path);
    const zelTestPicture picture = endFrame();
    EXPECT_EQ(redAt(picture, 50, 50), 255);
    // This point is inside both squares, where the opposite windings would add up to 0.
    EXPECT_EQ(redAt(picture, 110, 110), 255);
    EXPECT_EQ(redAt(picture, 210, 110), 0);
}

TEST_F(PathLayer, DrawsAnOutlineLyingWithinHalfItsWidthLeftOfTheSurface) {
    beginFrame();
    usePaint(false, false, 10);
    zelPath path;
    // Every point lies off the surface, so culling by the points alone would drop the path; only
    // the stroke's half width of 5 brings it into view.
    path.moveTo(-3, 40);
    path.lineTo(-3, 200);
    engine->drawPath(path);
    const zelTestPicture picture = endFrame();
    // The stroke reaches from x = -8 to x = 2.
    EXPECT_EQ(greenAt(picture, 0, 120), 255);
    EXPECT_EQ(greenAt(picture, 1, 120), 255);
    EXPECT_EQ(greenAt(picture, 3, 120), 0);
    EXPECT_EQ(redAt(picture, 0, 120), 0) << "an outlined path is not filled";
}

TEST_F(PathLayer, OutlinesAFilledPathUnlessFillOnlyIsSet) {
    struct Case {
        bool fillOnly;
        int outsideGreen;
    };
    // The same path throughout: a change of the paint alone must show.
    const Case cases[] = {{false, 255}, {true, 0}, {false, 255}};
    const zelPath path = square(60, 60, 180, 180);
    // Returning to the first paint checks both directions: the outline has to vanish and then come
    // back.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fillOnly ? "fill only" : "filled and outlined");
        usePaint(true, c.fillOnly, 6);
        // A change shows in the frame after the one that noted it.
        zelTestPicture picture;
        for (int frame = 0; frame < 2; ++frame) {
            beginFrame();
            engine->drawPath(path);
            picture = endFrame();
        }
        // Two pixels outside the left edge lie under the 6-pixel outline.
        EXPECT_EQ(greenAt(picture, 57, 120), c.outsideGreen);
        EXPECT_EQ(redAt(picture, 120, 120), 255);
    }
}

TEST_F(PathLayer, RasterisesAnUnchangedPathOnceOverFiveFrames) {
    usePaint(true, true, 1);
    const zelPath path = square(40, 40, 100, 100);
    const zelUInt64 before = engine->pathsRasterised();
    for (int frame = 0; frame < 5; ++frame) {
        SCOPED_TRACE(frame);
        beginFrame();
        engine->drawPath(path);
        const zelTestPicture picture = endFrame();
        EXPECT_EQ(redAt(picture, 70, 70), 255) << "composited every frame";
    }
    // Five draws with the same path, paint and matrix may add only one; the pixel check inside the
    // loop keeps a skipped draw from passing as reuse.
    EXPECT_EQ(engine->pathsRasterised() - before, 1u);
}

TEST_F(PathLayer, RedrawsAPathInTheFrameAfterItsModelViewMoved) {
    usePaint(true, true, 1);
    const zelPath path = square(40, 40, 100, 100);
    beginFrame();
    engine->drawPath(path);
    endFrame();
    // Taken after the unmoved frame, so only the work caused by the move is counted.
    const zelUInt64 before = engine->pathsRasterised();
    beginFrame();
    engine->translate(100, 0, 0);
    engine->drawPath(path);
    endFrame();
    beginFrame();
    // beginFrame resets the model view, so the shift is repeated; the matrix then equals the
    // previous frame's and nothing new needs rasterising.
    engine->translate(100, 0, 0);
    engine->drawPath(path);
    const zelTestPicture picture = endFrame();
    EXPECT_EQ(engine->pathsRasterised() - before, 1u);
    // The moved square spans x from 140 to 200; its old centre at (70, 70) must be empty.
    EXPECT_EQ(redAt(picture, 170, 70), 255);
    EXPECT_EQ(redAt(picture, 70, 70), 0);
}

TEST_F(PathLayer, DrawsAPathMadeWhereAFreedOneLay) {
    usePaint(true, true, 1);
    // Both paths in the same storage, one after the other.
    alignas(zelPath) unsigned char storage[sizeof(zelPath)];
    zelPath* first = new (storage) zelPath(square(40, 40, 100, 100));
    for (int frame = 0; frame < 2; ++frame) {
        beginFrame();
        engine->drawPath(*first);
        endFrame();
    }
    // An object made by placement new is destroyed by hand, and this must happen before its
    // storage is used again.
    first->~zelPath();
    zelPath* second = new (storage) zelPath(square(140, 140, 200, 200));
    // The shared address is the point of the test: a path recognised by address alone would still
    // appear as the old square.
    ASSERT_EQ(static_cast<void*>(first), static_cast<void*>(second));
    zelTestPicture picture;
    for (int frame = 0; frame < 2; ++frame) {
        beginFrame();
        engine->drawPath(*second);
        picture = endFrame();
    }
    second->~zelPath();
    EXPECT_EQ(redAt(picture, 170, 170), 255);
    EXPECT_EQ(redAt(picture, 70, 70), 0);
}

TEST_F(PathLayer, LeavesNoGhostOfAPathNoLongerDrawn) {
    usePaint(true, true, 1);
    const zelPath kept = square(40, 40, 100, 100);
    const zelPath removed = square(140, 140, 200, 200);
    for (int frame = 0; frame < 3; ++frame) {
        beginFrame();
        engine->drawPath(kept);
        engine->drawPath(removed);
        endFrame();
    }
    zelTestPicture picture;
    for (int frame = 0; frame < 2; ++frame) {
        beginFrame();
        engine->drawPath(kept);
        picture = endFrame();
    }
    EXPECT_EQ(redAt(picture, 170, 170), 0);
    EXPECT_EQ(redAt(picture, 70, 70), 255);
}

TEST_F(PathLayer, DrawsAPathTwiceUnderTwoTransformsInOneFrame) {
    usePaint(true, true, 1);
    const zelPath path = square(20, 20, 60, 60);
    zelTestPicture picture;
    const zelUInt64 before = engine->pathsRasterised();
    for (int frame = 0; frame < 4; ++frame) {
        beginFrame();
        engine->drawPath(path);
        // The shift applies on top of the identity matrix, so the second copy spans 170 to 210 on
        // both axes.
        engine->translate(150, 150, 0);
        engine->drawPath(path);
        picture = endFrame();
        EXPECT_EQ(redAt(picture, 40, 40), 255);
        EXPECT_EQ(redAt(picture, 190, 190), 255);
    }
    // Eight draws but two rasterisations, one for each transform. If the two draws displaced each
    // other's stored result, the count would grow with every frame.
    EXPECT_EQ(engine->pathsRasterised() - before, 2u);
}

TEST_F(PathLayer, DoesNotCompositeInAFrameWithoutPaths) {
    usePaint(true, true, 1);
    beginFrame();
    // The square is a temporary that is destroyed when this statement ends, before endFrame runs.
    engine->drawPath(square(40, 40, 100, 100));
    endFrame();
    beginFrame();
    const zelTestPicture picture = endFrame();
    EXPECT_EQ(redAt(picture, 70, 70), 0);
}

TEST_F(PathLayer, SkipsPointsThatAreNoNumbersAndClipsPointsFarAway) {
    usePaint(true, true, 1);
    zelPath broken;
    broken.moveTo(10, 10);
    broken.lineTo(std::nan(""), 50);
    broken.lineTo(50, 10);
    zelPath huge;
    // 1e30 fits a double but no 32-bit or 64-bit integer, so it must be clipped before any
    // conversion to pixel units.
    huge.moveTo(-1e30, -1e30);
    huge.lineTo(1e30, -1e30);
    huge.lineTo(1e30, 1e30);
    huge.lineTo(-1e30, 1e30);
    zelPath cut; // a curve short of its end point
    cut.moveTo(0, 0);
    // A cubic segment takes two control points and an end point; only two vertices follow here.
    cut.addVertex(100, 0, pathCurve4);
    cut.addVertex(100, 100, pathCurve4);
    zelTestPicture picture;
    for (int frame = 0; frame < 2; ++frame) {
        beginFrame();
        engine->drawPath(broken);
        engine->drawPath(cut);
        engine->drawPath(huge);
        picture = endFrame();
    }
    // The huge square is drawn last and covers the whole canvas, so its centre and its top left
    // corner are both red.
    EXPECT_EQ(redAt(picture, 128, 128), 255);
    EXPECT_EQ(redAt(picture, 0, 255), 255);
}
