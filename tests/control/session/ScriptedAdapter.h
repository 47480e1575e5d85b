#pragma once

#include "client2/systems/zelMediaPlayerAdapter.h"

#include <string>
#include <vector>

// A media player adapter that records what it is asked and keeps a play state of its own: the
// player policy's conditions (an end stamped before a rewind's play, a descriptor gone for a
// while) cannot be produced on demand by a real presentation. The real adapter runs under the
// policy in kemrotool play's and the control's checks.
class ScriptedAdapter final : public zelMediaPlayerAdapter {
public:
    std::vector<std::string> calls;
    zelInt32 state = statePlaying;
    double duration = 60.0;
    bool hasDuration = true;
    // Whether play, pause and stop change the state at once (the listeners are not told).
    bool immediate = true;
    // Without `immediate`: the states asked of the streams, for the caller to confirm. A call
    // asking for the state already read sends nothing, as the engine's adapter only tells it,
    // and nor does a stop while seeking, which the engine's adapter leaves be.
    std::vector<zelInt32> sent;
    // Whether a state asked for has not been confirmed yet.
    bool changing = false;
    bool isStateChanging() override { return changing; }

    int pause() override { return record("pause", statePaused); }
    int play() override { return record("play", statePlaying); }
    int stop() override { return record("stop", stateStopped); }
    bool setAutoStart(bool) override { return true; }
    bool getAutoStart() const override { return true; }
    int getDuration(double& seconds) override {
        if (!hasDuration)
            return 1;
        seconds = duration;
        return 0;
    }
    int getPlayState(zelInt32& out) override {
        out = state;
        return 0;
    }
    // The due time the last request was given (setDueTime).
    zelInt64 dueTime = 0;
    void setDueTime(zelInt64 time) override { dueTime = time; }
    int seek(double seconds) override {
        calls.push_back("seek " + std::to_string(static_cast<int>(seconds)));
        return 0;
    }
    int getMediaPosition(double& seconds) override {
        seconds = 0;
        return 0;
    }
    int setStopTime(double) override { return 0; }
    int getStopTime(double& seconds) override {
        seconds = 0;
        return 0;
    }
    int setStartTime(double) override { return 0; }
    int getStartTime(double& seconds) override {
        seconds = 0;
        return 0;
    }
    bool addConditionListener(zelMediaPlayerCondListener*) override { return true; }
    bool removeConditionListener(zelMediaPlayerCondListener*) override { return true; }
    bool hasConditionListener(zelMediaPlayerCondListener*) override { return false; }
    bool addStateListener(zelMediaPlayerStateListener*) override { return true; }
    bool removeStateListener(zelMediaPlayerStateListener*) override { return true; }
    bool hasStateListener(zelMediaPlayerStateListener*) override { return false; }

private:
    int record(const char* name, zelInt32 next) {
        calls.push_back(name);
        if (immediate)
            state = next;
        else if (state != next && !(next == stateStopped && state == stateSeeking))
            sent.push_back(next);
        return 0;
    }
};
