/*
 * Exercises the drawing-device layer on a RecordingDevice, which offers whatever devices, formats
 * and capabilities a test gives it and records what is asked of it. These offers are set before
 * init; the tests then compare the choices the layer made and the values that reached the device.
 * Tests that walk a table build a fresh device for each row, so no state passes from one row to
 * the next. The last test stays on one device and follows its loss flags through swap, restore and
 * release.
 */
#include "RecordingDevice.h"

#include "client2/engine/zelWidget.h"

#include <gtest/gtest.h>

namespace {

// Initialises the device on a temporary 100 x 100 widget and returns the name of the chosen
// device, or an empty string if there is none. A failed init is reported but does not stop the
// caller. The widget is gone on return, so callers only read recorded values afterwards.
std::string chosen(RecordingDevice& device) {
    zelOffscreenWidget widget(100, 100);
    EXPECT_TRUE(device.init(&widget, 100, 100, false));
    return device.chosenDevice() != nullptr ? device.chosenDevice()->name : "";
}

} // namespace

TEST(DeviceLayer, PrefersTheTransformAndLightingDeviceAndTheReferenceOneInSystemMemory) {
    using K = zelDeviceKind;
    {
        RecordingDevice device;
        device.devices = {RecordingDevice::makeDevice(K::software, false),
                          RecordingDevice::makeDevice(K::hardware, true),
                          RecordingDevice::makeDevice(K::transformAndLighting, true),
                          RecordingDevice::makeDevice(K::reference, false)};
        // The transform-and-lighting entry stands third in the list and still wins, so the order
        // of the offers does not decide.
        EXPECT_EQ(chosen(device), "device 0");
    }
    {
        RecordingDevice device;
        device.devices = {RecordingDevice::makeDevice(K::software, false),
                          RecordingDevice::makeDevice(K::reference, false),
                          RecordingDevice::makeDevice(K::hardware, true)};
        // The back buffer does not fit in video memory: system memory, reference device.
        device.createBackBufferResults = {deviceNoHardware};
        // The number in the name is not a list position: this list has three entries and its
        // reference device is the second.
        EXPECT_EQ(chosen(device), "device 3");
        EXPECT_EQ(device.memoryCaps(), memorySystem);
        EXPECT_EQ(device.count("backBuffer system"), 1u);
    }
}

TEST(DeviceLayer, FailsInitialisationWithoutAnyDevice) {
    RecordingDevice device;
    device.devices.clear();
    zelOffscreenWidget widget(10, 10);
    EXPECT_FALSE(device.init(&widget, 10, 10, false));
}

// The wider format wins first, 32 bits over 16. Between the two 16-bit formats the even 4-4-4-4
// split beats 1-5-5-5, and the last two rows swap their order to show that the position in the
// list does not matter.
TEST(DeviceLayer, ChoosesTheWidestBestBalancedAlphaFormat) {
    const auto a1r5g5b5 = RecordingDevice::format(16, 0x8000, 0x7C00, 0x03E0, 0x1F);
    const auto a4r4g4b4 = RecordingDevice::format(16, 0xF000, 0x0F00, 0x00F0, 0x0F);
    const auto a8r8g8b8 = RecordingDevice::format(32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF);
    struct Case {
        std::vector<zelSurfaceFormat> offered;
        zelUInt32 alphaMask;
    };
    const Case cases[] = {{{a1r5g5b5, a4r4g4b4, a8r8g8b8}, 0xFF000000},
                          {{a1r5g5b5, a4r4g4b4}, 0xF000},
                          {{a4r4g4b4, a1r5g5b5}, 0xF000}};
    for (const Case& c : cases) {
        RecordingDevice device;
        device.formats = c.offered;
        zelOffscreenWidget widget(10, 10);
        ASSERT_TRUE(device.init(&widget, 10, 10, false));
        zelSurfaceFormat format;
        ASSERT_TRUE(device.chooseTextureFormat(format));
        EXPECT_EQ(format.alphaMask, c.alphaMask);
    }
}

TEST(DeviceLayer, FitsTextureSizesToTheDeviceCapabilities) {
    struct Case {
        zelTextureCaps caps;
        zelInt32 w, h, fittedW, fittedH;
        bool smaller;
    };
    // Where powers of two are required, sides are rounded up: 100 x 60 becomes 128 x 64, or 128 x
    // 128 if the texture must be square too. With limits of 0 the width stops at 256, so 300 x 20
    // becomes 256 x 32. A side of 0 becomes 1. The last value is true only where a side came out
    // smaller than asked, as 300 did.
    const Case cases[] = {
        {{true, false, 1024, 1024}, 100, 60, 128, 64, false},
        {{true, true, 1024, 1024}, 100, 60, 128, 128, false},
        {{true, false, 0, 0}, 300, 20, 256, 32, true},
        {{false, false, 4096, 4096}, 300, 20, 300, 20, false},
        {{true, false, 1024, 1024}, 1, 0, 1, 1, false},
    };
    for (const Case& c : cases) {
        RecordingDevice device;
        device.textureCaps = c.caps;
        zelOffscreenWidget widget(10, 10);
        ASSERT_TRUE(device.init(&widget, 10, 10, false));
        // fitTextureSize changes its arguments in place, so it works on copies and the row keeps
        // the asked size for the message.
        zelInt32 w = c.w, h = c.h;
        EXPECT_EQ(device.fitTextureSize(w, h), c.smaller) << c.w << "x" << c.h;
        EXPECT_EQ(w, c.fittedW);
        EXPECT_EQ(h, c.fittedH);
    }
}

TEST(DeviceLayer, SnapsFlipsAndRefusesViewports) {
    struct Case {
        zelFloat32 x, y, w, h;
        bool ok;
        zelInt32 dx, dy, dw, dh;
    };
    // The input counts y from the bottom and the device from the top, so dy is 100 - y - h: 100 -
    // 20 - 40 gives 40. Positions and sizes snap to whole pixels, 0.6 to 1 and 10.3 to 10. A
    // negative width, or one wider than the surface, is refused.
    const Case cases[] = {
        {0.6f, 0, 10, 10, true, 1, 90, 10, 10}, {0.4f, 0, 10.3f, 10, true, 0, 90, 10, 10},
        {0, 0, 100, 100, true, 0, 0, 100, 100}, {10, 20, 30, 40, true, 10, 40, 30, 40},
        {0, 0, -1, 10, false, 0, 0, 0, 0},      {0, 0, 101, 10, false, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        RecordingDevice device;
        zelOffscreenWidget widget(100, 100);
        ASSERT_TRUE(device.init(&widget, 100, 100, false));
        // Zeroed after init, so that the refused rows, which expect four zeros, prove that no
        // viewport was passed on.
        device.deviceViewportValues[0] = device.deviceViewportValues[1] = 0;
        device.deviceViewportValues[2] = device.deviceViewportValues[3] = 0;
        EXPECT_EQ(device.setViewport(c.x, c.y, c.w, c.h), c.ok) << c.x << "," << c.w;
        const zelInt32 expected[4] = {c.dx, c.dy, c.dw, c.dh};
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(device.deviceViewportValues[i], expected[i]) << c.x << "," << c.w << " " << i;
        }
    }
}

TEST(DeviceLayer, ReadsTheDisplayFormatFromThePrimarySurface) {
    struct Case {
        zelSurfaceFormat format;
        bool ok;
        zelInt32 bitDepth, displayFormat;
    };
    // The channel masks decide the format code, not the depth alone: 5-6-5 gives 0, 5-5-5 gives 1,
    // 32-bit 8-8-8 gives 3 and the rest give 2. Only the 16-bit 4-4-4 layout makes init fail, and
    // its depth and code are still recorded. A default-constructed format counts as 32 bits.
    const Case cases[] = {
        {RecordingDevice::format(16, 0, 0xF800, 0x07E0, 0x1F), true, 16, 0},
        {RecordingDevice::format(16, 0, 0x7C00, 0x03E0, 0x1F), true, 16, 1},
        {RecordingDevice::format(16, 0, 0xF00, 0xF0, 0xF), false, 16, 2},
        {RecordingDevice::format(32, 0, 0xFF0000, 0xFF00, 0xFF), true, 32, 3},
        {RecordingDevice::format(24, 0, 0xFF0000, 0xFF00, 0xFF), true, 24, 2},
        {zelSurfaceFormat{}, true, 32, 2},
    };
    for (const Case& c : cases) {
        RecordingDevice device;
        device.primaryFormat = c.format;
        zelOffscreenWidget widget(10, 10);
        EXPECT_EQ(device.init(&widget, 10, 10, false), c.ok) << c.format.bitCount;
        EXPECT_EQ(device.bitDepth(), c.bitDepth);
        EXPECT_EQ(device.displayFormat(), c.displayFormat);
    }
}

TEST(DeviceLayer, ProbesOverlaysAndTheirFormats) {
    struct Case {
        zelOverlayCaps caps;
        bool yv12, i420;
        zelInt32 available;
    };
    zelOverlayCaps none;
    // The order of the codes matters. With I420 ahead of YV12 both flags are set; with YV12 first,
    // I420 stays unset although it is offered too.
    zelOverlayCaps i420First{
        true, true, 4, {zelFourCC('I', '4', '2', '0'), zelFourCC('Y', 'V', '1', '2')}, 2};
    zelOverlayCaps yv12First{
        true, true, 1, {zelFourCC('Y', 'V', '1', '2'), zelFourCC('I', '4', '2', '0')}, 2};
    // YV12 is offered here, yet with the second capability off no format flag is set and no
    // overlay is available.
    zelOverlayCaps noKey{true, false, 1, {zelFourCC('Y', 'V', '1', '2')}, 1};
    const Case cases[] = {{none, false, false, 0},
                          {i420First, true, true, 1},
                          {yv12First, true, false, 1},
                          {noKey, false, false, 0}};
    for (const Case& c : cases) {
        RecordingDevice device;
        device.overlayCaps = c.caps;
        zelOffscreenWidget widget(10, 10);
        ASSERT_TRUE(device.init(&widget, 10, 10, false));
        EXPECT_EQ(device.overlayYV12(), c.yv12);
        EXPECT_EQ(device.overlayI420(), c.i420);
        EXPECT_EQ(device.overlaysAvailable(), c.available);
        EXPECT_EQ(device.canCreateOverlay(false), c.available > 0);
        // The argument true gives a yes even in the rows without any overlay.
        EXPECT_TRUE(device.canCreateOverlay(true));
    }
}

TEST(DeviceLayer, TracksLostSurfacesThroughSwapsAndRestores) {
    RecordingDevice device;
    RecordingLog log;
    device.setLog(&log);
    zelOffscreenWidget widget(64, 48);
    ASSERT_TRUE(device.init(&widget, 64, 48, false));
    EXPECT_EQ(log.count("zelDirectDraw::setDimensions: Setting Widget to 64 X 48 pixels\n"), 2u);
    EXPECT_EQ(log.count("zelDirect3D::init(W,w,h,fS): Successfully Initialized\n"), 1u);

    // Queued results are used up one per call, so only the next present meets the loss.
    device.presentResults = {deviceSurfaceLost};
    EXPECT_FALSE(device.swapBuffers());
    EXPECT_TRUE(device.surfacesLost());
    EXPECT_TRUE(device.restoreSurfaces());
    EXPECT_FALSE(device.surfacesLost());

    // A lost back buffer is tracked apart from the surfaces restored above, and asking about it
    // also marks the content as lost.
    device.backBufferResults = {deviceSurfaceLost};
    EXPECT_TRUE(device.isBackBufferLost());
    EXPECT_TRUE(device.contentLost());
    EXPECT_TRUE(device.backBufferLost());

    EXPECT_FALSE(device.clearSurface(1, 1, 1, 2));
    device.release();
    // Counted after release, which may log lines of its own. The swap that follows must fail
    // without adding one.
    const size_t lines = log.lines.size();
    EXPECT_FALSE(device.swapBuffers());
    EXPECT_EQ(log.lines.size(), lines);
}
