#include "client2/PRESENTATION/zelNativeWidget.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

class zelX11Widget : public zelWidget {
public:
    zelX11Widget(Display* display, Window window, zelInt32 width, zelInt32 height)
        : m_display(display), m_window(window), m_width(width), m_height(height) {}
    ~zelX11Widget() override {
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
    zelInt32 clientWidth() const override { return m_width; }
    zelInt32 clientHeight() const override { return m_height; }
    void clientOrigin(zelInt32& x, zelInt32& y) const override {
        Window child = 0;
        int sx = 0;
        int sy = 0;
        XTranslateCoordinates(m_display, m_window, DefaultRootWindow(m_display), 0, 0, &sx, &sy,
                              &child);
        x = sx;
        y = sy;
    }

private:
    Display* m_display;
    Window m_window;
    zelInt32 m_width;
    zelInt32 m_height;
};

} // namespace

std::unique_ptr<zelWidget> createNativeWidget(const char* displayName, zelInt32 width,
                                              zelInt32 height, const char* title) {
    Display* display = XOpenDisplay(displayName);
    if (display == nullptr) {
        return nullptr;
    }
    const int screen = DefaultScreen(display);
    const Window window = XCreateSimpleWindow(
        display, RootWindow(display, screen), 0, 0, static_cast<unsigned>(width),
        static_cast<unsigned>(height), 0, BlackPixel(display, screen), BlackPixel(display, screen));
    XStoreName(display, window, title != nullptr ? title : "kemro");
    XSizeHints hints{};
    hints.flags = PMinSize | PMaxSize;
    hints.min_width = hints.max_width = width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, window, &hints);
    XSelectInput(display, window, StructureNotifyMask);
    XMapWindow(display, window);
    XEvent event;
    do {
        XNextEvent(display, &event);
    } while (event.type != MapNotify);
    XSelectInput(display, window, NoEventMask);
    return std::make_unique<zelX11Widget>(display, window, width, height);
}
