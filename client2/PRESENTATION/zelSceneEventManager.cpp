/*
 * Runs scene events and moves the task queue on after each; the mutex guards the queue and is not
 * held while an event runs.
 */
#include "client2/PRESENTATION/zelSceneEventManager.h"

#include "client2/PRESENTATION/zelSceneEvent.h"

zelSceneEventManager::zelSceneEventManager() = default;

zelSceneEventManager::~zelSceneEventManager() {
    zelMutexGuard guard(m_mutex);
    m_tasks.clear();
}

int zelSceneEventManager::dispatch(std::unique_ptr<zelSceneEvent> event) {
    if (event && m_enabled.load()) {
        event->run();
    }
    // The event is deleted before startNext, so it is gone by the time the next task can start.
    event.reset();
    zelMutexGuard guard(m_mutex);
    m_tasks.startNext();
    return 0;
}

void zelSceneEventManager::cancelAllAndDisable() {
    {
        zelMutexGuard guard(m_mutex);
        m_tasks.clear();
    }
    m_enabled.store(false);
}

bool zelSceneEventManager::isIdle() {
    zelMutexGuard guard(m_mutex);
    return !m_tasks.isRunning();
}

int zelSceneEventManager::submit(zelTask* task) {
    zelMutexGuard guard(m_mutex);
    return m_tasks.submit(task);
}
