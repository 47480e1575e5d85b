/*
 * Turns pointer events into sensor events for the picked path that is currently active.
 * handleEvent passes a press, release or move to a handler for each sensor record of that path,
 * and the handlers write the sensor's fields through send, which stamps them and tells the
 * listener. A press stores the starting point in the record, and later drags measure from it in
 * the sensor's own coordinates. Handlers mark a record finished but leave it in the set; the
 * removal methods take records out. The path is on loan from a pool and goes back when it is
 * replaced or released.
 */
#include "client2/PRESENTATION/zelMouseGrabber.h"

#include "client2/PRESENTATION/zelTransformVisitor.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/engine/zelWidget.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/systems/zelEvent.h"
#include "runtime/zelClock.h"

#include <cstdio>
#include <cstring>

namespace {

zelVec3f vec(zelFloat32 x, zelFloat32 y, zelFloat32 z) {
    zelVec3f v;
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

zelVec3f minus(const zelVec3f& a, const zelVec3f& b) {
    return vec(a.x - b.x, a.y - b.y, a.z - b.z);
}

// The transform sensorTransform hands out when it cannot compute one; the loop sets each entry, so
// the result never depends on how zelMatrix4f initialises itself.
zelMatrix4f zeroMatrix() {
    zelMatrix4f m;
    for (zelFloat32& entry : m.m)
        entry = 0;
    return m;
}

} // namespace

// The launcher may be null, in which case activateAnchor uses the grabber's own m_desktop. The
// pool must outlive the grabber, because the destructor may still give a path back to it.
zelMouseGrabber::zelMouseGrabber(zelPickPathPool& pool, zelUrlLauncher* launcher)
    : m_pool(pool), m_launcher(launcher) {}

zelMouseGrabber::~zelMouseGrabber() {
    releaseActiveSet();
}

// Takes ownership of the path; a null one leaves the grabber without an active set, and
// handleEvent then does nothing. The previous path goes back to the pool before it is overwritten,
// since plain assignment would destroy it instead. No sensor events are sent here.
void zelMouseGrabber::setActiveSet(std::unique_ptr<zelPickPath> path) {
    if (m_active && m_active != path)
        m_pool.giveBack(std::move(m_active));
    m_active = std::move(path);
}

// Sends no events, so sensors that must be told they are no longer active or pointed at need
// removeAllSensorRecords first. Clearing the engine also means that setCursor only records its
// kind and anchors do not open until an engine is set again.
void zelMouseGrabber::releaseActiveSet() {
    if (m_active)
        m_pool.giveBack(std::move(m_active));
    m_engine = nullptr;
}

// Time in seconds, from m_now when one is set and otherwise from the millisecond clock: 1500 ms
// gives 1.5.
double zelMouseGrabber::now() const {
    if (m_now)
        return m_now();
    zelInt64 milliseconds = 0;
    clockNowMs(milliseconds);
    return static_cast<double>(milliseconds) * 0.001;
}

// Stamps the field first, then stores the value, then notifies, so a listener that reads the field
// during eventOut finds both already new. Without a listener the field is still updated, which
// matters because the handlers read isOver and translation_changed back as their state.
template <typename Field, typename... Values>
void zelMouseGrabber::send(zelNode* sensor, Field& field, Values... values) {
    field.setTimeStamp(now());
    field.setValue(values...);
    if (m_listener != nullptr)
        m_listener->eventOut(sensor, &field);
}

// The kind is remembered even when there is no engine or widget to show it; onHover and
// forgetDeletedSensors compare against the remembered kind to skip needless changes.
void zelMouseGrabber::setCursor(zelInt32 kind) {
    m_cursorKind = kind;
    if (m_engine != nullptr) {
        if (zelWidget* widget = m_engine->getWidget())
            widget->setCursor(kind);
    }
}

// --- Dispatch ------------------------------------------------------------------------------

void zelMouseGrabber::handleEvent(const zelEvent& event, bool notOver) {
    if (!m_active)
        return;
    zelSensorSet& set = m_active->sensors;
    // Index by index: a handler's routes may not change the set, but the count is read anew.
    for (std::size_t i = 0; i < set.count(); ++i) {
        // The reference is good for this pass only. No handler removes a record, they only set its
        // finished flag, so index i + 1 is still the next unvisited record.
        zelSensorRecord& record = set.at(i);
        switch (event.getKind()) {
        case zelEvent::buttonDown:
            onPress(record, event);
            break;
        case zelEvent::buttonUp:
            onRelease(record, notOver);
            break;
        case zelEvent::move:
            if (event.isButtonDown())
                onDrag(record, event, notOver);
            else
                onHover(record, notOver);
            break;
        default:
            break;
        }
    }
}

// Needs a hit in the active path, which is dereferenced without a test. An anchor opens on the
// press itself, not on the release.
void zelMouseGrabber::onPress(zelSensorRecord& record, const zelEvent& event) {
    (void)event;
    const zelHit& hit = *m_active->hit;
    switch (record.kind) {
    case zelSensorAnchor:
        activateAnchor(record.sensor.get());
        break;
    case zelSensorCylinder:
    case zelSensorDisc:
    case zelSensorPlane:
    case zelSensorPlane2D: {
        // Stored before isActive goes out, in the sensor's coordinates: dragPlane puts its plane
        // through this point and subtracts it from every later one.
        record.trackStart = localHitPoint(hit, record.level);
        zelSFBool* isActive = nullptr;
        if (record.kind == zelSensorCylinder)
            isActive = &static_cast<zelCylinderSensor*>(record.sensor.get())->isActive;
        else if (record.kind == zelSensorDisc)
            isActive = &static_cast<zelDiscSensor*>(record.sensor.get())->isActive;
        else if (record.kind == zelSensorPlane)
            isActive = &static_cast<zelPlaneSensor*>(record.sensor.get())->isActive;
        else
            isActive = &static_cast<zelPlaneSensor2D*>(record.sensor.get())->isActive;
        send(record.sensor.get(), *isActive, true);
        break;
    }
    case zelSensorTouch: {
        auto* touch = static_cast<zelTouchSensor*>(record.sensor.get());
        const zelVec3f point = touchPoint(hit, record.level);
        // The hit point goes out before isActive, so whatever reacts to the activation can already
        // read where the press landed. isOver follows only if no earlier hover has set it.
        send(touch, touch->hitPoint_changed, point.x, point.y, point.z);
        send(touch, touch->isActive, true);
        if (!touch->isOver.getValue())
            send(touch, touch->isOver, true);
        setCursor(1);
        break;
    }
    default:
        break; // proximity, sphere and visibility sensors do nothing on a press
    }
}

// Ends a press. The four drag sensors finish their records here, while a touch sensor's record
// stays, because the pointer may still be over the geometry and hovering decides when it ends.
void zelMouseGrabber::onRelease(zelSensorRecord& record, bool notOver) {
    switch (record.kind) {
    case zelSensorPlane: {
        auto* plane = static_cast<zelPlaneSensor*>(record.sensor.get());
        if (plane->autoOffset.getValue()) {
            // Carries the final translation into offset, which dragPlane adds on the next drag.
            // With offset x 2, a drag of 3 reports 5 and the release stores 5; a further drag of 1
            // then reports 6 instead of jumping back.
            const float* t = plane->translation_changed.getValue();
            send(plane, plane->offset, t[0], t[1], t[2]);
        }
        send(plane, plane->isActive, false);
        record.finished = true;
        break;
    }
    case zelSensorPlane2D: {
        auto* plane = static_cast<zelPlaneSensor2D*>(record.sensor.get());
        if (plane->autoOffset.getValue()) {
            const float* t = plane->translation_changed.getValue();
            send(plane, plane->offset, t[0], t[1]);
        }
        send(plane, plane->isActive, false);
        record.finished = true;
        break;
    }
    case zelSensorCylinder: {
        auto* sensor = static_cast<zelCylinderSensor*>(record.sensor.get());
        send(sensor, sensor->isActive, false);
        record.finished = true;
        break;
    }
    case zelSensorDisc: {
        auto* sensor = static_cast<zelDiscSensor*>(record.sensor.get());
        send(sensor, sensor->isActive, false);
        record.finished = true;
        break;
    }
    case zelSensorTouch: {
        auto* touch = static_cast<zelTouchSensor*>(record.sensor.get());
        // A pointer that was over the geometry before the release touched it, even when the
        // release itself lands elsewhere.
        const bool wasOver = touch->isOver.getValue();
        // Must come after wasOver is read, since this call can turn isOver false and the touch
        // would then go unreported.
        updateIsOver(touch, notOver);
        if (wasOver)
            send(touch, touch->touchTime, now());
        send(touch, touch->isActive, false);
        setCursor(1);
        break;
    }
    default:
        break; // an Anchor's record stays
    }
}

// Handles moves with no button down. Only anchors and touch sensors react; other kinds keep their
// records and leave the cursor alone.
void zelMouseGrabber::onHover(zelSensorRecord& record, bool notOver) {
    if (record.kind == zelSensorAnchor) {
        // Assigned rather than only set, so an anchor that the pointer is over again loses an
        // earlier finished mark.
        record.finished = notOver;
        setCursor(notOver ? 0 : 1);
        return;
    }
    if (record.kind != zelSensorTouch)
        return;
    auto* touch = static_cast<zelTouchSensor*>(record.sensor.get());
    updateIsOver(touch, notOver);
    if (touch->isOver.getValue()) {
        if (m_cursorKind != 1)
            setCursor(1);
    } else {
        record.finished = true;
        if (m_cursorKind != 0)
            setCursor(0);
    }
}

// Handles moves with the button held. Plane sensors go on tracking whether or not the pointer is
// still over the geometry; only touch sensors look at notOver.
void zelMouseGrabber::onDrag(zelSensorRecord& record, const zelEvent& event, bool notOver) {
    switch (record.kind) {
    case zelSensorPlane:
        dragPlane(record, event, false);
        break;
    case zelSensorPlane2D:
        dragPlane(record, event, true);
        break;
    case zelSensorTouch: {
        auto* touch = static_cast<zelTouchSensor*>(record.sensor.get());
        updateIsOver(touch, notOver);
        if (touch->isOver.getValue()) {
            setCursor(1);
        } else {
            // Leaving the geometry finishes the record but does not clear isActive; endTouchSensor
            // does that when the record is removed through removeAllSensorRecords or
            // removeTouchSensorRecords.
            record.finished = true;
            setCursor(0);
        }
        break;
    }
    default:
        break; // no rotation is computed for the other drag sensors
    }
}

// Sends isOver only when it changes, so repeated moves over the same geometry produce a single
// event.
void zelMouseGrabber::updateIsOver(zelNode* touchSensor, bool notOver) {
    auto* touch = static_cast<zelTouchSensor*>(touchSensor);
    if (notOver && touch->isOver.getValue())
        send(touch, touch->isOver, false);
    else if (!notOver && !touch->isOver.getValue())
        send(touch, touch->isOver, true);
}

// Intersects the pointer's ray with the plane through trackStart that faces along the sensor's z
// axis. With trackStart (1, 2, 0) and an intersection at (4, 6, 0) the translation is (3, 4, 0);
// an offset of (10, 0, 0) makes it (13, 4, 0). trackPoint_changed reports the intersection itself,
// without the offset. The offset stays fixed during the drag, so adding it on each move does not
// accumulate.
void zelMouseGrabber::dragPlane(zelSensorRecord& record, const zelEvent& event, bool twoD) {
    zelRay ray;
    if (!localPickRay(*m_active->hit, record.level, event, ray))
        return;
    zelPlane plane;
    plane.normal = vec(0, 0, 1);
    plane.point = record.trackStart;
    zelVec3f point;
    zelInt32 mode = zelHitNone;
    if (!intersectRayPlane(plane, ray, point, mode))
        return; // parallel to the plane, or behind: the last translation stays
    zelVec3f translation = minus(point, record.trackStart);
    if (twoD) {
        auto* sensor = static_cast<zelPlaneSensor2D*>(record.sensor.get());
        if (sensor->autoOffset.getValue()) {
            translation.x += sensor->offset[0];
            translation.y += sensor->offset[1];
        }
        send(sensor, sensor->trackPoint_changed, point.x, point.y);
        send(sensor, sensor->translation_changed, translation.x, translation.y);
    } else {
        auto* sensor = static_cast<zelPlaneSensor*>(record.sensor.get());
        if (sensor->autoOffset.getValue()) {
            translation.x += sensor->offset[0];
            translation.y += sensor->offset[1];
            translation.z += sensor->offset[2];
        }
        send(sensor, sensor->trackPoint_changed, point.x, point.y, point.z);
        send(sensor, sensor->translation_changed, translation.x, translation.y, translation.z);
    }
}

// --- Anchors -------------------------------------------------------------------------------

void zelMouseGrabber::activateAnchor(zelNode* node) {
    auto* anchor = static_cast<zelAnchor*>(node);
    const zelSFUrl* first = anchor->url.getElement(0);
    const char* url = first ? first->getUrl().getText() : nullptr;
    // The null test has to come first because strlen cannot take a null pointer. A url of four
    // characters or fewer is ignored, as is one that isAnchorUrlAllowed turns down.
    if (url == nullptr || std::strlen(url) < 5 || !isAnchorUrlAllowed(url))
        return;
    // Never from full screen, where a browser window would open behind the presentation.
    if (m_engine == nullptr || m_engine->isFullScreen())
        return;
    // The cast gives both branches of the conditional the same type, the launcher interface, so
    // that the result can bind to the reference.
    zelUrlLauncher& launcher = m_launcher ? *m_launcher : static_cast<zelUrlLauncher&>(m_desktop);
    // Zero means success; on failure a line goes to stderr and the press has no other effect.
    const int result = launcher.open(url);
    if (result != 0)
        std::fprintf(stderr, "anchor: could not open \"%s\" (%d)\n", url, result);
}

// --- Ending records ------------------------------------------------------------------------

void zelMouseGrabber::endTouchSensor(zelNode* node) {
    auto* touch = static_cast<zelTouchSensor*>(node);
    if (touch->isActive.getValue())
        send(touch, touch->isActive, false);
    if (touch->isOver.getValue())
        send(touch, touch->isOver, false);
}

// Touch sensors get their closing events while the record still holds the sensor; records of other
// kinds are dropped without any event. Reading index 0 afresh each round avoids keeping a
// reference across removeAt.
void zelMouseGrabber::removeAllSensorRecords(zelSensorSet& set) {
    while (!set.empty()) {
        if (set.at(0).kind == zelSensorTouch)
            endTouchSensor(set.at(0).sensor.get());
        set.removeAt(0);
    }
}

void zelMouseGrabber::removeTouchSensorRecords(zelSensorSet& set) {
    for (std::size_t i = 0; i < set.count();) {
        if (set.at(i).kind == zelSensorTouch) {
            endTouchSensor(set.at(i).sensor.get());
            // The index stays put after a removal, because another record now occupies this place
            // and would otherwise be skipped.
            set.removeAt(i);
        } else {
            ++i;
        }
    }
}

// Unlike the removal methods above, this sends nothing to the sensors it drops, since their nodes
// have left the scene. Returns whether a record was dropped. The cursor is reset only when no
// record remains, as a remaining sensor may still want its shape.
bool zelMouseGrabber::forgetDeletedSensors() {
    if (!m_active)
        return false;
    zelSensorSet& set = m_active->sensors;
    bool forgot = false;
    for (std::size_t i = 0; i < set.count();) {
        if (m_active->hasLeftTheScene(set.at(i))) {
            set.removeAt(i);
            forgot = true;
        } else {
            ++i;
        }
    }
    if (forgot && set.empty() && m_cursorKind != 0)
        setCursor(0);
    return forgot;
}

// --- Local coordinates ---------------------------------------------------------------------

bool zelMouseGrabber::sensorTransform(const zelHit& hit, zelInt32 level, zelMatrix4f& transform) {
    if (hit.transformPath.count() < level || m_engine == nullptr) {
        transform = zeroMatrix();
        return false;
    }
    zelTransformVisitor transforms(m_engine);
    for (zelInt32 i = 0; i < level; ++i) {
        if (auto* node = static_cast<zelNode*>(hit.transformPath.get(i)))
            node->accept(transforms);
    }
    transform = transforms.getMatrix();
    return true;
}

// Takes the hit point back through the inverse of the transforms above the sensor. It works on a
// copy, because several records share the same hit and each has its own level.
zelVec3f zelMouseGrabber::localHitPoint(const zelHit& hit, zelInt32 level) {
    zelMatrix4f transform;
    sensorTransform(hit, level, transform);
    zelMatrix4f inverse;
    invert(transform, inverse);
    zelVec3f point = hit.point;
    transformPoint(point, inverse);
    return point;
}

zelVec3f zelMouseGrabber::touchPoint(const zelHit& hit, zelInt32 level) {
    switch (hit.kind) {
    case zelGeometryBox:
    case zelGeometryCone:
    case zelGeometryCylinder:
    case zelGeometryElevationGrid:
    case zelGeometryExtrusion:
    case zelGeometryIndexedFaceSet:
    case zelGeometryIndexedLineSet:
    case zelGeometrySphere:
        break;
    default:
        return localHitPoint(hit, level);
    }
    // A solid's hit lies in the camera's eye coordinates: the sensor reports it in its own,
    // through the viewing transform and then the transforms above the sensor.
    zelMatrix4f view;
    hit.effectiveCamera().getModelView(view);
    zelMatrix4f transform;
    sensorTransform(hit, level, transform);
    // view now holds the whole way from sensor to eye coordinates, so one inverse undoes both
    // parts. With a view that shifts by (0, 0, -10) and a sensor shifted by (2, 0, 0), the eye
    // point (3, 0, -10) becomes (1, 0, 0).
    multiplyInPlace(view, transform);
    zelMatrix4f inverse;
    invert(view, inverse);
    zelVec3f point = hit.point;
    transformPoint(point, inverse);
    return point;
}

// Builds the ray under the pointer in the sensor's coordinates, using the camera and viewport kept
// in the hit. Returns false and leaves ray untouched when there is no engine.
bool zelMouseGrabber::localPickRay(const zelHit& hit, zelInt32 level, const zelEvent& event,
                                   zelRay& ray) {
    if (m_engine == nullptr)
        return false;
    zelInt32 position[2];
    event.getPosition(position);
    // The same mapping as a pick's: in full screen the drawing area is offset and scaled.
    zelFloat32 x = static_cast<zelFloat32>(position[0]);
    zelFloat32 y = static_cast<zelFloat32>(position[1]);
    zelFloat32 width = 0;
    zelFloat32 height = 0;
    m_engine->screenToWindow(x, y, width, height);
    // Drops the fraction left by the scaling, so the ray goes through a whole pixel position: 10.7
    // becomes 10.
    x = static_cast<zelFloat32>(static_cast<zelInt32>(x));
    y = static_cast<zelFloat32>(static_cast<zelInt32>(y));

    const zelCamera& camera = hit.effectiveCamera();
    zelMatrix4f modelView;
    zelMatrix4f projection;
    camera.getModelView(modelView);
    camera.getProjection(projection);
    const zelFloat32 viewport[4] = {
        static_cast<zelFloat32>(hit.viewport.x), static_cast<zelFloat32>(hit.viewport.y),
        static_cast<zelFloat32>(hit.viewport.width), static_cast<zelFloat32>(hit.viewport.height)};
    zelVec3f nearPoint;
    zelVec3f farPoint;
    // Window depth 0 gives the point on the near plane and depth 1 the one on the far plane;
    // together they fix the line under the pointer.
    m_engine->unProject(x, y, 0, modelView.m, projection.m, viewport, nearPoint.x, nearPoint.y,
                        nearPoint.z);
    m_engine->unProject(x, y, 1, modelView.m, projection.m, viewport, farPoint.x, farPoint.y,
                        farPoint.z);

    zelMatrix4f transform;
    sensorTransform(hit, level, transform);
    zelMatrix4f toSensor;
    // Inverts the same transform as localHitPoint does. dragPlane subtracts trackStart from a
    // point on this ray, so a change to one of these conversions needs the matching change in the
    // other.
    invert(transform, toSensor);
    multiplyInPlace(toSensor, modelView);
    transformPoint(nearPoint, toSensor);
    transformPoint(farPoint, toSensor);
    ray.origin = nearPoint;
    // Both points are transformed before they are subtracted, so the translation in the matrix
    // cancels out; applied to a direction it would bend the ray.
    ray.direction = minus(farPoint, nearPoint);
    normalize(ray.direction);
    return true;
}
