#pragma once

#include "runtime/zelTypes.h"

#include <limits>

// One stream control request for the session, copied by value.
struct zelStreamControlRequest {
    enum Command : zelInt32 { stop = 0, play = 1, pause = 2, seek = 3 };
    // flags: a looping sound's stream plays again from its start, on its own, whatever clock
    // it runs on.
    static constexpr zelUInt32 restartFlag = 1u;

    explicit zelStreamControlRequest(zelInt32 id = 0) : objectId(id) {}

    void setObjectId(zelInt32 id) { objectId = id; }
    void setLoop(bool value) { loop = value ? 1 : 0; }
    void setSpeed(float value) { speed = value; }
    void setActive(bool value) { active = value ? 1 : 0; }
    void setStartTime(double seconds) { startTime = seconds; }
    void setStopTime(double seconds) { stopTime = seconds; }
    void setInScene(bool value) { inScene = value ? 1 : 0; }
    void setCommand(zelInt32 value) { command = value; }

    zelInt32 objectId;
    zelUInt8 loop = 0;
    float speed = 1.0f;
    zelUInt8 active = 1;
    double startTime = 0.0;
    double stopTime = std::numeric_limits<double>::max();
    zelUInt8 inScene = 0;
    zelUInt32 flags = 0;
    zelInt32 command = play;
    // A pause or play asked for a given engine time (ms) ahead: it takes hold at the output then,
    // not when the delivery confirms it. 0: at once.
    zelInt64 dueTime = 0;
};
