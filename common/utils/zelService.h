#pragma once

#include "common/utils/service.h"
#include "runtime/zelTimeValue.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <functional>
#include <string>

namespace zel::common::utils {
class messageBlock;
}

// A named service with the start and stop protocol every service kind
// follows: start() marks it started, activates the thread and waits until the
// loop runs; the loop, svc(), marks it running and takes messages until one
// asks it to quit; stop() then runs on the ending thread and clears both
// marks; shutdown() posts the kind's quit message and waits for the thread.
// After shutdown() the service can be started again.
//
// A service never waits for its own queue: its thread is the queue's reader
// from the moment it begins, so its own posts, a quit included, go in at once.
// Nor does a shutdown wait for room: it closes the queue, which sends every
// writer still waiting on it away, and puts the quit in whatever the count.
class zelService : public zel::common::utils::service {
public:
    // Queues of the kinds that raise their marks (RTSP client, client RTP
    // worker, socket services) hold this many blocks.
    static constexpr zelUInt32 raisedWaterMark = 1024;
    // How long start() waits for the thread to run its loop.
    static constexpr int startTimeoutMs = 5000;

    zelService(const char* name, zelUInt8 identifier, bool dedicated);
    ~zelService() override;

    int start(void* argument) override;
    int stop(int flags) override;
    int svc() override;
    virtual int shutdown() = 0;

    // The oldest message, waiting at most until the deadline (an absolute
    // engine-clock time; none waits without limit): 0, or -1 when none came.
    int getMessage(zel::common::utils::messageBlock*& out, const zelTimeValue* deadline);
    // The same waiting at most timeoutMs milliseconds (-1 without limit).
    int getMessageWithin(zel::common::utils::messageBlock*& out, int timeoutMs);
    // Appends a message and takes it over, waiting while the queue is full: 0,
    // or -1 when the queue refused it (the caller keeps it then).
    int putMessage(zel::common::utils::messageBlock* block, int timeoutMs = -1);
    // The same without waiting: -1 at once when the queue is full.
    int tryPutMessage(zel::common::utils::messageBlock* block) { return putMessage(block, 0); }

    // Asked of a service about to be shut down (its shutdown asks it too, and a manager asks all
    // of its services at once before it waits for any): its loop carries out nothing more and
    // takes its messages only to reach the quit, so that its end waits for no work still queued
    // (its stop drops what was not done). A start clears it.
    void askToQuit() { m_quitAsked.store(true); }
    bool quitAsked() const { return m_quitAsked.load(std::memory_order_relaxed); }
    // For a loop that has seen the ask: takes the messages and deletes them undone, waiting, until
    // `isQuit` names one the quit; 0, the loop's result.
    int dropUntilQuit(const std::function<bool(zel::common::utils::messageBlock&)>& isQuit);

    const std::string& getName() const { return m_name; }
    zelUInt8 getIdentifier() const { return m_identifier; }
    bool isStarted() const { return m_started.load(); }
    bool isRunning() const { return m_running.load(); }
    bool isDedicated() const { return m_dedicated; }

protected:
    // The protocol's steps for the kinds to build their operations on.
    // start: -1 when started already, when the thread could not be made or
    // when it has not run its loop within the start time-out; `waterMark` 0 keeps
    // the queue's marks.
    int startService(zelUInt32 waterMark);
    // For services without a thread of their own (managers).
    void setStartedFlag(bool started) { m_started.store(started); }
    // How long the next start waits for the loop (startTimeoutMs unless set).
    void setStartTimeout(int milliseconds) { m_startTimeoutMs.store(milliseconds); }
    // First thing a kind's svc() does; start() waits for it. False when that
    // start has given up already: svc() then returns at once.
    bool markRunning();
    // stop, on the ending thread: flush and clear the marks, under the service lock.
    void stopService();
    // shutdown: closes the queue, posts the quit message and waits; -1 when it could not be
    // posted. When not started, the message is deleted and only a thread that
    // is still ending (or that a given-up start left behind) is waited for: 0.
    // On the service's own thread the quit is queued, so the loop ends after
    // the message at hand, but nothing can be waited for: -1.
    int postQuitAndWait(zel::common::utils::messageBlock* quit);
    // After a message went into the queue, on the posting thread: a kind whose loop waits on
    // something else than its queue wakes it here.
    virtual void messagePosted() {}

    zelMutexObj m_serviceLock;

private:
    const zelUInt8 m_identifier;
    std::atomic<int> m_startTimeoutMs{startTimeoutMs};
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_quitAsked{false};
    std::atomic<bool> m_running{false};
    // Where the last start stands; a loop that begins marks it running, so
    // that start() sees its loop even when it has ended again at once.
    enum class startState { starting, running, givenUp };
    std::atomic<startState> m_startState{startState::running};
    const bool m_dedicated;
    const std::string m_name;
};
