#pragma once

#include "runtime/zelMutex.h"
#include "runtime/zelTaskFifo.h"

#include <atomic>
#include <memory>

class zelSceneEvent;

// Runs a session's scene events. A closing session disables it: events dispatched afterwards are
// deleted without running, so a frame decoded late cannot change a scene that is going away.
class zelSceneEventManager {
public:
    zelSceneEventManager();
    // Clears the queue under the manager's mutex.
    virtual ~zelSceneEventManager();
    zelSceneEventManager(const zelSceneEventManager&) = delete;
    zelSceneEventManager& operator=(const zelSceneEventManager&) = delete;

    // Runs the event while enabled, deletes it in any case, then lets the queue start its next
    // task. The caller holds the global scene lock. 0.
    int dispatch(std::unique_ptr<zelSceneEvent> event);
    // Cancels and deletes every queued task, then disables the manager.
    virtual void cancelAllAndDisable();
    // True when the queue runs no task.
    virtual bool isIdle();
    bool isEnabled() const { return m_enabled.load(); }

    // Queues a scene-command task (posted when none runs); the queue's result.
    int submit(zelTask* task);

private:
    std::atomic<bool> m_enabled{true};
    zelMutexObj m_mutex;
    zelTaskFifo m_queue{10};
};
