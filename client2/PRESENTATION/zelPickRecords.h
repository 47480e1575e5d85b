#pragma once

#include "client2/PRESENTATION/zelCamera.h"
#include "client2/PRESENTATION/zelGeometry.h"
#include "client2/scene/zelNode.h"
#include "runtime/zelPList.h"
#include "runtime/zelRef.h"

#include <memory>
#include <vector>

// The records a pick produces, and the pools they are recycled through. Picking runs on every
// pointer move, so once the pools are warm a pick allocates nothing: hits, pick paths and sensor
// records go back to their pools after use, and each pool keeps at most `maxSpares` of them
// (a record that finds its pool full is deleted).

// Geometry kinds; stored and compared as numbers.
enum zelGeometryKind : zelInt32 {
    zelGeometryBitmap = 0,
    zelGeometryBox = 1,
    zelGeometryCircle = 2,
    zelGeometryCone = 3,
    zelGeometryCurve2D = 4,
    zelGeometryCylinder = 5,
    zelGeometryElevationGrid = 6,
    zelGeometryExtrusion = 7,
    zelGeometryIndexedFaceSet = 8,
    zelGeometryIndexedFaceSet2D = 9,
    zelGeometryIndexedLineSet = 10,
    zelGeometryIndexedLineSet2D = 11,
    zelGeometryRectangle = 12,
    zelGeometrySphere = 13,
    zelGeometryText = 14,
    zelGeometryNone = 15,
};

// Pointing-device sensor kinds (an Anchor counts as one).
enum zelSensorKind : zelInt32 {
    zelSensorAnchor = 0,
    zelSensorCylinder = 1,
    zelSensorDisc = 2,
    zelSensorPlane = 3,
    zelSensorPlane2D = 4,
    zelSensorProximity = 5,
    zelSensorProximity2D = 6,
    zelSensorSphere = 7,
    zelSensorTouch = 8,
    zelSensorVisibility = 9,
    zelSensorNone = 11,
};

constexpr std::size_t zelPickPoolMaxSpares = 50;

// One geometry under the pointer, with how the traversal reached it.
struct zelHit {
    void reset();

    zelVec3f point;            // in the coordinates of the layer camera's model-view
    zelNode* geometry = nullptr;
    zelAxisBox box;            // in the geometry's local coordinates
    bool boxValid = false;
    zelGeometryKind kind = zelGeometryNone;
    zelPList transformPath;    // Transform and Transform2D nodes, root first
    zelPList groupPath;        // the grouping nodes, root first
    zelMatrix4f projection;    // the engine's projection when the hit was filed
    // A copy of the layer's camera as the hit was found (identity matrices without one): the
    // render maps drop the layer's own when the layer goes, and a drag goes on reading it.
    zelCamera camera;
    zelCamera::Viewport viewport;
    zelInt32 drawOrder = 0;

    const zelCamera& effectiveCamera() const { return camera; }
};

// The hits of the current pick, ordered (the first is the one picked), and the spare hits.
class zelHitList {
public:
    // Room for 4 hits and 4 spares made in advance.
    zelHitList();

    // A spare hit (reset), or a new one.
    std::unique_ptr<zelHit> takeSpare();
    // Back to the spares; with `limited`, deleted when 50 spares are kept already.
    void giveBack(std::unique_ptr<zelHit> hit, bool limited);
    // Files the hit before the first whose draw order is lower, or equal with a z not greater.
    void insertOrdered(std::unique_ptr<zelHit> hit);
    // Every pending hit back to the spares (no limit).
    void recycleAll();
    // The first hit out of the list; null when empty.
    std::unique_ptr<zelHit> takeFirst();

    std::size_t count() const { return m_hits.size(); }
    const zelHit& at(std::size_t i) const { return *m_hits[i]; }
    std::size_t spareCount() const { return m_spares.size(); }

private:
    std::vector<std::unique_ptr<zelHit>> m_hits;
    std::vector<std::unique_ptr<zelHit>> m_spares;
};

// One sensor that governs the picked geometry.
struct zelSensorRecord {
    void reset() {
        sensor.reset();
        level = -1;
        kind = zelSensorNone;
        trackStart = zelVec3f();
        finished = false;
    }

    // Counted: a scene command may delete the sensor between two events of a grab, and the
    // grab must still be able to tell that it went (see zelMouseGrabber::forgetDeletedSensors).
    zelRef<zelNode> sensor;
    // How many leading entries of the hit's transform path apply to the sensor.
    zelInt32 level = -1;
    zelSensorKind kind = zelSensorNone;
    zelVec3f trackStart; // sensor-local
    bool finished = false;
};

// The sensor records in use, in the order found, and up to 50 spare records.
class zelSensorSet {
public:
    explicit zelSensorSet(std::size_t spares = 4);

    // A spare record (reset) or a new one, appended to the records in use.
    zelSensorRecord& add(zelNode* sensor, zelSensorKind kind, zelInt32 level);
    // Record i out of use (to the spares, or deleted beyond 50).
    void removeAt(std::size_t i);
    // Every record out of use.
    void clear();
    // Takes out every record whose finished flag is set.
    void removeFinished();

    std::size_t count() const { return m_records.size(); }
    bool empty() const { return m_records.empty(); }
    zelSensorRecord& at(std::size_t i) { return *m_records[i]; }
    const zelSensorRecord& at(std::size_t i) const { return *m_records[i]; }
    std::size_t spareCount() const { return m_spares.size(); }

private:
    std::vector<std::unique_ptr<zelSensorRecord>> m_records;
    std::vector<std::unique_ptr<zelSensorRecord>> m_spares;
};

// What one pick found: the hit kept, the hit list whose spares take it back, and its sensors.
struct zelPickPath {
    zelPickPath() { held.reserve(8); }

    // Counts a reference to every node of the hit's transform path and to its geometry, so a
    // grab that outlives them in the scene (a scene command deleted them between two events)
    // still reads live nodes. The storage grows to the deepest path once and is kept.
    void holdHitNodes();
    // Lets those references go.
    void releaseHitNodes() {
        held.clear();
        heldTransforms = 0;
    }
    // Whether a scene command took the sensor of the record out of the scene: nothing but this
    // path holds the sensor, or one of the transforms above it (and so the branch it sits in).
    bool hasLeftTheScene(const zelSensorRecord& record) const;

    std::unique_ptr<zelHit> hit;
    zelHitList* hitList = nullptr;
    zelSensorSet sensors;
    // The hit's transform path, root first, then its geometry.
    std::vector<zelRef<zelNode>> held;
    zelInt32 heldTransforms = 0;
};

// The spare pick paths.
class zelPickPathPool {
public:
    // 4 pick paths made in advance, each with 4 spare sensor records.
    zelPickPathPool();

    // A spare pick path with its records cleared to its spares, or a new one.
    std::unique_ptr<zelPickPath> take();
    // Back to the pool: its hit goes back to its hit list (deleted when that list keeps 50
    // spares); the path itself is deleted when the pool keeps 50 already.
    void giveBack(std::unique_ptr<zelPickPath> path);

    std::size_t spareCount() const { return m_spares.size(); }

private:
    std::vector<std::unique_ptr<zelPickPath>> m_spares;
};

// Copies a node path entry by entry: the target keeps its storage, so once it has grown to the
// deepest path seen a copy allocates nothing.
void copyNodePath(zelPList& target, const zelPList& source);
