#pragma once

#include "client2/PRESENTATION/zelPickRecords.h"
#include "client2/PRESENTATION/zelRenderVisitorBase.h"
#include "client2/scene/nodes/zelNodes.h"

#include <vector>

// Finds the geometry under the pointer. The traversal follows the scene as the display visitor
// drew it: each top group or layer casts a pick ray from the camera the display visitor recorded
// for it, Transforms move the ray into each geometry's local coordinates (through the engine's
// model-view stack), and every geometry whose bounding shape the ray meets is filed in the hit
// list. The list is ordered as the eye sees it: later-drawn 2-D geometry first, then nearer
// hits first. Bounds come from the render maps (texture sizes, mesh and Curve2D caches), so
// geometry that was never drawn is never hit.
//
// Form, Layout, Collision, LOD and Inline are not entered. Runs under the global scene lock on
// the thread that delivers pointer events; uses the engine's matrix stack between beginFrame
// and endFrame.
class zelSelectionVisitor : public zelRenderVisitorBase {
public:
    using zelRenderVisitorBase::visit;
    static constexpr std::size_t maxSavedRays = 32;

    zelSelectionVisitor();

    // The pointer in widget pixels; mapped through the engine's screen-to-window conversion
    // when an engine is set (full screen draws into a scaled, offset area), truncated.
    void setPointer(zelInt32 x, zelInt32 y);
    zelInt32 pointerX() const { return m_pointerX; }
    zelInt32 pointerY() const { return m_pointerY; }
    void setHitList(zelHitList* hits) { m_hits = hits; }
    zelHitList* getHitList() const { return m_hits; }
    const zelRay& getRay() const { return m_ray; }

    int beginFrame() override;
    int endFrame() override;
    // Forgets maps, engine and camera, moves pending hits to the spares, empties the paths.
    int reset() override;

    int visit(zelGroup* node) override;
    int visit(zelOrderedGroup* node) override;
    int visit(zelLayer2D* node) override;
    int visit(zelLayer3D* node) override;
    int visit(zelTransform* node) override;
    int visit(zelTransform2D* node) override;
    int visit(zelAnchor* node) override;
    int visit(zelBillboard* node) override;
    int visit(zelSwitch* node) override;
    int visit(zelShape* node) override;
    int visit(zelCompositeTexture2D* node) override;
    int visit(zelCompositeTexture3D* node) override;

    int visit(zelBitmap* node) override;
    int visit(zelBox* node) override;
    int visit(zelCircle* node) override;
    int visit(zelCylinder* node) override;
    int visit(zelRectangle* node) override;
    int visit(zelCurve2D* node) override;
    int visit(zelIndexedFaceSet* node) override;
    int visit(zelIndexedFaceSet2D* node) override;
    int visit(zelText* node) override;
    int visit(zelSphere* node) override;

private:
    // Pushes the current ray and casts a new one from the camera; false (nothing pushed) when
    // 32 rays are saved already.
    bool computeRay(const zelCamera& camera);
    void popRay();
    void visitGroup(zelNode* node, bool threeD);
    void visitLayer(zelNode* node, const zelSFVec2f& size, bool threeD);
    // The world ray in the engine's current model-view's local coordinates; M is that matrix.
    void localRay(zelMatrix4f& modelView, zelMatrix4f& inverse, zelVec3f& origin,
                  zelVec3f& far, zelFloat32 reach) const;
    bool hitsBox(const zelAxisBox& box, zelVec3f& point, zelMatrix4f& modelView) const;
    void testBox(zelNode* node, zelGeometryKind kind, const zelAxisBox& box);
    void testMeshBox(zelNode* node, zelGeometryKind kind);
    void fileHit(zelNode* node, zelGeometryKind kind, const zelVec3f& localPoint,
                 const zelMatrix4f& modelView, const zelAxisBox* box);
    void countIn2D();

    zelInt32 m_pointerX = 0;
    zelInt32 m_pointerY = 0;
    zelRay m_ray;
    std::vector<zelRay> m_savedRays;
    zelInt32 m_drawOrder = 0;
    zelHitList* m_hits = nullptr;
    const zelCamera* m_camera = nullptr;
    zelPList m_transformPath;
    zelPList m_groupPath;
};
