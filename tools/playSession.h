#pragma once

// kemrotool play's player: the player controller the control drives too, on a window or an
// off-screen surface of the run's own, and what the run hears of it.

#include "client2/engine/zelWidget.h"
#include "client2/systems/zelMediaPlayerAdapter.h"
#include "control/session/zelMediaCommandRunner.h"
#include "control/session/zelPlayerController.h"
#include "runtime/zelRef.h"
#include "runtime/zelTypes.h"
#include "tools/playOutput.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>

class zelClientAppSession;
class zelUserInterface;
class zelWidget;

namespace kemroplay {

// The run's player: a window or an off-screen surface of its own, and the player controller
// (session, adapter, policy, media commands and timed commands) on it.
class PlaySession {
public:
    PlaySession(zelMediaCommandPoster& poster, zelPlayerEvents& events,
                zelPlayerController::Options options)
        : m_player(poster, events, options) {}
    // A final close (waiting at most 5 s), then the session's reference goes.
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // 0, or 1 with the error line's text.
    int init(bool window, zelInt32 width, zelInt32 height, zelUserInterface* ui,
             std::string& error);
    void close(zelInt32 timeoutMs);
    zelClientAppSession& session() { return *m_player.session(); }
    zelPlayerController& player() { return m_player; }

private:
    std::unique_ptr<zelWidget> m_widget;
    zelPlayerController m_player;
};

// The run's loop is where the media commands run: a post asks for the run step at its next turn.
class LoopPoster final : public zelMediaCommandPoster {
public:
    void postMediaCommand() override {
        m_wanted.store(true);
        wakeLoop();
    }
    void postMediaCommandLater(int delayMs) override {
        zelInt64 none = -1;
        m_retryAt.compare_exchange_strong(none, steadyMs() + delayMs);
        // The loop's wait takes the new deadline in.
        wakeLoop();
    }
    // Steady milliseconds of the run step asked for later, -1 without one.
    zelInt64 retryAt() const { return m_retryAt.load(); }
    // Whether the run step is due now.
    bool due() {
        const zelInt64 retryAt = m_retryAt.load();
        if (retryAt >= 0 && steadyMs() >= retryAt) {
            m_retryAt.store(-1);
            return true;
        }
        return m_wanted.exchange(false);
    }

private:
    std::atomic<bool> m_wanted{false};
    std::atomic<zelInt64> m_retryAt{-1};
};

// What the run hears of its presentation: its play states as `state` lines, its stream failures as
// `error` lines, its conditions and play-state completions to the media commands (each taken in
// on the run's loop, as the control's on its window thread), its ends and attach as wakes of
// the loop.
class PlayEvents final : public zelPlayerEvents {
public:
    explicit PlayEvents(PlayUserInterface& ui) : m_ui(ui) {}

    void presentationAttached() override { wakeLoop(); }
    void playState(zelInt32 state, zelInt32, unsigned long completeUpTo) override {
        m_completeUpTo.store(completeUpTo);
        if (m_state.exchange(state) != state)
            printLine("state %s", state == zelMediaPlayerAdapter::statePlaying  ? "playing"
                                  : state == zelMediaPlayerAdapter::statePaused ? "paused"
                                                                                : "stopped");
        wakeLoop();
    }
    // The policy heard of the end first; the loop looks at the streams at once.
    void endOfStream() override { wakeLoop(); }
    void streamError(zelInt32 code, const std::string&) override {
        char text[64];
        std::snprintf(text, sizeof text, "a stream of the presentation failed (%d)",
                      static_cast<int>(code));
        m_ui.reportError(text);
    }
    // Taken in on the loop, as the completions are: the runner holds its lock while it asks the
    // streams for their state, and the streams tell their conditions with their own locks held.
    void mediaCondition(zelInt32 code) override {
        m_condition.store(code);
        m_conditionTold.store(true);
        wakeLoop();
    }
    void timedStopSent(int result) override { printLine("command stop %d", result); }

    // The completions told since the last call, run on the loop.
    void completeOnLoop(zelPlayerController& player) {
        if (m_conditionTold.exchange(false))
            player.setMediaCondition(m_condition.load());
        if (const unsigned long upTo = m_completeUpTo.exchange(0))
            player.completeCommand(upTo);
    }

private:
    PlayUserInterface& m_ui;
    std::atomic<zelInt32> m_state{-1};
    std::atomic<unsigned long> m_completeUpTo{0};
    std::atomic<int> m_condition{0};
    std::atomic<bool> m_conditionTold{false};
};

} // namespace kemroplay
