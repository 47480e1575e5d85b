/*
 * Stands between the window system and the control: events are offered to the control first and
 * reach QWidget when it does not take them. A second widget, the surface, is stretched over the
 * window, and an event filter passes its input to the same control. The control pointer may be
 * null after detaching, so each use tests it.
 */
#include "control/zelControlWindow.h"

#include "control/DUD4Udizoz.h"
#include "control/zelControlLogo.h"

#include <QContextMenuEvent>
#include <QPainter>
#include <QPalette>
#include <QResizeEvent>

zelControlWindow::zelControlWindow(DUD4Udizoz& control, QWidget* parent)
    : QWidget(parent), m_control(&control)
{
    setObjectName("MP4Player");
    setAttribute(Qt::WA_NativeWindow);
    QPalette black = palette();
    black.setColor(QPalette::Window, Qt::black);
    setPalette(black);
    setAutoFillBackground(true);
    setFocusPolicy(Qt::StrongFocus);
}

void zelControlWindow::setSurface(QWidget* surface)
{
    // The old surface must lose the filter, or its input would still reach the control.
    if (m_surface)
        m_surface->removeEventFilter(this);
    m_surface = surface;
    if (m_surface)
        m_surface->installEventFilter(this);
    if (m_surface)
        m_surface->setGeometry(rect());
}

bool zelControlWindow::event(QEvent* event)
{
    // The chain stops at the first handler that returns true; the later ones and QWidget then do
    // not see the event.
    if (m_control && (m_control->windowEvent(event) || m_control->windowInput(event) ||
                      m_control->handleEvent(event)))
        return true;
    return QWidget::event(event);
}

bool zelControlWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_surface && m_control && m_control->windowInput(event))
        return true;
    return QWidget::eventFilter(watched, event);
}

void zelControlWindow::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // A surface that has moved to another parent or become a window keeps its own size.
    if (m_surface && m_surface->parentWidget() == this)
        m_surface->setGeometry(rect());
    if (m_control)
        m_control->windowResized(event->size().width(), event->size().height());
}

void zelControlWindow::contextMenuEvent(QContextMenuEvent* event)
{
    if (m_control)
        m_control->contextMenu(event->globalPos());
    // Accepting keeps the event from going on to the parent widget.
    event->accept();
}

void zelControlWindow::paintEvent(QPaintEvent* event)
{
    if (m_control && m_control->showsLogo()) {
        QPainter painter(this);
        painter.fillRect(rect(), Qt::black);
        zelControlLogo::paintLogo(painter, size());
        return;
    }
    QWidget::paintEvent(event);
}
