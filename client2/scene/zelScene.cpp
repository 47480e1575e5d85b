/*
 * Keeps the live state of a scene: its root, the table of node IDs, the routes, the chain of
 * attached nodes with their estimated size, and lists of the nodes that need service. Registering
 * sorts a node by type into one of these lists; the time update then evaluates time sensors before
 * media, and startScripts empties the script list. One lock shared by all scenes guards this
 * state, and it must be re-entrant because locked methods call one another. Setting a field can
 * set off events that unregister nodes or drop the scene, so walks go over copies whose entries
 * are checked again by serial.
 */
#include "client2/scene/zelScene.h"

#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScript.h"
#include "runtime/zelRef.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Registering and unregistering both ask here, so a type added to the switch is entered in the
// media list and taken out of it alike.
bool isMediaNode(zelInt32 type) {
    using namespace zel::nodeType;
    switch (type) {
    case AudioClip:
    case AudioSource:
    case ImageTexture:
    case MovieTexture:
    case MediaSensor:
    case MediaControl:
    case MediaBuffer:
        return true;
    default:
        return false;
    }
}

// The TimeSensor's fields in declaration order, checked by type so that a node
// of another shape is never read as one.
struct TimeSensorFields {
    zelSFTime* cycleInterval;
    zelSFBool* enabled;
    zelSFBool* loop;
    zelSFTime* startTime;
    zelSFTime* stopTime;
    // The time at which the running cycle began; the fraction and the end of the cycle are
    // measured from it.
    zelSFTime* cycleTime;
    zelSFFloat* fraction;
    zelSFBool* isActive;
    zelSFTime* time;

    // Stops at the first field that does not fit and leaves the later pointers unset, so none of
    // them may be read when this returns false.
    bool bind(const zelNode& node) {
        return take(node, 0, cycleInterval) && take(node, 1, enabled) && take(node, 2, loop) &&
               take(node, 3, startTime) && take(node, 4, stopTime) && take(node, 5, cycleTime) &&
               take(node, 6, fraction) && take(node, 7, isActive) && take(node, 8, time);
    }

    // The type code is compared before the cast; a missing field or one of another type gives null
    // and false.
    template <typename T> static bool take(const zelNode& node, zelInt32 index, T*& out) {
        zelField* field = node.getField(index);
        out = field && field->getTypeCode() == T::kTypeCode ? static_cast<T*>(field) : nullptr;
        return out != nullptr;
    }
};

} // namespace

// The lock is built at the first call and belongs to no scene, so it is still there to be released
// after a scene has been deleted under it.
zelMutex& getSceneGraphLock() {
    static zelMutexObj lock("sceneGraph");
    return lock;
}

// Nothing releases this lock at the end of a scope, unlike zelMutexGuard: the caller must pair it
// with unlockSceneGraph.
int lockSceneGraph(int timeoutMs) {
    return getSceneGraphLock().lock(timeoutMs);
}

void unlockSceneGraph() {
    getSceneGraphLock().unlock();
}

// Compares the routes, not their addresses, so the set refuses a second object equal to one it
// holds. What lessThan compares must not change while a route is in the set.
bool zelScene::RouteLess::operator()(const zelRoute* a, const zelRoute* b) const {
    return zelRoute::lessThan(*a, *b);
}

zelScene::zelScene() = default;

zelScene::~zelScene() {
    const zelMutexGuard guard(getSceneGraphLock());
    // Routes go without disconnecting; fields that outlive the scene are left
    // by the fields that die with it.
    for (zelRoute* route : m_routes)
        delete route;
    m_routes.clear();
    // The index holds the same pointers as the set, so it is emptied with it.
    m_routesOfNode.clear();
    // The nodes that go with the root leave no descriptor to serve.
    m_media.close();
    // Nodes that end here may still unregister with this scene, so the lists below are cleared
    // only afterwards.
    m_root.reset();
    m_pendingScripts.clear();
    m_inputSensors.clear();
    m_timeSensors.clear();
    m_mediaNodes.clear();
    // Nodes and holders that outlive the scene (held by a command frame, say)
    // must not reach back into it.
    while (zelNode* node = m_firstNode) {
        // The successor is taken before the node's links are cleared, otherwise the walk would
        // lose the rest of the chain.
        m_firstNode = node->m_sceneNext;
        node->m_scene = nullptr;
        node->m_sceneBytes = 0;
        node->m_scenePrevious = node->m_sceneNext = nullptr;
    }
    m_nodeCount = 0;
    // Each holder drops its record of the ID; the table itself is cleared after the walk, not
    // during it.
    for (const auto& named : m_nodeIds)
        named.second->removeIdEntry(this, named.first);
    m_nodeIds.clear();
}

void zelScene::lastReferenceReleased() {
    delete this;
}

// The local old is destroyed before the guard, so if this was the last reference to the former
// root, it ends under the lock while the new root is already visible.
void zelScene::setRoot(zelSFNode* root) {
    const zelMutexGuard guard(getSceneGraphLock());
    if (root == m_root.get())
        return;
    // The old root goes after the new one is in place.
    const zelRef<zelSFNode> old = std::exchange(m_root, zelRef<zelSFNode>(root));
}

zelSFNode* zelScene::getNodeHolder(zelInt32 nodeId) const {
    const zelMutexGuard guard(getSceneGraphLock());
    const auto at = m_nodeIds.find(nodeId);
    return at != m_nodeIds.end() ? at->second : nullptr;
}

// Keeps two records in step: the table names the holder, and the holder lists the ID. Moving ID 7
// from holder A to holder B puts B in the slot, adds 7 to B and takes 7 from A. A null holder
// removes the ID.
void zelScene::setNodeHolder(zelInt32 nodeId, zelSFNode* holder) {
    const zelMutexGuard guard(getSceneGraphLock());
    if (!holder) {
        removeNodeId(nodeId);
        return;
    }
    // An ID not seen before gets a null slot here, so old is null and there is no former holder to
    // tell.
    zelSFNode*& slot = m_nodeIds[nodeId];
    zelSFNode* const old = std::exchange(slot, holder);
    // The same holder again changes nothing; going on would add the ID to it and then remove it.
    if (old == holder)
        return;
    holder->addIdEntry(this, nodeId);
    if (old)
        old->removeIdEntry(this, nodeId);
}

void zelScene::removeNodeId(zelInt32 nodeId) {
    const zelMutexGuard guard(getSceneGraphLock());
    const auto at = m_nodeIds.find(nodeId);
    if (at == m_nodeIds.end())
        return;
    // Read before the erase, which invalidates the iterator.
    zelSFNode* const old = at->second;
    m_nodeIds.erase(at);
    old->removeIdEntry(this, nodeId);
}

// Looks up only the holder's own IDs instead of walking the table. The erase does not check whom
// an entry names, so this relies on setNodeHolder and removeNodeId having taken moved IDs away
// from their former holder.
void zelScene::forgetHolder(const zelSFNode* holder) {
    const zelMutexGuard guard(getSceneGraphLock());
    // The holder keeps the IDs under which this table names it.
    for (const zelInt32 id : const_cast<zelSFNode*>(holder)->takeIdEntries(this))
        m_nodeIds.erase(id);
}

void zelScene::attachNode(zelNode* node) {
    const zelMutexGuard guard(getSceneGraphLock());
    // A node in the chain is either its head or has a predecessor, so this test finds one already
    // attached and keeps it from being counted twice.
    if (node == m_firstNode || node->m_scenePrevious)
        return;
    node->m_sceneNext = m_firstNode;
    if (m_firstNode)
        m_firstNode->m_scenePrevious = node;
    m_firstNode = node;
    ++m_nodeCount;
    // The estimate is kept in the node because detachNode subtracts this record; a fresh estimate
    // could differ by then and leave the total wrong.
    node->m_sceneBytes = node->estimateBytes();
    m_bytes += node->m_sceneBytes;
    checkLimits();
}

void zelScene::detachNode(zelNode* node) {
    const zelMutexGuard guard(getSceneGraphLock());
    if (node != m_firstNode && !node->m_scenePrevious)
        return;
    if (node->m_scenePrevious)
        node->m_scenePrevious->m_sceneNext = node->m_sceneNext;
    else
        m_firstNode = node->m_sceneNext;
    if (node->m_sceneNext)
        node->m_sceneNext->m_scenePrevious = node->m_scenePrevious;
    node->m_scenePrevious = node->m_sceneNext = nullptr;
    --m_nodeCount;
    m_bytes -= node->m_sceneBytes;
    node->m_sceneBytes = 0;
}

// Takes no lock itself, so the caller has to hold it. A negative amount can only lower the total
// and needs no check.
void zelScene::chargeBytes(zelInt64 bytes) {
    m_bytes += bytes;
    if (bytes > 0)
        checkLimits();
}

// The first limit passed is kept: later calls change nothing, even if nodes go or the limits are
// raised. Reaching a limit is allowed; with maxNodes 100, the 101st node sets the result.
void zelScene::checkLimits() {
    if (m_limitResult != zel::sceneResult::ok)
        return;
    if (m_nodeCount > m_limits.maxNodes)
        m_limitResult = zel::sceneResult::tooManyNodes;
    else if (m_bytes > m_limits.maxBytes)
        m_limitResult = zel::sceneResult::tooMuchMemory;
}

void zelScene::setLimits(const zelSceneLimits& limits) {
    const zelMutexGuard guard(getSceneGraphLock());
    m_limits = limits;
    checkLimits();
}

int zelScene::getLimitResult() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_limitResult;
}

std::string zelScene::getError() const {
    const zelMutexGuard guard(getSceneGraphLock());
    switch (m_limitResult) {
    case zel::sceneResult::tooManyNodes:
        return "the scene holds more than " + std::to_string(m_limits.maxNodes) +
               " nodes (scene/maxNodes)";
    case zel::sceneResult::tooMuchMemory:
        return "the scene takes more than " + std::to_string(m_limits.maxBytes) +
               " bytes (scene/maxMemoryMB)";
    default:
        return std::string();
    }
}

zelInt64 zelScene::getNodeCount() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_nodeCount;
}

zelInt64 zelScene::getEstimatedBytes() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_bytes;
}

// Two maps describe the same entries, one by serial and one by node. A node may be added more than
// once, each time under another serial.
void zelScene::Registrations::add(zelNode* node, zelUInt64 serial) {
    m_bySerial.emplace(serial, node);
    m_serialsOf.emplace(node, serial);
}

// The node's serials are needed to clear the first map, so the second map gives them up last.
void zelScene::Registrations::removeNode(const zelNode* node) {
    const auto range = m_serialsOf.equal_range(node);
    for (auto at = range.first; at != range.second; ++at)
        m_bySerial.erase(at->second);
    m_serialsOf.erase(range.first, range.second);
}

// Removes a single registration; others of the same node stay.
void zelScene::Registrations::remove(const Entry& entry) {
    if (!contains(entry))
        return;
    m_bySerial.erase(entry.serial);
    const auto range = m_serialsOf.equal_range(entry.node);
    for (auto at = range.first; at != range.second; ++at) {
        if (at->second == entry.serial) {
            m_serialsOf.erase(at);
            return;
        }
    }
}

// Serial and node must both match. A new node at the address of a deleted one has another serial,
// so an old copy of an entry does not pass for it.
bool zelScene::Registrations::contains(const Entry& entry) const {
    const auto at = m_bySerial.find(entry.serial);
    return at != m_bySerial.end() && at->second == entry.node;
}

std::vector<zelScene::Entry> zelScene::Registrations::entries() const {
    std::vector<Entry> all;
    all.reserve(m_bySerial.size());
    for (const auto& [serial, node] : m_bySerial)
        all.push_back(Entry{node, serial});
    return all;
}

// A node registered twice appears twice, and the pointers hold no reference.
std::vector<zelNode*> zelScene::Registrations::nodes() const {
    std::vector<zelNode*> all;
    all.reserve(m_bySerial.size());
    for (const auto& entry : m_bySerial)
        all.push_back(entry.second);
    return all;
}

void zelScene::Registrations::clear() {
    m_bySerial.clear();
    m_serialsOf.clear();
}

// All lists draw from one rising counter, so a serial taken from it is not given out again to a
// later registration.
void zelScene::add(Registrations& list, zelNode* node) {
    list.add(node, m_nextSerial++);
}

// Adds an entry at each call without looking for an earlier one. The result is 1 for scripts and
// input sensors, 0 for time sensors and types that need no service, and the media table's own
// answer for media nodes.
int zelScene::registerNode(zelNode* node) {
    if (!node)
        return 0;
    const zelMutexGuard guard(getSceneGraphLock());
    // A registered node belongs to this scene, so that it unregisters when it goes.
    node->setScene(this);
    const zelInt32 type = node->getNodeType();
    if (isMediaNode(type)) {
        add(m_mediaNodes, node);
        m_streamControlPending = true;
        return m_media.addNode(node);
    }
    switch (type) {
    case zel::nodeType::Script:
        add(m_pendingScripts, node);
        return 1;
    case zel::nodeType::TimeSensor:
        add(m_timeSensors, node);
        return 0;
    case zel::nodeType::InputSensor:
        add(m_inputSensors, node);
        return 1;
    default:
        return 0;
    }
}

int zelScene::unregisterNode(zelNode* node) {
    if (!node)
        return 0;
    const zelMutexGuard guard(getSceneGraphLock());
    const zelInt32 type = node->getNodeType();
    const auto everyOf = [node](Registrations& list) { list.removeNode(node); };
    if (isMediaNode(type)) {
        everyOf(m_mediaNodes);
        m_streamControlPending = true;
        return m_media.removeNode(node);
    }
    switch (type) {
    case zel::nodeType::Script:
        // Every entry: a node registered twice (DEF and USE) and then deleted
        // must leave no entry behind to be started.
        everyOf(m_pendingScripts);
        return 1;
    case zel::nodeType::TimeSensor:
        everyOf(m_timeSensors);
        return 0;
    case zel::nodeType::InputSensor:
        everyOf(m_inputSensors);
        return 1;
    default:
        return 0;
    }
}

// Ends the routes at either end of the node ID and moves the registration from the old node to the
// new one. The new node is registered only in replace mode; the ID table and the root are left to
// the caller.
void zelScene::replaceNode(zelSFNode* oldHolder, zelSFNode* newHolder, zelInt32 mode,
                           zelInt32 nodeId) {
    const zelMutexGuard guard(getSceneGraphLock());
    // The routes of the node ID, found through the index, go in their order.
    std::vector<zelRoute*> going;
    // The routes are gathered first because forgetRoute erases from the index being walked.
    const auto range = m_routesOfNode.equal_range(nodeId);
    for (auto at = range.first; at != range.second; ++at)
        going.push_back(at->second);
    std::sort(going.begin(), going.end(), RouteLess());
    for (zelRoute* route : going) {
        forgetRoute(route);
        route->disconnect();
        delete route;
    }
    if (oldHolder && oldHolder->getNode())
        unregisterNode(oldHolder->getNode());
    if (mode == replace && newHolder && newHolder->getNode())
        registerNode(newHolder->getNode());
}

// A route from node 5 to node 9 is indexed under both; one from 5 to 5 only once, or replaceNode
// would gather it twice and delete it twice.
void zelScene::indexRoute(zelRoute* route) {
    m_routesOfNode.emplace(route->getOutNodeId(), route);
    if (route->getInNodeId() != route->getOutNodeId())
        m_routesOfNode.emplace(route->getInNodeId(), route);
}

// Only takes the route out of the set and the index; the caller disconnects and deletes it
// afterwards. The route must still be alive, since the set finds it by comparing contents and the
// index by its node IDs.
void zelScene::forgetRoute(zelRoute* route) {
    m_routes.erase(route);
    for (const zelInt32 id : {route->getOutNodeId(), route->getInNodeId()}) {
        const auto range = m_routesOfNode.equal_range(id);
        for (auto at = range.first; at != range.second; ++at) {
            if (at->second == route) {
                m_routesOfNode.erase(at);
                break;
            }
        }
    }
}

bool zelScene::isStreamControlPending() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_streamControlPending;
}

// The mark is set whenever a media node is registered or unregistered and stays until this call.
void zelScene::clearStreamControlPending() {
    const zelMutexGuard guard(getSceneGraphLock());
    m_streamControlPending = false;
}

// Takes ownership of the route. A duplicate is deleted here, so the caller must not use the
// pointer afterwards without finding it again.
void zelScene::addRoute(zelRoute* route) {
    if (!route)
        return;
    const zelMutexGuard guard(getSceneGraphLock());
    if (!m_routes.insert(route).second) {
        // A duplicate was connected by whoever built it; undo that too, so its
        // events stop when the route is removed.
        route->disconnect();
        delete route;
        return;
    }
    indexRoute(route);
}

zelRoute* zelScene::findRoute(zelInt32 routeId) const {
    const zelMutexGuard guard(getSceneGraphLock());
    // Routes are ordered by their ID first: the first with the ID is the first
    // not below the smallest route of that ID.
    constexpr zelInt32 lowest = std::numeric_limits<zelInt32>::min();
    zelRoute probe(routeId, lowest, lowest, lowest, lowest);
    const auto at = m_routes.lower_bound(&probe);
    // The search may land on a higher ID: with routes 3 and 8, looking for 5 stops at 8, and the
    // comparison turns that into null.
    return at != m_routes.end() && (*at)->getRouteId() == routeId ? *at : nullptr;
}

// Removes one route per call; if several share the ID, the others stay.
bool zelScene::removeRoute(zelInt32 routeId) {
    const zelMutexGuard guard(getSceneGraphLock());
    zelRoute* const route = findRoute(routeId);
    if (!route)
        return false;
    forgetRoute(route);
    route->disconnect();
    delete route;
    return true;
}

zelInt32 zelScene::getRouteCount() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return static_cast<zelInt32>(m_routes.size());
}

// The copy is in the order of the set. The routes still belong to the scene, so the pointers last
// only until a route is removed.
std::vector<zelRoute*> zelScene::getRoutes() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return std::vector<zelRoute*>(m_routes.begin(), m_routes.end());
}

void zelScene::updateTime(zelInt64 milliseconds) {
    const zelMutexGuard guard(getSceneGraphLock());
    // Declared after the guard and so released before it: if events dropped the last other
    // reference, the scene ends here, still under the lock.
    const zelRef<zelScene> self(this);
    updateTimeSensors(milliseconds);
    if (m_media.empty())
        return;
    std::unique_ptr<zelStreamControlList> requests = m_media.update(milliseconds, *this);
    // Without a session the requests are simply discarded with their list.
    if (requests && m_session)
        m_session->streamControlList(std::move(requests));
}

void zelScene::updateTimeSensors(zelInt64 milliseconds) {
    const zelMutexGuard guard(getSceneGraphLock());
    const zelRef<zelScene> self(this);
    // A cascade may unregister sensors (even the one being evaluated): the walk
    // goes over a copy and evaluates only entries still registered.
    const std::vector<Entry> sensors = m_timeSensors.entries();
    for (const Entry& entry : sensors) {
        if (m_timeSensors.contains(entry))
            evaluateTimeSensor(entry.node, milliseconds, &entry);
    }
}

bool zelScene::followsTime() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return !m_timeSensors.empty() || !m_mediaNodes.empty() || !m_media.empty();
}

int zelScene::updateMediaNode(zelInt64 milliseconds, zelInt32 objectId) {
    // The audio output calls from its own thread: the lock keeps it from the tick.
    const zelMutexGuard guard(getSceneGraphLock());
    const zelRef<zelScene> self(this);
    return m_media.updateOne(milliseconds, objectId, *this);
}

void zelScene::getStreamControl(zelStreamControlRequest& request, zelInt32 objectId) {
    const zelMutexGuard guard(getSceneGraphLock());
    const zelRef<zelScene> self(this);
    m_media.getStreamControl(request, objectId);
}

// Evaluates the sensor whether or not it is registered; with no entry to check, only the
// destruction of the node cuts the step short.
void zelScene::updateTimeSensor(zelNode* timeSensor, zelInt64 milliseconds) {
    const zelMutexGuard guard(getSceneGraphLock());
    evaluateTimeSensor(timeSensor, milliseconds, nullptr);
}

// Runs one step of a sensor. An inactive one starts if the time lies in its window; an active one
// sends its time, handles the end of a cycle, sends the fraction and then stops if it must. Each
// value sent may destroy the node, so after a false result from an emit helper no field may be
// touched.
void zelScene::evaluateTimeSensor(zelNode* node, zelInt64 milliseconds, const Entry* entry) {
    TimeSensorFields f;
    if (!node || !f.bind(*node))
        return;
    // Milliseconds become seconds, the unit of the time fields: 1500 gives 1.5.
    const double t = static_cast<double>(milliseconds) * 0.001;
    const zelFieldWatch watch(node);
    // After every event: stop when the cascade destroyed or unregistered the node.
    const auto gone = [&] {
        return !watch.isAlive() || (entry && !m_timeSensors.contains(*entry));
    };
    const auto emitTime = [&](zelSFTime* field, double value) {
        // Stamped before the value is set, because setValue sends the events and whatever they
        // reach should find the new stamp.
        field->setTimeStamp(t);
        field->setValue(value);
        return !gone();
    };
    const auto emitBool = [&](zelSFBool* field, bool value) {
        field->setTimeStamp(t);
        field->setValue(value);
        return !gone();
    };
    const auto emitFraction = [&](float value) {
        f.fraction->setTimeStamp(t);
        f.fraction->setValue(value);
        return !gone();
    };

    bool stopNow = false;
    bool withFraction = true;
    if (!f.enabled->getValue()) {
        if (!f.isActive->getValue())
            return;
        stopNow = true;
        // Disabled after the current cycle began: one last fraction.
        withFraction = f.cycleTime->getTimeStamp() < f.enabled->getTimeStamp();
    }
    const double interval = f.cycleInterval->getValue();
    // The interval divides the elapsed time further down, so a value next to zero ends the step
    // here.
    if (std::fabs(interval) < static_cast<double>(1e-10f))
        return;
    // Start, stop and loop are read once, so events sent during this step that change them take
    // effect at the next one.
    const double start = f.startTime->getValue();
    const double stop = f.stopTime->getValue();
    const bool loop = f.loop->getValue();

    if (!f.isActive->getValue()) {
        bool inWindow;
        // A stop time not after the start is ignored. With start 10, interval 5 and no loop, the
        // sensor may start from 10 to 15; a stop of 12 shortens that to 12. When looping without a
        // valid stop, the window has no end.
        if (stop <= start)
            inWindow = loop ? t >= start : start <= t && t <= start + interval;
        else
            inWindow =
                loop ? start <= t && t <= stop : start <= t && t <= start + interval && t <= stop;
        if (!inWindow)
            return;
        // The cycle begins at the time of this tick, not at startTime: a start of 10 first seen at
        // 10.03 makes cycleTime 10.03. The chain ends at the first event that takes the node away.
        if (emitBool(f.isActive, true) && emitFraction(0.0f) && emitTime(f.cycleTime, t))
            emitTime(f.time, t);
        return;
    }

    if (!emitTime(f.time, t))
        return;
    bool restarted = false;
    bool fractionStep = withFraction;
    if (t - f.cycleTime->getValue() >= interval) {
        // Without loop the cycle closes with a fraction of exactly 1, however late the tick comes,
        // and then the sensor goes inactive.
        if (!loop) {
            if (emitFraction(1.0f))
                emitBool(f.isActive, false);
            return;
        }
        // The new cycle starts at this tick with fraction 0; time past the end of the old cycle is
        // not carried over. A sensor that was disabled before the cycle began starts no new one
        // and sends no fraction.
        if (withFraction) {
            if (!emitTime(f.cycleTime, t))
                return;
            restarted = true;
        } else {
            fractionStep = false;
        }
    }
    if (fractionStep) {
        double fraction = 0.0;
        if (!restarted) {
            // With cycleTime 10, interval 5 and t 12.5 the quotient is 0.5, which is sent as it
            // is; trunc drops any whole cycles.
            const double q = (t - f.cycleTime->getValue()) / interval;
            fraction = q - std::trunc(q);
            if (fraction > 1.0)
                fraction = 1.0;
        }
        if (!emitFraction(static_cast<float>(fraction)))
            return;
    }
    // A disabled sensor goes inactive only here, after its time and any last fraction have been
    // sent.
    if (stopNow) {
        emitBool(f.isActive, false);
        return;
    }
    // As in the start window, a stop time counts only when it lies after the start.
    if (stop > start && t >= stop)
        emitBool(f.isActive, false);
}

// Starts the scripts pending at the time of the call and takes their entries off the list. The
// result is the size of that copy, including entries that were unregistered before their turn.
int zelScene::startScripts() {
    const zelMutexGuard guard(getSceneGraphLock());
    const zelRef<zelScene> self(this);
    const std::vector<Entry> pending = m_pendingScripts.entries();
    for (const Entry& entry : pending) {
        // An earlier script may have removed this node, so the pointer is not used until the entry
        // is known to be registered.
        if (!m_pendingScripts.contains(entry))
            continue;
        if (auto* script = dynamic_cast<zelScript*>(entry.node))
            script->start();
    }
    // Scripts registered while these started wait for the next call.
    for (const Entry& entry : pending)
        m_pendingScripts.remove(entry);
    return static_cast<int>(pending.size());
}

// Prepares the pending scripts without holding the lock, so other threads can use the scene
// meanwhile. The entries stay in the list for startScripts.
int zelScene::prepareScripts() {
    std::vector<zelRef<zelNode>> pending;
    {
        const zelMutexGuard guard(getSceneGraphLock());
        // A node nothing holds yet (counted from 0) is left to start as it is: a reference
        // taken and let go of here would end it.
        for (zelNode* node : m_pendingScripts.nodes()) {
            if (node->getRefCount() > 0)
                pending.emplace_back(node);
        }
    }
    // Held by the references, whatever the scene does with them meanwhile.
    for (const zelRef<zelNode>& node : pending) {
        if (auto* script = dynamic_cast<zelScript*>(node.get()))
            script->prepare();
    }
    const int count = static_cast<int>(pending.size());
    // The last reference to a node the scene let go of meanwhile ends it under the lock, as
    // the scene would have.
    const zelMutexGuard guard(getSceneGraphLock());
    pending.clear();
    return count;
}

// A null session detaches the scene: lookups then give null, stream control gives 0, and server
// commands are dropped.
void zelScene::setSession(zelSceneSession* session) {
    const zelMutexGuard guard(getSceneGraphLock());
    m_session = session;
}

zelComposerInterface* zelScene::getMediaObject(zelInt32 objectId) const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_session ? m_session->findMediaObject(objectId) : nullptr;
}

zelSFNode* zelScene::getInlineSceneRoot(zelInt32 objectId) const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_session ? m_session->findChildSceneRoot(objectId) : nullptr;
}

zelNode* zelScene::getEnabledInputSensor() const {
    const zelMutexGuard guard(getSceneGraphLock());
    // Field 0 is checked by type before its value is read; a node of another shape is passed over.
    for (zelNode* node : m_inputSensors.nodes()) {
        const zelField* enabled = node->getField(0);
        if (enabled && enabled->getTypeCode() == zel::fieldType::SFBool &&
            static_cast<const zelSFBool*>(enabled)->getValue())
            return node;
    }
    return nullptr;
}

// The session is called with the scene graph lock held, so its handler must not wait for a thread
// that needs this lock.
void zelScene::sendServerCommand(const char* text) const {
    const zelMutexGuard guard(getSceneGraphLock());
    if (m_session && text)
        m_session->handleServerCommand(text);
}

int zelScene::sendStreamControl(const zelStreamControlRequest& request) const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_session ? m_session->streamControl(request) : 0;
}

// The three values change under one lock, so a reader that holds it does not see a new width with
// an old height.
void zelScene::setPixelGeometry(bool pixelMetric, zelInt32 width, zelInt32 height) {
    const zelMutexGuard guard(getSceneGraphLock());
    m_pixelMetric = pixelMetric;
    m_pixelWidth = width;
    m_pixelHeight = height;
}

// This and the lists below are copies of plain pointers: they do not keep the nodes alive, so hold
// the scene graph lock while using them.
std::vector<zelNode*> zelScene::getTimeSensors() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_timeSensors.nodes();
}

std::vector<zelNode*> zelScene::getPendingScripts() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_pendingScripts.nodes();
}

std::vector<zelNode*> zelScene::getInputSensors() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_inputSensors.nodes();
}

std::vector<zelNode*> zelScene::getMediaNodes() const {
    const zelMutexGuard guard(getSceneGraphLock());
    return m_mediaNodes.nodes();
}
