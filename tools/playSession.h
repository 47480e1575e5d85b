#pragma once

// kemrotool play's session: on a window or an off-screen surface of its own, made by the
// player's session factory, with a program guide that lets through the one data: URL the user
// gave on the command line.

#include "client2/engine/zelWidget.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelMediaPlayerAdapterImpl.h"
#include "control/session/zelMediaCommandRunner.h"
#include "control/session/zelPlaybackPolicy.h"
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

class PlaySession {
public:
    PlaySession() = default;
    // A final close (waiting at most 5 s), then the session's reference goes.
    ~PlaySession();
    PlaySession(const PlaySession&) = delete;
    PlaySession& operator=(const PlaySession&) = delete;

    // 0, or 1 with the error line's text.
    int init(bool window, zelInt32 width, zelInt32 height, zelUserInterface* ui,
             std::string& error);
    // A location the user gave on the command line counts as announced when `trusted`.
    int open(const std::string& location, bool trusted);
    void close(zelInt32 timeoutMs);
    zelClientAppSession& session() { return *m_session; }

private:
    std::unique_ptr<zelWidget> m_widget;
    std::string m_trustedUrl;
    zelRef<zelClientAppSession> m_session;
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

// The presentation's adapter, one per presentation as the control has: its play states as `state`
// lines, its errors as `error` lines, its conditions and play-state notifications to the media
// commands (each completion on the run's loop, as the control's on its window thread), its ends
// to the policy.
class Presentation final : public zelSvcSessionCtlListener,
                           public zelMediaPlayerStateListener,
                           public zelMediaPlayerCondListener {
public:
    Presentation(PlayUserInterface& ui, zelMediaCommandRunner& commands, zelPlaybackPolicy& policy)
        : m_ui(ui), m_commands(commands), m_policy(policy) {}

    void serviceAttached(const zelSvcSessionCall&) override {
        m_attached.store(true);
        wakeLoop();
    }
    // The adapter, made on the run's loop once the presentation is attached (as the tool always
    // did: the first play state it tells comes after the session started the streams).
    void makeAdapter(zelClientSession& child) {
        auto* adapter = new zelMediaPlayerAdapterImpl(&child);
        adapter->addStateListener(this);
        adapter->addStateListener(&m_policy);
        // The policy takes an end in before this wakes the loop to look at it.
        adapter->addConditionListener(&m_policy);
        adapter->addConditionListener(this);
        m_commands.exchangeAdapter(adapter);
    }
    void serviceDetached(const zelSvcSessionCall&) override {}
    void dropAdapter() {
        auto* adapter = static_cast<zelMediaPlayerAdapterImpl*>(m_commands.exchangeAdapter(nullptr));
        if (adapter == nullptr)
            return;
        adapter->removeStateListener(this);
        adapter->removeConditionListener(this);
        adapter->removeStateListener(&m_policy);
        adapter->removeConditionListener(&m_policy);
        delete adapter;
    }
    bool attached() const { return m_attached.load(); }
    // The completions told since the last call, run on the loop.
    void completeOnLoop() {
        if (m_conditionTold.exchange(false))
            m_commands.setMediaCondition(m_condition.load());
        if (const unsigned long upTo = m_completeUpTo.exchange(0))
            m_commands.complete(upTo);
    }

    void onPaused(const zelMediaPlayerStateEvent&) override { state(1, "paused"); }
    void onPlaying(const zelMediaPlayerStateEvent&) override { state(2, "playing"); }
    void onSeeking(const zelMediaPlayerStateEvent&) override {}
    void onStopped(const zelMediaPlayerStateEvent&) override { state(0, "stopped"); }
    // The policy hears of the end too; the loop looks at the streams at once.
    void onEndOfStream(const zelMediaPlayerCondEvent&) override { wakeLoop(); }
    void onError(const zelMediaPlayerCondEvent& event) override {
        char text[64];
        std::snprintf(text, sizeof text, "a stream of the presentation failed (%d)",
                      static_cast<int>(event.code));
        m_ui.reportError(text);
    }
    // Taken in on the loop, as the completions are: the runner holds its lock while it asks the
    // streams for their state, and the streams tell their conditions with their own locks held.
    void onCondition(const zelMediaPlayerCondEvent& event) override {
        m_condition.store(event.code);
        m_conditionTold.store(true);
        wakeLoop();
    }

private:
    void state(zelInt32 code, const char* name) {
        m_completeUpTo.store(m_commands.pushedCount());
        if (m_state.exchange(code) != code)
            printLine("state %s", name);
        wakeLoop();
    }
    PlayUserInterface& m_ui;
    zelMediaCommandRunner& m_commands;
    zelPlaybackPolicy& m_policy;
    std::atomic<bool> m_attached{false};
    std::atomic<zelInt32> m_state{-1};
    std::atomic<unsigned long> m_completeUpTo{0};
    std::atomic<int> m_condition{0};
    std::atomic<bool> m_conditionTold{false};
};

} // namespace kemroplay
