/*
 * Runs each dispatched event without holding the mutex, which guards the task queue alone; every
 * dispatch, even one whose event was skipped, moves the queue on.
 */
#include "client2/systems/zelSceneEventManager.h"

#include "client2/systems/zelSceneEvent.h"

zelSceneEventManager::zelSceneEventManager() = default;

zelSceneEventManager::~zelSceneEventManager() {
    const zelMutexGuard guard(m_mutex);
    m_queue.clear();
}

int zelSceneEventManager::dispatch(std::unique_ptr<zelSceneEvent> event) {
    if (event != nullptr && m_enabled.load())
        event->run();
    // Destroyed before the mutex is taken, so the event's scene and frame references are not
    // released under the queue's lock.
    event.reset();
    const zelMutexGuard guard(m_mutex);
    m_queue.startNext();
    return 0;
}

void zelSceneEventManager::cancelAllAndDisable() {
    {
        const zelMutexGuard guard(m_mutex);
        m_queue.clear();
    }
    m_enabled.store(false);
}

int zelSceneEventManager::submit(zelTask* task) {
    const zelMutexGuard guard(m_mutex);
    return m_queue.submit(task);
}

bool zelSceneEventManager::isIdle() {
    const zelMutexGuard guard(m_mutex);
    return !m_queue.isRunning();
}
