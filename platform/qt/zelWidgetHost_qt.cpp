/*
 * Owns the Qt application object, makes top-level windows with a drawing surface inside, and runs
 * Qt's event loop in short slices for its caller. The factory gives no host when DISPLAY is unset
 * or empty.
 */
#include "client2/engine/zelWidgetHost.h"
#include "platform/qt/zelWidgetImpl_qt.h"

#include <QApplication>
#include <QElapsedTimer>

#include <cstdlib>

namespace {

class zelWidgetHost_qt : public zelWidgetHost {
public:
    zelWidgetHost_qt() : m_application(m_argc, m_argv) {}

    std::unique_ptr<zelWidget> createWidget(zelInt32 x, zelInt32 y, zelInt32 width,
                                            zelInt32 height) override {
        auto* host = new QWidget();
        host->setWindowTitle("kemro");
        host->move(x, y);
        host->resize(width, height);
        auto* surface = new zelQtSurface(host);
        surface->setGeometry(0, 0, width, height);
        host->show();
        auto widget = std::make_unique<zelWidgetImpl_qt>(surface, host);
        processEvents(50);
        return widget;
    }

    void processEvents(zelInt32 ms) override {
        QElapsedTimer timer;
        timer.start();
        // Events are handled at least once, even for 0 ms.
        do {
            QApplication::processEvents(QEventLoop::AllEvents, 10);
        } while (timer.elapsed() < ms);
    }

private:
    // Declared before m_application, which is built from them and keeps referring to them, so they
    // must outlive it.
    int m_argc = 1;
    char m_name[6] = "kemro";
    char* m_argv[2] = {m_name, nullptr};
    QApplication m_application;
};

} // namespace

std::unique_ptr<zelWidgetHost> createQtWidgetHost() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') {
        return nullptr;
    }
    // Qt reads this while the application object is built, so it comes first.
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    return std::make_unique<zelWidgetHost_qt>();
}
