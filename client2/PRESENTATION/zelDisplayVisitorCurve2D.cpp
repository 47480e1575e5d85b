// The display visitor's Curve2D: the outline is flattened into an engine path once per change of
// the node and kept in the render maps; the engine rasterises it into its path layer every frame
// it is drawn, in the fill or outline style the Material2D set.

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelCurve2DPath.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/scene/nodes/zelNodes.h"

#include <algorithm>
#include <memory>
#include <new>

namespace {

bool holderChanged(const zelSFNode& field) {
    const zelNode* node = field.getNode();
    return field.isChanged() || (node != nullptr && node->isChanged());
}

// The rectangle (x0, y0, x1, y1) of every vertex that carries a point.
void boundsOf(const zelPath& path, zelFloat32 bounds[4]) {
    bool first = true;
    for (const zelPath::Vertex& v : path.vertices()) {
        if ((v.command & pathCommandMask) == pathEndPoly) {
            continue;
        }
        const auto x = static_cast<zelFloat32>(v.x);
        const auto y = static_cast<zelFloat32>(v.y);
        if (first) {
            bounds[0] = bounds[2] = x;
            bounds[1] = bounds[3] = y;
            first = false;
            continue;
        }
        bounds[0] = std::min(bounds[0], x);
        bounds[1] = std::min(bounds[1], y);
        bounds[2] = std::max(bounds[2], x);
        bounds[3] = std::max(bounds[3], y);
    }
}

} // namespace

int zelDisplayVisitor::visit(zelCurve2D* node) {
    if (node == nullptr || m_engine == nullptr || m_renderMaps == nullptr) {
        return 0;
    }
    const bool geometryChanged =
        holderChanged(node->point) || node->fineness.isChanged() || node->type.isChanged();
    if (node->isChanged() || geometryChanged) {
        m_renderMaps->releaseNodeResources(node, m_engine, m_audio);
        if (geometryChanged) {
            m_engine->flushPathCache();
        }
        node->setAllChanged(false);
        if (zelNode* points = node->point.getNode()) {
            points->setAllChanged(false);
        }
    }
    zelCurve2DCache* cache = m_renderMaps->curve2DCaches.get(node);
    if (cache == nullptr) {
        auto made = std::unique_ptr<zelCurve2DCache>(new (std::nothrow) zelCurve2DCache());
        if (!made) {
            return 0;
        }
        const auto* coordinates = dynamic_cast<const zelCoordinate2D*>(node->point.getNode());
        if (coordinates != nullptr) {
            try {
                buildCurve2DPath(made->path, node->type.getValues(), node->type.getCount(),
                                 coordinates->point.getValues(),
                                 coordinates->point.getFloatCount() / 2, node->fineness.getValue());
            } catch (const std::bad_alloc&) {
                // Undrawn this frame; built again in the next.
                return 0;
            }
        }
        boundsOf(made->path, made->bounds);
        cache = made.get();
        m_renderMaps->curve2DCaches.put(node, std::move(made));
    }
    if (!m_shape.invisible && cache->path.count() > 0) {
        m_engine->drawPath(cache->path);
    }
    return 0;
}
