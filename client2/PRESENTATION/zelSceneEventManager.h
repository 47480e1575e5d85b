#pragma once

#include "runtime/zelMutex.h"
#include "runtime/zelTaskFifo.h"

#include <atomic>
#include <memory>

class zelSceneEvent;

// Applies a client session's scene events one after the other. The session's scene-command
// tasks queue in the manager's task queue; each dispatches its event (under the global scene
// lock), and the queue then starts the next task. Once the session closes, the manager is
// disabled: queued tasks are cancelled and events still dispatched are deleted without running.
class zelSceneEventManager {
public:
    zelSceneEventManager();
    virtual ~zelSceneEventManager();
    zelSceneEventManager(const zelSceneEventManager&) = delete;
    zelSceneEventManager& operator=(const zelSceneEventManager&) = delete;

    // Runs the event when enabled and deletes it in any case; then lets the queue start its next
    // task. 0.
    int dispatch(std::unique_ptr<zelSceneEvent> event);
    virtual void cancelAllAndDisable();
    // No task of the queue is running.
    virtual bool isIdle();
    bool isEnabled() const { return m_enabled.load(); }

    // Queues a scene-command task (posted when none runs); the queue's result.
    int submit(zelTask* task);

private:
    std::atomic<bool> m_enabled{true};
    zelMutexObj m_mutex;
    zelTaskFifo m_tasks{10};
};
