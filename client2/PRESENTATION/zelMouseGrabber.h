#pragma once

#include "client2/PRESENTATION/zelGrabber.h"
#include "client2/PRESENTATION/zelPickRecords.h"
#include "client2/PRESENTATION/zelUrlLauncher.h"

#include <functional>
#include <memory>

class zelField;
class zelGraphicsEngine;
class zelNode;

// Told of every eventOut a grabber sends, after the field has its value and its routes ran.
class zelSensorOutputListener {
public:
    virtual void eventOut(zelNode* sensor, zelField* field) = 0;

protected:
    ~zelSensorOutputListener() = default;
};

// The grabber of the pointer: TouchSensor, PlaneSensor, PlaneSensor2D and the other drag
// sensors, and Anchor activation. Every eventOut is sent one field at a time in the documented
// order: value stored, time stamp now, changed, the node's handler where the field's kind asks
// for it, then its routes. Runs only inside the pointer-input manager's dispatch, under the
// global scene lock.
//
// Drag positions are mapped from widget pixels into the drawing area exactly as pick positions
// are, so a drag follows the pointer in full screen too.
class zelMouseGrabber : public zelGrabber {
public:
    // The pool takes back the active set. Without a launcher, Anchors open through the desktop.
    explicit zelMouseGrabber(zelPickPathPool& pool, zelUrlLauncher* launcher = nullptr);
    ~zelMouseGrabber() override;
    zelMouseGrabber(const zelMouseGrabber&) = delete;
    zelMouseGrabber& operator=(const zelMouseGrabber&) = delete;

    void handleEvent(const zelEvent& event, bool notOver) override;
    void setActiveSet(std::unique_ptr<zelPickPath> path) override;
    zelPickPath* getActiveSet() override { return m_active.get(); }
    void releaseActiveSet() override;

    void setGraphicsEngine(zelGraphicsEngine* engine) { m_engine = engine; }
    zelGraphicsEngine* getGraphicsEngine() const { return m_engine; }
    void setLauncher(zelUrlLauncher* launcher) { m_launcher = launcher; }
    void setOutputListener(zelSensorOutputListener* listener) { m_listener = listener; }
    // The clock of time stamps and touchTime, in seconds; the engine clock by default.
    void setClock(std::function<double()> now) { m_now = std::move(now); }

    // Takes every record out of the set, front first; a TouchSensor record first sends isActive
    // FALSE and then isOver FALSE where they are TRUE.
    void removeAllSensorRecords(zelSensorSet& set);
    // The same for TouchSensor records only.
    void removeTouchSensorRecords(zelSensorSet& set);
    // Takes out of the active set, sending nothing, every record whose sensor left the scene
    // (zelPickPath::hasLeftTheScene): a scene command deleted it, or a node above it, since the
    // last event, and a sensor that is no longer in the scene has nothing more to say. When no
    // record remains, the cursor goes back to the arrow. True when a record was taken out.
    bool forgetDeletedSensors();

private:
    void onPress(zelSensorRecord& record, const zelEvent& event);
    void onRelease(zelSensorRecord& record, bool notOver);
    void onHover(zelSensorRecord& record, bool notOver);
    void onDrag(zelSensorRecord& record, const zelEvent& event, bool notOver);
    void dragPlane(zelSensorRecord& record, const zelEvent& event, bool twoD);
    void updateIsOver(zelNode* touchSensor, bool notOver);
    void activateAnchor(zelNode* anchor);
    void endTouchSensor(zelNode* touchSensor);
    void setCursor(zelInt32 kind);

    // The transforms of the first `level` entries of the hit's transform path, outermost first;
    // false (and the zero matrix) when the path is shorter.
    bool sensorTransform(const zelHit& hit, zelInt32 level, zelMatrix4f& transform);
    zelVec3f localHitPoint(const zelHit& hit, zelInt32 level);
    // The hit point a TouchSensor reports: in the sensor's local coordinates.
    zelVec3f touchPoint(const zelHit& hit, zelInt32 level);
    bool localPickRay(const zelHit& hit, zelInt32 level, const zelEvent& event, zelRay& ray);

    template <typename Field, typename... Values>
    void send(zelNode* sensor, Field& field, Values... values);
    double now() const;

    zelPickPathPool& m_pool;
    std::unique_ptr<zelPickPath> m_active;
    zelGraphicsEngine* m_engine = nullptr;
    zelUrlLauncher* m_launcher;
    zelDesktopUrlLauncher m_desktop;
    zelSensorOutputListener* m_listener = nullptr;
    std::function<double()> m_now;
};
