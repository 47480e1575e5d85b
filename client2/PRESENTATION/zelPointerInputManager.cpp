/*
 * Turns pointer events into picks and into grabs of the sensors found. dispatchPointerEvent takes
 * the locks, drops sensors that left the scene and hands the event to freeDispatch or
 * grabbedDispatch, depending on whether a grab is on. Both obtain a pick path from pickSensors and
 * pass it to the grabber through startGrab; the grab ends once no sensor record is left. The
 * cursor kind is copied from the grabber after it has handled an event, since handling may change
 * it.
 */
#include "client2/PRESENTATION/zelPointerInputManager.h"

#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"

#include <new>

zelPointerInputManager::zelPointerInputManager(zelPickingSource& source) : m_source(source) {
    m_selection.setHitList(&m_hits);
}

zelPointerInputManager::~zelPointerInputManager() {
    // The grab ends and the grabber goes while the pool and the hit list still exist, because the
    // active path and its hit return to them.
    if (m_grabber)
        endGrabLocked();
    m_grabber.reset();
    m_selection.reset();
}

int zelPointerInputManager::createGrabber(zelUrlLauncher* launcher) {
    // When the allocation fails no grabber is left, and dispatchPointerEvent then ignores events.
    m_grabber.reset(new (std::nothrow) zelMouseGrabber(m_pool, launcher));
    return m_grabber ? 0 : zel::result::outOfMemory;
}

void zelPointerInputManager::disable() {
    // A grab in progress is not ended here; releaseGrab does that.
    m_enabled = false;
    m_cursorKind = 0;
}

void zelPointerInputManager::releaseGrab() {
    if (m_grabber)
        endGrabLocked();
}

void zelPointerInputManager::endGrabLocked() {
    // The set may hold the last reference to nodes a scene command took out: they go under the
    // scene lock, as every node does.
    const bool holdsNodes = m_grabber->getActiveSet() != nullptr;
    // The answer was taken before endGrab gives up the active set, so the lock and the unlock stay
    // paired.
    if (holdsNodes)
        lockSceneGraph(-1);
    endGrab();
    if (holdsNodes)
        unlockSceneGraph();
}

void zelPointerInputManager::dispatchPointerEvent(const zelEvent& event) {
    if (!m_enabled || !m_grabber)
        return;
    m_current = event;
    if (!m_current.isDispatch())
        return;
    // The scene lock comes before the engine lock and is released after it; code that needs both
    // must keep this order or risk a deadlock.
    lockSceneGraph(-1);
    zelMutex* const engineLock = m_source.getEngineLock();
    if (engineLock != nullptr)
        engineLock->lock(-1);
    // Scene commands run between events: a grab whose sensors they all deleted is over, and the
    // event goes on as one with nothing grabbed.
    if (m_grabber->isGrabbing() && m_grabber->forgetDeletedSensors()) {
        m_cursorKind = m_grabber->getCursorKind();
        pruneActiveSet();
    }
    if (m_grabber->isGrabbing())
        grabbedDispatch(m_current);
    else
        freeDispatch(m_current);
    if (engineLock != nullptr)
        engineLock->unlock();
    unlockSceneGraph();
    m_current.reset();
}

// False means that there was no engine or no scene root to traverse. A pick that meets no geometry
// still returns true, which is why pickSensors also checks the hit count.
bool zelPointerInputManager::pick(const zelEvent& event) {
    zelGraphicsEngine* engine = m_source.getGraphicsEngine();
    if (engine == nullptr)
        return false;
    m_selection.setGraphicsEngine(engine);
    m_selection.setRenderMaps(m_source.getRenderMaps());
    zelInt32 position[2];
    event.getPosition(position);
    m_selection.setPointer(position[0], position[1]);
    zelNode* root = m_source.getSceneRoot();
    if (root == nullptr)
        return false;
    m_selection.beginFrame();
    root->accept(m_selection);
    m_selection.endFrame();
    return true;
}

std::unique_ptr<zelPickPath> zelPointerInputManager::pickSensors(const zelEvent& event,
                                                                 bool touchAndAnchorOnly) {
    m_selection.reset();
    m_findSensors.reset();
    if (!pick(event) || m_hits.count() == 0)
        return nullptr;
    std::unique_ptr<zelPickPath> path = m_pool.take();
    // Only the first hit in the eye's order is searched; the others go back at once.
    path->hit = m_hits.takeFirst();
    path->hitList = &m_hits;
    m_hits.recycleAll();
    m_findSensors.setHitPath(path.get());
    m_findSensors.setTouchAndAnchorOnly(touchAndAnchorOnly);
    m_findSensors.findSensors();
    if (!path->sensors.empty()) {
        // Only a path that leaves with sensors takes node references; one without goes straight
        // back to the pool.
        path->holdHitNodes();
        return path;
    }
    m_pool.giveBack(std::move(path));
    return nullptr;
}

void zelPointerInputManager::endGrab() {
    // startGrab comes here even when nothing is grabbed, so both calls must accept an empty
    // grabber.
    m_grabber->releaseActiveSet();
    m_grabber->release();
}

// True means that an active set exists and still has records. After false, a pointer obtained
// earlier from getActiveSet must not be used.
bool zelPointerInputManager::pruneActiveSet() {
    zelPickPath* active = m_grabber->getActiveSet();
    if (active == nullptr)
        return false;
    active->sensors.removeFinished();
    if (!active->sensors.empty())
        return true;
    endGrab();
    return false;
}

void zelPointerInputManager::startGrab(std::unique_ptr<zelPickPath> path, const zelEvent& event) {
    // The previous path goes back before the new one is set, so pointers into the old active set
    // end here. The event is handled only after the set, the engine and the grab are in place, and
    // records it finished are pruned last.
    endGrab();
    m_grabber->setActiveSet(std::move(path));
    m_grabber->setGraphicsEngine(m_source.getGraphicsEngine());
    m_grabber->grab();
    m_grabber->handleEvent(event, false);
    m_cursorKind = m_grabber->getCursorKind();
    pruneActiveSet();
}

void zelPointerInputManager::freeDispatch(const zelEvent& event) {
    if (event.getKind() == zelEvent::buttonDown) {
        if (std::unique_ptr<zelPickPath> path = pickSensors(event, false))
            startGrab(std::move(path), event);
        // A press that finds no sensor leaves the cursor kind as it was.
        return;
    }
    // Releases and drags reach no sensor while nothing is grabbed.
    if (event.getKind() != zelEvent::move || event.isButtonDown())
        return;
    std::unique_ptr<zelPickPath> path = pickSensors(event, true);
    if (!path) {
        m_cursorKind = 0;
        return;
    }
    startGrab(std::move(path), event);
}

void zelPointerInputManager::grabbedDispatch(const zelEvent& event) {
    const zelEvent::Kind kind = event.getKind();
    if (kind == zelEvent::none)
        return;
    if (kind == zelEvent::move && event.isButtonDown()) {
        // A drag stays with what was pressed: no pick.
        m_grabber->handleEvent(event, false);
        m_cursorKind = m_grabber->getCursorKind();
        return;
    }
    const bool hover = kind == zelEvent::move;
    // The grabber still owns its active set during this pick, so two paths are in use until one of
    // them is given back.
    std::unique_ptr<zelPickPath> path = pickSensors(event, hover);
    if (!path) {
        m_grabber->handleEvent(event, true);
        m_cursorKind = m_grabber->getCursorKind();
        if (!pruneActiveSet())
            return;
        // The true result above guarantees an active set. TouchSensor records that are still in it
        // send their closing outputs now, while an unfinished record of another kind stays and
        // keeps the grab alive.
        m_grabber->removeTouchSensorRecords(m_grabber->getActiveSet()->sensors);
        m_cursorKind = 0;
        if (m_grabber->getActiveSet()->sensors.empty())
            endGrab();
        return;
    }
    zelPickPath* active = m_grabber->getActiveSet();
    const zelNode* activeGeometry = active && active->hit ? active->hit->geometry : nullptr;
    // On the same geometry the fresh path replaces the old one without a notOver event, so a
    // TouchSensor is not told that the pointer left. A release over the pressed geometry also
    // takes this way and is handled by the new records.
    if (path->hit->geometry == activeGeometry) {
        startGrab(std::move(path), event);
        return;
    }
    if (active != nullptr) {
        // The old sensors finish before the new ones see the event: moving from geometry A to B, a
        // TouchSensor of A that is over sends isOver FALSE before a sensor of B sends anything.
        m_grabber->handleEvent(event, true);
        m_cursorKind = m_grabber->getCursorKind();
        m_grabber->removeAllSensorRecords(active->sensors);
    }
    // A release belongs to what was grabbed, so the sensors under the pointer now do not receive
    // it; a later move can pick them.
    if (kind == zelEvent::buttonUp) {
        m_pool.giveBack(std::move(path));
        endGrab();
        return;
    }
    startGrab(std::move(path), event);
}
