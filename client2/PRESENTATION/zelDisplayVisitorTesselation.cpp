// The display visitor's geometry tesselation: primitives and indexed sets into vertex-array
// sets for the mesh cache, with texture coordinates fitted to the part of the bound texture
// that holds the picture.

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelDisplayVisitor.h"
#include "client2/PRESENTATION/zelMeshTesselator.h"
#include "client2/PRESENTATION/zelPrimitiveTesselators.h"
#include "client2/scene/nodes/zelNodes.h"

namespace {
// No picture bound (scale 0) keeps the coordinates whole: nothing samples them then.
zelFloat32 effectiveScale(zelFloat32 scale) {
    return scale > 0 ? scale : 1.0f;
}

// The primitives build their coordinates for a whole texture; a picture that fills only part of
// its texture has them scaled to that part.
void scaleTexCoords(zelTesselator::Sets& sets, const zelFloat32 textureScale[2]) {
    const zelFloat32 sx = effectiveScale(textureScale[0]);
    const zelFloat32 sy = effectiveScale(textureScale[1]);
    if (sx == 1.0f && sy == 1.0f) {
        return;
    }
    for (auto& set : sets) {
        for (zelInt32 unit = 0; unit < set->getTextureUnitCount(); ++unit) {
            zelVertexArray_zelFloat32& coords = set->texCoords(unit);
            zelFloat32* values = coords.data();
            const zelUInt32 count = coords.count();
            if (values == nullptr || coords.components() < 2) {
                continue;
            }
            const zelUInt32 step = static_cast<zelUInt32>(coords.components());
            for (zelUInt32 i = 0; i + 1 < count; i += step) {
                values[i] *= sx;
                values[i + 1] *= sy;
            }
        }
    }
}

bool takeQuadric(zelTesselator& tesselator, zelMeshCache& cache) {
    if (tesselator.tesselate() != 0) {
        return false;
    }
    cache.sets = tesselator.takeVertexArraySets();
    scaleTexCoords(cache.sets, cache.textureScale);
    return !cache.sets.empty();
}
} // namespace

bool zelDisplayVisitor::tesselateBox(zelDisplayVisitor&, zelNode* node, zelMeshCache& cache) {
    std::unique_ptr<zelVertexArraySet> set = ::tesselateBox(*static_cast<zelBox*>(node));
    if (!set) {
        return false;
    }
    cache.sets.push_back(std::move(set));
    scaleTexCoords(cache.sets, cache.textureScale);
    return true;
}

bool zelDisplayVisitor::tesselateSphere(zelDisplayVisitor& self, zelNode* node,
                                        zelMeshCache& cache) {
    zelSphereTesselator tesselator(*static_cast<zelSphere*>(node), self.m_slices, self.m_stacks);
    return takeQuadric(tesselator, cache);
}

bool zelDisplayVisitor::tesselateCylinder(zelDisplayVisitor& self, zelNode* node,
                                          zelMeshCache& cache) {
    zelCylinderTesselator tesselator(*static_cast<zelCylinder*>(node), self.m_slices,
                                     self.m_stacks);
    return takeQuadric(tesselator, cache);
}

bool zelDisplayVisitor::tesselateCircle(zelDisplayVisitor& self, zelNode* node,
                                        zelMeshCache& cache) {
    zelCircleTesselator tesselator(*static_cast<zelCircle*>(node), self.m_slices, self.m_stacks);
    return takeQuadric(tesselator, cache);
}

bool zelDisplayVisitor::tesselateMesh(zelDisplayVisitor& self, zelNode* node,
                                      zelMeshCache& cache) {
    zelMeshTesselator& tesselator = *self.m_tesselator;
    tesselator.reset();
    tesselator.tesselateNode(node);
    if (tesselator.finalize(effectiveScale(cache.textureScale[0]),
                            effectiveScale(cache.textureScale[1])) != 0) {
        return false;
    }
    cache.bounds = tesselator.getBounds();
    cache.sets = tesselator.takeVertexArraySets();
    cache.extraVertices = tesselator.takeExtraVertices();
    return !cache.sets.empty();
}
