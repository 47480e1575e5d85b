#pragma once

// The control window's keyboard and mouse, handed to the presentation.
//
// Keys pass the key router first (zelControlKeyRouter): what leaves or toggles full screen, or
// leaves picture-in-picture, goes to the host; every other key goes to the keyboard record
// (zelKeyboard), whose observers (the session's key manager) get one press and one release per
// key however many auto-repeats arrive. Mouse moves and left-button presses and releases become
// pointer events (zelPointerTranslator: at most one move per 50 ms of the host's clock, every
// press); nothing of the mouse reaches the host while the display switches. A move dropped
// asks the host to show the pointer input's cursor again. Window thread only.

#include "control/zelControlKeyRouter.h"
#include "control/zelKeyboard.h"
#include "control/zelPointerTranslator.h"
#include "runtime/zelTypes.h"

class QKeyEvent;
class QMouseEvent;
class zelEvent;

class zelControlInput {
public:
    class Host {
    public:
        virtual ~Host() = default;
        virtual zelControlKeyRouter::Display display() const = 0;
        // The full-screen command, carried out now (send) or after the current event (post).
        virtual void fullScreenCommand(bool posted) = 0;
        virtual void leavePipAndClose() = 0;
        virtual void pointerEvent(const zelEvent& event) = 0;
        virtual void restoreCursor() = 0;
        // The engine's clock, in milliseconds.
        virtual zelInt64 nowMs() = 0;
    };

    explicit zelControlInput(Host& host) : m_host(host) {}

    zelKeyboard& keyboard() { return m_keyboard; }

    void key(const QKeyEvent& event);
    void mouse(const QMouseEvent& event);

private:
    Host& m_host;
    zelKeyboard m_keyboard;
    zelControlKeyRouter m_router;
    zelPointerTranslator m_pointer;
};
