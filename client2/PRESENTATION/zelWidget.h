#pragma once

#include "runtime/zelTypes.h"

// The native window behind an output widget: the X display connection and the window id. A
// widget without a window (window 0) stands for an off-screen drawing surface of its size.
struct zelNativeWindow {
    void* display = nullptr;
    zelUInt64 window = 0;
};

// The output window the engines draw into. Only the operations the graphics engine needs live
// here; the presentation grows the rest.
class zelWidget {
public:
    virtual ~zelWidget() = default;

    virtual zelNativeWindow nativeWindow() const = 0;
    virtual zelInt32 clientWidth() const = 0;
    virtual zelInt32 clientHeight() const = 0;
    // Screen position of the client area's origin, for overlay placement.
    virtual void clientOrigin(zelInt32& x, zelInt32& y) const {
        x = 0;
        y = 0;
    }
    // Brings the window to the foreground and shows it (the session does after an open), or
    // hides it; an off-screen widget has nothing to show.
    virtual void show() {}
    virtual void hide() {}

    // Picks the full-screen display mode for the window size (displayWidth and displayHeight in:
    // the window size; out: the mode) and the size of the picture inside it. Returns 0.
    static int fullScreenGeometry(zelInt32& displayWidth, zelInt32& displayHeight,
                                  zelInt32& pictureWidth, zelInt32& pictureHeight);
    int getFullScreenGeometry(zelInt32& displayWidth, zelInt32& displayHeight,
                              zelInt32& pictureWidth, zelInt32& pictureHeight) const {
        return fullScreenGeometry(displayWidth, displayHeight, pictureWidth, pictureHeight);
    }
};

// A widget without a native window: the engines draw off screen at its size.
class zelOffscreenWidget : public zelWidget {
public:
    zelOffscreenWidget(zelInt32 width, zelInt32 height) : m_width(width), m_height(height) {}
    zelNativeWindow nativeWindow() const override { return {}; }
    zelInt32 clientWidth() const override { return m_width; }
    zelInt32 clientHeight() const override { return m_height; }
    void resize(zelInt32 width, zelInt32 height) {
        m_width = width;
        m_height = height;
    }

private:
    zelInt32 m_width;
    zelInt32 m_height;
};
