#pragma once

#include "client2/PRESENTATION/zelFindSensorVisitor.h"
#include "client2/PRESENTATION/zelMouseGrabber.h"
#include "client2/PRESENTATION/zelPickRecords.h"
#include "client2/PRESENTATION/zelSelectionVisitor.h"
#include "client2/systems/zelEvent.h"
#include "client2/systems/zelSessionServices.h"

#include <memory>

class zelGraphicsEngine;
class zelMutex;
class zelNode;
class zelRenderMaps;

// What picking needs of the session that owns the pointer input: the presenter's engine and
// render maps (null when there is no presenter) and the root node of the scene that the current
// child session shows (null without one). Read under the global scene lock.
class zelPickingSource {
public:
    virtual zelGraphicsEngine* getGraphicsEngine() = 0;
    virtual zelRenderMaps* getRenderMaps() = 0;
    virtual zelNode* getSceneRoot() = 0;
    // The lock the engine is made anew under (the presenter's), which a new device holds
    // without the scene lock; null where there is none.
    virtual zelMutex* getEngineLock() { return nullptr; }

protected:
    ~zelPickingSource() = default;
};

// Pointer events to the sensors under the pointer. Each event picks the geometry under the
// pointer, finds the sensors that govern it and hands them to the mouse grabber, which keeps the
// grab across press, drag, release and hover. A drag never picks: the grab stays with what was
// pressed. The cursor kind the last event asked for is kept for the host to show.
//
// Every record of a pick (hits, pick paths, sensor records) comes from pools made at
// construction and recycled, so a steady stream of moves allocates nothing once the pools are
// warm; no pool keeps more than 50 spares.
//
// Events come on the host window's thread; each dispatch holds the global scene lock throughout,
// so picks and sensor outputs never interleave with a frame or with scene commands, and the
// engine's lock after it, so a pick never meets a device being made.
class zelPointerInputManager : public zelPointerInput {
public:
    explicit zelPointerInputManager(zelPickingSource& source);
    ~zelPointerInputManager() override;
    zelPointerInputManager(const zelPointerInputManager&) = delete;
    zelPointerInputManager& operator=(const zelPointerInputManager&) = delete;

    // Makes the mouse grabber: 0, or 20006 when memory runs out.
    int createGrabber(zelUrlLauncher* launcher = nullptr);
    zelMouseGrabber* getGrabber() const { return m_grabber.get(); }

    void enable() override { m_enabled = true; }
    // Also puts the cursor back to the arrow.
    void disable() override;
    void releaseGrab() override;
    void dispatchPointerEvent(const zelEvent& event) override;

    bool isEnabled() const { return m_enabled; }
    // 0 arrow, 1 hand, 2 wait.
    zelInt32 getCursorKind() const override { return m_cursorKind; }

    // Pool figures, for the checks that the pools stay bounded.
    const zelHitList& getHitList() const { return m_hits; }
    const zelPickPathPool& getPickPathPool() const { return m_pool; }

private:
    bool pick(const zelEvent& event);
    std::unique_ptr<zelPickPath> pickSensors(const zelEvent& event, bool touchAndAnchorOnly);
    void freeDispatch(const zelEvent& event);
    void grabbedDispatch(const zelEvent& event);
    void startGrab(std::unique_ptr<zelPickPath> path, const zelEvent& event);
    // Drops finished records; an empty set ends the grab. True while a set remains.
    bool pruneActiveSet();
    void endGrab();
    // endGrab from outside a dispatch.
    void endGrabLocked();

    zelPickingSource& m_source;
    zelHitList m_hits;
    zelPickPathPool m_pool;
    std::unique_ptr<zelMouseGrabber> m_grabber;
    zelEvent m_current;
    zelInt32 m_cursorKind = 0;
    zelSelectionVisitor m_selection;
    zelFindSensorVisitor m_findSensors;
    bool m_enabled = false;
};
