#pragma once

#include "runtime/zelTypes.h"

// One key event as the host's keyboard handling fills it, field by field by name. Codes are 0
// when the event does not carry that kind of key; action keys are 1 to 12 for F1 to F12, then 13
// Home, 14 End, 15 PageUp, 16 PageDown, 17 Up, 18 Down, 19 Left, 20 Right. The three modifier
// states are 1 pressed, 2 released, 0 unchanged; a host without an alt key leaves alt at 0.
struct zelKeyEvent {
    enum ModifierState : zelInt32 { unchanged = 0, pressed = 1, released = 2 };

    void setActionKeyRelease(zelInt32 code) { actionKeyRelease = code; }
    void setControlKey(zelInt32 state) { control = state; }

    zelInt32 keyPress = 0;
    zelInt32 keyRelease = 0;
    zelInt32 actionKeyPress = 0;
    zelInt32 actionKeyRelease = 0;
    zelInt32 shift = unchanged;
    zelInt32 control = unchanged;
    zelInt32 alt = unchanged;
};
