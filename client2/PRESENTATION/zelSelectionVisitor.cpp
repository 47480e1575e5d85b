/*
 * Finds the geometry under the pointer by walking the scene with a ray instead of drawing it.
 * setPointer stores the position, a root or layer turns it into a world ray through its camera,
 * and the geometry visits bring that ray into local coordinates and file a hit where it meets the
 * shape. Transforms accumulate in the engine's model-view matrix, while two paths record the nodes
 * above the shape. Cameras, bitmap sizes, curve bounds and meshes come from the render maps, so
 * content that needs them must have been drawn first.
 */
#include "client2/PRESENTATION/zelSelectionVisitor.h"

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/PRESENTATION/zelTransformVisitor.h"
#include "client2/engine/zelGraphicsEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

// The largest finite float, used as the half extent of a layer side that has no bound.
constexpr zelFloat32 largestFloat = 3.4028235e38f;
// How far the sphere test's segment reaches along the world ray.
constexpr zelFloat32 sphereReach = 2000.0f;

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

// The corners are stored as given and not sorted, so the caller passes the smaller coordinates
// first.
zelAxisBox boxOf(zelFloat32 x0, zelFloat32 y0, zelFloat32 z0, zelFloat32 x1, zelFloat32 y1,
                 zelFloat32 z1) {
    zelAxisBox box;
    box.min = vec(x0, y0, z0);
    box.max = vec(x1, y1, z1);
    return box;
}

// Leaves the engine in model-view mode, which the push and pop calls of the transform visits rely
// on.
zelMatrix4f modelViewOf(zelGraphicsEngine& engine) {
    engine.setMatrixMode(greModelView);
    zelMatrix4f m;
    engine.getMatrix(m.m);
    return m;
}

void resetMatrix(zelGraphicsEngine& engine, zelInt32 mode) {
    engine.setMatrixMode(mode);
    engine.loadIdentity();
}

} // namespace

// Room for the deepest nesting is reserved at once; computeRay refuses to go past maxSavedRays, so
// the stack does not reallocate during a traversal.
zelSelectionVisitor::zelSelectionVisitor() {
    m_savedRays.reserve(maxSavedRays);
}

// The engine has to be set first, since without one the screen position is stored unconverted. The
// casts drop the fraction: 12.7 becomes 12.
void zelSelectionVisitor::setPointer(zelInt32 x, zelInt32 y) {
    zelFloat32 fx = static_cast<zelFloat32>(x);
    zelFloat32 fy = static_cast<zelFloat32>(y);
    if (m_engine != nullptr) {
        zelFloat32 width = 0;
        zelFloat32 height = 0;
        m_engine->screenToWindow(fx, fy, width, height);
    }
    m_pointerX = static_cast<zelInt32>(fx);
    m_pointerY = static_cast<zelInt32>(fy);
}

// Both matrices start as identity, so during the walk the model-view matrix holds object
// transforms only. The camera is left out of it because computeRay already gives the ray in world
// coordinates.
int zelSelectionVisitor::beginFrame() {
    if (m_engine != nullptr) {
        m_engine->frameMarker(1);
        resetMatrix(*m_engine, greProjection);
        resetMatrix(*m_engine, greModelView);
    }
    m_drawOrder = 0;
    return 0;
}

int zelSelectionVisitor::endFrame() {
    if (m_engine != nullptr) {
        resetMatrix(*m_engine, greProjection);
        resetMatrix(*m_engine, greModelView);
        m_engine->frameMarker(0);
    }
    return 0;
}

// The camera pointer refers to an entry the render maps own, so it must not outlive their use
// here. Clearing the rays and paths also drops whatever an unfinished traversal left on them.
int zelSelectionVisitor::reset() {
    zelRenderVisitorBase::reset();
    m_camera = nullptr;
    m_savedRays.clear();
    if (m_hits != nullptr)
        m_hits->recycleAll();
    m_transformPath.clear();
    m_groupPath.clear();
    return 1;
}

// Saves the current ray and replaces it with the one through the pointer as this camera sees it.
// True means a ray was pushed and the caller owes one popRay. On false the old ray stays in force
// and nothing may be popped, or an outer layer would lose its ray.
bool zelSelectionVisitor::computeRay(const zelCamera& camera) {
    if (m_savedRays.size() >= maxSavedRays || m_engine == nullptr)
        return false;
    m_savedRays.push_back(m_ray);
    zelMatrix4f modelView;
    zelMatrix4f projection;
    camera.getModelView(modelView);
    camera.getProjection(projection);
    const zelCamera::Viewport& v = camera.getViewport();
    const zelFloat32 viewport[4] = {static_cast<zelFloat32>(v.x), static_cast<zelFloat32>(v.y),
                                    static_cast<zelFloat32>(v.width),
                                    static_cast<zelFloat32>(v.height)};
    const zelFloat32 x = static_cast<zelFloat32>(m_pointerX);
    const zelFloat32 y = static_cast<zelFloat32>(m_pointerY);
    zelVec3f nearPoint;
    zelVec3f farPoint;
    // Window depth 0 lies on the near plane and depth 1 on the far plane, so the two points span
    // the line of sight for a perspective and a parallel projection alike.
    m_engine->unProject(x, y, 0, modelView.m, projection.m, viewport, nearPoint.x, nearPoint.y,
                        nearPoint.z);
    m_engine->unProject(x, y, 1, modelView.m, projection.m, viewport, farPoint.x, farPoint.y,
                        farPoint.z);
    m_ray.origin = nearPoint;
    m_ray.direction = minus(farPoint, nearPoint);
    normalize(m_ray.direction);
    return true;
}

void zelSelectionVisitor::popRay() {
    if (m_savedRays.empty())
        return;
    m_ray = m_savedRays.back();
    m_savedRays.pop_back();
}

// In 2-D each counted node gets the next number, so a later one ranks above an earlier one. In 3-D
// the number stands still and shapes differ by depth instead.
void zelSelectionVisitor::countIn2D() {
    if (!m_3d)
        ++m_drawOrder;
}

// --- Grouping ------------------------------------------------------------------------------

void zelSelectionVisitor::visitGroup(zelNode* node, bool threeD) {
    if (node == nullptr)
        return;
    bool pushed = false;
    if (m_root) {
        m_root = false;
        const zelCamera* camera = m_renderMaps ? m_renderMaps->cameras.get(node) : nullptr;
        if (camera == nullptr)
            return; // never drawn: nothing of it can be under the pointer
        m_camera = camera;
        pushed = computeRay(*camera);
        m_3d = threeD;
    }
    m_groupPath.push(node);
    visitChildren(node);
    m_groupPath.pop();
    if (pushed)
        popRay();
}

int zelSelectionVisitor::visit(zelGroup* node) {
    visitGroup(node, true);
    return 0;
}

int zelSelectionVisitor::visit(zelOrderedGroup* node) {
    visitGroup(node, false);
    return 0;
}

// A root layer is handled as a root group, while a nested one is first tested as a rectangle and
// then walked with its own camera and ray. A size of 200 by -1 gives half extents of 100 and
// largestFloat, so only the width limits it.
void zelSelectionVisitor::visitLayer(zelNode* node, const zelSFVec2f& size, bool threeD) {
    if (node == nullptr)
        return;
    if (m_root) {
        if (threeD)
            ++m_drawOrder;
        visitGroup(node, threeD);
        return;
    }
    // A nested layer covers its rectangle only (a negative size is unbounded).
    const zelFloat32 halfWidth = size[0] < 0 ? largestFloat : size[0] / 2;
    const zelFloat32 halfHeight = size[1] < 0 ? largestFloat : size[1] / 2;
    zelVec3f point;
    zelMatrix4f modelView;
    // The rectangle lies in the parent's coordinates, so this test has to come before computeRay
    // replaces the parent's ray.
    if (m_engine == nullptr ||
        !hitsBox(boxOf(-halfWidth, -halfHeight, 0, halfWidth, halfHeight, 0), point, modelView))
        return;
    const zelCamera* camera = m_renderMaps ? m_renderMaps->cameras.get(node) : nullptr;
    if (camera == nullptr)
        return;
    const zelCamera* savedCamera = m_camera;
    const bool saved3D = m_3d;
    m_camera = camera;
    const bool pushed = computeRay(*camera);
    m_3d = threeD;
    // A 3-D layer takes a single number for the geometry directly in it, because countIn2D does
    // not count while m_3d is set.
    if (threeD)
        ++m_drawOrder;
    m_groupPath.push(node);
    visitChildren(node);
    m_groupPath.pop();
    m_camera = savedCamera;
    m_3d = threeD ? false : saved3D;
    if (pushed)
        popRay();
}

int zelSelectionVisitor::visit(zelLayer2D* node) {
    if (node != nullptr)
        visitLayer(node, node->size, false);
    return 0;
}

int zelSelectionVisitor::visit(zelLayer3D* node) {
    if (node != nullptr)
        visitLayer(node, node->size, true);
    return 0;
}

// The matrix and both paths are pushed before the children and popped after them, so siblings see
// neither this transform nor this node. The mode is selected again before popMatrix because the
// pop acts on the stack of the current mode.
int zelSelectionVisitor::visit(zelTransform* node) {
    if (node == nullptr || m_engine == nullptr)
        return 0;
    m_engine->setMatrixMode(greModelView);
    m_engine->pushMatrix();
    applyTransform(*node, *m_engine);
    m_transformPath.push(node);
    m_groupPath.push(node);
    visitChildren(node);
    m_groupPath.pop();
    m_transformPath.pop();
    m_engine->setMatrixMode(greModelView);
    m_engine->popMatrix();
    return 0;
}

int zelSelectionVisitor::visit(zelTransform2D* node) {
    if (node == nullptr || m_engine == nullptr)
        return 0;
    m_engine->setMatrixMode(greModelView);
    m_engine->pushMatrix();
    applyTransform2D(*node, *m_engine);
    m_transformPath.push(node);
    m_groupPath.push(node);
    visitChildren(node);
    m_groupPath.pop();
    m_transformPath.pop();
    m_engine->setMatrixMode(greModelView);
    m_engine->popMatrix();
    return 0;
}

// An anchor moves nothing, so it joins the group path alone; that is how a hit can tell which
// anchors lie above it.
int zelSelectionVisitor::visit(zelAnchor* node) {
    if (node == nullptr)
        return 0;
    m_groupPath.push(node);
    visitChildren(node);
    m_groupPath.pop();
    return 0;
}

int zelSelectionVisitor::visit(zelBillboard* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    visitChildren(node);
    return 0;
}

int zelSelectionVisitor::visit(zelSwitch* node) {
    if (node == nullptr)
        return 0;
    // A choice outside the list selects no child: with two children, 0 and 1 are visited, while -1
    // and 2 visit nothing.
    const zelInt32 choice = node->whichChoice.getValue();
    if (choice >= 0 && choice < node->choice.getCount())
        acceptNode(node->choice.getNode(choice));
    return 0;
}

int zelSelectionVisitor::visit(zelShape* node) {
    if (node == nullptr || node->geometry.getNode() == nullptr)
        return 0;
    // The appearance goes first, so any draw-order numbers taken inside it come before the
    // geometry's. A shape without geometry skips its appearance too.
    acceptNode(node->appearance.getNode());
    acceptNode(node->geometry.getNode());
    return 0;
}

int zelSelectionVisitor::visit(zelCompositeTexture2D* node) {
    visitChildren(node);
    return 0;
}

int zelSelectionVisitor::visit(zelCompositeTexture3D* node) {
    visitChildren(node);
    return 0;
}

// --- Geometry ------------------------------------------------------------------------------

void zelSelectionVisitor::localRay(zelMatrix4f& modelView, zelMatrix4f& inverse,
                                   zelVec3f& origin, zelVec3f& far, zelFloat32 reach) const {
    modelView = modelViewOf(*m_engine);
    invert(modelView, inverse);
    origin = m_ray.origin;
    far = vec(m_ray.origin.x + reach * m_ray.direction.x,
              m_ray.origin.y + reach * m_ray.direction.y,
              m_ray.origin.z + reach * m_ray.direction.z);
    transformPoint(origin, inverse);
    transformPoint(far, inverse);
}

// Under a translation by (5, 0, 0), a world ray from (5, 0, 10) along -z becomes local points (0,
// 0, 10) and (0, 0, 9), hence the direction (0, 0, -1). It is normalized again because a scale in
// the matrix changes its length. The point comes back in local coordinates.
bool zelSelectionVisitor::hitsBox(const zelAxisBox& box, zelVec3f& point,
                                  zelMatrix4f& modelView) const {
    zelMatrix4f inverse;
    zelRay local;
    zelVec3f far;
    localRay(modelView, inverse, local.origin, far, 1.0f);
    local.direction = minus(far, local.origin);
    normalize(local.direction);
    zelInt32 mode = zelHitNone;
    return intersectRayBox(box, local, point, mode);
}

void zelSelectionVisitor::testBox(zelNode* node, zelGeometryKind kind, const zelAxisBox& box) {
    if (m_engine == nullptr || m_hits == nullptr)
        return;
    zelVec3f point;
    zelMatrix4f modelView;
    if (hitsBox(box, point, modelView))
        fileHit(node, kind, point, modelView, &box);
}

// Callers have checked the engine and the hit list. The point goes from local to world coordinates
// through modelView and then through the camera's view, so depths of shapes under different
// transforms can be compared.
void zelSelectionVisitor::fileHit(zelNode* node, zelGeometryKind kind,
                                  const zelVec3f& localPoint, const zelMatrix4f& modelView,
                                  const zelAxisBox* box) {
    std::unique_ptr<zelHit> hit = m_hits->takeSpare();
    hit->point = localPoint;
    transformPoint(hit->point, modelView);
    if (m_camera != nullptr) {
        zelMatrix4f cameraView;
        m_camera->getModelView(cameraView);
        transformPoint(hit->point, cameraView);
    }
    if (box != nullptr) {
        hit->box = *box;
        hit->boxValid = true;
    }
    hit->geometry = node;
    hit->kind = kind;
    // The paths are copied because the visitor's own ones shrink again as the walk returns from
    // the shape.
    copyNodePath(hit->transformPath, m_transformPath);
    copyNodePath(hit->groupPath, m_groupPath);
    m_engine->setMatrixMode(greProjection);
    m_engine->getMatrix(hit->projection.m);
    m_engine->setMatrixMode(greModelView);
    if (m_camera != nullptr) {
        hit->camera = *m_camera;
        hit->viewport = m_camera->getViewport();
    }
    hit->drawOrder = m_drawOrder;
    // Flat content has no depth of its own, so z is zeroed and the draw order is left to tell 2-D
    // hits apart.
    if (!m_3d)
        hit->point.z = 0;
    m_hits->insertOrdered(std::move(hit));
}

int zelSelectionVisitor::visit(zelBitmap* node) {
    if (node == nullptr)
        return 0;
    // Counted before the size is looked up, so the numbers of later shapes do not depend on
    // whether this bitmap can be tested.
    countIn2D();
    const zelTextureSize* size = m_renderMaps ? m_renderMaps->textureSizes.get(node) : nullptr;
    if (size == nullptr)
        return 0;
    testBox(node, zelGeometryBitmap,
            boxOf(-size->width / 2, -size->height / 2, 0, size->width / 2, size->height / 2, 0));
    return 0;
}

int zelSelectionVisitor::visit(zelBox* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    // The box is centred on the local origin: a size of 2, 4, 6 runs from (-1, -2, -3) to (1, 2,
    // 3).
    const zelFloat32 x = node->size[0] / 2;
    const zelFloat32 y = node->size[1] / 2;
    const zelFloat32 z = node->size[2] / 2;
    testBox(node, zelGeometryBox, boxOf(-x, -y, -z, x, y, z));
    return 0;
}

int zelSelectionVisitor::visit(zelCircle* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    const zelFloat32 r = node->radius.getValue();
    // The circle is tested by its bounding square: with radius 5 the point (4, 4) counts as a hit,
    // although it lies about 5.66 from the centre.
    testBox(node, zelGeometryCircle, boxOf(-r, -r, 0, r, r, 0));
    return 0;
}

int zelSelectionVisitor::visit(zelCylinder* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    // The axis runs along y, so the radius bounds x and z while half the height bounds y.
    const zelFloat32 r = node->radius.getValue();
    const zelFloat32 h = node->height.getValue() / 2;
    testBox(node, zelGeometryCylinder, boxOf(-r, -h, -r, r, h, r));
    return 0;
}

int zelSelectionVisitor::visit(zelRectangle* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    const zelFloat32 x = node->size[0] / 2;
    const zelFloat32 y = node->size[1] / 2;
    testBox(node, zelGeometryRectangle, boxOf(-x, -y, 0, x, y, 0));
    return 0;
}

int zelSelectionVisitor::visit(zelCurve2D* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    const zelCurve2DCache* cache = m_renderMaps ? m_renderMaps->curve2DCaches.get(node) : nullptr;
    if (cache == nullptr)
        return 0;
    // The bounds hold the smaller x and y first, then the larger x and y.
    const zelFloat32* b = cache->bounds;
    testBox(node, zelGeometryCurve2D, boxOf(b[0], b[1], 0, b[2], b[3], 0));
    return 0;
}

void zelSelectionVisitor::testMeshBox(zelNode* node, zelGeometryKind kind) {
    // Indexed sets are tested against the bounds of the mesh the display visitor built; a set
    // not drawn yet has no mesh and cannot be hit.
    const zelMeshCache* cache = m_renderMaps ? m_renderMaps->meshCaches.get(node) : nullptr;
    if (cache == nullptr)
        return;
    zelAxisBox box;
    box.min = cache->bounds.min;
    box.max = cache->bounds.max;
    testBox(node, kind, box);
}

int zelSelectionVisitor::visit(zelIndexedFaceSet* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    testMeshBox(node, zelGeometryIndexedFaceSet);
    return 0;
}

int zelSelectionVisitor::visit(zelIndexedFaceSet2D* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    testMeshBox(node, zelGeometryIndexedFaceSet2D);
    return 0;
}

int zelSelectionVisitor::visit(zelText* node) {
    if (node == nullptr)
        return 0;
    countIn2D();
    if (node->fontStyle.getNode() == nullptr) {
        // The display visitor lays text out with a default style; picking measures with the same.
        zelNode* style = createFontStyle();
        if (style == nullptr)
            return 0;
        // The style stays in the text's field, so the next visit finds it there and creates no
        // other.
        style->setScene(node->getScene());
        node->fontStyle.setValue(style);
    }
    const auto* style = static_cast<const zelFontStyle*>(node->fontStyle.getNode());
    const zelFloat32 size = style->size.getValue();
    const zelFloat32 spacing = style->spacing.getValue();
    const zelInt32 lines = node->string.getCount();
    zelFloat32 width = 0;
    for (zelInt32 i = 0; i < lines; ++i) {
        const zelFloat32* length = node->length.getElement(i);
        zelFloat32 w = 0;
        // A positive length fixes the line's width. Otherwise it is estimated from the byte count
        // at 0.6 of the size per byte: "hello" at size 10 gives 30.
        if (length != nullptr && *length > 0) {
            w = *length;
        } else {
            const char* text = node->string.getText(i);
            const std::size_t characters = text ? std::strlen(text) : 0;
            w = size * static_cast<zelFloat32>(characters) * 0.6f;
        }
        width = std::max(width, w);
    }
    // The first baseline is at y = 0 and further lines go down. Three lines at size 10 and spacing
    // 1 span y from -20 to 10; max keeps the bottom at zero when there are no lines.
    const zelFloat32 top = spacing * size;
    const zelFloat32 bottom = -static_cast<zelFloat32>(std::max(lines - 1, 0)) * spacing * size;
    testBox(node, zelGeometryText, boxOf(0, bottom, 0, width, top, 0));
    return 0;
}

int zelSelectionVisitor::visit(zelSphere* node) {
    if (node == nullptr || m_engine == nullptr || m_hits == nullptr)
        return 0;
    countIn2D();
    // The segment N + t(F - N) in the sphere's own coordinates, F far along the world ray; the
    // nearest intersection not behind N is the point the eye sees.
    zelMatrix4f modelView;
    zelMatrix4f inverse;
    zelVec3f nearPoint;
    zelVec3f farPoint;
    localRay(modelView, inverse, nearPoint, farPoint, sphereReach);
    const zelVec3f d = minus(farPoint, nearPoint);
    const zelFloat32 r = node->radius.getValue();
    const zelFloat32 a = dot(d, d);
    const zelFloat32 b = 2 * dot(nearPoint, d);
    const zelFloat32 c = dot(nearPoint, nearPoint) - r * r;
    const zelFloat32 discriminant = b * b - 4 * a * c;
    // A zero-length segment would divide by zero below, and a negative discriminant means the line
    // misses the sphere.
    if (a <= 0 || discriminant < 0)
        return 0;
    const zelFloat32 root = std::sqrt(discriminant);
    // The smaller root is the nearer crossing. From (0, 0, 10) along -z with radius 1 and no
    // transform, d is (0, 0, -2000), a is 4000000, b is -40000 and c is 99, so the root is 4000
    // and t is 0.0045, which puts the hit at z = 1.
    zelFloat32 t = (-b - root) / (2 * a);
    if (t < 0)
        t = (-b + root) / (2 * a); // the origin lies inside the sphere
    // Both crossings lie behind the ray's origin, so the sphere is not in view.
    if (t < 0)
        return 0;
    const zelVec3f point = vec(nearPoint.x + t * d.x, nearPoint.y + t * d.y, nearPoint.z + t * d.z);
    fileHit(node, zelGeometrySphere, point, modelView, nullptr);
    return 0;
}
