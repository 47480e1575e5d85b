#pragma once

// The control window's keyboard and mouse, handed to the presentation.
//
// Keys pass the key router first (zelControlKeyRouter): what leaves or toggles full screen, or
// leaves picture-in-picture, goes to the host; every other key goes to the keyboard record
// (zelKeyboard), whose observers (the session's key manager) get one press and one release per
// key however many auto-repeats arrive. Mouse moves and left-button presses and releases become
// pointer events (zelPointerTranslator: at most one move per 50 ms of the host's clock, every
// press); nothing of the mouse reaches the host while the display switches. The last move
// dropped is held and passed once the interval is over, unless another event passed first, so
// that the pointer input learns where the pointer stopped. After every event passed, and every
// move dropped, the host shows the pointer input's cursor (a hand over a sensor). Window thread
// only.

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
        // Shows the pointer input's current cursor on the window.
        virtual void applyCursor() = 0;
        // Calls passHeldMove() once, after about `delayMs`, on the window thread; an ask while
        // one waits may be the same call.
        virtual void passHeldMoveLater(int delayMs) = 0;
        // The engine's clock, in milliseconds.
        virtual zelInt64 nowMs() = 0;
    };

    explicit zelControlInput(Host& host) : m_host(host) {}

    zelKeyboard& keyboard() { return m_keyboard; }

    void key(const QKeyEvent& event);
    void mouse(const QMouseEvent& event);
    // Passes the move held back, if any is still due.
    void passHeldMove();
    bool holdsMove() const { return m_moveHeld; }

private:
    Host& m_host;
    zelKeyboard m_keyboard;
    zelControlKeyRouter m_router;
    zelPointerTranslator m_pointer;
    zelPointerTranslator::Input m_heldMove;
    bool m_moveHeld = false;
};
