// The display visitor's lights: every light node keeps one engine light index for as long as
// its render resources live; a light stays on in the engine until its node is visited with on
// FALSE, its resources are released or the render state is reset (lights are not scoped to
// their group).
//
// A PointLight or SpotLight that changes gives its index up and takes the lowest free one again:
// releasing the entry disables the old index in the engine (the render maps do that), so an
// animated light never leaves a lit copy behind, and indices never run past the engine's lights.

#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelLightDescription.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/scene/nodes/zelNodes.h"
#include "runtime/zelTraceRegistry.h"

#include <algorithm>
#include <string>
#include <vector>

namespace {

// The engine's record from the visitor's description. VRML's beam width and cut-off angle are
// half-angles of the cone, the engine's inner and outer angles full ones; the engine's range is
// its own, so the node's radius has no place in it.
zelLight engineLight(const zelLightDescription& d) {
    zelLight light;
    light.type = d.type;
    for (int i = 0; i < 4; ++i) {
        light.ambient[i] = d.ambient[i];
        light.diffuse[i] = d.diffuse[i];
        light.specular[i] = d.specular[i];
    }
    for (int i = 0; i < 3; ++i) {
        light.position[i] = d.position[i];
        light.direction[i] = d.direction[i];
        light.attenuation[i] = d.attenuation[i];
    }
    light.innerAngle = 2.0f * d.beamWidth;
    light.outerAngle = 2.0f * d.cutOffAngle;
    return light;
}

void setColours(zelLightDescription& d, float ambientIntensity, float intensity,
                const float* colour) {
    for (int i = 0; i < 3; ++i) {
        d.ambient[i] = ambientIntensity;
        d.diffuse[i] = intensity * colour[i];
    }
}

void copy3(float* to, const float* from) {
    to[0] = from[0];
    to[1] = from[1];
    to[2] = from[2];
}

// A PointLight or SpotLight that changed is set up anew under a fresh index.
void releaseIfChanged(zelNode* node, zelRenderMaps& maps, zelGraphicsEngine* engine,
                      zelAudioRenderer* audio) {
    if (node->isChanged()) {
        maps.releaseNodeResources(node, engine, audio);
        node->setAllChanged(false);
    }
}

} // namespace

zelInt32 zelDisplayVisitor::lightIndex(zelNode* node) {
    if (zelLightHandleEntry* entry = m_renderMaps->lightHandles.get(node)) {
        return entry->handle;
    }
    std::vector<zelInt32> taken;
    taken.reserve(static_cast<std::size_t>(m_renderMaps->lightHandles.size()));
    m_renderMaps->lightHandles.forEach(
        [&taken](const zelLightHandleEntry& entry) { taken.push_back(entry.handle); });
    std::sort(taken.begin(), taken.end());
    zelInt32 index = 0;
    for (const zelInt32 used : taken) {
        if (used == index) {
            ++index;
        } else if (used > index) {
            break;
        }
    }
    const zelInt32 limit = m_engine->getMaxLights();
    if (index >= limit) {
        // Traced once until an index comes free again, not every frame the light is visited.
        if (!m_lightsExhausted && getTraceRegistry()->isTracingOn()) {
            const std::string line = "zelDisplayVisitor: no light index left of " +
                                     std::to_string(limit) + "; the light is not drawn\n";
            getTraceRegistry()->getStream(nullptr).print(line.c_str());
        }
        m_lightsExhausted = true;
        ++m_lightsRefused;
        return -1;
    }
    m_lightsExhausted = false;
    m_renderMaps->lightHandles.put(node, std::make_unique<zelLightHandleEntry>(index));
    return index;
}

bool zelDisplayVisitor::switchLight(zelNode* node, bool on, zelInt32& index) {
    index = lightIndex(node);
    if (index < 0) {
        return false;
    }
    if (!on) {
        m_engine->disableLight(index);
        return false;
    }
    return true;
}

int zelDisplayVisitor::visit(zelDirectionalLight* node) {
    if (node == nullptr || m_engine == nullptr || m_renderMaps == nullptr) {
        return 0;
    }
    zelInt32 index = -1;
    if (!switchLight(node, node->on.getValue(), index)) {
        return 0;
    }
    zelLightDescription light;
    light.type = greLightDirectional;
    setColours(light, node->ambientIntensity.getValue(), node->intensity.getValue(),
               node->color.getValue());
    copy3(light.direction, node->direction.getValue());
    m_engine->setLight(index, engineLight(light));
    m_engine->enableLight(index);
    return 0;
}

int zelDisplayVisitor::visit(zelPointLight* node) {
    if (node == nullptr || m_engine == nullptr || m_renderMaps == nullptr) {
        return 0;
    }
    releaseIfChanged(node, *m_renderMaps, m_engine, m_audio);
    zelInt32 index = -1;
    if (!switchLight(node, node->on.getValue(), index)) {
        return 0;
    }
    zelLightDescription light;
    light.type = greLightPoint;
    setColours(light, node->ambientIntensity.getValue(), node->intensity.getValue(),
               node->color.getValue());
    copy3(light.position, node->location.getValue());
    copy3(light.attenuation, node->attenuation.getValue());
    light.range = node->radius.getValue();
    m_engine->setLight(index, engineLight(light));
    m_engine->enableLight(index);
    return 0;
}

int zelDisplayVisitor::visit(zelSpotLight* node) {
    if (node == nullptr || m_engine == nullptr || m_renderMaps == nullptr) {
        return 0;
    }
    releaseIfChanged(node, *m_renderMaps, m_engine, m_audio);
    zelInt32 index = -1;
    if (!switchLight(node, node->on.getValue(), index)) {
        return 0;
    }
    zelLightDescription light;
    light.type = greLightSpot;
    setColours(light, node->ambientIntensity.getValue(), node->intensity.getValue(),
               node->color.getValue());
    for (int i = 0; i < 3; ++i) {
        light.specular[i] = 1.0f;
    }
    copy3(light.position, node->location.getValue());
    copy3(light.direction, node->direction.getValue());
    copy3(light.attenuation, node->attenuation.getValue());
    light.beamWidth = node->beamWidth.getValue();
    light.cutOffAngle = node->cutOffAngle.getValue();
    light.range = node->radius.getValue();
    m_engine->setLight(index, engineLight(light));
    m_engine->enableLight(index);
    return 0;
}
