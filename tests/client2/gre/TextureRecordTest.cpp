/*
 * Checks the records the engine keeps for textures, pixel buffers and display lists, and the
 * surfaces, buffers and calls they cause on a recording device. Ids come from a gen call first;
 * setting a picture or compiling arrays then fills the record, and binding or drawing uses it.
 * Several tests clear the recorded calls or indices midway, so that later checks see only what the
 * next step caused. Failures are read through the engine's last error and, for uploads, the log.
 */
#include "EngineFixture.h"

#include "client2/engine/zelImage.h"
#include "client2/gre/zelD3DDisplayList.h"

#include <cstring>
#include <vector>

namespace {

// The image only points into the vector, so the vector must outlive the image and not be refilled
// while it is in use. The byte count has to suit the format: these tests use 3 for format 0 and 4
// for formats 1 and 2.
zelImage picture(std::vector<zelUInt8>& pixels, zelInt32 format, zelInt32 w, zelInt32 h,
                 zelInt32 bytes) {
    pixels.assign(static_cast<size_t>(w * h * bytes), 0x80);
    zelImage image;
    image.pixels = pixels.data();
    image.format = format;
    image.width = w;
    image.height = h;
    return image;
}

} // namespace

class Textures : public EngineOnRecordingDevice {
protected:
    void SetUp() override {
        // The limits are set before the base SetUp so that they already hold while it runs.
        device->textureCaps = zelTextureCaps{true, false, 0, 0}; // powers of two, at most 256
        EngineOnRecordingDevice::SetUp();
    }
};

TEST_F(Textures, FitsPicturesIntoPowerOfTwoSurfaces) {
    zelInt32 ids[2];
    ASSERT_TRUE(engine->genTextures(2, ids));
    EXPECT_EQ(ids[0], 1);
    EXPECT_EQ(ids[1], 2);
    std::vector<zelUInt8> pixels;
    engine->setTexture(ids[0], picture(pixels, 0, 100, 60, 3), 0, 0);
    ASSERT_TRUE(engine->isTexture(ids[0]));
    const zelD3DTexture* t = engine->texture(ids[0]);
    EXPECT_EQ(t->surface->width(), 128);
    EXPECT_EQ(t->surface->height(), 64);
    // The picture fills 60 of the 64 rows, and 60 / 64 = 0.9375.
    EXPECT_FLOAT_EQ(t->vScale, 0.9375f);
    EXPECT_FALSE(engine->textureHasAlpha(ids[0]));
    zelInt32 w, h;
    EXPECT_FALSE(engine->fitTextureSize(100, 60, w, h));
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 64);
    // The picture sits in the top-left corner as 0x00RRGGBB words.
    auto* surface = static_cast<RecordingDevice::Surface*>(t->surface.get());
    // The words are stored low byte first, so byte 0 is blue and byte 3 the unused top byte. A
    // pixel takes four bytes, which puts column 100 at byte 400 of the first row.
    EXPECT_EQ(surface->pixels[0], 0x80);
    EXPECT_EQ(surface->pixels[3], 0x00);
    EXPECT_EQ(surface->pixels[100 * 4], 0x00); // column 100 is outside the picture

    engine->setTexture(ids[1], picture(pixels, 1, 300, 20, 4), 0, 0);
    t = engine->texture(ids[1]);
    // 300 is over the limit and comes down to 256, while 20 goes up to 32. The scale of 1 shows
    // that the picture uses the full height here, unlike the padded one above.
    EXPECT_EQ(t->surface->width(), 256);
    EXPECT_EQ(t->surface->height(), 32);
    EXPECT_FLOAT_EQ(t->vScale, 1.0f);
    EXPECT_TRUE(engine->textureHasAlpha(ids[1]));
    // For this size the call returns true and leaves w at 300, so w is not the width of the
    // surface made above; 100 by 60 returned false with the rounded-up size.
    EXPECT_TRUE(engine->fitTextureSize(300, 20, w, h));
    EXPECT_EQ(w, 300);
}

TEST_F(Textures, RebindsANewSurfaceToTheSameUnit) {
    zelInt32 id;
    engine->genTextures(1, &id);
    std::vector<zelUInt8> pixels;
    engine->setTexture(id, picture(pixels, 0, 16, 16, 3), 0, 0);
    engine->bindTexture(id, 2);
    const zelSurface* first = device->boundTextures[2];
    ASSERT_NE(first, nullptr);
    device->calls.clear();
    // Binding the same texture to the unit it already occupies must not reach the device.
    engine->bindTexture(id, 2);
    EXPECT_TRUE(device->calls.empty());
    // The new size needs another surface. The texture is still bound, so the engine has to take
    // the old surface off unit 2 and put the new one there without the caller binding again.
    engine->setTexture(id, picture(pixels, 0, 32, 16, 3), 0, 0);
    EXPECT_EQ(device->count("setTexture 2"), 2u); // unbound, then the new surface bound
    ASSERT_NE(device->boundTextures[2], nullptr);
    EXPECT_EQ(device->boundTextures[2], engine->texture(id)->surface.get());
    EXPECT_EQ(device->boundTextures[2]->width(), 32);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_EQ(engine->texture(id)->unit, 2);
    // Deleting a bound texture also clears its unit, so the device is not left with a surface
    // whose record is gone.
    engine->deleteTextures(1, &id);
    EXPECT_EQ(device->boundTextures[2], nullptr);
    EXPECT_FALSE(engine->isTexture(id));
}

TEST_F(Textures, ReportsBadArgumentsAndFailedUploads) {
    zelInt32 id;
    engine->genTextures(1, &id);
    engine->bindTexture(id, 8);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    engine->bindTexture(99, 0);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    // The error code depends on the call: a bad filter gives a device error, a bad wrap mode a bad
    // argument, and a negative count an init error.
    engine->setMagFilter(2, 0);
    EXPECT_EQ(engine->getLastError(), greErrorDevice);
    engine->setWrapS(3, 0);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    EXPECT_FALSE(engine->genTextures(-1, &id));
    EXPECT_EQ(engine->getLastError(), greErrorInit);
    EXPECT_FALSE(engine->deleteTextures(1, nullptr));
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
    std::vector<zelUInt8> pixels;
    // Id 99 was never generated. Binding it above was a bad argument, but uploading to it counts
    // as a failed upload and is also logged.
    engine->setTexture(99, picture(pixels, 0, 4, 4, 3), 0, 0);
    EXPECT_EQ(engine->getLastError(), greErrorPresent);
    EXPECT_EQ(log.count("zelD3DRenderingEngine::setTexture: Failed\n"), 1u);
}

TEST_F(Textures, AppliesTheEnvironmentOnlyWhileTexturing) {
    zelInt32 id;
    engine->genTextures(1, &id);
    std::vector<zelUInt8> pixels;
    engine->setTexture(id, picture(pixels, 1, 8, 8, 4), 0, 0);
    engine->bindTexture(id, 0);
    device->calls.clear();
    // With texturing off the mode is only remembered; nothing goes to stage 0 until enable applies
    // it.
    engine->setTextureEnvMode(0, 0);
    EXPECT_EQ(device->count("stage 0"), 0u);
    engine->enable(greTexturing);
    EXPECT_EQ((device->stageStates[{0, tssColorOp}]), topModulate);
    EXPECT_EQ((device->stageStates[{0, tssAlphaOp}]), topModulate); // the texture has alpha
    engine->disable(greTexturing);
    EXPECT_EQ((device->stageStates[{0, tssColorOp}]), topDisable);
}

TEST_F(Textures, KeepsPixelBuffersAsPlainSurfacesWithoutOverlays) {
    zelInt32 id;
    ASSERT_TRUE(engine->genPixelBuffers(1, &id));
    std::vector<zelUInt8> pixels;
    engine->setPixelBuffer(id, picture(pixels, 2, 10, 10, 4), true); // overlay asked, none here
    EXPECT_TRUE(engine->isPixelBuffer(id));
    EXPECT_TRUE(engine->pixelBufferHasAlpha(id));
    // The id after the only generated one has no record, so the upload fails and is logged.
    engine->setPixelBuffer(id + 1, picture(pixels, 2, 10, 10, 4), false);
    EXPECT_EQ(engine->getLastError(), greErrorPresent);
    EXPECT_EQ(log.count("zelD3DRenderingEngine::setPixelBuffer: Failed\n"), 1u);
    EXPECT_TRUE(engine->deletePixelBuffers(1, &id));
    EXPECT_FALSE(engine->isPixelBuffer(id));
}

TEST_F(Textures, DrawsPixelBuffersClippedToTheViewport) {
    zelInt32 id;
    engine->genPixelBuffers(1, &id);
    std::vector<zelUInt8> pixels;
    engine->setPixelBuffer(id, picture(pixels, 0, 40, 20, 3), false);
    engine->setMatrixMode(greProjection);
    // One model unit becomes one pixel of the 100 by 100 viewport, which keeps the rectangles
    // below easy to check.
    engine->ortho2D(0, 100, 0, 100);
    engine->setMatrixMode(greModelView);
    engine->drawPixelBuffer(id, 80, 10, 120, 30); // half of it past the right edge
    ASSERT_EQ(device->count("blit"), 1u);
    // Model y runs up and device rows run down, so 10 to 30 becomes rows 70 to 90. The right edge
    // is cut from 120 to 100, which leaves 20 of the 40 source columns.
    EXPECT_EQ(device->lastBlitDest, (zelDeviceRect{80, 70, 100, 90}));
    EXPECT_EQ(device->lastBlitSource, (zelDeviceRect{0, 0, 20, 20}));
    engine->drawPixelBuffer(id, 200, 10, 240, 30); // wholly outside
    EXPECT_EQ(device->count("blit"), 1u);
}

TEST(DisplayList, ConvertsColoursToDeviceWords) {
    zelVertexArray_zelFloat32 colors;
    colors.setComponents(3);
    // The size counts floats, not colours, so this is a single colour of three components.
    colors.allocate(3);
    colors[0] = 1.0f;
    colors[1] = 0.5f;
    colors[2] = 0.0f;
    zelVertexArray_DWORD words;
    ASSERT_TRUE(zelConvertColors(colors, words));
    // Three components get an opaque alpha of 0xFF, and 0.5 * 255 = 127.5 is cut to 0x7F.
    EXPECT_EQ(words[0], 0xFFFF7F00u);
    zelVertexArray_zelFloat32 rgba;
    rgba.setComponents(4);
    rgba.allocate(4);
    rgba[0] = 1.0f;
    rgba[1] = 0.5f;
    rgba[2] = 0.0f;
    rgba[3] = 0.25f;
    ASSERT_TRUE(zelConvertColors(rgba, words));
    EXPECT_EQ(words[0], 0x3FFF7F00u);
    // Only three or four components form a colour; two are refused.
    rgba.setComponents(2);
    EXPECT_FALSE(zelConvertColors(rgba, words));
}

using DisplayLists = EngineOnRecordingDevice;

TEST_F(DisplayLists, KeepsEveryBitOfThirtyTwoBitIndices) {
    const zelInt32 list = engine->genDisplayList();
    ASSERT_GT(list, 0);
    zelVertexArrays arrays;
    arrays.coordinates.allocate(70001 * 3);
    // 70000 - 65536 = 4464, so cutting the indices to 16 bits would make the second equal to the
    // third. The array has 70001 vertices to make 70000 a valid index.
    const zelUInt32 indices[3] = {0, 70000, 4464};
    engine->drawElements(list, arrays, indices, 3);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_EQ(device->drawnIndices, (std::vector<zelUInt32>{0, 70000, 4464}));
    // drawElements has already drawn once while compiling, so the record is emptied to see what
    // replaying the list draws by itself.
    device->drawnIndices.clear();
    EXPECT_EQ(engine->callDisplayList(list), 1);
    EXPECT_EQ(device->drawnIndices, (std::vector<zelUInt32>{0, 70000, 4464}));
    engine->drawElements(list, arrays, indices, 0);
    EXPECT_EQ(engine->getLastError(), greErrorOutOfIds);
    engine->drawElements(list + 1, arrays, indices, 3);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
}

TEST_F(DisplayLists, CompilesTheVertexFormatTheFlagsAndArraysAllow) {
    const zelInt32 list = engine->genDisplayList();
    zelVertexArrays arrays;
    arrays.coordinates.allocate(3);
    arrays.coordinates[0] = 1;
    arrays.normals.allocate(3);
    // One set more than the eight the vertex format is expected to carry, so the ninth must be
    // dropped.
    zelVertexArray_zelFloat32 sets[9];
    for (auto& set : sets) {
        set.setComponents(2);
        set.allocate(2);
    }
    sets[0][1] = 0.0f;
    arrays.texCoordSets = sets;
    arrays.texCoordSetCount = 9;
    arrays.flags = zelVertexArraysTexCoords; // normals given but not asked for
    engine->drawArrays(list, arrays);
    const zelD3DDisplayList* compiled = engine->displayList(list);
    ASSERT_NE(compiled, nullptr);
    EXPECT_EQ(compiled->vertexFormat(), fvfXYZ | 8u << fvfTexCountShift);
    EXPECT_EQ(compiled->vertexCount(), 1u);
    EXPECT_EQ(sets[0].referenceCount(), 2u); // shared with the list
    // v is written as vScale - v: 1 with the default scale.
    auto* vb = static_cast<RecordingDevice::VertexBuffer*>(compiled->vertexBuffer());
    zelFloat32 v;
    // The position takes 12 bytes and u another 4, so the v of the first set starts at byte 16.
    std::memcpy(&v, vb->data.data() + 16, 4);
    EXPECT_EQ(v, 1.0f);
    EXPECT_EQ(device->count("vertexBuffer device"), 1u);
    EXPECT_EQ(device->drawnCount, 1u);

    engine->deleteDisplayList(list);
    EXPECT_FALSE(engine->isDisplayList(list));
    // The list gives up its share of the coordinates when deleted, leaving the test's own
    // reference.
    EXPECT_EQ(sets[0].referenceCount(), 1u);
    // Deleting an unknown id is silent, whereas calling a deleted list reports a bad argument.
    engine->deleteDisplayList(12345);
    EXPECT_EQ(engine->getLastError(), 0);
    EXPECT_EQ(engine->callDisplayList(list), 0);
    EXPECT_EQ(engine->getLastError(), greErrorBadArgument);
}
