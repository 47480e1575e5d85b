#pragma once

#include "runtime/zelTypes.h"

class zelMediaPlayerAdapter;

// A condition of the presentation: 1 main channels chosen, -2 none could be, 2 the channels are
// gone (an update starts, or the adapter ends); the end of a stream and errors carry -1 or 0.
struct zelMediaPlayerCondEvent {
    zelInt64 time; // engine milliseconds
    zelMediaPlayerAdapter* adapter;
    zelInt32 code;
    // With an end of stream: every main channel has now told its end of the current play, so
    // the presentation's play has ended (told once per play, with the last main channel's end).
    bool presentationEnded = false;
};

// A play-state change: the state before, as an adapter play-state code.
struct zelMediaPlayerStateEvent {
    zelInt64 time; // engine milliseconds
    zelMediaPlayerAdapter* adapter;
    zelInt32 previousState;
};

// Implemented by the player control. Calls come on the threads that change the channels and
// apply object descriptor updates: a listener hands the event on (the control posts a window
// message) rather than calling back into the adapter.
class zelMediaPlayerCondListener {
public:
    virtual ~zelMediaPlayerCondListener() = default;
    // Each main channel's end (with two main channels, twice a play).
    virtual void onEndOfStream(const zelMediaPlayerCondEvent& event) = 0;
    virtual void onError(const zelMediaPlayerCondEvent& event) = 0;
    virtual void onCondition(const zelMediaPlayerCondEvent& event) = 0;
};

class zelMediaPlayerStateListener {
public:
    virtual ~zelMediaPlayerStateListener() = default;
    virtual void onPaused(const zelMediaPlayerStateEvent& event) = 0;
    virtual void onPlaying(const zelMediaPlayerStateEvent& event) = 0;
    // Never called: a seek is seen as the play that ends it.
    virtual void onSeeking(const zelMediaPlayerStateEvent& event) = 0;
    virtual void onStopped(const zelMediaPlayerStateEvent& event) = 0;
};

// How the player control drives one attached presentation. Results are 0 for success; every
// operation that needs the presentation's main channel answers 1 while there is none.
// Play-state codes: 0 stopped (or not started), 1 paused, 2 playing, 3 seeking.
class zelMediaPlayerAdapter {
public:
    enum : zelInt32 { stateStopped = 0, statePaused = 1, statePlaying = 2, stateSeeking = 3 };

    virtual ~zelMediaPlayerAdapter() = default;
    virtual int pause() = 0;
    virtual int play() = 0;
    virtual int stop() = 0;
    virtual bool setAutoStart(bool on) = 0;
    virtual bool getAutoStart() const = 0;
    virtual int getDuration(double& seconds) = 0;
    virtual int getPlayState(zelInt32& state) = 0;
    virtual int seek(double seconds) = 0;
    virtual int getMediaPosition(double& seconds) = 0;
    virtual int setStopTime(double seconds) = 0;
    virtual int getStopTime(double& seconds) = 0;
    virtual int setStartTime(double seconds) = 0;
    virtual int getStartTime(double& seconds) = 0;
    // The next pause(), play() or seek() takes hold at the output at this engine time (ms),
    // which the caller knew ahead and asks for early; 0: at once. Adapters that cannot time them
    // ignore it.
    virtual void setDueTime(zelInt64 /*time*/) {}
    // Whether the main streams are between a play state asked for and its confirm, or not yet
    // started by a presentation that starts them itself (a start on its way reads as stopped
    // until then): a pause or a play asked meanwhile would be taken for done, or refused by the
    // streams, and waits for the notification instead.
    virtual bool isStateChanging() { return false; }
    // Listeners are kept once each, in registration order; false when nothing changed.
    virtual bool addConditionListener(zelMediaPlayerCondListener* listener) = 0;
    virtual bool removeConditionListener(zelMediaPlayerCondListener* listener) = 0;
    virtual bool hasConditionListener(zelMediaPlayerCondListener* listener) = 0;
    virtual bool addStateListener(zelMediaPlayerStateListener* listener) = 0;
    virtual bool removeStateListener(zelMediaPlayerStateListener* listener) = 0;
    virtual bool hasStateListener(zelMediaPlayerStateListener* listener) = 0;
};
