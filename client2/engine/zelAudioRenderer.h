#pragma once

#include "runtime/zelTypes.h"

class zelAREStream;
class zelScene;
class zelUserInterface;
class zelWidget;

// The audio rendering engine as the layers below it drive it: the sessions open, pause, resume,
// resynchronise and stop its output; the presenter frees a destroyed audio node's stream and
// resynchronises the output after a full-screen switch; the display visitor builds and steers the
// audio graph of the scene's audio nodes. The audio rendering engine, which sits above all of
// them, implements it; they hold it without owning it.
//
// The graph's streams are the engine's: the presentation holds them as handles from their
// creation until destroyStream and reaches them only through these operations. A renderer
// without a graph (the operations left at their defaults) creates no streams and plays nothing.
class zelAudioRenderer {
public:
    virtual ~zelAudioRenderer() = default;
    // Opens the output (the session asks for 2 channels, 48000 Hz, 16 bits): 0 when opened.
    virtual int open(zelInt32 channels, zelInt32 rate, zelInt32 bits, zelWidget* widget,
                     zelUserInterface* ui) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // The streams' next pause (play) was asked for engine time `atMs` ahead: the output fades to
    // silence at that time (fades in from it), whenever the streams confirm it. A run's whole
    // schedule may be told at once, long before: the output keeps each until its time is near.
    virtual void expectPause(zelInt64 atMs) { (void)atMs; }
    virtual void expectPlay(zelInt64 atMs) { (void)atMs; }
    // The streams' next stop or seek is asked at engine time `atMs`, known ahead: the output
    // fades what it queued of the sound before it out to silence at that time and lets none of
    // it play after it, however late the streams' ask reaches it.
    virtual void expectCut(zelInt64 atMs) { (void)atMs; }
    // Asks the output to resynchronise to the engine clock: after the clock restarted (elapsed
    // milliseconds between the two starts) or after a full-screen switch (0).
    virtual void resynchronize(zelInt64 elapsedMs) = 0;
    // Stops the output driver's thread.
    virtual void stopDriver() = 0;
    // Closes the voices the stream owns, unlinks it from its parent and deletes it; 0.
    virtual int destroyStream(zelAREStream* stream) = 0;

    // The graph, on the render thread. New streams are attached nowhere; null when none can be
    // made. A source pulls the composition units of the scene's media object with that object
    // descriptor id.
    virtual zelAREStream* createSound() { return nullptr; }
    virtual zelAREStream* createSource(zelScene* scene, zelInt32 objectDescriptorId) {
        (void)scene;
        (void)objectDescriptorId;
        return nullptr;
    }
    // A source that played for a node now gone carries on for a node of this scene (its own or
    // one that replaced it in the session): false when the scene plays other media under the
    // source's object descriptor id, and the source is left as it was.
    virtual bool adoptSource(zelAREStream* source, zelScene* scene) {
        (void)source;
        (void)scene;
        return true;
    }
    virtual zelAREStream* createBuffer() { return nullptr; }
    virtual zelAREStream* createSwitch() { return nullptr; }
    // The root sink every voice is opened on and mixed out of.
    virtual zelAREStream* getRootStream() { return nullptr; }
    // Opens voices on the root sink (flag 0x40000000 asks for a positioned voice): 0, or an
    // error with no voice opened.
    virtual int openVoices(zelUInt32* ids, const zelUInt32* flags, zelUInt32 count) {
        (void)ids;
        (void)flags;
        (void)count;
        return -1;
    }
    // The output position of an engine clock time in milliseconds.
    virtual zelInt64 timeToStreamOffset(zelInt64 timeMs) {
        (void)timeMs;
        return 0;
    }

    // Any stream: wiring, voice routes (see the stream's route table), output positions and
    // activity.
    virtual int addInput(zelAREStream* parent, zelAREStream* child) {
        (void)parent;
        (void)child;
        return -1;
    }
    // The parent's first input that is the source of that object descriptor id; null for none.
    virtual zelAREStream* findInput(zelAREStream* parent, zelInt32 objectDescriptorId) {
        (void)parent;
        (void)objectDescriptorId;
        return nullptr;
    }
    virtual int routeVoices(zelAREStream* stream, const zelUInt32* inIds, const zelUInt32* outIds,
                            zelUInt32 count) {
        (void)stream;
        (void)inIds;
        (void)outIds;
        (void)count;
        return -1;
    }
    // The stream's input voice ids (a buffer's record voices) and output voice ids; its count.
    virtual zelUInt32 getVoices(zelAREStream* stream, const zelUInt32** inIds,
                                const zelUInt32** outIds) {
        (void)stream;
        (void)inIds;
        (void)outIds;
        return 0;
    }
    virtual void setStartOffset(zelAREStream* stream, zelInt64 offset) {
        (void)stream;
        (void)offset;
    }
    virtual void setStopOffset(zelAREStream* stream, zelInt64 offset) {
        (void)stream;
        (void)offset;
    }
    virtual void setActive(zelAREStream* stream, bool active) {
        (void)stream;
        (void)active;
    }
    // The stream closes its output voices on the root sink when it is destroyed.
    virtual void setOwnsVoices(zelAREStream* stream) { (void)stream; }

    // Sources and buffers.
    virtual void setLoop(zelAREStream* stream, bool loop) {
        (void)stream;
        (void)loop;
    }
    // Sources: muted by a switch; taking the scene's media object again when it changed (the
    // stream may be set up after the node is first drawn).
    virtual void setMuted(zelAREStream* source, bool muted) {
        (void)source;
        (void)muted;
    }
    virtual void updateSource(zelAREStream* source) { (void)source; }
    // Sounds.
    virtual void setPositional(zelAREStream* sound, bool positional) {
        (void)sound;
        (void)positional;
    }
    virtual void setPosition(zelAREStream* sound, zelFloat32 x, zelFloat32 y, zelFloat32 z) {
        (void)sound;
        (void)x;
        (void)y;
        (void)z;
    }
    virtual void setIntensity(zelAREStream* sound, zelFloat32 intensity) {
        (void)sound;
        (void)intensity;
    }
    // Buffers: the recording length in seconds; 0, or an error.
    virtual int setLength(zelAREStream* buffer, zelFloat32 seconds) {
        (void)buffer;
        (void)seconds;
        return -1;
    }
};
