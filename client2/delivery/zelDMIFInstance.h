#pragma once

#include "runtime/zelTypes.h"

struct zelDmifAttachParams;
struct zelDmifChannelAddParams;
struct zelDmifChannelIdArray;
struct zelDmifChannelList;
struct zelDmifDetachParams;

// The delivery interface behind one client session: five primitives, each taking a record the
// caller keeps. 0 means the request was queued and exactly one confirm will follow through the
// observer with the same record; 1 means it was refused and none will. Requests run on the
// delivery's own threads, never on the caller's.
class zelDMIFInstance {
public:
    virtual ~zelDMIFInstance() = default;

    virtual int channelAdd(zelDmifChannelAddParams* params) = 0;
    virtual int channelDelete(zelDmifChannelIdArray* params) = 0;
    // The two further arguments are ignored (callers pass null and 0).
    virtual int serviceAttach(zelDmifAttachParams* params, void* reserved, zelInt32 value) = 0;
    virtual int serviceDetach(zelDmifDetachParams* params) = 0;
    virtual int userCommand(zelDmifChannelList* params) = 0;
    // The presentation is going away (a detach is to follow, perhaps behind other requests):
    // what is still read for it from remote servers stops waiting on them at once, so that its
    // streams can be taken down without waiting for a stalled server. Safe from any thread;
    // nothing is confirmed. A delivery that reads nothing remotely ignores it.
    virtual void releaseSources() {}
};

// What the owner of a delivery session (the client session) implements. Confirms arrive on the
// delivery's threads; a delivery session being deleted confirms what it still holds on the
// deleting thread, with -1 in the results of channels that were still pending.
class zelDMIFInstanceObserver {
public:
    virtual int channelAddConfirm(zelDmifChannelAddParams* params) = 0;
    virtual int channelDeleteConfirm(zelDmifChannelIdArray* params) = 0;
    virtual int serviceAttachConfirm(zelDmifAttachParams* params) = 0;
    virtual int serviceDetachConfirm(zelDmifDetachParams* params) = 0;
    virtual int userCommandConfirm(zelDmifChannelList* params) = 0;

protected:
    virtual ~zelDMIFInstanceObserver() = default;
};
