#pragma once

#include "control/session/zelMediaControlCommandQueue.h"
#include "runtime/zelTypes.h"

#include <functional>
#include <mutex>

class zelMediaPlayerAdapter;

// Where the run step of the media commands runs: the player's own thread (the control's window,
// kemrotool's loop) implements it, so that commands start there, one at a time.
class zelMediaCommandPoster {
public:
    virtual ~zelMediaCommandPoster() = default;
    // Asks for run() soon on the poster's thread; may be called from any thread.
    virtual void postMediaCommand() = 0;
    // The same once after delayMs, without holding the poster's thread meanwhile; a retry
    // asked for while one is waiting is the same retry.
    virtual void postMediaCommandLater(int delayMs) = 0;
};

// The media commands of one player against the adapter of its current presentation: play, pause
// and seek wait in the queue and start one at a time as the adapter's media condition allows,
// each completed by the adapter's next play-state notification; a stop bypasses the queue, and
// what is queued after it waits until the adapter tells it stopped. A stop asked while a change
// of the play state is on its way (a start not yet confirmed, a pause or a play) waits for that
// change to be told and goes then: sent at once it would read the state before the change (a
// start on its way reads as stopped, so the stop would do nothing and the start would play on
// after it); so does one asked while a seek finds where it lands, which the adapter leaves be.
// Whatever order the confirmations come back in, the last state asked wins.
//
// The adapter is set and cleared on the engine threads that attach and detach presentations,
// under the queue's lock; run() and the adapter's readers take the lock too.
class zelMediaCommandRunner {
public:
    // What became of a command: run with the adapter's answer, or dropped unrun (`result` 0 when
    // the adapter already was in the state asked for, 1 when there was nothing to run it on).
    using Report = std::function<void(const zelMediaControlCommand& command, int result)>;

    explicit zelMediaCommandRunner(zelMediaCommandPoster& poster) : m_poster(poster) {}
    zelMediaCommandRunner(const zelMediaCommandRunner&) = delete;
    zelMediaCommandRunner& operator=(const zelMediaCommandRunner&) = delete;

    // Called on the poster's thread for every command leaving the queue (not for stops).
    void setReport(Report report) { m_report = std::move(report); }

    // Makes `adapter` current (null: none) and returns the previous one, for the caller to delete
    // outside the lock (its deletion waits for notifications that may wait for the lock).
    zelMediaPlayerAdapter* exchangeAdapter(zelMediaPlayerAdapter* adapter);
    // The adapter's latest condition code: 1 its stream is chosen, -2 none to choose, 2 its
    // descriptor is gone, 0 none reported yet.
    void setMediaCondition(int code);
    int mediaCondition() const;

    // Queues play, pause or seek (a seek replaces the seeks waiting behind it) and posts the run
    // step.
    void queue(int kind, double position, zelInt64 dueTime = 0);
    // Empties the queue and stops the presentation: the adapter's answer, 1 without an adapter.
    // While a change of the play state is on its way the stop is held (0) and sent by the run
    // step once the change is told; the commands queued after it wait for it.
    int stopNow();
    // The run step: starts the head command when it may.
    void run();
    // The completion, on a play-state notification told after command `newest` was queued: the
    // kind of the command completed, 0 when none.
    int complete(unsigned long newest);
    unsigned long pushedCount() const { return m_queue.pushedCount(); }
    bool isIdle();
    // Whether a queued command waits to start (behind a stop still taking hold, a command still
    // running, or streams not yet there to run it on), or a held stop waits to go.
    bool hasWaiting();

    // The adapter's play state: 0 with `state` set, 1 without an adapter or when it cannot tell.
    int playState(zelInt32& state);
    // Calls `call` with the current adapter under the lock; `otherwise` without one.
    template <typename Call, typename Result> Result withAdapter(Call call, Result otherwise) {
        const std::lock_guard<std::recursive_mutex> guard(m_queue.mutex());
        if (m_adapter == nullptr)
            return otherwise;
        return call(*m_adapter);
    }
    std::recursive_mutex& mutex() { return m_queue.mutex(); }

private:
    // How soon a command waiting for a change of the play state looks again without its
    // notification.
    static constexpr int changeRetryMs = 100;
    static constexpr int changeLooksMost = 100;
    void drop(const zelMediaControlCommand& command, int result);
    // Whether a command waits for a change on its way (`changing`): then it counts a look and
    // asks for the run step again in a while, until the looks run out.
    bool holdsForChange(bool changing);
    // Whether a stop sent now would read a state about to change, or find a seek it leaves be.
    bool stopWouldBeLost();
    // Sends the stop to the adapter: its answer.
    int sendStop();
    // The held stop's turn in the run step: true once it went (or has nothing left to stop),
    // false while it waits for the change on its way.
    bool runHeldStop();

    zelMediaCommandPoster& m_poster;
    Report m_report;
    zelMediaControlCommandQueue m_queue;
    zelMediaPlayerAdapter* m_adapter = nullptr; // under the queue's lock
    int m_condition = 0;                          // under the queue's lock
    bool m_stopping = false;                      // a stop asked and not yet told; under the lock
    bool m_stopHeld = false; // a stop asked while a change was on its way, not yet sent; under the lock
    int m_changeLooks = 0; // looks of the head command at a changing state; under the lock
};
