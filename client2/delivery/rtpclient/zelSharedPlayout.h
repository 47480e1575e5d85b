#pragma once

#include "runtime/zelFirstFixed.h"
#include "runtime/zelRefCounted.h"
#include "runtime/zelTypes.h"

// The play-out start the streams of one PLAY share: the engine time (microseconds) at which the
// start of the play's range plays out, fixed by whichever stream's first packet comes first (its
// arrival plus the prebuffer) and taken by the others, so that one stream held up on its way
// plays out its units on the same line as the rest instead of that much later for good. Any
// thread: the streams of one play may be served by different workers.
class zelSharedPlayout : public zelRefCounted {
public:
    // The start already fixed, or `proposed` when this call fixes it.
    zelInt64 settle(zelInt64 proposed) { return m_start.settle(proposed); }

private:
    zelFirstFixed m_start;
};
