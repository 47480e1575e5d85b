#pragma once

#include "client2/PRESENTATION/zelBindableSet.h"
#include "client2/PRESENTATION/zelCacheEntry.h"
#include "client2/PRESENTATION/zelCamera.h"
#include "runtime/zelHashtablevoid.h"

#include <memory>
#include <unordered_set>
#include <vector>

class zelAREStream;
class zelAudioRenderer;
class zelGraphicsEngine;

// A map from a node's address to a record the map owns, on the runtime's chained pointer table
// (101 buckets, load factor 0.75).
template <typename T> class zelNodeMap {
public:
    zelNodeMap() : m_table(101, 0.75f) {}
    ~zelNodeMap() {
        drain([](std::unique_ptr<T>) {});
    }
    zelNodeMap(const zelNodeMap&) = delete;
    zelNodeMap& operator=(const zelNodeMap&) = delete;

    T* get(const void* node) const { return static_cast<T*>(m_table.get(node)); }
    // Stores the value under the node; the value it replaces is handed back.
    std::unique_ptr<T> put(const void* node, std::unique_ptr<T> value) {
        if (!value) {
            return take(node);
        }
        return std::unique_ptr<T>(static_cast<T*>(m_table.put(node, value.release())));
    }
    std::unique_ptr<T> take(const void* node) {
        return std::unique_ptr<T>(static_cast<T*>(m_table.remove(node)));
    }
    // Empties the map, handing every value to free.
    template <typename F> void drain(F&& free) {
        std::vector<T*> values;
        values.reserve(static_cast<std::size_t>(m_table.size()));
        EnumeratorValuevoid& e = m_table.elements();
        e.reset();
        while (e.hasMoreElements()) {
            values.push_back(static_cast<T*>(e.nextElement()));
        }
        m_table.clear();
        for (T* value : values) {
            free(std::unique_ptr<T>(value));
        }
    }
    template <typename F> void forEach(F&& visit) {
        EnumeratorValuevoid& e = m_table.elements();
        e.reset();
        while (e.hasMoreElements()) {
            visit(*static_cast<T*>(e.nextElement()));
        }
    }
    zelInt32 size() const { return m_table.size(); }

private:
    zelHashtablevoid m_table;
};

// A Bitmap's last drawn size in scene units.
struct zelTextureSize {
    zelFloat32 width = 0;
    zelFloat32 height = 0;
};

class zelFont;

// A font the engine made for a FontStyle node, with the engine that made it, the width in pixels
// of each string it was made for, and the colour its glyphs were made in (see
// zelDisplayVisitor's text colour).
struct zelFontRecord {
    zelGraphicsEngine* engine = nullptr;
    zelFont* font = nullptr;
    std::vector<zelInt32> widths;
    zelFloat32 colour[8] = {0, 0, 0, 0, 0, 0, 0, 0};
};

// An audio node's stream in the audio rendering engine; a Sound's also says whether its voices
// are positioned.
struct zelAudioStreamRecord {
    zelAREStream* stream = nullptr;
    bool positional = false;
};

// The presenter's render resources by node: built for a node the first time it is drawn, kept
// until the node changes, is destroyed or the graphics device is reset. Only the render thread
// fills the maps; a node's entries are released on the thread that destroys it, under the global
// scene lock, and the graphics resources under the presenter lock.
class zelRenderMaps {
public:
    zelRenderMaps() = default;
    ~zelRenderMaps();
    zelRenderMaps(const zelRenderMaps&) = delete;
    zelRenderMaps& operator=(const zelRenderMaps&) = delete;

    // Removes every entry the node has in every map and frees its resources: display lists,
    // fonts and video ports in the graphics engine (its light index is disabled), its stream in
    // the audio engine (or, with parkAudio, parks it: see parkedAudio); the node also leaves
    // every bindable stack. Nothing for a node that was never drawn.
    void releaseNodeResources(const zelNode* node, zelGraphicsEngine* engine,
                              zelAudioRenderer* audio, bool parkAudio = false);
    // Empties every map but the audio streams, freeing display lists, fonts and video ports in
    // the engine: done before the engine is reset, released or re-created, so that everything is
    // rebuilt on the new device while sounds keep playing.
    void releaseGraphicsResources(zelGraphicsEngine* engine);
    // Destroys every audio stream the map holds in the audio engine and empties the map: done
    // when the presenter goes, since a stream left behind keeps playing and holds its media
    // object for ever.
    void releaseAudioResources(zelAudioRenderer* audio);
    // Destroys the audio streams of released nodes that no node took over (see parkedAudio).
    void releaseParkedAudio(zelAudioRenderer* audio);
    // Takes a parked stream back (false when it is not parked): a node drawn in its place
    // carries it on.
    bool unpark(const zelAREStream* stream);
    bool isParked(const zelAREStream* stream) const;
    // Whether any map holds an entry for the node.
    bool holds(const zelNode* node) const;
    // The bindable visitor names every node it binds into a stack, so that destroying a node no
    // stack holds costs no walk over the sets.
    void noteBound(const zelNode* node) { m_bound.insert(node); }

    zelNodeMap<zelBindableSet> bindableSets;
    zelNodeMap<zelLightHandleEntry> lightHandles;
    zelNodeMap<zelMeshCache> meshCaches;
    zelNodeMap<zelCurve2DCache> curve2DCaches;
    zelNodeMap<zelTextureSize> textureSizes;
    zelNodeMap<zelCacheEntry> videoBuffers;
    zelNodeMap<zelCamera> cameras;
    zelNodeMap<zelFontRecord> fonts;
    zelNodeMap<zelAudioStreamRecord> audioStreams;
    zelNodeMap<zelVideoPortEntry> videoPorts;
    // The audio streams of released nodes, still sounding until the next frame has drawn the
    // scene: a scene replaced with the same sound in it (a seek applies the scene's first unit
    // again) takes them over, so the sound goes on without a break; the rest are destroyed
    // after that frame. Parked in release order (a source before its sound).
    std::vector<zelAudioStreamRecord> parkedAudio;

private:
    std::unordered_set<const zelNode*> m_bound;
};
