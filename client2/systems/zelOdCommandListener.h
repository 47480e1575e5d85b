#pragma once

#include "runtime/zelTypes.h"

class zelClientSession;

// What an object descriptor listener learns: when, and of which session.
struct zelOdCommandCall {
    zelInt64 time; // engine milliseconds
    zelClientSession* session;
};

// Told by a client session about its object descriptors. The session raises updateStarting before
// it applies an object descriptor update that holds descriptors, and channelsReady once every
// channel addition of that update has been confirmed; it raises neither objectsRemoved nor
// objectAdded. Calls come on the control-plane worker and on the delivery's threads, over a copy
// of the listener list; removing a listener waits out a call in progress on another thread.
class zelOdCommandListener {
public:
    virtual ~zelOdCommandListener() = default;
    virtual void objectsRemoved(const zelOdCommandCall& call) = 0;
    virtual void objectAdded(const zelOdCommandCall& call) = 0;
    virtual void updateStarting(const zelOdCommandCall& call) = 0;
    virtual void channelsReady(const zelOdCommandCall& call) = 0;
};
