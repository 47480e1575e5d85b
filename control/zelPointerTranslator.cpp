/*
 * Turns Qt mouse events into engine pointer events in two steps: inputOf reduces the event to a
 * plain Input, then translate thins out moves and fills the caller's zelEvent. The only state kept
 * between calls is the time of the last move passed on. An event that inputOf refuses leaves the
 * zelEvent untouched.
 */
#include "control/zelPointerTranslator.h"

#include <QMouseEvent>

bool zelPointerTranslator::translate(const Input& input, zelInt64 now, zelEvent* event) {
    event->setKind(input.kind);
    if (input.kind == zelEvent::move) {
        // After a move at 1000, one at 1049 is dropped and one at 1050 passes.
        if (now - m_lastMove < moveInterval) {
            event->setDispatch(false);
            return false;
        }
        m_lastMove = now;
    }
    event->setDispatch(true);
    // The mask wraps negative coordinates: x = -1 becomes 65535.
    event->setPosition(input.x & 0xFFFF, input.y & 0xFFFF);
    event->setControl(input.control);
    event->setShift(input.shift);
    event->setButtonDown(input.leftButton);
    event->setTime(now);
    return true;
}

bool zelPointerTranslator::translate(const QMouseEvent& mouse, zelInt64 now, zelEvent* event) {
    Input input;
    return inputOf(mouse, input) && translate(input, now, event);
}

bool zelPointerTranslator::inputOf(const QMouseEvent& mouse, Input& input) {
    switch (mouse.type()) {
    case QEvent::MouseMove: input.kind = zelEvent::move; break;
    case QEvent::MouseButtonPress:
    // Qt reports the second press of a double click as this type, so without it that press would
    // be lost.
    case QEvent::MouseButtonDblClick:
        if (mouse.button() != Qt::LeftButton) {
            return false;
        }
        input.kind = zelEvent::buttonDown;
        break;
    case QEvent::MouseButtonRelease:
        if (mouse.button() != Qt::LeftButton) {
            return false;
        }
        input.kind = zelEvent::buttonUp;
        break;
    default: return false;
    }
    const QPoint position = mouse.position().toPoint();
    input.x = position.x();
    input.y = position.y();
    input.shift = mouse.modifiers() & Qt::ShiftModifier;
    input.control = mouse.modifiers() & Qt::ControlModifier;
    input.leftButton = mouse.buttons() & Qt::LeftButton;
    return true;
}
