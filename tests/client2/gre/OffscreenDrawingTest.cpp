/*
 * Draws with the engine off screen and compares single pixels of the finished frame with colours
 * worked out by hand. Each test begins a frame, sets a projection, draws, and takes its picture
 * from endFrame. The expected positions rest on a canvas of 160 x 120. Drawing counts y from the
 * bottom and the picture counts rows from the top, so a drawn height y lies at row 120 - y.
 * Textured tests upload their pictures before the frame begins.
 */
#include "OffscreenFixture.h"

#include "client2/engine/zelImage.h"
#include "client2/engine/zelVertexArray.h"
#include "client2/gre/zelYuvConvert.h"

#include <cmath>
#include <cstdlib>
#include <vector>

namespace {

constexpr zelFloat32 pi = 3.14159265358979f;
// Texture coordinates that show a picture upright: surface row 0 is its top.
const zelFloat32 upright[8] = {0, 1, 0, 0, 1, 1, 1, 0};

} // namespace

TEST_F(OffscreenEngine, ClearsToTheClearColour) {
    // 0.2, 0.4 and 0.6 times 255 are 51, 102 and 153. A product landing just below would be cut to
    // one less, which the tolerance of 1 takes in.
    engine->setClearColor(0.2f, 0.4f, 0.6f, 1.0f);
    beginFrame();
    const zelTestPicture picture = endFrame();
    // Bytes are truncated from colour x 255.
    EXPECT_TRUE(pixelNear(picture, 0, 0, 51, 102, 153, 1));
    // Opposite corners and the middle are sampled, so a clear that reached only part of the
    // surface would show.
    EXPECT_TRUE(pixelNear(picture, width - 1, height - 1, 51, 102, 153, 1));
    EXPECT_TRUE(pixelNear(picture, 80, 60, 51, 102, 153, 1));
}

TEST_F(OffscreenEngine, DrawsATwoDimensionalRectangleOnItsPixels) {
    beginFrame();
    ortho2D();
    engine->drawRect(10, 20, 50, 40); // bottom-left origin
    const zelTestPicture picture = endFrame();
    // Columns 10 to 49, rows from the top 80 to 99.
    EXPECT_TRUE(pixelNear(picture, 10, 80, 255, 255, 255));
    // The far edges are exclusive. x runs from 10 up to but not including 50, and y from 20 to 40
    // becomes rows 120 - 40 = 80 to 120 - 20 - 1 = 99.
    EXPECT_TRUE(pixelNear(picture, 49, 99, 255, 255, 255));
    EXPECT_TRUE(pixelNear(picture, 30, 90, 255, 255, 255));
    // This and the next three checks sit one pixel outside each side, so a shift or growth by a
    // single pixel fails.
    EXPECT_TRUE(pixelNear(picture, 9, 90, 0, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 50, 90, 0, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 30, 79, 0, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 30, 100, 0, 0, 0));
}

TEST_F(OffscreenEngine, DrawsAThreeDimensionalRectangleUnderPerspective) {
    beginFrame();
    engine->enter3DMode();
    engine->setMatrixMode(greProjection);
    // With a field of view of 90 degrees the half height seen at distance d is d. At distance 5,
    // 60 pixels cover 5 units, which is 12 pixels a unit.
    engine->perspective(pi / 2, static_cast<zelFloat32>(width) / height, 1.0f, 100.0f);
    engine->setMatrixMode(greModelView);
    engine->translate(0, 0, -5);
    engine->drawRect(-1, -1, 1, 1);
    // A second rectangle behind the first is hidden by the depth test.
    engine->translate(0, 0, -1);
    // The translations add up, so this rectangle lies at distance 6, where a unit is 10 pixels. It
    // covers columns 50 to 109 and rows 60 to 89.
    engine->setTextureEnvMode(0, 0);
    engine->enable(greLighting); // unlit by every light: black
    engine->drawRect(-3, -3, 3, 0);
    const zelTestPicture picture = endFrame();
    // Half a side of 1 / (5 x tan 45 deg) of the half height: 12 pixels around the centre.
    EXPECT_TRUE(pixelNear(picture, 80, 60, 255, 255, 255));
    EXPECT_TRUE(pixelNear(picture, 70, 50, 255, 255, 255));
    // This point lies inside both rectangles. It stays white only if the depth test keeps the
    // nearer one, as the black one is drawn later.
    EXPECT_TRUE(pixelNear(picture, 90, 70, 255, 255, 255));
    // The near rectangle spans columns 68 to 91 and rows 48 to 71, so 66, 94 and row 46 are just
    // beyond its edges.
    EXPECT_TRUE(pixelNear(picture, 66, 60, 0, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 94, 60, 0, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 80, 46, 0, 0, 0));
}

TEST_F(OffscreenEngine, LightsAMaterialledMeshWithDiffuseAndSpecular) {
    // A sphere of radius 1 with its pole towards the viewer, under an orthographic projection.
    const int rings = 48;
    const int segments = 64;
    zelVertexArrays arrays;
    arrays.flags = zelVertexArraysNormals;
    arrays.primitiveType = 3;
    // Each ring has one vertex more than it has segments: the last repeats the position of the
    // first and closes the seam. That makes 49 x 65 = 3185 vertices.
    const zelUInt32 vertices = static_cast<zelUInt32>((rings + 1) * (segments + 1));
    arrays.coordinates.allocate(vertices * 3);
    arrays.normals.allocate(vertices * 3);
    for (int r = 0; r <= rings; ++r) {
        // The angle runs only from 0 to 90 degrees, so just the half facing the viewer is built.
        // All 65 vertices of ring 0 fall on the pole.
        const float theta = pi * 0.5f * static_cast<float>(r) / rings; // from the pole
        for (int s = 0; s <= segments; ++s) {
            const float phi = 2 * pi * static_cast<float>(s) / segments;
            const zelUInt32 i = static_cast<zelUInt32>(r * (segments + 1) + s) * 3;
            // On a sphere of radius 1 around the origin the position is also the unit normal, so
            // the same three numbers fill both arrays.
            const float n[3] = {std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi),
                                std::cos(theta)};
            for (int k = 0; k < 3; ++k) {
                arrays.coordinates[i + k] = n[k];
                arrays.normals[i + k] = n[k];
            }
        }
    }
    std::vector<zelUInt32> indices;
    for (int r = 0; r < rings; ++r) {
        for (int s = 0; s < segments; ++s) {
            // a lies on one ring and b straight below it on the next, 65 vertices on. For r = 0
            // and s = 0 the patch becomes the triangles 0, 65, 1 and 1, 65, 66.
            const zelUInt32 a = static_cast<zelUInt32>(r * (segments + 1) + s);
            const zelUInt32 b = a + static_cast<zelUInt32>(segments + 1);
            indices.insert(indices.end(), {a, b, a + 1, a + 1, b, b + 1});
        }
    }
    beginFrame();
    engine->enter3DMode();
    engine->setCullFace(3);
    engine->setMatrixMode(greProjection);
    // 4 units over 160 pixels and 3 over 120 both give 40 pixels a unit, which keeps the sphere
    // round.
    engine->ortho(-2, 2, -1.5f, 1.5f, 0.1f, 10);
    engine->setMatrixMode(greModelView);
    // Puts the half sphere between z -5 and -4, well inside the near and far limits of 0.1 and 10.
    engine->translate(0, 0, -5);
    zelLight light;
    light.type = greLightDirectional;
    light.direction[0] = 0;
    light.direction[1] = 0;
    light.direction[2] = -1; // shining from the viewer into the scene
    // Without ambient light the colours below come from diffuse and specular alone. Those two keep
    // the defaults of zelLight, so the expected values depend on them.
    light.ambient[0] = light.ambient[1] = light.ambient[2] = 0;
    engine->setLight(0, light);
    engine->enableLight(0);
    zelEngineMaterial material;
    const zelFloat32 red[4] = {1, 0, 0, 1};
    const zelFloat32 white[4] = {1, 1, 1, 1};
    const zelFloat32 black[4] = {0, 0, 0, 1};
    std::copy(red, red + 4, material.diffuse);
    std::copy(black, black + 4, material.ambient);
    std::copy(white, white + 4, material.specular);
    std::copy(black, black + 4, material.emissive);
    material.shininess = 0.5f;
    engine->setMaterial(material);
    engine->enable(greLighting);
    const zelInt32 list = engine->genDisplayList();
    engine->drawElements(list, arrays, indices.data(), static_cast<zelUInt32>(indices.size()));
    const zelTestPicture picture = endFrame();

    // 40 pixels per unit; the centre at (80, 60).
    // Facing the light: full diffuse red plus a white highlight.
    EXPECT_TRUE(pixelNear(picture, 80, 60, 255, 255, 255, 24));
    // 60 degrees off the axis: half the diffuse, no highlight left.
    const int x60 = 80 + static_cast<int>(std::lround(40 * std::sin(pi / 3)));
    // A point at angle a from the axis shows 40 x sin a pixels from the centre and gets cos a of
    // the light. At 60 degrees that is 34.6, rounded to 35, and half of 255; at 30 degrees it is
    // 20 pixels and about 221.
    EXPECT_TRUE(pixelNear(picture, x60, 60, 127, 0, 0, 14));
    // 30 degrees: cos 30 of the red, the highlight nearly gone.
    EXPECT_TRUE(pixelNear(picture, 80, 60 - 20, 220, 0, 0, 14));
    // The sphere's radius is 40 pixels, so 45 is clear background and must match exactly.
    EXPECT_TRUE(pixelNear(picture, 80 + 45, 60, 0, 0, 0, 0)); // outside
}

TEST_F(OffscreenEngine, TexturesFromYuvRgbAndRgbaPicturesWithBlending) {
    // A YUV 4:2:0 picture of four quadrants, an RGB ramp and a half-transparent RGBA picture.
    const int w = 32;
    const int h = 32;
    // The planes lie one behind the other: 1024 luma bytes, then 256 of U and 256 of V, together
    // 1536.
    std::vector<zelUInt8> yuv(w * h * 3 / 2);
    // One Y, U, V triple per quadrant, in the order top left, top right, bottom left, bottom
    // right.
    const zelUInt8 quadrants[4][3] = {
        {81, 90, 240}, {145, 54, 34}, {41, 240, 110}, {200, 128, 128}};
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            yuv[static_cast<size_t>(y * w + x)] = quadrants[(y / 16) * 2 + x / 16][0];
        }
    }
    for (int y = 0; y < h / 2; ++y) {
        for (int x = 0; x < w / 2; ++x) {
            // The chroma planes are 16 x 16, so a quadrant is 8 samples wide there instead of 16.
            const int q = (y / 8) * 2 + x / 8;
            yuv[static_cast<size_t>(w * h + y * w / 2 + x)] = quadrants[q][1];
            yuv[static_cast<size_t>(w * h + w * h / 4 + y * w / 2 + x)] = quadrants[q][2];
        }
    }
    std::vector<zelUInt8> rgb(16 * 16 * 3);
    for (int i = 0; i < 16 * 16; ++i) {
        rgb[static_cast<size_t>(i * 3)] = 200;
        rgb[static_cast<size_t>(i * 3 + 1)] = 100;
        rgb[static_cast<size_t>(i * 3 + 2)] = 50;
    }
    std::vector<zelUInt8> rgba(16 * 16 * 4);
    for (int i = 0; i < 16 * 16; ++i) {
        rgba[static_cast<size_t>(i * 4)] = 0;
        rgba[static_cast<size_t>(i * 4 + 1)] = 0;
        rgba[static_cast<size_t>(i * 4 + 2)] = 255;
        rgba[static_cast<size_t>(i * 4 + 3)] = 128;
    }
    zelInt32 ids[3];
    ASSERT_TRUE(engine->genTextures(3, ids));
    // One descriptor serves all three uploads, so each upload has to change every field that
    // differs. The RGBA picture keeps the 16 x 16 size set for the RGB one.
    zelImage picture;
    picture.pixels = yuv.data();
    // Format 10 goes with the planar 4:2:0 data here, 0 with three bytes a pixel and 1 with four.
    picture.format = 10;
    picture.width = w;
    picture.height = h;
    engine->setTexture(ids[0], picture, 0, 0);
    picture.pixels = rgb.data();
    picture.format = 0;
    picture.width = picture.height = 16;
    engine->setTexture(ids[1], picture, 0, 0);
    picture.pixels = rgba.data();
    picture.format = 1;
    engine->setTexture(ids[2], picture, 0, 0);
    ASSERT_EQ(engine->getLastError(), 0);
    EXPECT_TRUE(engine->textureHasAlpha(ids[2]));

    // A green background makes it visible how much the half-transparent picture lets through.
    engine->setClearColor(0, 1, 0, 1);
    beginFrame();
    ortho2D();
    engine->enable(greTexturing);
    engine->setTextureEnvMode(1, 0);
    engine->bindTexture(ids[0], 0);
    // The 32 x 32 picture is drawn at 64 x 64, so each quadrant covers 32 x 32 pixels. The upper
    // edge at y 120 is row 0.
    engine->drawTexturedRect(0, 56, 64, 120, upright);
    engine->bindTexture(ids[1], 0);
    engine->drawTexturedRect(70, 80, 100, 110, upright);
    engine->bindTexture(ids[2], 0);
    engine->enable(greBlend);
    // The alpha of 128 keeps 128/255 of the blue and lets through 127/255 of the green, which
    // gives the 0, 127, 128 checked below.
    engine->setBlendFunc(6, 8);
    engine->drawTexturedRect(110, 80, 150, 110, upright);
    engine->disable(greBlend);
    ASSERT_EQ(engine->getLastError(), 0);
    const zelTestPicture shot = endFrame();

    // Each quadrant in the colour studio-range BT.601 gives it (top-left quadrant at the top
    // left).
    const auto rgbOf = [](const zelUInt8* q, int out[3]) {
        // Luma from 16 to 235 is stretched to 0 to 255, and chroma is centred on 128 first. The
        // last quadrant (200, 128, 128) has no chroma, so all three channels become 184 x 255 /
        // 219, rounded to 214.
        const double y = (q[0] - 16.0) * 255.0 / 219.0;
        const double u = (q[1] - 128.0) * 255.0 / 224.0;
        const double v = (q[2] - 128.0) * 255.0 / 224.0;
        const double c[3] = {y + 1.402 * v, y - 0.344136 * u - 0.714136 * v, y + 1.772 * u};
        for (int i = 0; i < 3; ++i) {
            // The formula can leave the byte range. The first quadrant gives about -0.5 for green
            // and -1 for blue; both are clamped to 0, which leaves 254, 0, 0.
            out[i] = static_cast<int>(std::lround(c[i] < 0 ? 0 : c[i] > 255 ? 255 : c[i]));
        }
    };
    const int centres[4][2] = {{16, 16}, {48, 16}, {16, 48}, {48, 48}};
    for (int q = 0; q < 4; ++q) {
        int expected[3];
        rgbOf(quadrants[q], expected);
        EXPECT_TRUE(
            pixelNear(shot, centres[q][0], centres[q][1], expected[0], expected[1], expected[2], 3))
            << "quadrant " << q;
    }
    EXPECT_TRUE(pixelNear(shot, 85, 25, 200, 100, 50, 1));
    // Blue at half alpha over the green clear colour.
    EXPECT_TRUE(pixelNear(shot, 130, 25, 0, 127, 128, 2));
    // Just right of the blended rectangle, which ends at 150: the background must be untouched.
    EXPECT_TRUE(pixelNear(shot, 155, 25, 0, 255, 0, 0));
}

TEST_F(OffscreenEngine, FogsDistantGeometry) {
    beginFrame();
    engine->enter3DMode();
    engine->setMatrixMode(greProjection);
    engine->perspective(pi / 2, static_cast<zelFloat32>(width) / height, 1.0f, 100.0f);
    engine->setMatrixMode(greModelView);
    engine->setFogColor(0, 0, 1, 1);
    engine->setFogMode(2);
    // Fog grows evenly from 3 to 7, so at distance 5 it is (5 - 3) / (7 - 3), one half. White then
    // mixes with blue to 127, 127, 255.
    engine->setFogStart(3);
    engine->setFogEnd(7);
    engine->enable(greFog);
    // Pushing and popping the matrix keeps this translation from adding to the next one.
    engine->pushMatrix();
    engine->translate(-2, 0, -2); // nearer than the fog's start
    engine->drawRect(-0.5f, -0.5f, 0.5f, 0.5f);
    engine->popMatrix();
    engine->pushMatrix();
    engine->translate(8, 0, -9); // beyond its end
    engine->drawRect(-1, -1, 1, 1);
    engine->popMatrix();
    engine->translate(0, 0, -5); // half way
    // At distance 5 a unit is 12 pixels, so the rectangle reaches 3 pixels each way from the
    // centre, enough to hold the sampled point.
    engine->drawRect(-0.25f, -0.25f, 0.25f, 0.25f);
    const zelTestPicture picture = endFrame();
    // Centres: (-2, 0, 2) at x = 80 - 60 x 1 = 20; (8, 0, 9) at 80 + 60 x 8 / 9; (0, 0, 5) at 80.
    EXPECT_TRUE(pixelNear(picture, 20, 60, 255, 255, 255, 2));
    EXPECT_TRUE(pixelNear(picture, 80 + 53, 60, 0, 0, 255, 2));
    EXPECT_TRUE(pixelNear(picture, 80, 60, 127, 127, 255, 6));
}

TEST_F(OffscreenEngine, DrawsADisplayListOfMoreThanSixtyFiveThousandVerticesTwice) {
    // Two quads: one on the first vertices, one on the last of 70,000.
    const zelUInt32 count = 70000;
    zelVertexArrays arrays;
    arrays.flags = zelVertexArraysColors;
    arrays.primitiveType = 3;
    // Only the eight vertices of the two quads are filled in, and the indices use no others. quad
    // leaves z and blue as allocate left them, and the expected colours need a blue of 0.
    arrays.coordinates.allocate(count * 3);
    arrays.colors.setComponents(3);
    arrays.colors.allocate(count * 3);
    const auto quad = [&](zelUInt32 first, float x0, float y0, float r, float g) {
        const float corners[4][2] = {{x0, y0}, {x0 + 20, y0}, {x0, y0 + 20}, {x0 + 20, y0 + 20}};
        for (zelUInt32 i = 0; i < 4; ++i) {
            arrays.coordinates[(first + i) * 3] = corners[i][0];
            arrays.coordinates[(first + i) * 3 + 1] = corners[i][1];
            arrays.colors[(first + i) * 3] = r;
            arrays.colors[(first + i) * 3 + 1] = g;
        }
    };
    quad(0, 10, 10, 1, 0);
    quad(count - 4, 40, 10, 0, 1);
    const zelUInt32 l = count - 4;
    // The last quad starts at 69996. Cut to 16 bits that index would become 4460, a vertex nobody
    // filled in, and the green quad would be missing.
    const std::vector<zelUInt32> indices = {0, 1, 2, 2, 1, 3, l, l + 1, l + 2, l + 2, l + 1, l + 3};
    beginFrame();
    ortho2D();
    engine->setCullFace(3);
    const zelInt32 list = engine->genDisplayList();
    engine->drawElements(list, arrays, indices.data(), static_cast<zelUInt32>(indices.size()));
    // drawElements has already drawn the mesh once in place. The translation applies only to the
    // second drawing, which comes from the stored list.
    engine->translate(0, 60, 0);
    EXPECT_EQ(engine->callDisplayList(list), 1);
    const zelTestPicture picture = endFrame();
    // Rows from the top: y 10..30 is rows 90..109; moved up by 60: rows 30..49.
    EXPECT_TRUE(pixelNear(picture, 20, 100, 255, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 50, 100, 0, 255, 0));
    EXPECT_TRUE(pixelNear(picture, 20, 40, 255, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 50, 40, 0, 255, 0));
    // The gap between the two quads, and below it a row between the two drawings, must stay black.
    EXPECT_TRUE(pixelNear(picture, 35, 100, 0, 0, 0));
    EXPECT_TRUE(pixelNear(picture, 20, 70, 0, 0, 0));
}

TEST_F(OffscreenEngine, DrawsAPixelBufferAtItsPosition) {
    // 32 x 16: red on the top row, blue on the bottom row, grey between; left column yellow.
    const int w = 32;
    const int h = 16;
    // The fill value 100 in all three channels is the grey that remains wherever no border is
    // written.
    std::vector<zelUInt8> rgb(static_cast<size_t>(w * h * 3), 100);
    for (int x = 0; x < w; ++x) {
        zelUInt8* top = &rgb[static_cast<size_t>(x * 3)];
        top[0] = 255, top[1] = 0, top[2] = 0;
        zelUInt8* bottom = &rgb[static_cast<size_t>(((h - 1) * w + x) * 3)];
        bottom[0] = 0, bottom[1] = 0, bottom[2] = 255;
    }
    // Rows 0 and 15 are left out, so the corners of the left column keep the red and the blue of
    // the border rows.
    for (int y = 1; y < h - 1; ++y) {
        zelUInt8* left = &rgb[static_cast<size_t>(y * w * 3)];
        left[0] = 255, left[1] = 255, left[2] = 0;
    }
    zelInt32 id;
    ASSERT_TRUE(engine->genPixelBuffers(1, &id));
    zelImage picture;
    picture.pixels = rgb.data();
    picture.format = 0;
    picture.width = w;
    picture.height = h;
    engine->setPixelBuffer(id, picture, false);
    ASSERT_TRUE(engine->isPixelBuffer(id));
    beginFrame();
    ortho2D();
    // The last four numbers are two corners, not a corner and a size: 52 - 20 = 32 and 26 - 10 =
    // 16 match the picture exactly.
    engine->drawPixelBuffer(id, 20, 10, 52, 26);  // one pixel per picture pixel
    engine->drawPixelBuffer(id, 80, 40, 144, 72); // twice as large
    const zelTestPicture shot = endFrame();
    // (20, 26) is the top-left corner: row 120 - 26 = 94 from the top.
    EXPECT_TRUE(pixelNear(shot, 25, 94, 255, 0, 0));
    // The picture's bottom row stands on y 10, which is row 120 - 10 - 1 = 109.
    EXPECT_TRUE(pixelNear(shot, 25, 109, 0, 0, 255));
    EXPECT_TRUE(pixelNear(shot, 20, 100, 255, 255, 0));
    EXPECT_TRUE(pixelNear(shot, 30, 100, 100, 100, 100));
    EXPECT_TRUE(pixelNear(shot, 19, 100, 0, 0, 0));
    EXPECT_TRUE(pixelNear(shot, 52, 100, 0, 0, 0));
    EXPECT_TRUE(pixelNear(shot, 25, 93, 0, 0, 0));
    // The large copy: rows 48..79, columns 80..143.
    EXPECT_TRUE(pixelNear(shot, 100, 48, 255, 0, 0));
    // At twice the size one picture row fills two canvas rows, so row 49 must still be red. In the
    // same way the yellow column fills columns 80 and 81.
    EXPECT_TRUE(pixelNear(shot, 100, 49, 255, 0, 0));
    EXPECT_TRUE(pixelNear(shot, 100, 79, 0, 0, 255));
    EXPECT_TRUE(pixelNear(shot, 81, 60, 255, 255, 0));
    EXPECT_TRUE(pixelNear(shot, 120, 60, 100, 100, 100));
}

TEST_F(OffscreenEngine, ATextureGivenNewPicturesOfItsSizeShowsTheLatestEachFrame) {
    // A playing stream replaces its texture's picture every frame at the same size.
    zelInt32 id = 0;
    ASSERT_TRUE(engine->genTextures(1, &id));
    // The last colour repeats the first, so going back to a picture shown earlier has to work as
    // well.
    const zelUInt8 colours[][3] = {{200, 100, 50}, {10, 220, 30}, {40, 60, 250}, {200, 100, 50}};
    for (const auto& colour : colours) {
        // The pixels live for one round only, so nothing may depend on them after it.
        std::vector<zelUInt8> rgb(16 * 16 * 3);
        for (int i = 0; i < 16 * 16; ++i) {
            for (int c = 0; c < 3; ++c)
                rgb[static_cast<size_t>(i * 3 + c)] = colour[c];
        }
        zelImage picture;
        picture.pixels = rgb.data();
        picture.format = 0;
        picture.width = picture.height = 16;
        engine->setTexture(id, picture, 0, 0);
        ASSERT_EQ(engine->getLastError(), 0);
        beginFrame();
        ortho2D();
        engine->enable(greTexturing);
        engine->setTextureEnvMode(1, 0);
        engine->bindTexture(id, 0);
        engine->drawTexturedRect(20, 20, 60, 60, upright);
        const zelTestPicture shot = endFrame();
        // The rectangle runs from 20 to 60 both ways, so its centre at y 40 lies at row 120 - 40 =
        // 80.
        EXPECT_TRUE(pixelNear(shot, 40, height - 40, colour[0], colour[1], colour[2], 1))
            << "picture " << int(colour[0]) << " " << int(colour[1]) << " " << int(colour[2]);
    }
}

namespace {

// A 4:2:0 picture of w x h with every luma sample and every chroma pair different.
std::vector<zelUInt8> varyingYuv(int w, int h, int seed) {
    std::vector<zelUInt8> yuv(static_cast<size_t>(w * h * 3 / 2));
    for (int i = 0; i < w * h; ++i) {
        // The remainder keeps luma between 16 and 235. As 7 and 220 share no factor, a value comes
        // back only after 220 samples. The seed shifts the whole pattern: sample 1 with seed 1 is
        // 16 + 38 = 54.
        yuv[static_cast<size_t>(i)] = static_cast<zelUInt8>(16 + (i * 7 + seed * 31) % 220);
    }
    for (int i = 0; i < w * h / 4; ++i) {
        yuv[static_cast<size_t>(w * h + i)] = static_cast<zelUInt8>(30 + (i * 13 + seed) % 200);
        yuv[static_cast<size_t>(w * h + w * h / 4 + i)] =
            static_cast<zelUInt8>(40 + (i * 29 + seed * 3) % 180);
    }
    return yuv;
}

// How the engine's own converter colours the picture, as B, G, R, A.
std::vector<zelUInt8> convertedYuv(const std::vector<zelUInt8>& yuv, int w, int h) {
    // The planes only point into yuv, which has to outlive the conversion. For 32 x 16, U starts
    // at byte 512 and V at 640, both with rows of 16 bytes.
    zelYuvPlanes planes;
    planes.y = yuv.data();
    planes.u = planes.y + w * h;
    planes.v = planes.u + w * h / 4;
    planes.yPitch = w;
    planes.uPitch = planes.vPitch = w / 2;
    std::vector<zelUInt8> bgra(static_cast<size_t>(w * h * 4));
    zelYuv420ToBgra(planes, w, h, bgra.data(), w * 4);
    return bgra;
}

// Counts the pixels of a w x h picture shown 1:1 with its top-left corner at (left, top) that
// differ from the converter's colours by more than a unit or two.
int pixelsOff(const zelTestPicture& shot, int left, int top, const std::vector<zelUInt8>& bgra,
              int w, int h) {
    int off = 0;
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            const zelUInt8* p = shot.at(left + x, top + y);
            const zelUInt8* e = &bgra[static_cast<size_t>((y * w + x) * 4)];
            // The picture holds R, G, B, A and the converter writes B, G, R, A, so channel 0 is
            // compared with 2 and the other way round. Alpha is not compared.
            if (std::abs(p[0] - e[2]) > 2 || std::abs(p[1] - e[1]) > 2 || std::abs(p[2] - e[0]) > 2)
                ++off;
        }
    }
    return off;
}

} // namespace

TEST_F(OffscreenEngine, ShowsVideoPicturesInTheConvertersColoursThroughEveryDrawingPath) {
    // Textures and pixel buffers of the same pictures, drawn 1:1: plain, and fogged (a fog too
    // far away to tint, which the picture's colour form serves); then the next picture of the
    // stream into the same texture and buffer.
    const int w = 32;
    const int h = 16;
    zelInt32 texture = 0;
    zelInt32 buffer = 0;
    ASSERT_TRUE(engine->genTextures(1, &texture));
    ASSERT_TRUE(engine->genPixelBuffers(1, &buffer));
    // The second round gives the same texture and buffer a picture of equal size but other
    // content, so a stale picture would differ nearly everywhere.
    for (int seed = 0; seed < 2; ++seed) {
        std::vector<zelUInt8> yuv = varyingYuv(w, h, seed);
        const std::vector<zelUInt8> expected = convertedYuv(yuv, w, h);
        zelImage picture;
        picture.pixels = yuv.data();
        picture.format = 10;
        picture.width = w;
        picture.height = h;
        engine->setTexture(texture, picture, 0, 0);
        engine->setPixelBuffer(buffer, picture, false);
        ASSERT_EQ(engine->getLastError(), 0);
        beginFrame();
        ortho2D();
        engine->enable(greTexturing);
        engine->setTextureEnvMode(1, 0);
        engine->bindTexture(texture, 0);
        // The target is exactly w x h pixels, so each picture pixel lands on one canvas pixel and
        // no scaling blurs the comparison.
        engine->drawTexturedRect(10, 90, 10 + w, 90 + h, upright);
        engine->setFogColor(0, 0, 1, 1);
        engine->setFogMode(2);
        engine->setFogStart(1000);
        engine->setFogEnd(2000);
        engine->enable(greFog);
        engine->drawTexturedRect(60, 90, 60 + w, 90 + h, upright);
        // Fog and texturing are switched off again so that the pixel buffer is drawn in the plain
        // state.
        engine->disable(greFog);
        engine->disable(greTexturing);
        engine->drawPixelBuffer(buffer, 110, 90, 110 + w, 90 + h);
        ASSERT_EQ(engine->getLastError(), 0);
        const zelTestPicture shot = endFrame();
        // Top rows: 120 - (90 + h).
        const int top = height - (90 + h);
        // With height 120, top is 120 - 106 = 14. All three copies share that row and differ only
        // in their left column.
        EXPECT_EQ(pixelsOff(shot, 10, top, expected, w, h), 0) << "texture, picture " << seed;
        EXPECT_EQ(pixelsOff(shot, 60, top, expected, w, h), 0) << "fogged, picture " << seed;
        EXPECT_EQ(pixelsOff(shot, 110, top, expected, w, h), 0) << "buffer, picture " << seed;
        // Columns 9 and 42 lie right beside the first copy. An exact black there shows that the
        // picture does not spill over its edges.
        EXPECT_TRUE(pixelNear(shot, 9, top + 4, 0, 0, 0, 0));
        EXPECT_TRUE(pixelNear(shot, 10 + w, top + 4, 0, 0, 0, 0));
    }
}
