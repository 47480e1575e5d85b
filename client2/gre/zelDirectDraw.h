#pragma once

#include "client2/gre/zelDeviceTypes.h"

#include <atomic>

class zelWidget;
class zelUserInterface;

// The presentation side of the device layer: the drawing surfaces on the output widget, the
// windowed or full-screen geometry, buffer swaps, lost and restored surfaces, and the overlay
// budget. The rules live here; a platform derives and supplies the do* operations.
class zelDirectDraw {
public:
    explicit zelDirectDraw(bool use3D);
    virtual ~zelDirectDraw();
    zelDirectDraw(const zelDirectDraw&) = delete;
    zelDirectDraw& operator=(const zelDirectDraw&) = delete;

    virtual bool init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen);
    virtual bool init(zelWidget* widget, bool fullScreen);
    virtual bool release();
    void setLog(zelUserInterface* log) { m_log = log; }
    void invalidateOverlay() { m_overlayChanged = true; }
    bool clearSurface(zelFloat32 red, zelFloat32 green, zelFloat32 blue, zelInt32 which);
    bool clearBackBuffer(zelFloat32 red, zelFloat32 green, zelFloat32 blue);
    bool setDisplayMode();
    bool configFullScreen();
    bool configWindowed();
    void setupOverlay();

    bool swapBuffers();
    // Shows the frame presented last once more, where the device keeps it outside the window
    // (false where it does not).
    virtual bool presentAgain() { return false; }
    // Whether the device learns of the window system's requests to show the window's content
    // again (an output off screen has none to learn of).
    virtual bool tellsExposures() const { return false; }
    // Such a request came since the last call.
    virtual bool takeExposed() { return false; }
    bool restoreSurfaces();
    bool isBackBufferLost();
    zelDeviceResult testCooperativeLevel() { return doTestCooperativeLevel(); }

    // Overlay budget and drawing of pixel-buffer surfaces.
    bool reserveOverlays(zelInt32 count);
    bool canCreateOverlay(bool force) const;
    bool createOverlay(zelInt32 width, zelInt32 height, zelUInt32 fourCC,
                       std::unique_ptr<zelSurface>& surface);
    void releaseOverlay();
    bool renderColorKey(const zelDeviceRect& rect);
    bool renderColorkey(zelSurface* overlaySurface, const zelDeviceRect& dest,
                        const zelDeviceRect& source);
    bool renderToSurface(zelSurface* surface, const zelDeviceRect& dest,
                         const zelDeviceRect& source, bool overlay);
    zelUInt32 colorKey() const;

    // The live-video input port: its overlay surface, and starting and stopping the video.
    bool createVideoPort(zelInt32 width, zelInt32 height, std::unique_ptr<zelSurface>& surface) {
        return doCreateVideoPort(width, height, surface) == deviceOk;
    }
    bool startVideo() { return doVideo(true) == deviceOk; }
    bool stopVideo() { return doVideo(false) == deviceOk; }

    bool contentLost() const { return m_contentLost; }
    void setContentLost(bool lost) { m_contentLost = lost; }
    bool backBufferLost() const { return m_backBufferLost; }
    void setBackBufferLost(bool lost) { m_backBufferLost = lost; }
    bool surfacesLost() const { return m_surfacesLost; }
    void setSurfacesLost(bool lost) { m_surfacesLost = lost; }
    bool overlayChanged() const { return m_overlayChanged; }
    bool overlayYV12() const { return m_overlayYV12; }
    bool overlayI420() const { return m_overlayI420; }
    zelInt32 overlaysAvailable() const { return m_overlaysAvailable; }
    zelInt32 overlaysReserved() const { return m_overlaysReserved; }

    zelWidget* widget() const { return m_widget; }
    bool isFullScreen() const { return m_fullScreen; }
    zelInt32 width() const { return m_width; }
    zelInt32 height() const { return m_height; }
    zelInt32 pictureWidth() const { return m_pictureWidth; }
    zelInt32 pictureHeight() const { return m_pictureHeight; }
    zelInt32 displayWidth() const { return m_displayWidth; }
    zelInt32 displayHeight() const { return m_displayHeight; }
    zelFloat32 scaleX() const { return m_scaleX; }
    zelFloat32 scaleY() const { return m_scaleY; }
    zelFloat32 offsetX() const { return m_offsetX; }
    zelFloat32 offsetY() const { return m_offsetY; }
    zelInt32 bitDepth() const { return m_bitDepth; }
    zelInt32 displayFormat() const { return m_displayFormat; }
    zelUInt32 memoryCaps() const { return m_memoryCaps; }
    void setMemoryCaps(zelUInt32 caps) { m_memoryCaps = caps; }
    bool hasSurfaces() const { return m_hasPrimary && m_hasBackBuffer; }

    // Reads the back buffer as rows of R, G, B, A bytes, top row first.
    virtual bool readBackBuffer(zelUInt8* rgba, zelInt32 width, zelInt32 height) = 0;

protected:
    void log(const char* format, ...) const;
    void setDimensions(zelInt32 width, zelInt32 height);
    // sized: keep the drawing area set before (full screen at a size given) rather than take the
    // widget's client size.
    bool initDirectDraw(zelWidget* widget, bool fullScreen, bool sized);
    bool createBackBuffer();
    bool createClipper();
    bool setPixelFormat();
    bool releaseDirectDraw();

    // Platform operations.
    virtual zelDeviceResult doCreateDirectDraw() = 0;
    virtual zelDeviceResult doSetCooperativeLevel(bool fullScreen) = 0;
    virtual zelDeviceResult doSetDisplayMode(zelInt32 width, zelInt32 height, zelInt32 bits) = 0;
    // Full screen: a flipping primary with an attached back buffer; windowed: the primary only.
    virtual zelDeviceResult doCreatePrimary(bool fullScreen) = 0;
    virtual zelDeviceResult doCreateBackBuffer(zelInt32 width, zelInt32 height,
                                               zelUInt32 memoryCaps) = 0;
    virtual zelDeviceResult doCreateClipper() = 0;
    virtual zelDeviceResult doPrimaryFormat(zelSurfaceFormat& format) = 0;
    // which: 0 primary, 1 back buffer; the colour as 0x00RRGGBB.
    virtual zelDeviceResult doFill(zelInt32 which, zelUInt32 rgb) = 0;
    virtual zelDeviceResult doPresent() = 0;
    virtual zelDeviceResult doRestoreAllSurfaces() = 0;
    virtual zelDeviceResult doProbeBackBuffer() = 0;
    virtual zelDeviceResult doTestCooperativeLevel() = 0;
    virtual void doReleaseDirectDraw() = 0;
    virtual zelDeviceResult doOverlayCaps(zelOverlayCaps& caps) = 0;
    virtual zelDeviceResult doCreateOverlay(zelInt32 width, zelInt32 height, zelUInt32 fourCC,
                                            std::unique_ptr<zelSurface>& surface) = 0;
    virtual zelDeviceResult doUpdateOverlay(zelSurface* overlay, const zelDeviceRect* source,
                                            const zelDeviceRect* dest, bool show,
                                            zelUInt32 key) = 0;
    virtual zelDeviceResult doColorFillBackBuffer(const zelDeviceRect& rect, zelUInt32 color) = 0;
    virtual zelDeviceResult doBlitToBackBuffer(zelSurface* surface, const zelDeviceRect& dest,
                                               const zelDeviceRect& source) = 0;
    virtual void doScreenSize(zelInt32& width, zelInt32& height) = 0;
    virtual zelDeviceResult doCreateVideoPort(zelInt32 width, zelInt32 height,
                                              std::unique_ptr<zelSurface>& surface) = 0;
    virtual zelDeviceResult doVideo(bool start) = 0;

    zelUserInterface* m_log = nullptr;
    bool m_use3D;

private:
    void updateOverlayOnScreen();

    bool m_overlayYV12 = false;
    bool m_overlayI420 = false;
    bool m_backBufferLost = false;
    bool m_contentLost = false;
    zelWidget* m_widget = nullptr;
    zelInt32 m_width = 0;
    zelInt32 m_height = 0;
    zelInt32 m_pictureWidth = 0;
    zelInt32 m_pictureHeight = 0;
    zelFloat32 m_scaleX = 0;
    zelFloat32 m_scaleY = 0;
    zelFloat32 m_offsetX = 0;
    zelFloat32 m_offsetY = 0;
    zelInt32 m_displayWidth = 0;
    zelInt32 m_displayHeight = 0;
    zelInt32 m_bitDepth = 32;
    bool m_hasDirectDraw = false;
    bool m_hasPrimary = false;
    bool m_hasBackBuffer = false;
    zelSurface* m_overlay = nullptr;
    zelDeviceRect m_overlaySource;
    zelDeviceRect m_overlayDest;
    zelInt32 m_displayFormat = 2;
    // Read by the presenter's render thread after each frame, set by a resize on the thread
    // that asks for it.
    std::atomic<bool> m_fullScreen{false};
    zelUInt32 m_memoryCaps = memoryVideo;
    bool m_surfacesLost = false;
    bool m_overlayChanged = false;
    zelInt32 m_overlaysAvailable = 0;
    zelInt32 m_overlaysReserved = 0;
};
