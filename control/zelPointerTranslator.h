#pragma once

// Mouse input from the player control's window to the engine's pointer events.
//
// translate fills a zelEvent for a move, a left-button press or a left-button release at engine
// time now (milliseconds): a move less than 50 ms after the last move passed on is dropped (the
// event is left undispatched and the result is false; the caller keeps it and passes it once the
// interval is over, when no other event came first); presses and releases always pass and never
// touch the last move time. The
// position is taken as unsigned 16-bit numbers, as the window messages carry it. The modifier
// flags test each key and button separately: Ctrl held with the left button down during a move
// gives both control and button down. Window thread only.

#include "client2/systems/zelEvent.h"
#include "runtime/zelTypes.h"

#include <Qt>

class QMouseEvent;

class zelPointerTranslator {
public:
    static constexpr zelInt64 moveInterval = 50; // ms

    struct Input {
        zelEvent::Kind kind = zelEvent::move;
        int x = 0;
        int y = 0;
        bool shift = false;
        bool control = false;
        bool leftButton = false; // held after the message
    };

    bool translate(const Input& input, zelInt64 now, zelEvent* event);

    // A QMouseEvent of the left button or a move; false for anything else.
    bool translate(const QMouseEvent& mouse, zelInt64 now, zelEvent* event);
    // What a QMouseEvent of the left button or a move says; false for anything else.
    static bool inputOf(const QMouseEvent& mouse, Input& input);

    zelInt64 lastMoveTime() const { return m_lastMove; }

private:
    zelInt64 m_lastMove = 0;
};
