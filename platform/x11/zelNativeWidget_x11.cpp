/*
 * Puts one fixed-size X11 window behind the zelWidget interface. createNativeWidget opens a
 * display connection, creates and maps the window, waits until it is mapped and hands both to a
 * zelX11Widget, which owns them from then on. Resizing and entering or leaving full screen take
 * the widget's mutex, send their requests, wait for the server with XSync and only then store the
 * new size. Size queries read that stored size and do not ask the server.
 */
#include "client2/engine/zelNativeWidget.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <atomic>
#include <mutex>

namespace {

class zelX11Widget : public zelWidget {
public:
    zelX11Widget(Display* display, Window window, zelInt32 width, zelInt32 height)
        : m_display(display), m_window(window), m_width(width), m_height(height) {}
    ~zelX11Widget() override {
        // The window goes first, because destroying it needs the connection that the next call
        // closes.
        XDestroyWindow(m_display, m_window);
        XCloseDisplay(m_display);
    }
    zelX11Widget(const zelX11Widget&) = delete;
    zelX11Widget& operator=(const zelX11Widget&) = delete;

    zelNativeWindow nativeWindow() const override {
        zelNativeWindow native;
        native.display = m_display;
        native.window = m_window;
        return native;
    }
    // Read without the mutex, so a caller does not wait for a resize in progress. Width and height
    // are separate atomics: a reader may briefly pair a new width with the old height.
    zelInt32 clientWidth() const override { return m_width.load(); }
    zelInt32 clientHeight() const override { return m_height.load(); }
    // The window keeps the size it is given (the user does not drag it to another), so a scene's
    // own size is the window's.
    int resize(zelInt32 width, zelInt32 height) override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // -1 keeps that dimension: on an 800x480 window, resize(-1, 600) gives 800x600.
        if (width == -1) {
            width = m_width.load();
        }
        if (height == -1) {
            height = m_height.load();
        }
        // Checked after -1 is replaced, so other negative values and zero are refused before
        // anything changes; 16384 itself is accepted.
        if (width <= 0 || height <= 0 || width > 16384 || height > 16384) {
            return 1;
        }
        // The hints change before the size, since a window manager that honours them would
        // otherwise hold the window to the old one.
        fixSize(m_display, m_window, width, height);
        XResizeWindow(m_display, m_window, static_cast<unsigned>(width),
                      static_cast<unsigned>(height));
        XSync(m_display, False);
        m_width.store(width);
        m_height.store(height);
        return 0;
    }
    void clientOrigin(zelInt32& x, zelInt32& y) const override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        Window child = 0;
        int sx = 0;
        int sy = 0;
        // Translating the window's own corner to root coordinates also holds when a window manager
        // has put the window inside a frame.
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &sx, &sy,
                              &child);
        x = sx;
        y = sy;
    }

    // Full screen: a window the window manager leaves alone (override-redirect), over the whole
    // screen, on top. Leaving puts the window back at its place and size, managed again.
    int enterFullScreen() override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        // A second entry must stop here, or the full-screen geometry would overwrite the saved
        // one.
        if (m_fullScreen) {
            return 0;
        }
        const Window root = DefaultRootWindow(m_display);
        Window child = 0;
        int x = 0;
        int y = 0;
        XTranslateCoordinates(m_display, m_window, root, 0, 0, &x, &y, &child);
        m_savedX = x;
        m_savedY = y;
        // Saved before place(), which overwrites both sizes.
        m_savedWidth = m_width.load();
        m_savedHeight = m_height.load();
        const int screen = DefaultScreen(m_display);
        const zelInt32 width = DisplayWidth(m_display, screen);
        const zelInt32 height = DisplayHeight(m_display, screen);
        place(true, 0, 0, width, height);
        m_fullScreen = true;
        return 0;
    }
    int leaveFullScreen() override {
        const std::lock_guard<std::mutex> guard(m_mutex);
        if (!m_fullScreen) {
            return 0;
        }
        place(false, m_savedX, m_savedY, m_savedWidth, m_savedHeight);
        m_fullScreen = false;
        return 0;
    }
    // No display mode is changed: the mode is the screen's.
    int chooseFullScreenMode(zelInt32& width, zelInt32& height, zelInt32& drawWidth,
                             zelInt32& drawHeight) const override {
        const int screen = DefaultScreen(m_display);
        if (!fitIntoScreen(DisplayWidth(m_display, screen), DisplayHeight(m_display, screen), width,
                           height, drawWidth, drawHeight)) {
            return zelWidget::chooseFullScreenMode(width, height, drawWidth, drawHeight);
        }
        return 0;
    }

    // Equal minimum and maximum sizes tell the window manager that the window cannot be resized.
    // Static because createNativeWidget needs it before a widget exists.
    static void fixSize(Display* display, Window window, zelInt32 width, zelInt32 height) {
        XSizeHints hints{};
        hints.flags = PMinSize | PMaxSize;
        hints.min_width = hints.max_width = width;
        hints.min_height = hints.max_height = height;
        XSetWMNormalHints(display, window, &hints);
    }

private:
    // Maps the window again, managed or not, at the given place and size (m_mutex held).
    void place(bool overrideRedirect, zelInt32 x, zelInt32 y, zelInt32 width, zelInt32 height) {
        // Window managers look at override-redirect when a window is mapped, so the window is
        // unmapped before the change and mapped again after it.
        XUnmapWindow(m_display, m_window);
        XSetWindowAttributes attributes{};
        attributes.override_redirect = overrideRedirect ? True : False;
        XChangeWindowAttributes(m_display, m_window, CWOverrideRedirect, &attributes);
        fixSize(m_display, m_window, width, height);
        XMoveResizeWindow(m_display, m_window, x, y, static_cast<unsigned>(width),
                          static_cast<unsigned>(height));
        XMapRaised(m_display, m_window);
        XSync(m_display, False);
        m_width.store(width);
        m_height.store(height);
    }

    Display* m_display;
    Window m_window;
    std::atomic<zelInt32> m_width;
    std::atomic<zelInt32> m_height;
    // The saved geometry below has meaning only while this is true.
    bool m_fullScreen = false;
    zelInt32 m_savedX = 0;
    zelInt32 m_savedY = 0;
    zelInt32 m_savedWidth = 0;
    zelInt32 m_savedHeight = 0;
    // Calls on this display come from the window's and the render thread.
    mutable std::mutex m_mutex;
};

} // namespace

std::unique_ptr<zelWidget> createNativeWidget(const char* displayName, zelInt32 width,
                                              zelInt32 height, const char* title) {
    // The engine draws on the render thread while the window's thread asks for sizes.
    static const Status threads = XInitThreads();
    (void)threads;
    // XInitThreads has to run before any other Xlib call, hence its place ahead of this one.
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return nullptr;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, title != nullptr ? title : "kemro");
    zelX11Widget::fixSize(display, window, width, height);
    // Selected before mapping; otherwise MapNotify could be missed and the loop below would block
    // forever.
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    // Nothing here reads events after this point, so they are turned off rather than left to pile
    // up in the queue.
    XSelectInput(display, window, NoEventMask);
    return std::make_unique<zelX11Widget>(display, window, width, height);
}
