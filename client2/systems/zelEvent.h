#pragma once

#include "runtime/zelTypes.h"

// One pointer event as the host fills it from its window messages and the pointer-input manager
// dispatches it to the sensors under the pointer.
class zelEvent {
public:
    enum Kind : zelInt32 { buttonDown = 0, buttonUp = 1, move = 2, none = 3 };

    // Time, position and flags 0, not to be dispatched, kind none.
    zelEvent() = default;
    virtual ~zelEvent() = default;

    zelInt64 getTime() const { return m_time; }
    void setTime(zelInt64 milliseconds) { m_time = milliseconds; }
    // Writes x and y into a two-integer record.
    void getPosition(zelInt32 position[2]) const {
        position[0] = m_x;
        position[1] = m_y;
    }
    void setPosition(zelInt32 x, zelInt32 y) {
        m_x = x;
        m_y = y;
    }
    bool isShift() const { return m_shift; }
    void setShift(bool down) { m_shift = down; }
    bool isControl() const { return m_control; }
    void setControl(bool down) { m_control = down; }
    bool isButtonDown() const { return m_buttonDown; }
    void setButtonDown(bool down) { m_buttonDown = down; }
    Kind getKind() const { return m_kind; }
    void setKind(Kind kind) { m_kind = kind; }
    bool isDispatch() const { return m_dispatch; }
    void setDispatch(bool dispatch) { m_dispatch = dispatch; }

    // Back to the fresh state: kind none, time, flags and position 0, not to be dispatched.
    void reset() { *this = zelEvent(); }

private:
    zelInt64 m_time = 0; // engine milliseconds
    zelInt32 m_x = 0;    // widget pixels
    zelInt32 m_y = 0;
    bool m_shift = false;
    bool m_control = false;
    bool m_buttonDown = false;
    Kind m_kind = none;
    bool m_dispatch = false;
};
