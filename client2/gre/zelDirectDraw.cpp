/*
 * Sets up a primary surface and a back buffer for a widget, moves finished frames to the screen,
 * and tracks lost surfaces and one video overlay. Initialisation settles the sizes, creates the
 * DirectDraw object, configures full-screen or windowed surfaces and then reads the display's
 * pixel format, which later decides the colour key. The overlay path paints that key into the back
 * buffer and records the rectangles; the next successful swapBuffers places the overlay there.
 * Flags for what exists and what was lost link these steps, guiding release, swapping and
 * restoring.
 */
#include "client2/gre/zelDirectDraw.h"

#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"

#include <cstdarg>
#include <cstdio>

zelDirectDraw::zelDirectDraw(bool use3D) : m_use3D(use3D) {}

zelDirectDraw::~zelDirectDraw() = default;

void zelDirectDraw::log(const char* format, ...) const {
    if (m_log == nullptr) {
        return;
    }
    // Longer messages are cut to 511 characters plus the terminator.
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    // The finished text is passed through "%s" so that a percent sign inside it is not read as
    // another format.
    m_log->log("%s", text);
}

// Derives the scale and offset that map the drawing area onto the picture, centred on the display.
// For example, an 800 by 600 area with a 1440 by 1080 picture on a 1920 by 1080 display gives a
// scale of 1.8 both ways, a horizontal offset of 240 and a vertical offset of 0.
void zelDirectDraw::setDimensions(zelInt32 width, zelInt32 height) {
    m_width = width;
    m_height = height;
    m_displayWidth = width;
    m_displayHeight = height;
    if (m_widget != nullptr) {
        m_widget->chooseFullScreenMode(m_displayWidth, m_displayHeight, m_pictureWidth,
                                       m_pictureHeight);
    } else {
        m_pictureWidth = width;
        m_pictureHeight = height;
    }
    // A zero side, such as that of a window without client area, gives scale 0 instead of a
    // division by zero.
    m_scaleX = width != 0 ? static_cast<zelFloat32>(m_pictureWidth) / width : 0.0f;
    m_scaleY = height != 0 ? static_cast<zelFloat32>(m_pictureHeight) / height : 0.0f;
    m_offsetX = static_cast<zelFloat32>(m_displayWidth - m_pictureWidth) * 0.5f;
    m_offsetY = static_cast<zelFloat32>(m_displayHeight - m_pictureHeight) * 0.5f;
    log("zelDirectDraw::setDimensions: Setting Widget to %d X %d pixels\n", width, height);
}

bool zelDirectDraw::init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) {
    // Needed before setDimensions, which asks m_widget for the display mode. initDirectDraw stores
    // it again for the overload that skips this step.
    m_widget = widget;
    setDimensions(width, height);
    // Full screen, the window covers the screen whatever the picture's size: the size given is
    // the drawing area's, which the display mode is chosen for and the picture scaled to fill.
    // Windowed, the drawing area is the window's.
    const bool sized = fullScreen && width > 0 && height > 0;
    return initDirectDraw(widget, fullScreen, sized);
}

bool zelDirectDraw::init(zelWidget* widget, bool fullScreen) {
    return initDirectDraw(widget, fullScreen, false);
}

// The steps depend on each other: the cooperative level precedes the display mode and primary
// surface, as DirectDraw requires, and the pixel format is read from the primary once it exists. A
// failure returns at once without undoing earlier steps; the m_has... flags let release() clean
// up.
bool zelDirectDraw::initDirectDraw(zelWidget* widget, bool fullScreen, bool sized) {
    m_widget = widget;
    m_fullScreen = fullScreen;
    if (widget == nullptr) {
        return false;
    }
    if (!sized) {
        setDimensions(widget->clientWidth(), widget->clientHeight());
    }
    zelDeviceResult result = doCreateDirectDraw();
    if (result != deviceOk) {
        log("zelDirectDraw::createDirectDraw: DirectDrawCreateEx Failed.  (%d)\n", result);
        return false;
    }
    m_hasDirectDraw = true;
    result = doSetCooperativeLevel(fullScreen);
    if (result != deviceOk) {
        log("zelDirectDraw::setCooperationLevel: SetCooperationLevel Failed.  (%d)\n", result);
        return false;
    }
    if (!(fullScreen ? configFullScreen() : configWindowed())) {
        return false;
    }
    if (!setPixelFormat()) {
        return false;
    }
    // Returns nothing on purpose: a display without overlay support still initialises, with no
    // overlays available.
    setupOverlay();
    log("zelDirectDraw::init(W,fS): Successfully Initialized\n");
    return true;
}

bool zelDirectDraw::setDisplayMode() {
    // m_bitDepth is the value held before this start's setPixelFormat, which runs later and
    // replaces it with what the display reports.
    const zelDeviceResult result = doSetDisplayMode(m_displayWidth, m_displayHeight, m_bitDepth);
    if (result != deviceOk) {
        log("zelDirectDraw::setDisplayMode: setDisplayMode Failed.  (%d)\n", result);
        return false;
    }
    return true;
}

bool zelDirectDraw::configFullScreen() {
    if (!setDisplayMode()) {
        return false;
    }
    const zelDeviceResult result = doCreatePrimary(true);
    if (result != deviceOk) {
        log("zelDirectDraw::configFullScreen: CreateSurface Failed.  (%d)\n", result);
        return false;
    }
    // In full screen the back buffer comes with the primary from one call, so both flags are set
    // together.
    m_hasPrimary = true;
    m_hasBackBuffer = true;
    // Blacks out both surfaces so that neither shows old memory on the first swap; index 1 is the
    // back buffer.
    doFill(0, 0);
    doFill(1, 0);
    m_surfacesLost = false;
    return true;
}

bool zelDirectDraw::configWindowed() {
    if (m_fullScreen) {
        return false;
    }
    const zelDeviceResult result = doCreatePrimary(false);
    if (result != deviceOk) {
        log("zelDirectDraw::configWindowed: CreateSurface Failed.  (%d)\n", result);
        return false;
    }
    // Marked before the back buffer and clipper are made, so a failure there still lets
    // releaseDirectDraw free the primary.
    m_hasPrimary = true;
    if (!createBackBuffer() || !createClipper()) {
        return false;
    }
    m_surfacesLost = false;
    return true;
}

// Retries at most once: a missing-hardware error while in video memory switches m_memoryCaps to
// system memory, and the same error then falls through to the failure. The switch lasts, and
// zelDirect3D later reads it when choosing its device, depth buffer and texture placement.
bool zelDirectDraw::createBackBuffer() {
    for (;;) {
        const zelDeviceResult result = doCreateBackBuffer(m_width, m_height, m_memoryCaps);
        if (result == deviceOk) {
            m_hasBackBuffer = true;
            return true;
        }
        if (result == deviceInvalidPixelFormat) {
            log("Direct Draw error - please set your display depth to 16 or 32 bits.\n");
            return false;
        }
        if (result == deviceNoHardware && m_memoryCaps == memoryVideo) {
            m_memoryCaps = memorySystem;
            continue;
        }
        log("zelDirectDraw::createBackBuffer: CreateSurface Failed.  (%d)\n", result);
        return false;
    }
}

bool zelDirectDraw::createClipper() {
    const zelDeviceResult result = doCreateClipper();
    if (result != deviceOk) {
        log("zelDirectDraw::createClipper: SetClipper Failed. (%d)\n", result);
        return false;
    }
    return true;
}

// Records the display's depth and a format code that colorKey() uses: 0 for 5-6-5, 1 for 5-5-5, 2
// for 24-bit and 3 for 32-bit. Recognised depths with other channel masks fail initialisation.
bool zelDirectDraw::setPixelFormat() {
    zelSurfaceFormat format;
    const zelDeviceResult result = doPrimaryFormat(format);
    if (result != deviceOk) {
        log("zelDirectDraw::setPixelFormat: GetPixelFormat Failed.  (%d)\n", result);
        return false;
    }
    // No format information is accepted as success and leaves the earlier depth and code in place.
    if (format.flags == 0) {
        return true;
    }
    const bool rgb888 =
        format.redMask == 0xFF0000 && format.greenMask == 0xFF00 && format.blueMask == 0xFF;
    switch (format.bitCount) {
    case 16:
        m_bitDepth = 16;
        // The masks tell the two 16-bit layouts apart: green 0x07E0 has six bits, green 0x03E0 has
        // five.
        if (format.redMask == 0xF800 && format.greenMask == 0x07E0 && format.blueMask == 0x1F) {
            m_displayFormat = 0;
            return true;
        }
        if (format.redMask == 0x7C00 && format.greenMask == 0x03E0 && format.blueMask == 0x1F) {
            m_displayFormat = 1;
            return true;
        }
        return false;
    case 24:
    case 32:
        m_bitDepth = static_cast<zelInt32>(format.bitCount);
        if (rgb888) {
            m_displayFormat = format.bitCount == 24 ? 2 : 3;
            return true;
        }
        return false;
    default:
        return true;
    }
}

// One platform call frees whatever exists, so any one of the flags is enough to make it. With the
// flags cleared, a second call skips it.
bool zelDirectDraw::releaseDirectDraw() {
    if (m_hasDirectDraw || m_hasPrimary || m_hasBackBuffer) {
        doReleaseDirectDraw();
    }
    m_hasDirectDraw = false;
    m_hasPrimary = false;
    m_hasBackBuffer = false;
    // m_overlay is a borrowed pointer; its surface belongs to the caller of createOverlay, so it
    // is forgotten here, not deleted.
    m_overlay = nullptr;
    m_overlaySource = zelDeviceRect{};
    m_overlayDest = zelDeviceRect{};
    return true;
}

bool zelDirectDraw::release() {
    return releaseDirectDraw();
}

bool zelDirectDraw::clearSurface(zelFloat32 red, zelFloat32 green, zelFloat32 blue,
                                 zelInt32 which) {
    if (which != 0 && which != 1) {
        return false;
    }
    // Expects channels from 0 to 1 and cuts the fraction: 0.5 gives 127. Larger values wrap
    // instead of clamping, so 2.0 becomes 510 and then 254.
    const auto byte = [](zelFloat32 v) { return static_cast<zelUInt32>(v * 255.0f) & 0xFF; };
    const zelDeviceResult result = doFill(which, byte(red) << 16 | byte(green) << 8 | byte(blue));
    if (result != deviceOk) {
        log("zelDirectDraw::clearDDSurface: Blt Failed. (%d)\n", result);
        return false;
    }
    return true;
}

bool zelDirectDraw::clearBackBuffer(zelFloat32 red, zelFloat32 green, zelFloat32 blue) {
    return clearSurface(red, green, blue, 1);
}

bool zelDirectDraw::swapBuffers() {
    if (!m_hasPrimary || !m_hasBackBuffer) {
        return false;
    }
    const zelDeviceResult result = doPresent();
    if (result != deviceOk) {
        // Records the loss without restoring; restoreSurfaces() does nothing until this flag is
        // set.
        if (result == deviceSurfaceLost) {
            m_surfacesLost = true;
        }
        log("zelDirectDraw::swapBuffers: Front Buffer Blt Failed. (%08x)\n",
            static_cast<unsigned>(result));
        return false;
    }
    // Done after each successful present because the window may have moved since the overlay was
    // last placed.
    if (m_overlay != nullptr) {
        updateOverlayOnScreen();
    }
    m_overlayChanged = false;
    return true;
}

// Turns the stored client rectangle into screen coordinates and cuts off what lies outside the
// screen, trimming the source in proportion so the visible part keeps its scale.
void zelDirectDraw::updateOverlayOnScreen() {
    zelInt32 originX = 0;
    zelInt32 originY = 0;
    if (m_widget != nullptr) {
        m_widget->clientOrigin(originX, originY);
    }
    zelInt32 screenWidth = 0;
    zelInt32 screenHeight = 0;
    doScreenSize(screenWidth, screenHeight);
    zelDeviceRect s = m_overlaySource;
    float l = static_cast<float>(originX + m_overlayDest.left);
    float t = static_cast<float>(originY + m_overlayDest.top);
    float r = static_cast<float>(originX + m_overlayDest.right);
    float b = static_cast<float>(originY + m_overlayDest.bottom);
    const float h = static_cast<float>(s.bottom - s.top);
    const float w = static_cast<float>(s.right - s.left);
    const bool clipTop = t < 0;
    if (clipTop) {
        // The share of the destination above the screen is skipped in the source too: from -50 to
        // 150 with a source height of 100, 50 / 200 * 100 starts at row 25.
        s.top = static_cast<zelInt32>(-t / (b - t) * h);
    }
    if (b > static_cast<float>(screenHeight)) {
        s.bottom = static_cast<zelInt32>((screenHeight - t) / (b - t) * h);
        b = static_cast<float>(screenHeight);
    }
    // The top is moved to 0 only now because the bottom calculation above needs the unclipped t
    // for the full height. The left edge below waits for the same reason.
    if (clipTop) {
        t = 0;
    }
    const bool clipLeft = l < 0;
    if (clipLeft) {
        s.left = static_cast<zelInt32>(-l / (r - l) * w);
    }
    if (r > static_cast<float>(screenWidth)) {
        s.right = static_cast<zelInt32>((screenWidth - l) / (r - l) * w);
        r = static_cast<float>(screenWidth);
    }
    if (clipLeft) {
        l = 0;
    }
    const zelDeviceRect dest{static_cast<zelInt32>(l + 0.5f), static_cast<zelInt32>(t + 0.5f),
                             static_cast<zelInt32>(r + 0.5f), static_cast<zelInt32>(b + 0.5f)};
    // The key must equal the one renderToSurface painted, or the overlay would not show through
    // the marked area.
    doUpdateOverlay(m_overlay, &s, &dest, true, colorKey());
}

bool zelDirectDraw::restoreSurfaces() {
    if (!m_surfacesLost) {
        return true;
    }
    const zelDeviceResult result = doRestoreAllSurfaces();
    if (result != deviceOk) {
        log("zelDirectDraw::restoreSurfaces: RestoreAllSurfaces Failed. (%08x)\n",
            static_cast<unsigned>(result));
        return false;
    }
    m_surfacesLost = false;
    return true;
}

// Probes the back buffer and, on a loss, leaves both flags set; it neither restores anything nor
// clears them when the probe succeeds.
bool zelDirectDraw::isBackBufferLost() {
    const zelDeviceResult result = doProbeBackBuffer();
    if (result == deviceSurfaceLost) {
        m_contentLost = true;
        m_backBufferLost = true;
        return true;
    }
    return false;
}

void zelDirectDraw::setupOverlay() {
    zelOverlayCaps caps;
    const zelDeviceResult result = doOverlayCaps(caps);
    if (result != deviceOk) {
        log("zelDirectDraw::setupOverlay: GetCaps Failed.  (%d)\n", result);
        return;
    }
    // Overlays are shown by keying on a colour in the destination, so hardware lacking either
    // ability is treated as having none.
    if (!caps.overlay || !caps.destColorKey) {
        return;
    }
    // Reads at most 16 codes. Finding YV12 ends the search, so I420 is noted only if it is listed
    // before it.
    for (zelUInt32 i = 0; i < caps.fourCCCount && i < 16; ++i) {
        if (caps.fourCCs[i] == zelFourCC('Y', 'V', '1', '2')) {
            m_overlayYV12 = true;
            break;
        }
        if (caps.fourCCs[i] == zelFourCC('I', '4', '2', '0')) {
            m_overlayI420 = true;
        }
    }
    // More than one overlay is never offered, matching the single m_overlay pointer.
    m_overlaysAvailable =
        caps.maxVisibleOverlays > 1 ? 1 : static_cast<zelInt32>(caps.maxVisibleOverlays);
}

bool zelDirectDraw::reserveOverlays(zelInt32 count) {
    // A non-zero reservation can't be replaced or raised; a further call is refused.
    if (m_overlaysReserved != 0) {
        return false;
    }
    m_overlaysReserved = count;
    return true;
}

bool zelDirectDraw::canCreateOverlay(bool force) const {
    // Reserved overlays count as taken: with 1 available and 1 reserved the answer is no, unless
    // the caller forces it.
    return force || m_overlaysAvailable - m_overlaysReserved > 0;
}

bool zelDirectDraw::createOverlay(zelInt32 width, zelInt32 height, zelUInt32 fourCC,
                                  std::unique_ptr<zelSurface>& surface) {
    const zelDeviceResult result = doCreateOverlay(width, height, fourCC, surface);
    if (result != deviceOk || surface == nullptr) {
        m_overlay = nullptr;
        log("zelDirectDraw::createOverlay: CreateSurface Failed.  (%d)\n", result);
        return false;
    }
    // The caller owns the surface and this is a plain pointer to it, so releaseOverlay() must be
    // called before the surface is destroyed.
    m_overlay = surface.get();
    --m_overlaysAvailable;
    return true;
}

// The count goes up even when m_overlay is null, so call this once for each successful
// createOverlay; extra calls would make more overlays appear available than exist.
void zelDirectDraw::releaseOverlay() {
    ++m_overlaysAvailable;
    if (m_overlay != nullptr && m_hasPrimary) {
        // Hides the overlay while its surface still exists; this needs a primary to act on.
        doUpdateOverlay(m_overlay, nullptr, nullptr, false, 0);
    }
    m_overlay = nullptr;
}

zelUInt32 zelDirectDraw::colorKey() const {
    // No key is defined for 5-5-5 displays: red and blue full, green 1 of 31 keeps the pattern.
    switch (m_displayFormat) {
    case 0:
        // Full red and blue with green at 1 of 63, the 5-6-5 counterpart of the 0xFF01FF used for
        // deeper displays.
        return 0xF83F;
    case 1:
        return 0x7C1F | 0x20;
    default:
        return 0xFF01FF;
    }
}

bool zelDirectDraw::renderColorKey(const zelDeviceRect& rect) {
    const zelDeviceResult result = doColorFillBackBuffer(rect, colorKey());
    if (result != deviceOk) {
        log("zelDirectDraw::renderColorKey: Back Buffer Blt Failed. (%d)\n", result);
        return false;
    }
    return true;
}

// Unlike renderColorKey, which paints the key into the back buffer, this one places the overlay
// itself, using the given rectangles without storing them.
bool zelDirectDraw::renderColorkey(zelSurface* overlaySurface, const zelDeviceRect& dest,
                                   const zelDeviceRect& source) {
    const zelDeviceResult result =
        doUpdateOverlay(overlaySurface, &source, &dest, true, colorKey());
    if (result != deviceOk) {
        log("zelDirectDraw::renderColorkey: UpdateOverlay Failed. (%d)\n", result);
        return false;
    }
    return true;
}

// Either copies the surface into the back buffer or, for an overlay, fills the target with the
// colour key and leaves the placing to swapBuffers. The surface must be non-null in both cases,
// though the overlay path doesn't read from it.
bool zelDirectDraw::renderToSurface(zelSurface* surface, const zelDeviceRect& dest,
                                    const zelDeviceRect& source, bool overlay) {
    if (surface == nullptr) {
        return false;
    }
    // A failed cooperative level test tears everything down and starts again with the stored
    // widget and mode. Both calls are virtual, so in zelDirect3D they rebuild the rendering device
    // as well.
    if (doTestCooperativeLevel() != deviceOk) {
        release();
        if (!init(m_widget, m_fullScreen)) {
            return false;
        }
    }
    const auto restore = [this] {
        // Set before the attempt so that a failed restore stays pending for restoreSurfaces(). The
        // content is marked lost in either case, because restoring DirectDraw surfaces gives back
        // their memory but not their pixels.
        m_surfacesLost = true;
        const zelDeviceResult restored = doRestoreAllSurfaces();
        if (restored != deviceOk) {
            log("zelDirectDraw::restoreSurfaces: RestoreAllSurfaces Failed. (%08x)\n",
                static_cast<unsigned>(restored));
        } else {
            m_surfacesLost = false;
        }
        m_contentLost = true;
    };
    if (overlay) {
        const zelDeviceResult result = doColorFillBackBuffer(dest, colorKey());
        // After a loss the fill is not repeated, but the rectangles are still recorded and the
        // call succeeds, so swapBuffers can place the overlay.
        if (result == deviceSurfaceLost) {
            restore();
        } else if (result != deviceOk) {
            log("zelDirectDraw::RenderToSurface: Overlay Back Buffer Blt Failed.\n");
            return false;
        }
        m_overlaySource = source;
        if (dest != m_overlayDest) {
            m_overlayDest = dest;
            m_overlayChanged = true;
        }
        return true;
    }
    const zelDeviceResult result = doBlitToBackBuffer(surface, dest, source);
    // A lost surface costs this one copy but is not reported as an error; callers learn of it
    // through the lost-content flag.
    if (result == deviceSurfaceLost) {
        restore();
        return true;
    }
    if (result != deviceOk) {
        log("zelDirectDraw::RenderToSurface: Back Buffer Blt Failed.\n");
        return false;
    }
    return true;
}
