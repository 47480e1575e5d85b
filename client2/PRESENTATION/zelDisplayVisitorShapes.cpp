// The display visitor's shapes: Shape, its Appearance and material, and the geometry nodes,
// drawn from display lists that are built once from the tesselated vertex-array sets.

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/scene/nodes/zelNodes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>

namespace {
// The two factors go to setBlendFunc in that order, source first, when a flat shape is blended in
// place instead of deferred.
constexpr zelInt32 kBlendSourceAlpha = 6;
constexpr zelInt32 kBlendOneMinusSourceAlpha = 8;
constexpr zelInt32 kTextureModulate = 0;
constexpr zelInt32 kTextureReplace = 1;
constexpr zelInt32 kFillLines = 1;
constexpr zelInt32 kFillSolid = 2;
constexpr zelInt32 kPathOutline = 0;
constexpr zelInt32 kPathFilled = 2;

// The largest single-precision value below 1: a Material2D this transparent is not drawn.
float invisibleTransparency() {
    // The bits are 1 - 2^-23, about 0.99999988, so a transparency of 1 counts as invisible while
    // 0.9999 is still drawn. memcpy reads them as a float without breaking the aliasing rules.
    const zelUInt32 bits = 0x3F7FFFFEu;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// Decides which default material a shape without an Appearance gets. A new flat geometry type has
// to be listed here, or it is given the lit 3D default.
bool is2DGeometry(zelInt32 type) {
    switch (type) {
    case zelBitmap::kTypeCode:
    case zelCircle::kTypeCode:
    case zelCurve2D::kTypeCode:
    case zelIndexedFaceSet2D::kTypeCode:
    case zelIndexedLineSet2D::kTypeCode:
    case zelPointSet2D::kTypeCode:
    case zelRectangle::kTypeCode:
    case zelText::kTypeCode:
        return true;
    default:
        return false;
    }
}

// True when the field was marked, for instance by another node being put in it, or when the node
// it holds now is marked. It looks one level down: marks on nodes held by that node count only as
// far as its own isChanged() reports them.
bool nodeChanged(const zelSFNode& field) {
    const zelNode* node = field.getNode();
    return field.isChanged() || (node != nullptr && node->isChanged());
}

// The counterpart of nodeChanged: both marks have to go, or the next visit would find the set
// changed again and rebuild it.
void clearNodeMarks(zelSFNode& field) {
    field.setChanged(false);
    if (zelNode* node = field.getNode()) {
        node->setAllChanged(false);
    }
}

// Whether a colour node is a Color with at least one colour (the set is lit otherwise).
bool hasColors(const zelSFNode& field) {
    // dynamic_cast gives null both for an empty field and for a node of another type, so one test
    // covers the two cases.
    const auto* color = dynamic_cast<const zelColor*>(field.getNode());
    return color != nullptr && color->color.getCount() > 0;
}
} // namespace

// Draws one shape in a fixed order: the appearance fills m_shape and sets the engine's state, then
// the geometry's visit reads both. Nothing is drawn without a geometry, without an engine or while
// only sounds are wanted.
int zelDisplayVisitor::visit(zelShape* node) {
    if (node == nullptr || m_engine == nullptr || m_soundsOnly) {
        return 0;
    }
    // Each shape starts from a fresh state, so flags such as transparent or textureTransformed
    // cannot carry over. A stale textureTransformed would pop a matrix that this shape never
    // pushed.
    m_shape = ShapeState{};
    m_shape.shape = node;
    zelNode* geometry = node->geometry.getNode();
    if (geometry == nullptr) {
        return 0;
    }
    if (zelNode* appearance = node->appearance.getNode()) {
        appearance->accept(*this);
    } else {
        // The texture of the shape before must not stay on this one.
        m_engine->disable(greTexturing);
        if (is2DGeometry(geometry->getNodeType())) {
            visit(m_defaultMaterial2D.get());
        } else {
            visit(m_defaultMaterial.get());
            m_engine->enable(greLighting);
        }
    }
    // Only a Text still sees materialChanged when it is visited; for other geometry the mark is
    // dropped first.
    if (m_shape.materialChanged && geometry->getNodeType() != zelText::kTypeCode) {
        m_shape.materialChanged = false;
    }
    geometry->accept(*this);
    m_shape.invisible = false;
    // Undoes the push made in visit(zelTextureTransform*), once the geometry has been drawn with
    // it. The pop must happen in texture matrix mode, and model-view mode must be back afterwards
    // because the transforms that follow rely on it.
    if (m_shape.textureTransformed) {
        m_engine->disable(greTextureMatrix);
        m_engine->setMatrixMode(greTexture0);
        m_engine->popMatrix();
        m_engine->setMatrixMode(greModelView);
    }
    return 0;
}

// Visits material, texture transform and texture in that order, with a second visit to the
// material when the picture turns out to be grey. The visits communicate through m_shape, so
// changing the order changes what they see.
int zelDisplayVisitor::visit(zelAppearance* node) {
    if (node == nullptr) {
        return 0;
    }
    m_shape.transparent = false;
    m_shape.textureTransformed = false;
    m_shape.whiteDiffuse = false;
    m_shape.intensityPicture = false;
    zelNode* material = node->material.getNode();
    zelNode* texture = node->texture.getNode();
    if (texture != nullptr) {
        if (material != nullptr) {
            m_engine->setTextureEnvMode(kTextureModulate, 0);
            // The texture shows unaltered under a white diffuse colour; the node keeps its own,
            // so that routes read it and it is back once the texture goes.
            m_shape.whiteDiffuse = material->getNodeType() == zelMaterial::kTypeCode;
            material->accept(*this);
        } else {
            // With no material to shade it, the texture replaces the surface colour, and the
            // default material only gives the engine and m_shape defined values.
            m_engine->setTextureEnvMode(kTextureReplace, 0);
            visit(m_defaultMaterial.get());
            m_engine->enable(greLighting);
        }
        acceptNode(node->textureTransform.getNode());
        texture->accept(*this);
        if (m_shape.whiteDiffuse && m_shape.intensityPicture) {
            // Grey levels carry no colour of their own: they shade the Material's diffuse
            // colour, which the engine's record takes back.
            const bool transparent = m_shape.transparent;
            m_shape.whiteDiffuse = false;
            material->accept(*this);
            m_shape.transparent = m_shape.transparent || transparent;
        }
    } else {
        m_engine->disable(greTexturing);
        // whiteDiffuse is still false here, so an untextured Material shows its own diffuse
        // colour.
        acceptNode(material);
    }
    return 0;
}

// Turns the node into an engine record and the text colours, without changing the node.
// Transparency is the inverse of alpha: 0.25 gives an alpha of 0.75, and anything above 0 marks
// the shape transparent.
int zelDisplayVisitor::visit(zelMaterial* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const float transparency = node->transparency.getValue();
    const float alpha = 1.0f - transparency;
    m_shape.transparent = transparency > 0;
    const float* diffuse = node->diffuseColor.getValue();
    const float* specular = node->specularColor.getValue();
    const float* emissive = node->emissiveColor.getValue();
    const float ambient = node->ambientIntensity.getValue();
    zelEngineMaterial record;
    for (int i = 0; i < 3; ++i) {
        record.diffuse[i] = m_shape.whiteDiffuse ? 1.0f : diffuse[i];
        // Ambient is taken from the node's own diffuse colour even when the record's diffuse is
        // white. An intensity of 0.2 with a diffuse red of 0.8 gives an ambient red of 0.16.
        record.ambient[i] = ambient * diffuse[i];
        record.specular[i] = specular[i];
        record.emissive[i] = emissive[i];
    }
    record.diffuse[3] = record.ambient[3] = record.specular[3] = record.emissive[3] = alpha;
    record.shininess = node->shininess.getValue();
    // The slots are the same as in visit(zelMaterial2D*): 0 is the filled flag, 1 to 3 the fill
    // colour, 4 the transparency and 5 to 7 the line colour. A Material is always filled, and its
    // line colour is black.
    const zelFloat32 textColour[8] = {
        1.0f, record.diffuse[0], record.diffuse[1], record.diffuse[2], transparency, 0.0f, 0.0f,
        0.0f};
    std::copy(std::begin(textColour), std::end(textColour), m_shape.textColour);
    m_engine->setMaterial(record);
    return 0;
}

// Sets up flat drawing: one colour for everything, filled or outlined. It also leaves the flags
// invisible, filled and outlined in m_shape for the geometry's visit to act on.
int zelDisplayVisitor::visit(zelMaterial2D* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const float transparency = node->transparency.getValue();
    m_shape.invisible = transparency >= invisibleTransparency();
    m_shape.transparent = transparency > 0;
    // The mark is used up here and passed on as materialChanged, so a replaced lineProps is
    // reported once rather than on every frame.
    if (node->lineProps.isChanged()) {
        m_shape.materialChanged = true;
        node->lineProps.setChanged(false);
    }
    const float* emissive = node->emissiveColor.getValue();
    zelEngineMaterial record;
    // All four terms get the emissive colour and the same alpha, as a Material2D has no separate
    // diffuse, ambient or specular colour.
    for (float* colour : {record.diffuse, record.ambient, record.specular, record.emissive}) {
        colour[0] = emissive[0];
        colour[1] = emissive[1];
        colour[2] = emissive[2];
        colour[3] = 1.0f - transparency;
    }
    record.shininess = 0;
    m_engine->setMaterial(record);
    // Defaults for a material without line properties: width 1 and the emissive colour. They must
    // be set before lineProps is visited below, since that visit overwrites them.
    m_engine->setLineWidth(1.0f);
    m_engine->setLineColor(emissive[0], emissive[1], emissive[2]);
    const zelFloat32 textColour[8] = {node->filled.getValue() ? 1.0f : 0.0f,
                                      emissive[0],
                                      emissive[1],
                                      emissive[2],
                                      transparency,
                                      emissive[0],
                                      emissive[1],
                                      emissive[2]};
    std::copy(std::begin(textColour), std::end(textColour), m_shape.textColour);
    // The engine's modes and the m_shape flags are set together. The flags let the circle and the
    // rectangle choose a real outline over triangle edges, so the two must agree.
    if (node->filled.getValue()) {
        m_engine->setFillMode(kFillSolid);
        m_engine->setPathFillMode(kPathFilled);
        m_shape.filled = true;
        m_shape.outlined = false;
    } else {
        m_engine->setFillMode(kFillLines);
        m_engine->setPathFillMode(kPathOutline);
        m_shape.filled = false;
        m_shape.outlined = true;
    }
    acceptNode(node->lineProps.getNode());
    return 0;
}

// Runs after the defaults of visit(zelMaterial2D*) and replaces only the line width, the line
// colour and slots 5 to 7 of textColour; the fill colour and transparency stay.
int zelDisplayVisitor::visit(zelLineProperties* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const float* colour = node->lineColor.getValue();
    m_engine->setLineWidth(node->width.getValue());
    m_engine->setLineColor(colour[0], colour[1], colour[2]);
    m_shape.textColour[5] = colour[0];
    m_shape.textColour[6] = colour[1];
    m_shape.textColour[7] = colour[2];
    return 0;
}

// Pushes a texture matrix and leaves it in place for the geometry. There is no pop here:
// textureTransformed tells visit(zelShape*) to do it, so an early return that skips the push must
// also leave the flag false.
int zelDisplayVisitor::visit(zelTextureTransform* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const float* centre = node->center.getValue();
    const float* scale = node->scale.getValue();
    const float* translation = node->translation.getValue();
    const float rotation = node->rotation.getValue();
    // The moves to and from the centre come as a pair around scale and rotation. Matrix steps do
    // not commute, so their order matters; a step that would be the identity is left out.
    const bool centred = centre[0] != 0.0f || centre[1] != 0.0f;
    m_engine->setMatrixMode(greTexture0);
    m_engine->pushMatrix();
    if (centred) {
        m_engine->translate(-centre[0], -centre[1], 0);
    }
    if (scale[0] != 1.0f || scale[1] != 1.0f) {
        m_engine->scale(scale[0], scale[1], 1);
    }
    if (rotation != 0.0f) {
        m_engine->rotate(rotation, 0, 0, 1);
    }
    if (centred) {
        m_engine->translate(centre[0], centre[1], 0);
    }
    if (translation[0] != 0.0f || translation[1] != 0.0f) {
        m_engine->translate(translation[0], translation[1], 0);
    }
    m_shape.textureTransformed = true;
    m_engine->enable(greTextureMatrix);
    m_engine->setMatrixMode(greModelView);
    return 0;
}

// Puts off a transparent shape met in the normal pass and returns true, which tells the caller to
// draw nothing now. In the transparency pass it returns false, so the same visit then draws the
// shape.
bool zelDisplayVisitor::deferTransparent(zelNode* node) {
    (void)node;
    if (!m_shape.transparent || m_transparencyPass) {
        return false;
    }
    deferShape();
    return true;
}

void zelDisplayVisitor::compileSets(zelMeshCache& cache, bool indexed) {
    // Only the list numbers are forgotten here; the sets stay. One new list is then made per set,
    // in the same order.
    cache.displayLists.clear();
    for (const auto& set : cache.sets) {
        const zelInt32 list = m_engine->genDisplayList();
        cache.displayLists.push_back(list);
        const zelVertexArrays& arrays = set->arrays();
        // The caller can force indexed drawing for all sets; otherwise each set decides for
        // itself, so one cache can mix both kinds.
        if (indexed || set->isIndexed()) {
            m_engine->drawElements(list, arrays, set->indices().data(), set->indices().count());
        } else {
            m_engine->drawArrays(list, arrays);
        }
    }
}

// The shared path for cached geometry, with the node as key. It releases a stale cache, replays
// the lists of a good one, or tesselates and compiles a new one. The flag rebuild forces a new
// one, indexed goes to compileSets, and callWhenInvisible replays stored lists even under an
// invisible Material2D.
void zelDisplayVisitor::drawCached(zelNode* node, bool rebuild, bool indexed,
                                   bool callWhenInvisible, Tesselate tesselate) {
    if (m_renderMaps == nullptr) {
        return;
    }
    zelMeshCache* cache = m_renderMaps->meshCaches.get(node);
    // The texture scale the sets were made for is kept with them. If a cache was made at 1 by 1
    // and the shape now has 0.5 by 1, the first values differ and the geometry is made again, even
    // though the node itself did not change.
    const bool scaleChanged =
        cache != nullptr && (cache->textureScale[0] != m_shape.textureScale[0] ||
                             cache->textureScale[1] != m_shape.textureScale[1]);
    if (node->isChanged() || rebuild || scaleChanged) {
        m_renderMaps->releaseNodeResources(node, m_engine, m_audio);
        node->setAllChanged(false);
        // After the release the old pointer must not be used; null sends control to the
        // tesselating part below.
        cache = nullptr;
    }
    if (cache != nullptr) {
        // The first list stands for all of them, as they are made together in compileSets.
        if (!cache->displayLists.empty() && m_engine->isDisplayList(cache->displayLists[0])) {
            if (callWhenInvisible || !m_shape.invisible) {
                for (const zelInt32 list : cache->displayLists) {
                    m_engine->callDisplayList(list);
                }
            }
        } else {
            // The device was reset: the sets are kept, only the lists are made again.
            compileSets(*cache, indexed);
        }
        return;
    }
    auto made = std::make_unique<zelMeshCache>();
    made->textureScale[0] = m_shape.textureScale[0];
    made->textureScale[1] = m_shape.textureScale[1];
    ++m_tesselations;
    // A failure or an empty result stores nothing, so the next visit finds no cache and tries
    // again. A stored cache therefore has at least one set.
    if (!tesselate(*this, node, *made) || made->sets.empty()) {
        return;
    }
    // Tesselating may write well-formed indices back into the node: that is no change to
    // rebuild for.
    node->setAllChanged(false);
    clearIndexedSetMarks(node);
    // The raw pointer is taken before the map gets ownership. Moving the unique_ptr leaves the
    // object where it is, so the pointer is still good for compiling the lists.
    zelMeshCache* stored = made.get();
    m_renderMaps->meshCaches.put(node, std::move(made));
    compileSets(*stored, indexed);
}

// Looks at the node's fields and at the nodes held in its single-node fields, such as a colour
// node. drawCached asks only the set's own isChanged(), so callers hand it this result as rebuild.
bool zelDisplayVisitor::indexedSetChanged(zelNode* node) const {
    for (zelInt32 i = 0; i < node->getFieldCount(); ++i) {
        zelField* field = node->getField(i);
        if (field == nullptr) {
            continue;
        }
        // nodeChanged covers the field's own mark as well, so such a field needs no second test.
        if (auto* holder = dynamic_cast<zelSFNode*>(field)) {
            if (nodeChanged(*holder)) {
                return true;
            }
        } else if (field->isChanged()) {
            return true;
        }
    }
    return false;
}

// Clears what indexedSetChanged looks at, and must be kept in step with it: a mark tested there
// but not cleared here would rebuild the set on every frame.
void zelDisplayVisitor::clearIndexedSetMarks(zelNode* node) {
    for (zelInt32 i = 0; i < node->getFieldCount(); ++i) {
        if (zelField* field = node->getField(i)) {
            field->setChanged(false);
        }
        if (auto* holder = dynamic_cast<zelSFNode*>(node->getField(i))) {
            clearNodeMarks(*holder);
        }
    }
}

int zelDisplayVisitor::visit(zelBox* node) {
    if (node == nullptr || m_engine == nullptr || deferTransparent(node)) {
        return 0;
    }
    drawCached(node, false, false, true, &tesselateBox);
    return 0;
}

int zelDisplayVisitor::visit(zelSphere* node) {
    if (node == nullptr || m_engine == nullptr || deferTransparent(node)) {
        return 0;
    }
    // A new picture on a sphere rebuilds its texture coordinates with it.
    drawCached(node, m_shape.pictureBound, false, false, &tesselateSphere);
    return 0;
}

int zelDisplayVisitor::visit(zelCylinder* node) {
    if (node == nullptr || m_engine == nullptr || deferTransparent(node)) {
        return 0;
    }
    drawCached(node, false, false, true, &tesselateCylinder);
    return 0;
}

int zelDisplayVisitor::visit(zelCircle* node) {
    if (node == nullptr || m_engine == nullptr || deferTransparent(node)) {
        return 0;
    }
    // The outline is used only in flat scenes; in 3D an unfilled circle goes through its triangles
    // like a filled one.
    if (m_shape.outlined && !m_3d) {
        // Unfilled, a circle is its rim, not the edges of the triangles that fill it.
        const zelFloat32 radius = node->radius.getValue();
        drawPerimeter(node, radius, radius, true);
        return 0;
    }
    drawCached(node, false, false, true, &tesselateCircle);
    return 0;
}

// Strokes the outline of a circle or rectangle centred on the origin, where hx and hy are half its
// width and height. The path is cached by node and made again when either half size changes.
void zelDisplayVisitor::drawPerimeter(zelNode* node, zelFloat32 hx, zelFloat32 hy, bool round) {
    if (m_renderMaps == nullptr || m_shape.invisible) {
        return;
    }
    zelCurve2DCache* cache = m_renderMaps->curve2DCaches.get(node);
    // Slots 2 and 3 hold the hx and hy the path was made for. A circle of radius 2 stores -2, -2,
    // 2, 2; at radius 3 the test finds 2 != 3 and drops the path.
    if (cache != nullptr && (cache->bounds[2] != hx || cache->bounds[3] != hy)) {
        m_renderMaps->curve2DCaches.take(node);
        cache = nullptr;
    }
    if (cache == nullptr) {
        // Running out of memory here or while the path is filled leaves the cache without an
        // entry, so the outline is missing this time and is tried again on the next visit.
        auto made = std::unique_ptr<zelCurve2DCache>(new (std::nothrow) zelCurve2DCache());
        if (!made) {
            return;
        }
        const zelFloat32 bounds[4] = {-hx, -hy, hx, hy};
        std::copy(std::begin(bounds), std::end(bounds), made->bounds);
        try {
            zelPath& path = made->path;
            if (round) {
                // Four cubic quarter arcs: the usual control distance 0.5523 of the radius.
                const double k = 0.5522847498;
                const double x = hx;
                const double y = hy;
                path.moveTo(x, 0);
                // Each call gives two control points and the end point, starting from where the
                // last one ended. For a radius of 2 the first arc runs from (2, 0) by (2, 1.105)
                // and (1.105, 2) to (0, 2).
                path.curve4(x, k * y, k * x, y, 0, y);
                path.curve4(-k * x, y, -x, k * y, -x, 0);
                path.curve4(-x, -k * y, -k * x, -y, 0, -y);
                path.curve4(k * x, -y, x, -k * y, x, 0);
            } else {
                // Round once and along the first side again, so that the outline, stroked as
                // an open line, has a joined corner where it starts.
                path.moveTo(-hx, -hy);
                path.lineTo(hx, -hy);
                path.lineTo(hx, hy);
                path.lineTo(-hx, hy);
                path.lineTo(-hx, -hy);
                path.lineTo(hx, -hy);
            }
        } catch (const std::bad_alloc&) {
            return;
        }
        cache = made.get();
        m_renderMaps->curve2DCaches.put(node, std::move(made));
    }
    m_engine->drawPath(cache->path);
}

// Drawn directly at each visit, with no display list, so a new size needs no rebuild. A
// transparent rectangle is deferred in 3D, while in a flat scene it is blended at once and so
// keeps its place in the drawing order.
int zelDisplayVisitor::visit(zelRectangle* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    bool blended = false;
    if (m_shape.transparent && !m_transparencyPass) {
        if (m_3d) {
            deferShape();
            return 0;
        }
        m_engine->enable(greBlend);
        m_engine->setBlendFunc(kBlendSourceAlpha, kBlendOneMinusSourceAlpha);
        m_engine->enable(greDither);
        blended = true;
    }
    if (m_shape.outlined && !m_3d) {
        // Unfilled, a rectangle is its four sides, not the edges of its two triangles.
        const float* size = node->size.getValue();
        drawPerimeter(node, size[0] / 2, size[1] / 2, false);
    } else if (!m_shape.invisible) {
        const float* size = node->size.getValue();
        const float sx = m_shape.textureScale[0];
        const float sy = m_shape.textureScale[1];
        zelFloat32 texCoords[8];
        if (m_3d) {
            // Filtering never reaches the texture's edge.
            const float ex = 0.99f * sx;
            const float ey = 0.99f * sy;
            const zelFloat32 coords[8] = {0.01f, ey, 0.01f, 0.01f, ex, ey, ex, 0.01f};
            std::memcpy(texCoords, coords, sizeof texCoords);
        } else {
            const zelFloat32 coords[8] = {0, sy, 0, 0, sx, sy, sx, 0};
            std::memcpy(texCoords, coords, sizeof texCoords);
        }
        // The corners are half the size on each side of the origin: a size of 4 by 2 runs from
        // (-2, -1) to (2, 1).
        m_engine->drawTexturedRect(-size[0] / 2, -size[1] / 2, size[0] / 2, size[1] / 2, texCoords);
    }
    // Switched off only if this visit switched it on, so the state of the transparency pass is
    // left alone.
    if (blended) {
        m_engine->disable(greBlend | greDither);
    }
    return 0;
}

int zelDisplayVisitor::visit(zelIndexedFaceSet* node) {
    if (node == nullptr || m_engine == nullptr || deferTransparent(node)) {
        return 0;
    }
    // The answer is stored before the marks are cleared, so the rebuild still happens although the
    // marks are gone by the time drawCached runs.
    const bool changed = indexedSetChanged(node);
    if (changed) {
        clearIndexedSetMarks(node);
    }
    const bool clockwise = !node->ccw.getValue();
    // The engine's front face is shared by all shapes, so a clockwise set switches it just for its
    // own drawing and then puts back 0.
    if (clockwise) {
        m_engine->setFrontFace(1);
    }
    drawCached(node, changed, true, false, &tesselateMesh);
    if (clockwise) {
        m_engine->setFrontFace(0);
    }
    return 0;
}

int zelDisplayVisitor::visit(zelIndexedFaceSet2D* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    bool blended = false;
    // As for the rectangle: deferred in 3D, blended in place in a flat scene.
    if (m_shape.transparent && !m_transparencyPass) {
        if (m_3d) {
            deferShape();
            return 0;
        }
        m_engine->enable(greBlend);
        m_engine->setBlendFunc(kBlendSourceAlpha, kBlendOneMinusSourceAlpha);
        m_engine->enable(greDither);
        blended = true;
    }
    const bool changed = indexedSetChanged(node);
    if (changed) {
        clearIndexedSetMarks(node);
    }
    // Lighting would shade with the material instead of the set's own colours, so it is off while
    // they are drawn. It is switched on again afterwards whichever branch ran, for the shapes that
    // follow.
    if (hasColors(node->color)) {
        m_engine->disable(greLighting);
    } else {
        m_engine->enable(greLighting);
    }
    drawCached(node, changed, true, true, &tesselateMesh);
    m_engine->enable(greLighting);
    if (blended) {
        m_engine->disable(greBlend | greDither);
    }
    return 0;
}

// Uses the same tesselator and change tracking as the face sets, but has no front face to set and
// replays its lists even when the shape is invisible.
int zelDisplayVisitor::visit(zelIndexedLineSet* node) {
    if (node == nullptr || m_engine == nullptr || deferTransparent(node)) {
        return 0;
    }
    const bool changed = indexedSetChanged(node);
    if (changed) {
        clearIndexedSetMarks(node);
    }
    drawCached(node, changed, true, true, &tesselateMesh);
    return 0;
}

int zelDisplayVisitor::visit(zelIndexedLineSet2D* node) {
    if (node == nullptr || m_engine == nullptr) {
        return 0;
    }
    const bool changed = indexedSetChanged(node);
    if (changed) {
        clearIndexedSetMarks(node);
    }
    // Lighting goes off only for a set with colours of its own, and back on after drawing so that
    // the next shape does not inherit the change.
    if (hasColors(node->color)) {
        m_engine->disable(greLighting);
    }
    drawCached(node, changed, true, true, &tesselateMesh);
    m_engine->enable(greLighting);
    return 0;
}
