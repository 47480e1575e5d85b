// The display visitor's scene entry, the set-up of each scene's or layer's top node (mode,
// viewport, projection, background, viewpoint, camera record), grouping and transform nodes,
// and the transparency pass.

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {
// Engine blend factors: source alpha, one minus source alpha.
constexpr zelInt32 kBlendSourceAlpha = 6;
constexpr zelInt32 kBlendOneMinusSourceAlpha = 8;
constexpr zelInt32 kFillSolid = 2;

// The comparison is exact, with no tolerance: the transform visits use it to leave out engine
// calls that would not change the matrix, so the smallest non-zero value still has to count.
bool isZero(const float* v, int n) {
    for (int i = 0; i < n; ++i) {
        if (v[i] != 0.0f) {
            return false;
        }
    }
    return true;
}
} // namespace

// Null when there are no render maps or the node has no set yet; the background methods accept
// that null and do nothing.
zelBindableSet* zelDisplayVisitor::bindableSetOf(zelNode* node) const {
    return m_renderMaps != nullptr ? m_renderMaps->bindableSets.get(node) : nullptr;
}

// True only if the node's scene uses pixel metrics and both its width and height are above zero. A
// root visit then uses these dimensions, and the 2D projection maps one unit to one pixel.
bool zelDisplayVisitor::declaresSize(const zelNode* node) const {
    const zelScene* scene = node != nullptr ? node->getScene() : nullptr;
    return scene != nullptr && scene->getPixelMetric() && scene->getPixelWidth() > 0 &&
           scene->getPixelHeight() > 0;
}

// The content is the root node of another scene, looked up by object id in this node's own scene.
// An id of -1, a node without a scene or an inline scene that has no root yet draws nothing, and
// the next visit tries again.
int zelDisplayVisitor::visit(zelInline* node) {
    if (node == nullptr || m_engine == nullptr || m_renderMaps == nullptr) {
        return 0;
    }
    const zelInt32 objectId = node->url.getFirstObjectId();
    if (objectId == -1 || node->getScene() == nullptr) {
        return 0;
    }
    const zelSFNode* holder = node->getScene()->getInlineSceneRoot(objectId);
    zelNode* root = holder != nullptr ? holder->getNode() : nullptr;
    if (root == nullptr) {
        return 0;
    }
    // A root that has no bindable set gets a pass of the bindable visitor before it is drawn,
    // because the root's own visit looks the set up for its background and viewpoint. Once the set
    // exists, later visits skip the pass.
    if (m_renderMaps->bindableSets.get(root) == nullptr) {
        // m_root still describes the Inline here, so this must be tested before the flag is set
        // for the inlined root below.
        if (m_root) {
            requestOutputSize(node);
        }
        m_bindables.setRenderMaps(m_renderMaps);
        m_bindables.setGraphicsEngine(m_engine);
        m_bindables.beginFrame();
        root->accept(m_bindables);
        m_bindables.endFrame();
    }
    // Makes the inlined root take the root branch of its visit, which sets up mode, projection and
    // background instead of just walking its children.
    m_root = true;
    root->accept(*this);
    return 0;
}

// A null set, or one that is not a 3D set, leaves the screen uncleared. Only the first sky colour
// is used; with no sky colour the clear uses whatever colour the engine already holds.
void zelDisplayVisitor::applyBackground(zelBindableSet* set, bool boundOnly) {
    auto* stacks = dynamic_cast<zelBindableSet3D*>(set);
    if (stacks == nullptr) {
        return;
    }
    // Nested layers pass boundOnly. With nothing bound and no background of its own, such a layer
    // is not cleared, so what was drawn behind it stays visible.
    if (boundOnly && stacks->background.isEmpty() && !m_layerHasBackground) {
        return;
    }
    auto* background = static_cast<zelBackground*>(stacks->background.inForce());
    if (background->skyColor.getCount() > 0) {
        const float* sky = background->skyColor.getElement(0);
        m_engine->setClearColor(sky[0], sky[1], sky[2], 1.0f);
    }
    m_engine->clear(greClearColor);
}

// The 2D counterpart of applyBackground, with the same boundOnly rule; a set that is not a 2D set
// is ignored.
void zelDisplayVisitor::applyBackground2D(zelBindableSet* set, bool boundOnly) {
    auto* stacks = dynamic_cast<zelBindableSet2D*>(set);
    if (stacks == nullptr) {
        return;
    }
    // The stack's default holds the layer's own background field (the bindable visitor copies
    // it there), so a nested layer naming a background shows it without a bind.
    if (boundOnly && stacks->background2D.isEmpty() && !m_layerHasBackground) {
        return;
    }
    auto* background = static_cast<zelBackground2D*>(stacks->background2D.inForce());
    // A picture background is the texture code's; a plain one is a clear.
    if (background->url.getCount() > 0) {
        return;
    }
    const float* back = background->backColor.getValue();
    m_engine->setClearColor(back[0], back[1], back[2], 1.0f);
    m_engine->clear(greClearColor);
}

// Loads both the projection and the model-view matrix and leaves model-view selected. The viewport
// must be set before the call, since the aspect ratio is read from it.
void zelDisplayVisitor::applyViewpoint(zelBindableSet* set) {
    zelBindableStack* stack = stackOf(set, zelBindableKind::viewpoint);
    if (stack == nullptr) {
        return;
    }
    auto* viewpoint = static_cast<zelViewpoint*>(stack->inForce());
    zelFloat32 x, y, width, height;
    m_engine->getViewport(x, y, width, height);
    // An empty viewport would mean a division by zero in the aspect ratio, so both matrices are
    // left as they were.
    if (width == 0 || height == 0) {
        return;
    }
    const zelFloat32 aspect = width / height;
    zelFloat32 fieldOfView = viewpoint->fieldOfView.getValue();
    // The field of view is the wider one of the window; a portrait window keeps it horizontal.
    if (width < height) {
        // For a window 300 wide and 600 high the aspect is 0.5, and a field of view of 0.785
        // becomes 2 * atan(0.414 / 0.5), about 1.38.
        fieldOfView = 2.0f * std::atan(std::tan(fieldOfView / 2.0f) / aspect);
    }
    m_engine->setMatrixMode(greProjection);
    m_engine->loadIdentity();
    m_engine->perspective(fieldOfView, aspect, m_near, m_far);
    // The depth buckets must span the same far distance as the projection just loaded.
    buckets().setDepthRange(m_far);
    m_engine->setMatrixMode(greModelView);
    m_engine->loadIdentity();
    const float* orientation = viewpoint->orientation.getValue();
    const float* position = viewpoint->position.getValue();
    // This is the inverse of the camera's placement, so the angle and position are negated and the
    // rotation is issued before the translation. With no rotation and a position of (0, 0, 10),
    // the world's origin ends up at z = -10 in front of the camera. Swapping the two calls would
    // turn the scene about the wrong point.
    m_engine->rotate(-orientation[3], orientation[0], orientation[1], orientation[2]);
    m_engine->translate(-position[0], -position[1], -position[2]);
}

// Takes a snapshot of the engine's current matrices and viewport, so it must run after they are
// set up and before the children change the model-view matrix. The node's record is created on the
// first call and overwritten on later ones.
void zelDisplayVisitor::storeCamera(zelNode* node) {
    zelCamera* camera = m_renderMaps->cameras.get(node);
    if (camera == nullptr) {
        auto made = std::make_unique<zelCamera>();
        camera = made.get();
        m_renderMaps->cameras.put(node, std::move(made));
    }
    zelFloat32 matrix[16];
    // getMatrix reads the matrix of the selected mode, so the mode is switched for each read and
    // the caller's mode is put back afterwards.
    const zelInt32 mode = m_engine->getMatrixMode();
    m_engine->setMatrixMode(greProjection);
    m_engine->getMatrix(matrix);
    camera->setProjection(matrix, 1);
    m_engine->setMatrixMode(greModelView);
    m_engine->getMatrix(matrix);
    camera->setModelView(matrix, 1);
    m_engine->setMatrixMode(mode);
    zelFloat32 x, y, width, height;
    m_engine->getViewport(x, y, width, height);
    // The viewport recorded is the engine's, which for a clipped layer is the visible part only;
    // fractions of a pixel are cut off.
    camera->setViewport(static_cast<zelInt32>(x), static_cast<zelInt32>(y),
                        static_cast<zelInt32>(width), static_cast<zelInt32>(height));
}

// Works out the layer's rectangle in window pixels: the whole of it goes to m_viewport2D and the
// visible part to m_clipViewport and the engine. A nested call needs m_viewport2D to hold the
// parent's rectangle still, and the model-view matrix to be selected and to carry the layer's
// position. Returns false when nothing is visible; the engine's viewport is then unchanged, but
// the members are already overwritten.
bool zelDisplayVisitor::layerViewport(zelNode* layer, bool top, zelFloat32 width,
                                      zelFloat32 height) {
    m_viewportClipped = false;
    zelFloat32 x = 0;
    zelFloat32 y = 0;
    zelFloat32 vx, vy, vw, vh;
    m_engine->getViewport(vx, vy, vw, vh);
    if (width <= 0 || height <= 0) {
        zelFloat32 area[4] = {vx, vy, vw, vh};
        // A top node without a size of its own takes the scene's declared size, placed at the
        // window's origin, and otherwise the engine's viewport.
        if (top && declaresSize(layer)) {
            const zelScene* scene = layer->getScene();
            area[0] = 0;
            area[1] = 0;
            area[2] = static_cast<zelFloat32>(scene->getPixelWidth());
            area[3] = static_cast<zelFloat32>(scene->getPixelHeight());
        }
        // Each dimension is filled in by itself: a top layer of size (200, -1) keeps its width of
        // 200 at x = 0 and takes only its height and y from the area.
        if (width <= 0) {
            width = area[2];
            x = area[0];
        }
        if (height <= 0) {
            height = area[3];
            y = area[1];
        }
    }
    if (!top) {
        zelFloat32 modelView[16];
        m_engine->getMatrix(modelView);
        if (m_sceneHasSize) {
            // Pixel metrics: the translation is in pixels from the parent's centre.
            x = modelView[3] - width / 2 + m_viewport2D[2] / 2 + m_viewport2D[0];
            // Elements 3 and 7 of the matrix hold the translation. In a parent rectangle of (0, 0,
            // 400, 300), a layer of 100 by 80 translated by (50, -20) gets x = 50 - 50 + 200 = 200
            // and y = -20 - 40 + 150 = 90.
            y = modelView[7] - height / 2 + m_viewport2D[3] / 2 + m_viewport2D[1];
        } else {
            // The layer's corners about its own origin, which the model-view matrix carries to
            // the layer's centre.
            zelFloat32 projection[16];
            m_engine->setMatrixMode(greProjection);
            m_engine->getMatrix(projection);
            m_engine->setMatrixMode(greModelView);
            zelFloat32 x0, y0, x1, y1;
            m_engine->projectToWindow(-width / 2, -height / 2, modelView, projection, m_viewport2D,
                                      x0, y0);
            m_engine->projectToWindow(width / 2, height / 2, modelView, projection, m_viewport2D,
                                      x1, y1);
            // A transform that mirrors or turns the layer can swap the projected corners, so the
            // smaller coordinate is taken as the origin and the size is made positive.
            x = std::min(x0, x1);
            y = std::min(y0, y1);
            width = std::fabs(x1 - x0);
            height = std::fabs(y1 - y0);
        }
    }
    // From here on m_viewport2D is this layer's rectangle, and layers nested in it are placed
    // against it. The parent's values were needed by the calculations above.
    m_viewport2D[0] = x;
    m_viewport2D[1] = y;
    m_viewport2D[2] = width;
    m_viewport2D[3] = height;

    // Clip to the engine viewport; the projection makes up for the part cut away.
    zelFloat32 x0 = std::max(x, vx);
    zelFloat32 y0 = std::max(y, vy);
    zelFloat32 x1 = std::min(x + width, vx + vw);
    zelFloat32 y1 = std::min(y + height, vy + vh);
    // A layer wholly outside the viewport would give a negative size; it is made zero so that the
    // test below reports it as invisible.
    if (x1 < x0) {
        x1 = x0;
    }
    if (y1 < y0) {
        y1 = y0;
    }
    // A layer at (-50, 0) of 200 by 100 in a viewport of (0, 0, 400, 300) keeps the visible part
    // (0, 0, 150, 100) and counts as clipped.
    m_clipViewport[0] = x0;
    m_clipViewport[1] = y0;
    m_clipViewport[2] = x1 - x0;
    m_clipViewport[3] = y1 - y0;
    m_viewportClipped =
        x0 != x || y0 != y || m_clipViewport[2] != width || m_clipViewport[3] != height;
    if (m_clipViewport[2] <= 0 || m_clipViewport[3] <= 0) {
        return false;
    }
    m_engine->setViewport(m_clipViewport[0], m_clipViewport[1], m_clipViewport[2],
                          m_clipViewport[3]);
    return true;
}

// layerViewport overwrites all three members, even when it returns false, so a nested layer saves
// them before that call and restores them in either case.
zelDisplayVisitor::LayerRectangle zelDisplayVisitor::saveLayerRectangle() const {
    LayerRectangle saved;
    std::copy(std::begin(m_viewport2D), std::end(m_viewport2D), saved.viewport);
    std::copy(std::begin(m_clipViewport), std::end(m_clipViewport), saved.clip);
    saved.clipped = m_viewportClipped;
    return saved;
}

// Puts back only the visitor's members; the engine's own viewport returns through popAttributes.
void zelDisplayVisitor::restoreLayerRectangle(const LayerRectangle& saved) {
    std::copy(std::begin(saved.viewport), std::end(saved.viewport), m_viewport2D);
    std::copy(std::begin(saved.clip), std::end(saved.clip), m_clipViewport);
    m_viewportClipped = saved.clipped;
}

// Needs the rectangles from layerViewport, and callers select the projection matrix and load the
// identity first. With a declared size one unit is one pixel and the origin is the centre of the
// rectangle.
void zelDisplayVisitor::projection2D() {
    const zelFloat32 w = m_viewport2D[2];
    const zelFloat32 h = m_viewport2D[3];
    zelFloat32 left, right, bottom, top;
    if (m_sceneHasSize) {
        left = -w / 2;
        right = w / 2;
        bottom = -h / 2;
        top = h / 2;
    } else {
        if (w == 0 || h == 0) {
            return;
        }
        // The width always spans -1 to 1 and the height follows the aspect ratio, so units stay
        // square: 400 by 300 gives -0.75 to 0.75 vertically.
        left = -1;
        right = 1;
        bottom = -h / w;
        top = h / w;
    }
    if (m_viewportClipped) {
        // The visible part keeps the scale and place it has unclipped.
        const zelFloat32 tx = (right - left) / w;
        // tx and ty are units per pixel and must come from the unclipped edges. A 200 pixel wide
        // layer spanning -1 to 1 has tx = 0.01; with 50 pixels cut on the left and 150 visible,
        // the new edges are -0.5 and 1.
        const zelFloat32 ty = (top - bottom) / h;
        const zelFloat32 cutLeft = m_clipViewport[0] - m_viewport2D[0];
        const zelFloat32 cutBottom = m_clipViewport[1] - m_viewport2D[1];
        const zelFloat32 newLeft = left + tx * cutLeft;
        const zelFloat32 newBottom = bottom + ty * cutBottom;
        right = newLeft + tx * m_clipViewport[2];
        top = newBottom + ty * m_clipViewport[3];
        left = newLeft;
        bottom = newBottom;
    }
    m_engine->ortho2D(left, right, bottom, top);
}

// Gives a layer its own set, so that its deferred shapes are drawn by its own transparency pass,
// while its projection and viewport still apply. Every push needs a matching popBuckets.
void zelDisplayVisitor::pushBuckets() {
    m_buckets.push_back(std::make_unique<zelDepthBucketSet>(buckets()));
}

void zelDisplayVisitor::popBuckets() {
    // The bottom set stays, since the root Group and OrderedGroup use it without pushing one.
    if (m_buckets.size() > 1) {
        m_buckets.pop_back();
    }
}

// Keeps the current matrix with the shape, because the transforms above it will have been popped
// by the time the transparency pass draws it. The model-view matrix must be selected.
void zelDisplayVisitor::deferShape(zelFloat32 x, zelFloat32 y, zelFloat32 z) {
    zelFloat32 matrix[16];
    m_engine->getMatrix(matrix);
    buckets().add(matrix, m_shape.shape, x, y, z);
}

// Draws the deferred shapes blended over what the children have already drawn. It must run while
// the projection and viewport they were deferred under are still set. An empty set changes no
// engine state.
void zelDisplayVisitor::transparencyPass() {
    if (buckets().isEmpty()) {
        return;
    }
    m_engine->enable(greLighting);
    m_engine->disable(greAlphaTest);
    m_engine->enable(greBlend);
    m_engine->setBlendFunc(kBlendSourceAlpha, kBlendOneMinusSourceAlpha);
    m_engine->enable(greDither);
    m_transparencyPass = true;
    m_engine->setMatrixMode(greModelView);
    // Drawing a deferred shape may meet nothing new to defer (the pass draws at once), so the
    // set is stable while it is walked.
    buckets().forEach([this](const zelBlendObject& object) {
        // Replaces the model-view matrix outright and does not restore it, so nested layers call
        // the pass before they pop their matrices.
        m_engine->loadMatrix(object.matrix);
        acceptNode(object.shape);
    });
    m_transparencyPass = false;
    m_engine->disable(greBlend | greDither);
    // The bottom set outlives the visit, so shapes left in it would be drawn again by the next
    // pass.
    buckets().clear();
}

// Below the root a group only passes the visit on. As a root it sets up the 3D scene in a fixed
// order: background, viewpoint, camera record, children, then the transparency pass over the
// opaque shapes.
int zelDisplayVisitor::visit(zelGroup* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    if (!m_root) {
        visitChildren(node);
        return 0;
    }
    m_engine->enter3DMode();
    m_engine->setFillMode(kFillSolid);
    m_3d = true;
    zelBindableSet* set = bindableSetOf(node);
    applyBackground(set, false);
    // applyBackground does nothing without a set, so the previous frame's picture has to be
    // cleared here.
    if (set == nullptr) {
        m_engine->clear(greClearColor);
    }
    applyViewpoint(set);
    storeCamera(node);
    // Cleared before the children are visited; otherwise a nested group would set up and clear the
    // scene again.
    m_root = false;
    visitChildren(node);
    transparencyPass();
    return 0;
}

// As a root it sets up a 2D scene over the declared size or the whole viewport. The rectangle must
// be known before projection2D, and the projection before the camera is recorded.
int zelDisplayVisitor::visit(zelOrderedGroup* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    if (!m_root) {
        drawOrdered(node);
        return 0;
    }
    m_engine->enter2DMode();
    m_sceneHasSize = declaresSize(node);
    layerViewport(node, true, -1, -1);
    m_engine->setMatrixMode(greProjection);
    m_engine->loadIdentity();
    projection2D();
    m_engine->setMatrixMode(greModelView);
    buckets().setDepthRange(m_far);
    m_3d = false;
    storeCamera(node);
    m_root = false;
    if (zelBindableSet* set = bindableSetOf(node)) {
        applyBackground2D(set, false);
    }
    drawOrdered(node);
    transparencyPass();
    return 0;
}

// Draws the children by ascending order value, so higher values land on top: orders (2, 0, 1) draw
// child 1, then 2, then 0. With no order values the children are drawn in list order. Once there
// are any, a child without an entry is not drawn and an entry without a child is skipped.
void zelDisplayVisitor::drawOrdered(zelOrderedGroup* node) {
    const zelInt32 orders = node->order.getCount();
    if (orders == 0) {
        visitChildren(node);
        return;
    }
    const float* values = node->order.getValues();
    std::vector<std::pair<float, zelInt32>> entries;
    entries.reserve(static_cast<std::size_t>(orders));
    for (zelInt32 i = 0; i < orders; ++i) {
        entries.emplace_back(values[i], i);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : entries) {
        // The list is read again each step: a child's event handling may change it.
        zelMFNode* children = node->getChildren();
        if (children != nullptr && entry.second < children->getCount()) {
            acceptNode(children->getNode(entry.second));
        }
    }
}

// Both branches set the viewport before the viewpoint, which takes its aspect ratio from it. A
// nested layer also saves the engine's viewport and matrices and the visitor's rectangle, so that
// its siblings are drawn as if it had not been there.
int zelDisplayVisitor::visit(zelLayer3D* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    pushBuckets();
    const float* size = node->size.getValue();
    zelBindableSet* set = bindableSetOf(node);
    if (m_root) {
        m_engine->enter3DMode();
        m_engine->setFillMode(kFillSolid);
        m_3d = true;
        layerViewport(node, true, size[0], size[1]);
        m_root = false;
        applyBackground(set, false);
        applyViewpoint(set);
        storeCamera(node);
        visitChildren(node);
        transparencyPass();
        m_engine->enter2DMode();
    } else {
        m_engine->pushAttributes(greAttribViewport);
        const LayerRectangle parent = saveLayerRectangle();
        // Must come before the identity is loaded below: the layer's place is read from the
        // model-view matrix inherited from its parent.
        layerViewport(node, false, size[0], size[1]);
        m_3d = true;
        m_engine->enter3DMode();
        m_engine->setFillMode(kFillSolid);
        m_engine->setMatrixMode(greProjection);
        m_engine->pushMatrix();
        m_engine->loadIdentity();
        m_engine->setMatrixMode(greModelView);
        m_engine->pushMatrix();
        m_engine->loadIdentity();
        // The flag is raised only around applyBackground, so it cannot leak into layers nested
        // among the children.
        m_layerHasBackground = node->background.getNode() != nullptr;
        applyBackground(set, true);
        m_layerHasBackground = false;
        applyViewpoint(set);
        storeCamera(node);
        visitChildren(node);
        // The deferred shapes need this layer's projection, which is popped next.
        transparencyPass();
        m_engine->setMatrixMode(greProjection);
        m_engine->popMatrix();
        m_engine->setMatrixMode(greModelView);
        m_engine->popMatrix();
        restoreLayerRectangle(parent);
        m_engine->popAttributes(greAttribViewport);
        m_engine->enter2DMode();
        m_3d = false;
    }
    popBuckets();
    return 0;
}

// Unlike a 3D layer, it draws nothing at all when its rectangle is not visible. In the nested
// branch the matrices are pushed and popped only when it is visible, while the viewport attributes
// and the saved rectangle are restored either way.
int zelDisplayVisitor::visit(zelLayer2D* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    pushBuckets();
    const float* size = node->size.getValue();
    zelBindableSet* set = bindableSetOf(node);
    if (m_root) {
        m_engine->enter2DMode();
        m_sceneHasSize = declaresSize(node);
        if (layerViewport(node, true, size[0], size[1])) {
            m_root = false;
            m_engine->setMatrixMode(greProjection);
            m_engine->loadIdentity();
            projection2D();
            m_engine->setMatrixMode(greModelView);
            buckets().setDepthRange(m_far);
            applyBackground2D(set, false);
            storeCamera(node);
            m_3d = false;
            visitChildren(node);
            transparencyPass();
        }
    } else {
        m_engine->pushAttributes(greAttribViewport);
        const LayerRectangle parent = saveLayerRectangle();
        if (layerViewport(node, false, size[0], size[1])) {
            m_engine->setMatrixMode(greProjection);
            m_engine->pushMatrix();
            m_engine->loadIdentity();
            projection2D();
            m_engine->setMatrixMode(greModelView);
            m_engine->pushMatrix();
            // The layer's position is already in its viewport, so its children start from an
            // identity matrix with the origin at the layer's centre.
            m_engine->loadIdentity();
            buckets().setDepthRange(m_far);
            m_layerHasBackground = node->background.getNode() != nullptr;
            applyBackground2D(set, true);
            m_layerHasBackground = false;
            storeCamera(node);
            m_engine->enter2DMode();
            m_3d = false;
            visitChildren(node);
            transparencyPass();
            m_engine->setMatrixMode(greProjection);
            m_engine->popMatrix();
            m_engine->setMatrixMode(greModelView);
            m_engine->popMatrix();
        }
        restoreLayerRectangle(parent);
        m_engine->popAttributes(greAttribViewport);
    }
    popBuckets();
    return 0;
}

int zelDisplayVisitor::visit(zelAnchor* node) {
    visitChildren(node);
    return 0;
}

// Draws at most one child; a negative whichChoice or one past the end of the list draws none.
int zelDisplayVisitor::visit(zelSwitch* node) {
    if (node == nullptr) {
        return 0;
    }
    const zelInt32 which = node->whichChoice.getValue();
    if (which >= 0 && which < node->choice.getCount()) {
        acceptNode(node->choice.getNode(which));
    }
    return 0;
}

// The calls take effect on a point in reverse order: centre to origin, scale along the scale
// orientation, rotate, move back, then translate. With centre (1, 0, 0) and a scale of 2, the
// point (2, 0, 0) goes to (1, 0, 0), (2, 0, 0) and finally (3, 0, 0), while the centre itself
// stays put.
int zelDisplayVisitor::visit(zelTransform* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const float* t = node->translation.getValue();
    const float* c = node->center.getValue();
    const float* r = node->rotation.getValue();
    const float* s = node->scale.getValue();
    const float* so = node->scaleOrientation.getValue();
    m_engine->setMatrixMode(greModelView);
    m_engine->pushMatrix();
    if (!isZero(t, 3)) {
        m_engine->translate(t[0], t[1], t[2]);
    }
    if (!isZero(c, 3)) {
        m_engine->translate(c[0], c[1], c[2]);
    }
    if (r[3] != 0.0f) {
        m_engine->rotate(r[3], r[0], r[1], r[2]);
    }
    if (so[3] != 0.0f) {
        m_engine->rotate(so[3], so[0], so[1], so[2]);
    }
    if (s[0] != 1.0f || s[1] != 1.0f || s[2] != 1.0f) {
        m_engine->scale(s[0], s[1], s[2]);
    }
    if (so[3] != 0.0f) {
        m_engine->rotate(-so[3], so[0], so[1], so[2]);
    }
    if (!isZero(c, 3)) {
        m_engine->translate(-c[0], -c[1], -c[2]);
    }
    visitChildren(node);
    // The children may leave another matrix mode selected, and the pop must hit the stack that was
    // pushed.
    m_engine->setMatrixMode(greModelView);
    m_engine->popMatrix();
    return 0;
}

// The same sequence as for the 3D transform, in the plane: rotations are about the z axis, and z
// is neither moved nor scaled. A scale orientation of a quarter turn with a scale of (2, 1)
// stretches along y instead of x.
int zelDisplayVisitor::visit(zelTransform2D* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const float* t = node->translation.getValue();
    const float* c = node->center.getValue();
    const float* s = node->scale.getValue();
    const float angle = node->rotationAngle.getValue();
    const float orientation = node->scaleOrientation.getValue();
    m_engine->setMatrixMode(greModelView);
    m_engine->pushMatrix();
    if (!isZero(t, 2)) {
        m_engine->translate(t[0], t[1], 0);
    }
    if (!isZero(c, 2)) {
        m_engine->translate(c[0], c[1], 0);
    }
    if (angle != 0.0f) {
        m_engine->rotate(angle, 0, 0, 1);
    }
    if (orientation != 0.0f) {
        m_engine->rotate(orientation, 0, 0, 1);
    }
    if (s[0] != 1.0f || s[1] != 1.0f) {
        m_engine->scale(s[0], s[1], 1);
    }
    if (orientation != 0.0f) {
        m_engine->rotate(-orientation, 0, 0, 1);
    }
    if (!isZero(c, 2)) {
        m_engine->translate(-c[0], -c[1], 0);
    }
    visitChildren(node);
    m_engine->setMatrixMode(greModelView);
    m_engine->popMatrix();
    return 0;
}
