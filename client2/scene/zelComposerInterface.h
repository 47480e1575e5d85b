#pragma once

#include "runtime/zelTypes.h"

struct zelCompositionUnit;

// The composition output of a stream, as the scene sees it. Composers implement
// it; holders count references with retain() and release().
class zelComposerInterface {
public:
    virtual void retain() = 0;
    // Deletes the composer at zero.
    virtual void release() = 0;
    // FALSE once the composer may no longer be used; holders drop it then.
    virtual bool isUsable() const = 0;
    virtual bool isPlaying() const = 0;
    // Seconds.
    virtual double getMediaTime() const = 0;
    // Seconds; 0 without a stream object.
    virtual double getDuration() const = 0;

    // Readers of decoded audio (the audio output's sources), each by an id of its own. lockCurrent
    // hands the reader the next queued unit after the last one it had and holds it for the reader,
    // or null when the reader has had them all; unlockCurrent says the reader is done with the unit
    // it fetched last. A composer without units for readers keeps these defaults.
    virtual zelCompositionUnit* lockCurrent(zelUInt32 /*readerId*/) { return nullptr; }
    virtual void unlockCurrent(zelUInt32 /*readerId*/) {}
    // The end-of-media flag; a looping reader clears it when it restarts the stream.
    virtual bool isEnded() const { return false; }
    virtual void setEnded(bool /*ended*/) {}

protected:
    virtual ~zelComposerInterface() = default;
};
