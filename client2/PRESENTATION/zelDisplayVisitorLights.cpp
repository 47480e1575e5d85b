// The display visitor's lights: every light node keeps one engine light index for as long as
// its render resources live; a light stays on in the engine until its node is visited with on
// FALSE or the render state is reset (lights are not scoped to their group).

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/gre/zelGraphicsEngine.h"
#include "client2/scene/nodes/zelNodes.h"

zelInt32 zelDisplayVisitor::lightIndex(zelNode* node) {
    if (zelLightHandleEntry* entry = m_renderMaps->lightHandles.get(node)) {
        return entry->handle;
    }
    const zelInt32 index = m_lightCounter++;
    m_renderMaps->lightHandles.put(node, std::make_unique<zelLightHandleEntry>(index));
    return index;
}

int zelDisplayVisitor::visit(zelDirectionalLight* node) {
    if (node == nullptr || m_engine == nullptr || m_renderMaps == nullptr) {
        return 0;
    }
    const zelInt32 index = lightIndex(node);
    if (!node->on.getValue()) {
        m_engine->disableLight(index);
        return 0;
    }
    zelLight light;
    light.type = greLightDirectional;
    const float ambient = node->ambientIntensity.getValue();
    const float intensity = node->intensity.getValue();
    const float* colour = node->color.getValue();
    const float* direction = node->direction.getValue();
    for (int i = 0; i < 3; ++i) {
        light.ambient[i] = ambient;
        light.diffuse[i] = intensity * colour[i];
        light.direction[i] = direction[i];
    }
    m_engine->setLight(index, light);
    m_engine->enableLight(index);
    return 0;
}
