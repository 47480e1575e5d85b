/*
 * Routes the window's key events and thins out its mouse moves. A move that comes too soon is kept
 * in a single slot, and the host is asked to call passHeldMove later, which tries that move again.
 * Both paths use the same translator and the host's clock, so they share one interval.
 */
#include "control/zelControlInput.h"

#include "client2/systems/zelEvent.h"

#include <QKeyEvent>
#include <QMouseEvent>

void zelControlInput::key(const QKeyEvent& event)
{
    // Taken before routing, so the decision rests on the state as it was when the key arrived.
    // Events other than press and release leave the action at nothing.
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
    zelPointerTranslator::Input input;
    if (!zelPointerTranslator::inputOf(event, input))
        return;
    const zelInt64 now = m_host.nowMs();
    zelEvent pointer;
    if (m_pointer.translate(input, now, &pointer)) {
        // A press or a passed move comes after any move held back: that one is stale.
        m_moveHeld = false;
        m_host.pointerEvent(pointer);
        m_host.applyCursor();
        return;
    }
    // A newer move overwrites the held one, and only the first asks for a call. With a move passed
    // at 1000 ms, one at 1020 asks for 50 - 20 = 30 ms; another at 1035 just replaces the
    // position.
    const bool waiting = m_moveHeld;
    m_heldMove = input;
    m_moveHeld = true;
    m_host.applyCursor();
    if (!waiting) {
        const zelInt64 left = zelPointerTranslator::moveInterval - (now - m_pointer.lastMoveTime());
        m_host.passHeldMoveLater(static_cast<int>(left > 0 ? left : 1));
    }
}

void zelControlInput::passHeldMove()
{
    if (!m_moveHeld)
        return;
    // The held move is discarded, not postponed, when a display switch began in the meantime.
    if (m_host.display().switching) {
        m_moveHeld = false;
        return;
    }
    const zelInt64 now = m_host.nowMs();
    zelEvent pointer;
    if (!m_pointer.translate(m_heldMove, now, &pointer)) {
        // Called early: ask again for the rest of the interval.
        const zelInt64 left = zelPointerTranslator::moveInterval - (now - m_pointer.lastMoveTime());
        m_host.passHeldMoveLater(static_cast<int>(left > 0 ? left : 1));
        return;
    }
    // Cleared before the host is called, so holdsMove() already answers false inside pointerEvent.
    m_moveHeld = false;
    m_host.pointerEvent(pointer);
    m_host.applyCursor();
}
