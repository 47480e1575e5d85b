#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <cmath>

// The native window behind an output widget: the X display connection and the window id. A
// widget without a window (window 0) stands for an off-screen drawing surface of its size.
struct zelNativeWindow {
    void* display = nullptr;
    zelUInt64 window = 0;
};

// Cursor kinds of the output window; any other value means the arrow.
enum : zelInt32 { zelCursorArrow = 0, zelCursorHand = 1, zelCursorWait = 2 };

// The output window the engines draw into. The graphics engine reads the native window, the
// client size and the screen origin; the presenter, the session and the grabbers also size it,
// switch it between its embedded place and full screen and set its cursor. The platform's widget
// (platform/qt) implements it; the defaults here are those of a window-less drawing surface.
class zelWidget {
public:
    virtual ~zelWidget() = default;

    virtual zelNativeWindow nativeWindow() const = 0;
    virtual zelInt32 clientWidth() const = 0;
    virtual zelInt32 clientHeight() const = 0;
    // The window's pixels per pixel of its client size: a window system that scales its windows
    // (a scale factor of 2) gives the client size in its own units and the window twice as many
    // pixels each way, which the graphics engine draws the whole of.
    virtual double pixelRatio() const { return 1.0; }
    // Screen position of the client area's origin, for overlay placement.
    virtual void clientOrigin(zelInt32& x, zelInt32& y) const {
        x = 0;
        y = 0;
    }

    // Makes the client area width x height; -1 keeps that dimension. May be called from any
    // thread and never waits for the window's thread. 0.
    virtual int resize(zelInt32 width, zelInt32 height) {
        (void)width;
        (void)height;
        return 0;
    }
    // Detaches the window from its place and makes it a top-most window of its own; the display
    // mode and the window size are the graphics engine's business. 0.
    virtual int enterFullScreen() { return 0; }
    // Puts the window back where enterFullScreen found it. 0.
    virtual int leaveFullScreen() { return 0; }
    virtual int setCursor(zelInt32 kind) {
        m_cursor.store(kind == zelCursorHand || kind == zelCursorWait ? kind : zelCursorArrow);
        return 0;
    }
    virtual zelInt32 getCursor() const { return m_cursor.load(); }
    virtual int setTopMost(bool topMost) {
        (void)topMost;
        return 0;
    }
    // Brings the window to the foreground and shows it (the session does after an open), or
    // hides it; an off-screen widget has nothing to show. 0.
    virtual int show() { return 0; }
    virtual int hide() { return 0; }
    // The graphics engine presents its own frames; a widget that must swap does it here. 0.
    virtual int swapBuffers() { return 0; }

    // Picks the full-screen display mode for a picture of width x height (in: the picture size;
    // out: the mode) and the size the picture is drawn at inside it, keeping its aspect. 0.
    virtual int chooseFullScreenMode(zelInt32& width, zelInt32& height, zelInt32& drawWidth,
                                     zelInt32& drawHeight) const {
        const zelInt32 w = width;
        const zelInt32 h = height;
        struct Mode {
            zelInt32 width, height;
        };
        static const Mode modes[] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 1024}};
        Mode mode{1600, 1200};
        for (const Mode& m : modes) {
            if (w <= m.width && h <= m.height) {
                mode = m;
                break;
            }
        }
        width = mode.width;
        height = mode.height;
        const float aspect = h != 0 ? static_cast<float>(w) / static_cast<float>(h) : 1.0f;
        // 1280 x 1024 is the one mode whose pixels are not laid out 4:3.
        const float reference = mode.width == 1280 ? 1.25f : 1.3333334f;
        if (aspect >= reference) {
            drawWidth = mode.width;
            const auto dh =
                static_cast<zelInt32>(std::ceil(static_cast<float>(mode.width) / aspect));
            drawHeight = dh < mode.height ? dh : mode.height;
        } else {
            drawHeight = mode.height;
            const auto dw =
                static_cast<zelInt32>(std::ceil(static_cast<float>(mode.height) * aspect));
            drawWidth = dw < mode.width ? dw : mode.width;
        }
        return 0;
    }

protected:
    // chooseFullScreenMode where no display mode is changed: the mode is the screen as it is
    // (screenWidth x screenHeight), the picture fitted into it keeping its aspect (the whole
    // width when it is as wide as the screen or wider, else the whole height). False, with
    // nothing changed, without a screen or a picture.
    static bool fitIntoScreen(zelInt32 screenWidth, zelInt32 screenHeight, zelInt32& width,
                              zelInt32& height, zelInt32& drawWidth, zelInt32& drawHeight) {
        if (screenWidth <= 0 || screenHeight <= 0 || width <= 0 || height <= 0) {
            return false;
        }
        const zelInt64 w = width;
        const zelInt64 h = height;
        if (w * screenHeight >= h * screenWidth) {
            drawWidth = screenWidth;
            const zelInt64 dh = (h * screenWidth + w - 1) / w;
            drawHeight = static_cast<zelInt32>(dh < screenHeight ? dh : screenHeight);
        } else {
            drawHeight = screenHeight;
            const zelInt64 dw = (w * screenHeight + h - 1) / h;
            drawWidth = static_cast<zelInt32>(dw < screenWidth ? dw : screenWidth);
        }
        width = screenWidth;
        height = screenHeight;
        return true;
    }

private:
    std::atomic<zelInt32> m_cursor{zelCursorArrow};
};

// A widget without a native window: the engines draw off screen at its size.
class zelOffscreenWidget : public zelWidget {
public:
    zelOffscreenWidget(zelInt32 width, zelInt32 height) : m_width(width), m_height(height) {}
    zelNativeWindow nativeWindow() const override { return {}; }
    zelInt32 clientWidth() const override { return m_width.load(); }
    zelInt32 clientHeight() const override { return m_height.load(); }
    int resize(zelInt32 width, zelInt32 height) override {
        if (width != -1) {
            m_width.store(width);
        }
        if (height != -1) {
            m_height.store(height);
        }
        return 0;
    }

private:
    std::atomic<zelInt32> m_width;
    std::atomic<zelInt32> m_height;
};
