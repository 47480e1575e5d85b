#pragma once

#include "runtime/zelTypes.h"

// What the presenter asks of the application session that owns it, on the render thread after
// each frame: advance the scene time of every session to the engine clock's milliseconds, and,
// every 30th windowed frame, collect the channels' statistics and hand them to the user
// interface. The application session implements it.
class zelPresenterSession {
public:
    // Right after the frame's present, before the tick: whatever watches the frames sees the
    // picture as presented, before the scene time advances (each tick, drawn or not).
    virtual void framePresented() {}
    virtual void timeTick(zelInt64 milliseconds) = 0;
    virtual void showStatistics() = 0;
    // Right after a tick: whether the next one may change anything (a scene that runs on the
    // time). One that answers no is ticked less often while nothing else asks for a frame.
    virtual bool followsTime() { return true; }

protected:
    ~zelPresenterSession() = default;
};

// What a visual composer asks of the presenter when the active channel presents a new picture:
// end the render thread's wait at once. Any thread may call it.
class zelFrameWakeup {
public:
    virtual void wakeUp() = 0;

protected:
    ~zelFrameWakeup() = default;
};
