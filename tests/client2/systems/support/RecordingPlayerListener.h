/*
 * Turns each player event into one line of text, so that a test can compare whole sequences of
 * calls. The overrides all go through one private method, which formats and appends under a mutex;
 * the readers take the same mutex, so events may arrive on another thread while a test looks at
 * the list.
 */
#pragma once

#include "client2/systems/zelMediaPlayerAdapter.h"

#include <mutex>
#include <string>
#include <vector>

namespace systemstest {

// The player control's two listeners, recording every call as "onPlaying 0" (the event's code
// or previous state after the name; "onEndOfStream 0 ended" for the end of the presentation's
// play).
class RecordingPlayerListener : public zelMediaPlayerCondListener,
                                public zelMediaPlayerStateListener {
public:
    void onEndOfStream(const zelMediaPlayerCondEvent& e) override {
        note("onEndOfStream", e.code, e.presentationEnded ? " ended" : "");
    }
    void onError(const zelMediaPlayerCondEvent& e) override { note("onError", e.code); }
    void onCondition(const zelMediaPlayerCondEvent& e) override { note("onCondition", e.code); }
    void onPaused(const zelMediaPlayerStateEvent& e) override { note("onPaused", e.previousState); }
    void onPlaying(const zelMediaPlayerStateEvent& e) override {
        note("onPlaying", e.previousState);
    }
    void onSeeking(const zelMediaPlayerStateEvent& e) override {
        note("onSeeking", e.previousState);
    }
    void onStopped(const zelMediaPlayerStateEvent& e) override {
        note("onStopped", e.previousState);
    }

    std::vector<std::string> calls() const {
        const std::lock_guard<std::mutex> guard(m_mutex);
        return m_calls;
    }
    // Hands over the calls recorded so far and leaves the list empty, in one locked step, so a
    // call arriving meanwhile lands in the next batch and is neither lost nor given twice.
    std::vector<std::string> take() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        std::vector<std::string> out;
        out.swap(m_calls);
        return out;
    }

private:
    void note(const char* name, int value, const char* mark = "") {
        const std::lock_guard<std::mutex> guard(m_mutex);
        m_calls.push_back(std::string(name) + " " + std::to_string(value) + mark);
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace systemstest
