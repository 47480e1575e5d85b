/*
 * Collects the sensors that apply to a picked geometry into the pick path's own sensor list. The
 * visitor is sent to the groups of the hit from the last entry of the group path to the first, and
 * the typed visits lead into two helpers: visitGroup hands itself to the direct children, record
 * filters and stores. The walk uses up m_level, so setHitPath must come before each findSensors.
 * reset also clears the hover setting, which therefore has to be set after it.
 */
#include "client2/PRESENTATION/zelFindSensorVisitor.h"

void zelFindSensorVisitor::reset() {
    m_inGroup = false;
    m_touchAndAnchorOnly = false;
    m_found = false;
    m_path = nullptr;
    m_level = 0;
}

void zelFindSensorVisitor::setHitPath(zelPickPath* path) {
    m_path = path;
    m_level = path && path->hit ? path->hit->transformPath.count() : 0;
}

void zelFindSensorVisitor::findSensors() {
    if (m_path == nullptr || !m_path->hit)
        return;
    zelHit& hit = *m_path->hit;
    if (hit.geometry != nullptr)
        hit.geometry->accept(*this);
    // Cleared after the geometry's own visit, so nothing recorded there can keep the groups from
    // being asked.
    m_found = false;
    for (zelInt32 i = hit.groupPath.count() - 1; i >= 0 && !m_found; --i) {
        auto* group = static_cast<zelNode*>(hit.groupPath.get(i));
        if (group != nullptr)
            group->accept(*this);
    }
}

int zelFindSensorVisitor::visitGroup(zelNode* node) {
    if (node == nullptr || m_inGroup)
        return 0;
    const zelMFNode* children = node->getChildren();
    if (children == nullptr)
        return 0;
    // While this is set, transforms, anchors and plain groups met as children return at once,
    // which keeps the search to one level.
    m_inGroup = true;
    for (zelInt32 i = 0; i < children->getCount(); ++i) {
        if (zelNode* child = children->getNode(i))
            child->accept(*this);
    }
    m_inGroup = false;
    return 0;
}

int zelFindSensorVisitor::visit(zelTransform* node) {
    if (node == nullptr || m_inGroup)
        return 0;
    // With two transforms on the path, sensors directly inside the inner one are recorded with
    // level 2 and those between the two with level 1. The decrement must follow the visit, and it
    // runs even if the transform has no children.
    visitGroup(node);
    --m_level; // the groups above lie outside this transform
    return 0;
}

int zelFindSensorVisitor::visit(zelTransform2D* node) {
    if (node == nullptr || m_inGroup)
        return 0;
    visitGroup(node);
    --m_level;
    return 0;
}

int zelFindSensorVisitor::visit(zelAnchor* node) {
    if (node == nullptr || m_inGroup || m_path == nullptr)
        return 0;
    m_path->sensors.add(node, zelSensorAnchor, m_level);
    // Set whether or not a sensor turns up among the children, so the walk ends at this anchor.
    m_found = true;
    return visitGroup(node);
}

int zelFindSensorVisitor::visit(zelSwitch* node) {
    // Not a group of its own: its chosen child counts as a child of the group that holds it.
    if (node == nullptr)
        return 0;
    const zelInt32 choice = node->whichChoice.getValue();
    if (choice >= 0 && choice < node->choice.getCount()) {
        if (zelNode* child = node->choice.getNode(choice))
            child->accept(*this);
    }
    return 0;
}

void zelFindSensorVisitor::record(zelNode* sensor, const zelSFBool& enabled, zelSensorKind kind,
                                  bool dragSensor) {
    if (sensor == nullptr || m_path == nullptr || !enabled.getValue())
        return;
    // TouchSensor alone passes false here, so a hover drops proximity and visibility sensors along
    // with the dragging ones.
    if (dragSensor && m_touchAndAnchorOnly)
        return;
    m_path->sensors.add(sensor, kind, m_level);
    m_found = true;
}

int zelFindSensorVisitor::visit(zelTouchSensor* node) {
    // The null test is needed here although record has its own, because node->enabled is read
    // while the arguments are formed. The visits below follow the same pattern.
    if (node != nullptr)
        record(node, node->enabled, zelSensorTouch, false);
    return 0;
}

int zelFindSensorVisitor::visit(zelCylinderSensor* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorCylinder, true);
    return 0;
}

int zelFindSensorVisitor::visit(zelDiscSensor* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorDisc, true);
    return 0;
}

int zelFindSensorVisitor::visit(zelPlaneSensor* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorPlane, true);
    return 0;
}

int zelFindSensorVisitor::visit(zelPlaneSensor2D* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorPlane2D, true);
    return 0;
}

int zelFindSensorVisitor::visit(zelProximitySensor* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorProximity, true);
    return 0;
}

int zelFindSensorVisitor::visit(zelProximitySensor2D* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorProximity2D, true);
    return 0;
}

int zelFindSensorVisitor::visit(zelSphereSensor* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorSphere, true);
    return 0;
}

int zelFindSensorVisitor::visit(zelVisibilitySensor* node) {
    if (node != nullptr)
        record(node, node->enabled, zelSensorVisibility, true);
    return 0;
}
