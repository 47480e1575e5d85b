#pragma once

#include "runtime/zelTypes.h"

class zelClientAppSession;
class zelClientSession;
class zelScene;

// What the host learns of the presentations the application session attaches and detaches.
struct zelSvcSessionCall {
    zelInt64 time;                   // engine milliseconds
    zelClientAppSession* appSession; // the session the host drives
    zelClientSession* child;         // the presentation's session
};

// The host's listener for the attach and detach of a presentation. Both calls come on the
// control-plane worker, over a copy of the listener list, so a listener may unregister itself
// from inside a call.
class zelSvcSessionCtlListener {
public:
    virtual ~zelSvcSessionCtlListener() = default;
    // After a child's service attach succeeded.
    virtual void serviceAttached(const zelSvcSessionCall& call) = 0;
    // Before a detached child is deleted.
    virtual void serviceDetached(const zelSvcSessionCall& call) = 0;
};

struct zelSceneSetCall {
    zelInt64 time;
    zelClientSession* session;
    zelScene* scene; // the session's new scene
};

// The host's listener for a session's new scene.
class zelSceneCommandListener {
public:
    virtual ~zelSceneCommandListener() = default;
    virtual void sceneSet(const zelSceneSetCall& call) = 0;
};

struct zelOdCommandCall {
    zelInt64 time;
    zelClientSession* session;
    zelUInt16 objectDescriptorId; // the object removed; 0 for the other notifications
};

// What a session tells of its object descriptors, on the control-plane worker or the delivery's
// thread that confirmed the change's last request. Between updateStarting and channelsReady
// channels of the session may be deleted: a listener lets go of the channels it follows at the
// first and chooses them again at the second.
class zelOdCommandListener {
public:
    virtual ~zelOdCommandListener() = default;
    virtual void objectRemoved(const zelOdCommandCall& call) = 0;
    virtual void updateStarting(const zelOdCommandCall& call) = 0;
    virtual void channelsReady(const zelOdCommandCall& call) = 0;
};
