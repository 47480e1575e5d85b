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
