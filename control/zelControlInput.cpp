#include "control/zelControlInput.h"

#include "client2/systems/zelEvent.h"

#include <QKeyEvent>
#include <QMouseEvent>

void zelControlInput::key(const QKeyEvent& event)
{
    const zelControlKeyRouter::Display display = m_host.display();
    zelControlKeyRouter::Action action = zelControlKeyRouter::nothing;
    if (event.type() == QEvent::KeyPress)
        action = m_router.keyPress(event.key(), event.modifiers(), event.isAutoRepeat(), display);
    else if (event.type() == QEvent::KeyRelease)
        action = m_router.keyRelease(event.key(), event.modifiers(), display);
    switch (action) {
    case zelControlKeyRouter::forward:
        m_keyboard.translateKeyEvent(event);
        break;
    case zelControlKeyRouter::sendFullScreen:
        m_host.fullScreenCommand(false);
        break;
    case zelControlKeyRouter::postFullScreen:
        m_host.fullScreenCommand(true);
        break;
    case zelControlKeyRouter::leavePipAndClose:
        m_host.leavePipAndClose();
        break;
    case zelControlKeyRouter::nothing:
        break;
    }
}

void zelControlInput::mouse(const QMouseEvent& event)
{
    if (m_host.display().switching)
        return;
    zelEvent pointer;
    if (m_pointer.translate(event, m_host.nowMs(), &pointer)) {
        m_host.pointerEvent(pointer);
    } else if (event.type() == QEvent::MouseMove) {
        m_host.restoreCursor();
    }
}
