#pragma once

#include "client2/are/zelAREFormat.h"
#include "client2/are/zelARESourceListener.h"

class zelAREStream;
class zelMutex;
class zelUserInterface;
class zelWidget;

// The output driver: it owns the output buffers, runs a thread that pulls the graph's root sink
// ahead of the play position, and defines the output timeline (stream offsets count frames from
// the play position at the last resynchronisation). Its lock is re-entrant and held for each whole
// pass of its thread, render included; the graph takes the same lock around structural changes, so
// a change never overlaps a pass.
class zelAREDriver : public zelARESourceListener {
public:
    // Runs the thread and waits for it to initialise the output: 0, or the thread's error.
    virtual int start(const zelAREFormat* format, zelUInt32 latencyMs, zelWidget* widget,
                      zelUserInterface* log) = 0;
    // Adds an output buffer of its own for a positioned voice; 0, -4 or the device's error.
    virtual int openVoice(zelUInt32 voiceId, zelUInt32 flags) = 0;
    // Schedules a rebuild of the main output when the format differs from the current one; 0.
    virtual int setFormat(const zelAREFormat& format) = 0;
    virtual void setSource(zelAREStream* source) = 0;
    virtual void stop() = 0;
    // Bytes played since the last resynchronisation.
    virtual zelInt64 getPlayTime() = 0;
    // (t - origin) x rate / 1000 for an engine-clock time in ms; 0 before the origin. No lock.
    virtual zelInt64 timeToStreamOffset(zelInt64 timeMs) const = 0;
    virtual int setVoiceVolume(zelUInt32 voiceId, float value) = 0;
    virtual int setVoicePosition(zelUInt32 voiceId, float x, float y, float z) = 0;
    virtual void requestResync(zelInt32 a, zelInt32 b) = 0;
    virtual void resetStatistics() = 0;
    virtual void resume() = 0;
    virtual void pause() = 0;
    // A pause or play of the streams asked for engine time `atMs` ahead (see zelAudioRenderer).
    virtual void expectPause(zelInt64 atMs) { (void)atMs; }
    virtual void expectPlay(zelInt64 atMs) { (void)atMs; }
    // A stop or seek of the streams asked at engine time `atMs`, known ahead.
    virtual void expectCut(zelInt64 atMs) { (void)atMs; }
    // The driver's re-entrant lock.
    virtual zelMutex& getLock() = 0;
    // Asked before start(): the driver's thread opens the device only once soundWanted() is
    // called, so that a presentation without sound keeps no device playing silence. start()
    // then returns without waiting for the device. Drivers without a device ignore both.
    virtual void openDeviceWithFirstSound() {}
    // The first node of the graph was made: the device opens on the driver's thread. Never waits.
    virtual void soundWanted() {}
    // During a render: a source's sound stops `soundFrames` frames into the window being rendered
    // (the source fades those itself) and it fades out over `length` frames to that end; the
    // frames of the fade before the window, queued already, fade here.
    virtual void fadeOutBeforeWindow(zelUInt32 soundFrames, zelUInt32 length) {
        (void)soundFrames;
        (void)length;
    }
};
