#pragma once

#include "client2/PRESENTATION/zelIgnoringNodeVisitor.h"
#include "client2/PRESENTATION/zelPickRecords.h"
#include "client2/scene/nodes/zelNodes.h"

// Finds the pointing-device sensors that govern a picked geometry: walking the hit's group path
// from the innermost group outwards, the first group that holds sensors among its direct children
// gives them all, and no group above it is asked. An Anchor on the way is itself recorded. Each
// record carries how many transforms of the hit's path apply to its sensor. A disabled sensor is
// never recorded; with touch-and-anchor-only set (a hover) only TouchSensors and Anchors are.
class zelFindSensorVisitor : public zelIgnoringNodeVisitor {
public:
    using zelIgnoringNodeVisitor::visit;

    // Forgets the pick path and clears every flag.
    void reset();
    // The path to search; the level starts at the depth of its transform path.
    void setHitPath(zelPickPath* path);
    void setTouchAndAnchorOnly(bool only) { m_touchAndAnchorOnly = only; }
    void findSensors();

    int visit(zelGroup* node) override { return visitGroup(node); }
    int visit(zelOrderedGroup* node) override { return visitGroup(node); }
    int visit(zelLayer2D* node) override { return visitGroup(node); }
    int visit(zelLayer3D* node) override { return visitGroup(node); }
    int visit(zelLayout* node) override { return visitGroup(node); }
    int visit(zelForm* node) override { return visitGroup(node); }
    int visit(zelCompositeTexture2D* node) override { return visitGroup(node); }
    int visit(zelCompositeTexture3D* node) override { return visitGroup(node); }
    int visit(zelTransform* node) override;
    int visit(zelTransform2D* node) override;
    int visit(zelAnchor* node) override;
    int visit(zelSwitch* node) override;

    int visit(zelTouchSensor* node) override;
    int visit(zelCylinderSensor* node) override;
    int visit(zelDiscSensor* node) override;
    int visit(zelPlaneSensor* node) override;
    int visit(zelPlaneSensor2D* node) override;
    int visit(zelProximitySensor* node) override;
    int visit(zelProximitySensor2D* node) override;
    int visit(zelSphereSensor* node) override;
    int visit(zelVisibilitySensor* node) override;

private:
    // Visits the direct children once; a group met among them is not descended into.
    int visitGroup(zelNode* node);
    void record(zelNode* sensor, const zelSFBool& enabled, zelSensorKind kind, bool dragSensor);

    bool m_inGroup = false; // the recursion guard
    bool m_touchAndAnchorOnly = false;
    bool m_found = false;
    zelPickPath* m_path = nullptr;
    zelInt32 m_level = 0;
};
