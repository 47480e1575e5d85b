#pragma once

#include "runtime/zelRefCounted.h"
#include "runtime/zelTypes.h"

struct zelCompositionUnit;

// The composition output of a stream: decoded units made available to the presentation at
// their composition times. The scene, the renderer and the audio engine hold composers through
// zelRef handles; the last one let go deletes the composer. The visual and audio composers of
// the media pipeline implement it, with the channel-facing operations of their own.
class zelComposerInterface : public zelRefCounted {
public:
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
    // A reader that goes away (its source destroyed or moved to another composer) says so, so
    // that what it never read stops waiting for it.
    virtual void removeReader(zelUInt32 /*readerId*/) {}
    // Units that went unread because their time passed before the first reader came (a source
    // made after its stream had started to play): lost sound, which only a reader can count. The
    // count is handed out once.
    virtual zelUInt32 takeUnreadDrops() { return 0; }
    // The end-of-media flag; a looping reader clears it when it restarts the stream.
    virtual bool isEnded() const { return false; }
    virtual void setEnded(bool /*ended*/) {}

    // Gives a unit the composer handed out back to it (the visual composer's pool; the audio
    // composer frees its copy).
    virtual void releaseUnit(zelCompositionUnit* /*unit*/) {}
    // Moves the times of what waits to be presented by delta ms.
    virtual void shiftTimes(zelInt64 /*delta*/) {}
    // How far shiftTimes() has moved the units handed out from now on, in all (ms): a reader
    // that compares a unit's time with the last one's adds what changed meanwhile.
    virtual zelInt64 getTimeShift() const { return 0; }
    // The engine time (ms) at which the stream's current pause or play takes hold at the
    // output when it was asked for a given time; 0 when it holds from the moment it came.
    virtual zelInt64 getStateTime() const { return 0; }
    // Whether the stream is paused: its reader takes nothing meanwhile.
    virtual bool isPaused() const { return false; }
    // Whether the stream was stopped or is seeking: what was taken of it and not yet heard is
    // no longer wanted.
    virtual bool isHalted() const { return false; }
    // Whether a stop or a seek of the stream was asked and not yet confirmed: no more of the
    // play it ends comes, and what is queued is its last.
    virtual bool isCutAsked() const { return false; }
    // How many times the stream was stopped or sent to seek so far: a reader that looks now and
    // then sees a stop or a seek that came and went between two looks.
    virtual zelUInt32 cutCount() const { return 0; }
    // Whether the pictures carry the decoder's own picture header (false when the video stage
    // writes it for a decoder that does not).
    virtual bool formatFlag() const { return true; }
    virtual void setFormatFlag(bool /*flag*/) {}
    // Whether the stream is stopped: the renderer shows a placeholder instead of its last
    // picture. A composer that cannot tell says it plays.
    virtual bool isStopped() const { return false; }
    // Whether the composer's elementary-stream channel is the one its media object presents now
    // (the overlay is offered only to that one).
    virtual bool isChannelActive() const { return true; }

protected:
    ~zelComposerInterface() override = default;
};
