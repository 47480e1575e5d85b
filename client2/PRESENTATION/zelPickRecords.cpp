/*
 * Recycles hits, sensor records and pick paths between picks, and keeps the pending hits in
 * picking order. A hit leaves the spares, is filed by insertOrdered and comes out through
 * takeFirst into a pick path, whose hitList remembers where it goes back. Giving the path to its
 * pool returns that hit and empties the sensor records. Hits and records are reset when they are
 * taken from the spares, so a spare hit still carries old data until then.
 */
#include "client2/PRESENTATION/zelPickRecords.h"

#include <algorithm>

void zelHit::reset() {
    point = zelVec3f();
    geometry = nullptr;
    box = zelAxisBox();
    boxValid = false;
    kind = zelGeometryNone;
    transformPath.clear();
    groupPath.clear();
    projection.setIdentity();
    camera = zelCamera();
    viewport = zelCamera::Viewport();
    drawOrder = 0;
}

zelHitList::zelHitList() {
    m_hits.reserve(4);
    m_spares.reserve(4);
    for (int i = 0; i < 4; ++i)
        m_spares.push_back(std::make_unique<zelHit>());
}

std::unique_ptr<zelHit> zelHitList::takeSpare() {
    if (m_spares.empty())
        return std::make_unique<zelHit>();
    std::unique_ptr<zelHit> hit = std::move(m_spares.back());
    m_spares.pop_back();
    hit->reset();
    return hit;
}

// The hit is owned by this call, so one refused because of the limit is deleted on return.
void zelHitList::giveBack(std::unique_ptr<zelHit> hit, bool limited) {
    if (!hit || (limited && m_spares.size() >= zelPickPoolMaxSpares))
        return;
    m_spares.push_back(std::move(hit));
}

void zelHitList::insertOrdered(std::unique_ptr<zelHit> hit) {
    std::size_t i = 0;
    for (; i < m_hits.size(); ++i) {
        const zelHit& other = *m_hits[i];
        // Pending hits (order 5, z -2) and (order 3, z -1) place a new hit of order 5, z -4
        // between them: -2 is greater than -4, so the first is passed, and 3 is below 5, so the
        // search stops. On a full tie the newer hit goes in front.
        if (other.drawOrder < hit->drawOrder ||
            (other.drawOrder == hit->drawOrder && !(other.point.z > hit->point.z)))
            break;
    }
    m_hits.insert(m_hits.begin() + static_cast<std::ptrdiff_t>(i), std::move(hit));
}

void zelHitList::recycleAll() {
    for (std::unique_ptr<zelHit>& hit : m_hits)
        m_spares.push_back(std::move(hit));
    m_hits.clear();
}

std::unique_ptr<zelHit> zelHitList::takeFirst() {
    if (m_hits.empty())
        return nullptr;
    std::unique_ptr<zelHit> first = std::move(m_hits.front());
    m_hits.erase(m_hits.begin());
    return first;
}

zelSensorSet::zelSensorSet(std::size_t spares) {
    m_records.reserve(spares);
    m_spares.reserve(spares);
    for (std::size_t i = 0; i < spares; ++i)
        m_spares.push_back(std::make_unique<zelSensorRecord>());
}

zelSensorRecord& zelSensorSet::add(zelNode* sensor, zelSensorKind kind, zelInt32 level) {
    std::unique_ptr<zelSensorRecord> record;
    if (m_spares.empty()) {
        record = std::make_unique<zelSensorRecord>();
    } else {
        record = std::move(m_spares.back());
        m_spares.pop_back();
        record->reset();
    }
    record->sensor = zelRef<zelNode>(sensor);
    record->kind = kind;
    record->level = level;
    m_records.push_back(std::move(record));
    // The record lives on the heap, so this reference survives further calls of add, but not the
    // removal of the record.
    return *m_records.back();
}

void zelSensorSet::removeAt(std::size_t i) {
    if (i >= m_records.size())
        return;
    // Later records move down one place, so after the call index i names the next record.
    std::unique_ptr<zelSensorRecord> record = std::move(m_records[i]);
    m_records.erase(m_records.begin() + static_cast<std::ptrdiff_t>(i));
    // A spare keeps no node alive.
    record->sensor.reset();
    if (m_spares.size() < zelPickPoolMaxSpares)
        m_spares.push_back(std::move(record));
}

void zelSensorSet::clear() {
    while (!m_records.empty())
        removeAt(m_records.size() - 1);
}

void zelSensorSet::removeFinished() {
    for (std::size_t i = 0; i < m_records.size();) {
        // The index advances only past a record that stays. With A and B finished and C not, i
        // remains 0 for two removals and then steps over C.
        if (m_records[i]->finished)
            removeAt(i);
        else
            ++i;
    }
}

zelPickPathPool::zelPickPathPool() {
    m_spares.reserve(4);
    for (int i = 0; i < 4; ++i)
        m_spares.push_back(std::make_unique<zelPickPath>());
}

std::unique_ptr<zelPickPath> zelPickPathPool::take() {
    if (m_spares.empty())
        return std::make_unique<zelPickPath>();
    std::unique_ptr<zelPickPath> path = std::move(m_spares.back());
    m_spares.pop_back();
    path->sensors.clear();
    return path;
}

void zelPickPathPool::giveBack(std::unique_ptr<zelPickPath> path) {
    if (!path)
        return;
    // These references may be the last ones to nodes already out of the scene, so a path that
    // holds nodes must be given back under the scene lock.
    path->sensors.clear();
    path->releaseHitNodes();
    if (path->hit) {
        if (path->hitList)
            path->hitList->giveBack(std::move(path->hit), true);
        path->hit.reset();
    }
    path->hitList = nullptr;
    if (m_spares.size() < zelPickPoolMaxSpares)
        m_spares.push_back(std::move(path));
}

void zelPickPath::holdHitNodes() {
    releaseHitNodes();
    if (!hit)
        return;
    for (zelInt32 i = 0; i < hit->transformPath.count(); ++i) {
        if (auto* node = static_cast<zelNode*>(hit->transformPath.get(i)))
            held.emplace_back(node);
    }
    // Counted before the geometry is appended, so hasLeftTheScene tests transforms only.
    heldTransforms = static_cast<zelInt32>(held.size());
    if (hit->geometry != nullptr)
        held.emplace_back(hit->geometry);
}

bool zelPickPath::hasLeftTheScene(const zelSensorRecord& record) const {
    // A node in the scene is held by its parent's field besides this path; one held here alone
    // was let go by its parent. Deleting any node above the sensor lets go of either the sensor
    // or the nearest transform below the deleted node, so the sensor and the transforms of its
    // level tell it all.
    if (record.sensor && record.sensor->getRefCount() == 1)
        return true;
    // A level of 3 with 2 held transforms checks entries 0 and 1; a level of 0 or -1 checks none.
    const zelInt32 level = std::min(record.level, heldTransforms);
    for (zelInt32 i = 0; i < level; ++i) {
        if (held[static_cast<std::size_t>(i)]->getRefCount() == 1)
            return true;
    }
    return false;
}

void copyNodePath(zelPList& target, const zelPList& source) {
    // The target is emptied first, so it must not be the same list as the source.
    target.clear();
    for (zelInt32 i = 0; i < source.count(); ++i)
        target.push(source.get(i));
}
