#include "client2/PRESENTATION/zelRenderMaps.h"

#include "client2/engine/zelAudioRenderer.h"
#include "client2/engine/zelGraphicsEngine.h"

#include <new>

namespace {

void freeMesh(std::unique_ptr<zelMeshCache> mesh, zelGraphicsEngine* engine) {
    if (mesh && engine != nullptr) {
        for (const zelInt32 list : mesh->displayLists) {
            engine->deleteDisplayList(list);
        }
    }
}

void freeVideoPort(std::unique_ptr<zelVideoPortEntry> port, zelGraphicsEngine* engine) {
    if (port && engine != nullptr) {
        engine->deleteVideoPorts(1, &port->handle);
    }
}

// A font goes back to the engine that made it.
void freeFont(std::unique_ptr<zelFontRecord> font) {
    if (font && font->engine != nullptr && font->font != nullptr) {
        font->engine->deleteFont(font->font);
    }
}

} // namespace

zelRenderMaps::~zelRenderMaps() {
    // Members go in reverse order. The maps know no audio engine: audio records still here are
    // freed without destroying their streams (the presenter destroys them first).
}

void zelRenderMaps::releaseNodeResources(const zelNode* node, zelGraphicsEngine* engine,
                                         zelAudioRenderer* audio, bool parkAudio) {
    if (node == nullptr) {
        return;
    }
    bindableSets.take(node);
    // A bound node that goes while its root or layer stays must not be left in a stack, where
    // the next object at its address would inherit the binding.
    if (m_bound.erase(node) != 0) {
        bindableSets.forEach([node](zelBindableSet& set) { set.forget(node); });
    }
    freeVideoPort(videoPorts.take(node), engine);
    // A light that goes must not stay lit under an index the next light will be given.
    if (std::unique_ptr<zelLightHandleEntry> light = lightHandles.take(node)) {
        if (engine != nullptr) {
            engine->disableLight(light->handle);
        }
    }
    freeMesh(meshCaches.take(node), engine);
    curve2DCaches.take(node);
    textureSizes.take(node);
    if (std::unique_ptr<zelAudioStreamRecord> record = audioStreams.take(node)) {
        if (audio != nullptr && record->stream != nullptr) {
            bool parked = false;
            if (parkAudio) {
                try {
                    parkedAudio.push_back(*record);
                    parked = true;
                } catch (const std::bad_alloc&) {
                }
            }
            if (!parked) {
                audio->destroyStream(record->stream);
            }
        }
    }
    freeFont(fonts.take(node));
    // Cameras and video buffers go too: a later node at the same address must not find them.
    cameras.take(node);
    videoBuffers.take(node);
}

void zelRenderMaps::releaseGraphicsResources(zelGraphicsEngine* engine) {
    bindableSets.drain([](std::unique_ptr<zelBindableSet>) {});
    m_bound.clear();
    lightHandles.drain([](std::unique_ptr<zelLightHandleEntry>) {});
    meshCaches.drain(
        [engine](std::unique_ptr<zelMeshCache> mesh) { freeMesh(std::move(mesh), engine); });
    curve2DCaches.drain([](std::unique_ptr<zelCurve2DCache>) {});
    textureSizes.drain([](std::unique_ptr<zelTextureSize>) {});
    videoBuffers.drain([](std::unique_ptr<zelCacheEntry>) {});
    cameras.drain([](std::unique_ptr<zelCamera>) {});
    fonts.drain(freeFont);
    videoPorts.drain([engine](std::unique_ptr<zelVideoPortEntry> port) {
        freeVideoPort(std::move(port), engine);
    });
}

void zelRenderMaps::releaseAudioResources(zelAudioRenderer* audio) {
    releaseParkedAudio(audio);
    audioStreams.drain([audio](std::unique_ptr<zelAudioStreamRecord> record) {
        if (audio != nullptr && record->stream != nullptr) {
            audio->destroyStream(record->stream);
        }
    });
}

void zelRenderMaps::releaseParkedAudio(zelAudioRenderer* audio) {
    std::vector<zelAudioStreamRecord> parked;
    parked.swap(parkedAudio);
    for (const zelAudioStreamRecord& record : parked) {
        if (audio != nullptr && record.stream != nullptr) {
            audio->destroyStream(record.stream);
        }
    }
}

bool zelRenderMaps::unpark(const zelAREStream* stream) {
    for (auto it = parkedAudio.begin(); it != parkedAudio.end(); ++it) {
        if (it->stream == stream) {
            parkedAudio.erase(it);
            return true;
        }
    }
    return false;
}

bool zelRenderMaps::isParked(const zelAREStream* stream) const {
    for (const zelAudioStreamRecord& record : parkedAudio) {
        if (record.stream == stream) {
            return true;
        }
    }
    return false;
}

bool zelRenderMaps::holds(const zelNode* node) const {
    return bindableSets.get(node) || lightHandles.get(node) || meshCaches.get(node) ||
           curve2DCaches.get(node) || textureSizes.get(node) || videoBuffers.get(node) ||
           cameras.get(node) || fonts.get(node) || audioStreams.get(node) || videoPorts.get(node);
}
