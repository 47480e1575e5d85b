#pragma once

#include "runtime/zelTypes.h"

#include <memory>

class zelEvent;
struct zelPickPath;

// Holds the sensors that govern the geometry last picked under the pointer (the active set) and
// turns each pointer event into their eventOuts; it also chooses the cursor over that geometry.
// When a grab starts and ends is the pointer-input manager's decision.
class zelGrabber {
public:
    virtual ~zelGrabber() = default;

    // notOver: the event's pointer is no longer over the active set's geometry.
    virtual void handleEvent(const zelEvent& event, bool notOver) = 0;
    // The grabber owns the set from here until it releases it.
    virtual void setActiveSet(std::unique_ptr<zelPickPath> path) = 0;
    virtual zelPickPath* getActiveSet() = 0;
    // 0 arrow, 1 hand.
    virtual zelInt32 getCursorKind() const { return m_cursorKind; }
    // The active set back to its pool.
    virtual void releaseActiveSet() = 0;
    virtual bool isGrabbing() const { return m_grabbing; }
    virtual void grab() { m_grabbing = true; }
    virtual void release() { m_grabbing = false; }

protected:
    zelInt32 m_cursorKind = 0;
    bool m_grabbing = false;
};
