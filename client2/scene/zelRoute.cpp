/*
 * Links two fields by entering the in-field among the out-field's route targets, and takes that
 * entry out again. The ids are kept apart from the link: setIds changes no connection, and connect
 * changes no id. Ordering and equality look at the ids alone.
 */
#include "client2/scene/zelRoute.h"

#include "client2/scene/zelSFNode.h"

zelRoute::zelRoute() = default;

zelRoute::zelRoute(zelInt32 routeId, zelInt32 outNodeId, zelInt32 outFieldRef, zelInt32 inNodeId,
                   zelInt32 inFieldRef)
    : m_routeId(routeId), m_outNodeId(outNodeId), m_outFieldRef(outFieldRef), m_inNodeId(inNodeId),
      m_inFieldRef(inFieldRef) {}

zelRoute::~zelRoute() = default;

void zelRoute::setIds(zelInt32 outNodeId, zelInt32 outFieldRef, zelInt32 inNodeId,
                      zelInt32 inFieldRef) {
    m_outNodeId = outNodeId;
    m_outFieldRef = outFieldRef;
    m_inNodeId = inNodeId;
    m_inFieldRef = inFieldRef;
}

void zelRoute::connect(zelSFNode* outHolder, zelField* outField, zelSFNode* inHolder,
                       zelField* inField) {
    // The old entry must go while the ends still refer to the old fields; after the resets below
    // it could not be found.
    if (m_connected)
        disconnect();
    m_outHolder.reset(outHolder);
    m_inHolder.reset(inHolder);
    m_outField.reset(outField);
    m_inField.reset(inField);
    // With either field null the ends are remembered, but the route stays unconnected.
    if (outField && inField) {
        outField->addRouteTarget(inField);
        m_connected = true;
    }
}

void zelRoute::disconnect() {
    if (m_connected && m_outField.get() && m_inField.get())
        m_outField.get()->removeRouteTarget(m_inField.get());
    m_connected = false;
}

bool zelRoute::lessThan(const zelRoute& a, const zelRoute& b) {
    if (a.m_routeId != b.m_routeId)
        return a.m_routeId < b.m_routeId;
    if (a.m_outNodeId != b.m_outNodeId)
        return a.m_outNodeId < b.m_outNodeId;
    if (a.m_outFieldRef != b.m_outFieldRef)
        return a.m_outFieldRef < b.m_outFieldRef;
    if (a.m_inNodeId != b.m_inNodeId)
        return a.m_inNodeId < b.m_inNodeId;
    return a.m_inFieldRef < b.m_inFieldRef;
}

// Equal means that neither orders before the other, so all five numbers match.
bool zelRoute::equals(const zelRoute& other) const {
    return !lessThan(*this, other) && !lessThan(other, *this);
}

zelSFNode* zelRoute::getOutHolder() const {
    // Only connect sets this end, and it takes a zelSFNode, so the downcast holds.
    return static_cast<zelSFNode*>(m_outHolder.get());
}

zelSFNode* zelRoute::getInHolder() const {
    return static_cast<zelSFNode*>(m_inHolder.get());
}

void zelRoute::setName(const char* name) {
    // Null keeps an earlier name.
    if (!name)
        return;
    m_name = name;
    m_hasName = true;
}
