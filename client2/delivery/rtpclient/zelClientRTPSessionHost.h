#pragma once

#include "common/utils/inetAddress.h"
#include "runtime/zelTimeValue.h"
#include "runtime/zelTypes.h"

#include <vector>

class zelRTPLibrary;
class zelSockMgrService;
class zelUserInterface;

// What a client RTP session needs of the worker that holds it: the clock its playout runs on, one
// timer slot per session (the session keeps its earliest event there), the sync group's hold
// notifications, the RTP library, the networking service and the user interface. All of it is
// used on the worker's thread only.
class zelClientRTPSessionHost {
public:
    virtual ~zelClientRTPSessionHost() = default;

    virtual zelTimeValue now() = 0;
    virtual void addTimer(zelUInt32 handle, zelTimeValue at) = 0;
    virtual void removeTimer(zelUInt32 handle, zelTimeValue at) = 0;
    virtual void enterSlaveModeForGroup(zelUInt64 group) = 0;
    virtual void leaveSlaveModeForGroup(zelUInt64 group) = 0;
    virtual zelRTPLibrary& library() = 0;
    // Null where no networking service runs (sessions fed by hand).
    virtual zelSockMgrService* networking() = 0;
    virtual zelUserInterface* userInterface() = 0;
};

// Where the socket handlers of a session post the datagrams they receive: the session's worker,
// from a socket thread.
class zelClientRTPPacketPoster {
public:
    virtual ~zelClientRTPPacketPoster() = default;
    virtual int postPacket(zelUInt32 handle, std::vector<zelUInt8> packet, bool isRtp,
                           const zel::common::utils::inetAddress& sender) = 0;
};
