#pragma once

#include "runtime/zelTypes.h"

struct zelTimeValue;

// The engine clock: one process-wide millisecond clock that counts up from 0
// at its last start and wraps after 2^31 ms. Calls return zel::result codes.
// A clock read before clockInit starts at that first reading, so that due
// times taken from it come due. It is a time line, not a stopwatch: a restart
// sets it back, so spans of time (time-outs, periods) are measured on a steady
// clock instead.

// Starts the clock unless it was started before; a clock stopped with
// clockStop() goes on from its old start.
int clockInit();
int clockStop();
// Starts the clock again at 0 and returns the milliseconds between the starts.
zelInt64 clockRestart();

int clockNowMs(zelInt64& milliseconds);
int clockNowMsDouble(double& milliseconds);
// Millisecond resolution: the microseconds are whole thousands.
int clockNowTimeval(zelInt32& seconds, zelInt32& microseconds);
// Whole milliseconds from now until the deadline (a time of this clock), 0 when it is not
// after now; at most the largest int.
int clockMillisecondsUntil(const zelTimeValue& deadline);

// The RTP receiver reports the time stamps of one session here; engine time
// follows the counter alone, so these change nothing.
void clockDriftReset(zelUInt32 sessionId, zelUInt32 clockRateHz);
zelInt64 clockDriftSample(zelUInt32 sessionId, zelUInt32 rtpTimestamp);
