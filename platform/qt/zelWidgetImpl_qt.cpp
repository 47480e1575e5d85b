/*
 * Drives a Qt surface for callers on the GUI thread or on another one. Changes asked for through
 * the interface go through onGuiThread, which runs them at once on the widget's thread and
 * otherwise queues them there; only the two full-screen switches wait for the result. State comes
 * back through atomics, which refreshCache fills after a change made here or when the event filter
 * sees the surface move, resize or get another window. The surface is held by a guarded pointer,
 * and queued calls test it when they run, since it may be gone by then.
 */
#include "platform/qt/zelWidgetImpl_qt.h"

#include <QApplication>
#include <QCursor>
#include <QEvent>
#include <QGuiApplication>
#include <QMetaObject>
#include <QScreen>
#include <QThread>
#include <QWindow>

#include <algorithm>

namespace {

Qt::CursorShape shapeOf(zelInt32 kind) {
    switch (kind) {
    case zelCursorHand:
        return Qt::PointingHandCursor;
    case zelCursorWait:
        return Qt::WaitCursor;
    default:
        return Qt::ArrowCursor;
    }
}

// The reverse of shapeOf; a shape that shapeOf does not produce reads as the arrow.
zelInt32 kindOf(Qt::CursorShape shape) {
    switch (shape) {
    case Qt::PointingHandCursor:
        return zelCursorHand;
    case Qt::WaitCursor:
        return zelCursorWait;
    default:
        return zelCursorArrow;
    }
}

} // namespace

zelQtSurface::zelQtSurface(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_NativeWindow);
    setAttribute(Qt::WA_PaintOnScreen);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_OpaquePaintEvent);
    setFocusPolicy(Qt::StrongFocus);
}

// QWidget::destroy is protected, so the surface has to offer this itself.
void zelQtSurface::dropNativeWindow() {
    hide();
    destroy(true, true);
}

zelWidgetImpl_qt::zelWidgetImpl_qt(zelQtSurface* surface, QWidget* hostWindow)
    : m_surface(surface), m_hostWindow(hostWindow) {
    // The interface is null when Qt does not run on X11; m_display then stays null.
    if (auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>()) {
        m_display = x11->display();
    }
    m_surface->installEventFilter(this);
    // Fills the cache at once, as the getters may be called before the first event arrives.
    refreshCache();
}

zelWidgetImpl_qt::~zelWidgetImpl_qt() {
    if (m_surface) {
        m_surface->removeEventFilter(this);
        // In full screen the surface is a window of its own, outside its host.
        if (m_surface->parentWidget() != m_hostWindow) {
            delete m_surface.data();
        }
    }
    // A surface still inside the host is its child, and Qt deletes it here along with it.
    delete m_hostWindow.data();
}

bool zelWidgetImpl_qt::onWidgetThread() const {
    return QThread::currentThread() == thread();
}

// The direct call on the own thread is needed: a blocking queued call to the same thread would
// deadlock. Without wait the call may run after the caller has returned, so it must capture its
// arguments by value. A queued call still pending when this object is destroyed is dropped by Qt.
template <typename F> void zelWidgetImpl_qt::onGuiThread(F&& call, bool wait) {
    if (onWidgetThread()) {
        call();
    } else {
        QMetaObject::invokeMethod(this, std::forward<F>(call),
                                  wait ? Qt::BlockingQueuedConnection : Qt::QueuedConnection);
    }
}

void zelWidgetImpl_qt::refreshCache() {
    if (!m_surface) {
        return;
    }
    m_width.store(m_surface->width());
    m_height.store(m_surface->height());
    m_ratio.store(m_surface->devicePixelRatioF());
    if (const QScreen* screen = m_surface->screen()) {
        m_screenWidth.store(screen->geometry().width());
        m_screenHeight.store(screen->geometry().height());
    }
    const QPoint origin = m_surface->mapToGlobal(QPoint(0, 0));
    m_originX.store(origin.x());
    m_originY.store(origin.y());
    // The platform window's id: a native child moved out of its parent gets a new window at once,
    // while the widget's own id follows only later.
    const WId id = m_surface->winId();
    // Asked for after winId, which creates the native window if there is none yet; before that the
    // handle could be null.
    const QWindow* handle = m_surface->windowHandle();
    m_window.store(static_cast<zelUInt64>(handle != nullptr ? handle->winId() : id));
}

bool zelWidgetImpl_qt::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_surface) {
        switch (event->type()) {
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::Show:
        case QEvent::WinIdChange:
        case QEvent::ScreenChangeInternal:
            refreshCache();
            break;
        default:
            break;
        }
    }
    // The base filter returns false, so the surface still gets the event itself.
    return QObject::eventFilter(watched, event);
}

zelNativeWindow zelWidgetImpl_qt::nativeWindow() const {
    zelNativeWindow native;
    native.display = m_display;
    native.window = m_window.load();
    return native;
}

int zelWidgetImpl_qt::resize(zelInt32 width, zelInt32 height) {
    // Posted when called from the render thread: it must never wait for the GUI thread, which
    // may itself be waiting for the frame to end.
    onGuiThread(
        [this, width, height] {
            if (!m_surface) {
                return;
            }
            // -1 keeps that side: resize(800, -1) on a 640 by 480 surface gives 800 by 480. The
            // present size is read here, when the call runs, because it may have changed while the
            // call was queued.
            const int w = width == -1 ? m_surface->width() : width;
            const int h = height == -1 ? m_surface->height() : height;
            m_surface->resize(w, h);
            refreshCache();
        },
        false);
    return 0;
}

int zelWidgetImpl_qt::enterFullScreen() {
    onGuiThread(
        [this] {
            // A second switch would overwrite the saved parent and geometry with those of the
            // full-screen window.
            if (!m_surface || m_fullScreen.load()) {
                return;
            }
            // Saved before setParent, which detaches the surface from the place these describe.
            m_savedActive = QApplication::activeWindow();
            m_savedGeometry = m_surface->geometry();
            m_savedParent = m_surface->parentWidget();
            m_surface->setParent(nullptr);
            m_surface->setWindowFlags(Qt::Window | Qt::FramelessWindowHint |
                                      Qt::WindowStaysOnTopHint);
            // Without a window manager that honours the full-screen state, the geometry does it.
            if (const QScreen* screen = m_surface->screen()) {
                m_surface->setGeometry(screen->geometry());
            }
            m_surface->showFullScreen();
            m_surface->raise();
            m_fullScreen.store(true);
            refreshCache();
        },
        true);
    return 0;
}

int zelWidgetImpl_qt::leaveFullScreen() {
    onGuiThread(
        [this] {
            if (!m_surface || !m_fullScreen.load()) {
                return;
            }
            m_surface->setWindowState(Qt::WindowNoState);
            // The full-screen window goes whole (moved back into the parent as it is, it could
            // keep the screen's size there and stay unmapped): the surface's next native window
            // is a new one, shown in the parent at the old geometry below.
            m_surface->dropNativeWindow();
            if (m_savedParent) {
                m_surface->setParent(m_savedParent, Qt::Widget);
            } else {
                // setWindowFlags replaces the whole set, so the frameless flag goes and the
                // stay-on-top flag has to be put back from m_topMost.
                Qt::WindowFlags flags = Qt::Window;
                if (m_topMost.load()) {
                    flags |= Qt::WindowStaysOnTopHint;
                }
                m_surface->setWindowFlags(flags);
            }
            // Set after the parent, because a child's geometry is relative to its parent.
            m_surface->setGeometry(m_savedGeometry);
            m_surface->show();
            if (m_savedActive) {
                m_savedActive->activateWindow();
            }
            m_surface->setFocus(Qt::OtherFocusReason);
            m_fullScreen.store(false);
            refreshCache();
        },
        true);
    return 0;
}

int zelWidgetImpl_qt::chooseFullScreenMode(zelInt32& width, zelInt32& height, zelInt32& drawWidth,
                                           zelInt32& drawHeight) const {
    // Works from the cached screen size, so it makes no Qt call of its own. When the fit fails,
    // the base class decides.
    if (!fitIntoScreen(m_screenWidth.load(), m_screenHeight.load(), width, height, drawWidth,
                       drawHeight)) {
        return zelWidget::chooseFullScreenMode(width, height, drawWidth, drawHeight);
    }
    return 0;
}

int zelWidgetImpl_qt::setCursor(zelInt32 kind) {
    const zelInt32 normal = kind == zelCursorHand || kind == zelCursorWait ? kind : zelCursorArrow;
    // Stored before the call is queued, so getCursor on another thread reports the new kind at
    // once. Unknown kinds have become the arrow by then.
    m_cursor.store(normal);
    onGuiThread(
        [this, normal] {
            if (m_surface) {
                m_surface->setCursor(QCursor(shapeOf(normal)));
            }
        },
        false);
    return 0;
}

zelInt32 zelWidgetImpl_qt::getCursor() const {
    if (onWidgetThread() && m_surface) {
        return kindOf(m_surface->cursor().shape());
    }
    return m_cursor.load();
}

int zelWidgetImpl_qt::setTopMost(bool topMost) {
    m_topMost.store(topMost);
    onGuiThread(
        [this, topMost] {
            // This is the host window normally and the surface itself in full screen.
            QWidget* window = m_surface ? m_surface->window() : nullptr;
            if (window != nullptr) {
                // Changing a window flag hides the window in Qt, so one that was visible has to be
                // shown again and a hidden one stays hidden.
                const bool visible = window->isVisible();
                window->setWindowFlag(Qt::WindowStaysOnTopHint, topMost);
                if (visible) {
                    window->show();
                }
            }
        },
        false);
    return 0;
}

int zelWidgetImpl_qt::show() {
    onGuiThread(
        [this] {
            if (QWidget* window = m_surface ? m_surface->window() : nullptr) {
                window->show();
                window->raise();
                window->activateWindow();
            }
        },
        false);
    return 0;
}

// Outside full screen this hides the host and not the surface, so the surface comes back as soon
// as the host is shown.
int zelWidgetImpl_qt::hide() {
    onGuiThread(
        [this] {
            if (QWidget* window = m_surface ? m_surface->window() : nullptr) {
                window->hide();
            }
        },
        false);
    return 0;
}
