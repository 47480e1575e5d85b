#pragma once

#include "client2/PRESENTATION/zelBindables.h"
#include "client2/PRESENTATION/zelDepthBucketSet.h"
#include "client2/PRESENTATION/zelRenderVisitorBase.h"
#include "client2/PRESENTATION/zelTextureHandleMap.h"
#include "runtime/zelRef.h"

#include <functional>
#include <memory>
#include <vector>

class zelAREStream;
struct zelAudioStreamRecord;
class zelBindableSet;
class zelComposerInterface;
class zelMeshCache;
class zelMeshTesselator;
class zelVertexArraySet;
class zelWidget;
struct zelCompositionUnit;

// The traversal that draws a scene through the graphics engine, once per frame: beginFrame, the
// root Inline accepts it, endFrame.
//
// The first Group, OrderedGroup, Layer2D or Layer3D reached at the top of a scene sets it up
// (2-D or 3-D mode, viewport, projection, background, viewpoint and the camera record picking
// reads back); grouping nodes below it only draw their children. Shapes set the engine's
// material and texture from their Appearance, then draw their geometry from display lists built
// once from the tesselated vertex-array sets. Transparent 3-D geometry is deferred to the
// transparency pass of its layer, which draws it far to near after every opaque shape. Node
// types without a visit here draw nothing (their subtrees neither).
//
// Runs on the render thread only, inside the presenter's frame.
class zelDisplayVisitor : public zelRenderVisitorBase {
public:
    using zelRenderVisitorBase::visit;

    zelDisplayVisitor();
    ~zelDisplayVisitor() override;

    // Frame marker, scene start, depth clear and identity matrices. 0; 230002 without render
    // maps; 1 when the engine failed to start the scene.
    int beginFrame() override;
    // Finishes and presents the scene; 1 when the engine reported the device lost, else 0.
    int endFrame() override;
    // Depth, shading, fill, lighting and filter state to their starting values; every texture
    // handle released.
    void resetRenderState();

    // Whether the widget has the size the Inline's scene wants: the fixed display size when
    // one is set, else the pixel size a scene in pixel metrics declares, else the widget's own:
    // a scene in meter metrics is drawn at whatever size its widget has. In full screen a fixed
    // or declared size is the picture's: the engine's drawing area must have it and the widget
    // the display mode chosen for it.
    bool outputMatchesScene(zelInline* root);
    // Whether the last frame drew a node whose state follows the clock by itself (an
    // AudioBuffer's activity): such a scene is drawn every frame, changed or not.
    bool followsClock() const { return m_followsClock; }
    // Asks the widget for the size the scene needs, or, for a scene in meter metrics, the size
    // its configuration names. In full screen the widget is left as it is, and a picture of its
    // own size that the drawing area lacks is kept for takeDrawingArea.
    void requestOutputSize(zelInline* root);
    // The drawing area a full-screen frame found the engine without (its width and height),
    // once: the presenter resets the engine to it before the next frame.
    bool takeDrawingArea(zelInt32& width, zelInt32& height);
    // Frames that visit the scene for its sounds only, no shape drawn: the frames while the
    // widget takes the size the scene asks for, so that its sounds start at their time.
    void setSoundsOnly(bool on) { m_soundsOnly = on; }

    zelTextureHandleMap& textureHandles() { return m_textureHandles; }
    zelPixelTextureHandleMap& pixelTextureHandles() { return m_pixelTextureHandles; }
    // Releases both maps' handles through the engine.
    void releaseTextureHandles();
    // Takes one node's texture handles out of both maps, deleting them in the engine.
    void releaseTextureHandles(const void* node);
    // Drops what the visitor remembers of a destroyed node beside the render maps (the mesh
    // tesselator's record of a line set's generated indices).
    void forgetNode(const zelNode* node);

    void setUseOverlay(bool on) { m_useOverlay = on; }
    bool getUseOverlay() const { return m_useOverlay; }
    void setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) {
        m_fixedDisplaySize = fixed;
        m_fixedWidth = width;
        m_fixedHeight = height;
    }
    bool sceneHasSize() const { return m_sceneHasSize; }
    void resetViewportState() {
        for (zelFloat32& v : m_viewport2D) {
            v = 0;
        }
        m_viewportClipped = false;
        m_fixedDisplaySize = false;
    }
    bool isSceneTop() const { return m_root; }
    // Used where an Appearance has no material: the Material node's defaults for 3-D geometry,
    // and for 2-D geometry a Material2D that is filled.
    zelMaterial* getDefaultMaterial() const { return m_defaultMaterial.get(); }
    zelMaterial2D* getDefaultMaterial2D() const { return m_defaultMaterial2D.get(); }
    // The clock the audio visits read (engine milliseconds): the engine clock by default.
    void setAudioClock(std::function<zelInt64()> now) { m_audioClock = std::move(now); }
    // Lights refused since construction because every engine light index was taken.
    zelInt32 getLightsRefused() const { return m_lightsRefused; }
    // Subdivision of circles, cylinders and spheres.
    zelInt32 getSlices() const { return m_slices; }
    zelInt32 getStacks() const { return m_stacks; }
    // Geometry nodes tesselated since construction (a replayed display list costs none).
    zelInt32 getTesselationCount() const { return m_tesselations; }
    // Shapes the transparency pass has pending in the innermost layer.
    bool hasDeferredShapes() const { return !m_buckets.empty() && !m_buckets.back()->isEmpty(); }

    // Scene entry and set-up, grouping and transforms.
    int visit(zelInline* node) override;
    int visit(zelGroup* node) override;
    int visit(zelOrderedGroup* node) override;
    int visit(zelLayer2D* node) override;
    int visit(zelLayer3D* node) override;
    int visit(zelAnchor* node) override;
    int visit(zelSwitch* node) override;
    int visit(zelTransform* node) override;
    int visit(zelTransform2D* node) override;

    // Shapes and appearance.
    int visit(zelShape* node) override;
    int visit(zelAppearance* node) override;
    int visit(zelMaterial* node) override;
    int visit(zelMaterial2D* node) override;
    int visit(zelLineProperties* node) override;
    int visit(zelTextureTransform* node) override;

    // Geometry.
    int visit(zelBox* node) override;
    int visit(zelSphere* node) override;
    int visit(zelCylinder* node) override;
    int visit(zelCircle* node) override;
    int visit(zelRectangle* node) override;
    int visit(zelIndexedFaceSet* node) override;
    int visit(zelIndexedFaceSet2D* node) override;
    int visit(zelIndexedLineSet* node) override;
    int visit(zelIndexedLineSet2D* node) override;
    int visit(zelText* node) override;
    int visit(zelCurve2D* node) override;

    // Lights.
    int visit(zelDirectionalLight* node) override;
    int visit(zelPointLight* node) override;
    int visit(zelSpotLight* node) override;

    // Audio (zelDisplayVisitorAudio.cpp).
    int visit(zelSound* node) override;
    int visit(zelSound2D* node) override;
    int visit(zelAudioClip* node) override;
    int visit(zelAudioSource* node) override;
    int visit(zelAudioBuffer* node) override;
    int visit(zelAudioSwitch* node) override;

    // Pictures.
    int visit(zelImageTexture* node) override;
    int visit(zelMovieTexture* node) override;
    int visit(zelPixelTexture* node) override;
    int visit(zelBitmap* node) override;

private:
    bool m_followsClock = false;
    // The drawing state of the Shape being drawn, reset by each Shape.
    struct ShapeState {
        zelShape* shape = nullptr;
        zelInt32 textureWidth = 0;
        zelInt32 textureHeight = 0;
        zelFloat32 textureScale[2] = {0, 0};
        zelInt32 picture = 0;
        zelInt32 videoPort = -1;
        bool videoPortInUse = false;
        bool pictureBound = false;
        bool pictureIsTexture = false;
        bool transparent = false;
        bool textureTransformed = false;
        bool filled = false;
        // A Material2D asked for the outline only: Rectangle and Circle draw their perimeter.
        bool outlined = false;
        // The bound picture is grey levels (one or two components): it modulates the
        // Material's own diffuse colour rather than white.
        bool intensityPicture = false;
        bool materialChanged = false;
        bool invisible = false;
        // The Appearance modulates a texture with its Material: the engine's record takes
        // white as diffuse colour, the node keeps its own.
        bool whiteDiffuse = false;
        // What the engine bakes into a font's glyphs from the material: filled, the colour,
        // the transparency and the line colour. A font made in another is made again.
        zelFloat32 textColour[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    };

    // The pixel size the Inline's scene declares: a scene in pixel metrics with its width and
    // height; false for any other.
    bool declaredSize(zelInline* root, zelInt32& width, zelInt32& height) const;
    // The size the picture is drawn at whatever the widget's: the fixed display size when one is
    // set, else the size a scene in pixel metrics declares.
    bool pictureSize(zelInline* root, zelInt32& width, zelInt32& height) const;
    // The engine's viewport (the whole drawing area, between layers) is width x height.
    bool drawingAreaIs(zelInt32 width, zelInt32 height);
    // The size the Inline's scene's configuration names, in pixel or meter metrics (a scene
    // stream without one names 640 x 480); false when there is none.
    bool namedSize(zelInline* root, zelInt32& width, zelInt32& height) const;
    bool namedSize(zelInline* root, zelInt32& width, zelInt32& height,
                   const zelScene** named) const;
    zelWidget* widget() const;

    // Scene set-up (zelDisplayVisitorScene.cpp).
    zelBindableSet* bindableSetOf(zelNode* node) const;
    // Whether the node's scene is in pixel metrics with a pixel size: its coordinates are
    // pixels of that area.
    bool declaresSize(const zelNode* node) const;
    void applyBackground(zelBindableSet* set, bool boundOnly);
    void applyBackground2D(zelBindableSet* set, bool boundOnly);
    void applyViewpoint(zelBindableSet* set);
    void storeCamera(zelNode* node);
    // Sets the engine viewport to the layer's rectangle; false when it is empty.
    bool layerViewport(zelNode* layer, bool top, zelFloat32 width, zelFloat32 height);
    void projection2D();
    // A nested layer's siblings are placed in the parent's rectangle: saved before the layer,
    // restored after it.
    struct LayerRectangle {
        zelFloat32 viewport[4];
        zelFloat32 clip[4];
        bool clipped;
    };
    LayerRectangle saveLayerRectangle() const;
    void restoreLayerRectangle(const LayerRectangle& saved);
    void drawOrdered(zelOrderedGroup* node);
    void transparencyPass();
    void pushBuckets();
    void popBuckets();
    zelDepthBucketSet& buckets() { return *m_buckets.back(); }
    // Adds the current shape under the current model-view matrix to the transparency pass.
    void deferShape(zelFloat32 x = 0, zelFloat32 y = 0, zelFloat32 z = 0);

    // Geometry (zelDisplayVisitorShapes.cpp).
    // What a cached geometry is tesselated by: fills sets, bounds and extra vertices; false when
    // the tesselation produced nothing.
    using Tesselate = bool (*)(zelDisplayVisitor& self, zelNode* node, zelMeshCache& cache);
    // Rebuilds when asked (or when the texture scale changed), then draws the node's mesh cache
    // from display lists, tesselating only when there is no cache.
    void drawCached(zelNode* node, bool rebuild, bool indexed, bool callWhenInvisible,
                    Tesselate tesselate);
    void compileSets(zelMeshCache& cache, bool indexed);
    bool indexedSetChanged(zelNode* node) const;
    void clearIndexedSetMarks(zelNode* node);
    bool deferTransparent(zelNode* node);
    // The tesselators (zelDisplayVisitorTesselation.cpp).
    static bool tesselateBox(zelDisplayVisitor& self, zelNode* node, zelMeshCache& cache);
    static bool tesselateSphere(zelDisplayVisitor& self, zelNode* node, zelMeshCache& cache);
    static bool tesselateCylinder(zelDisplayVisitor& self, zelNode* node, zelMeshCache& cache);
    static bool tesselateCircle(zelDisplayVisitor& self, zelNode* node, zelMeshCache& cache);
    static bool tesselateMesh(zelDisplayVisitor& self, zelNode* node, zelMeshCache& cache);

    // Text (zelDisplayVisitorText.cpp).
    // The Text's FontStyle; a Text without one is given the default style.
    zelFontStyle* fontStyleOf(zelText* node);
    void drawText(zelText* node);

    // The node's engine light index, the lowest free one given on first use; -1 when every
    // index the engine has is taken (zelDisplayVisitorLights.cpp).
    zelInt32 lightIndex(zelNode* node);
    // Finds the index and disables it when the light is off: true when the light is to be set.
    bool switchLight(zelNode* node, bool on, zelInt32& index);

    // Audio (zelDisplayVisitorAudio.cpp). Below an audio node, what a new source is joined to:
    // the kind of the nearest audio node above, the sound the voices go through and the stream
    // a source records into or is switched by.
    enum class AudioKind { none = 0, buffer = 2, audioSwitch = 3, sound = 6 };
    struct AudioContext {
        AudioKind kind = AudioKind::none;
        zelAREStream* parent = nullptr;
        zelAREStream* current = nullptr;
        bool positional = false;
    };
    bool audioReady() const;
    zelInt64 audioClockMs() const;
    // The output position of a node time in seconds; never (the largest value) for times out of
    // reach.
    zelInt64 streamOffset(double seconds) const;
    zelAudioStreamRecord* audioRecord(const zelNode* node) const;
    // Keeps the stream for the node; destroys it and gives null when memory runs out.
    zelAudioStreamRecord* storeStream(const zelNode* node, zelAREStream* stream);
    // Opens a voice for the stream on the root sink and routes it through the sound.
    bool openOwnVoice(zelAREStream* sound, zelAREStream* stream);
    void visitSound(zelNode* node, zelNode* source, const float* location, float intensity);
    // An AudioClip's or AudioSource's stream, made and connected on its first visit; null
    // without an object descriptor.
    zelAREStream* sourceStream(zelNode* node, zelInt32 objectId);
    // A parked sound (see zelRenderMaps::parkedAudio) positioned alike whose parked source
    // plays the media the source node names: taken back, or null.
    zelAREStream* takeOverSound(const zelNode* source, bool positional);

    // Pictures (zelDisplayVisitorTextures.cpp).
    void mediaTexture(zelNode* node, zelInt32 objectId, bool repeatS, bool repeatT);
    // The perimeter of a Rectangle (a rectangle of half sizes hx, hy) or a Circle (an ellipse of
    // those radii) as an outline path in the line colour and width, kept per node.
    void drawPerimeter(zelNode* node, zelFloat32 hx, zelFloat32 hy, bool round);
    void videoPortPicture(zelNode* node, zelComposerInterface* composer);
    void texturePicture(zelNode* node, zelComposerInterface* composer, bool repeatS, bool repeatT);
    // Uploads the unit's picture (or the stopped stream's placeholder) for the node; false when
    // its format cannot be drawn.
    bool upload(zelNode* node, zelTextureHandle* handle, const zelCompositionUnit* unit,
                bool placeholder, zelComposerInterface* composer);
    void bindPicture(zelInt32 id, zelUInt8 kind, bool repeatS, bool repeatT);
    bool geometryIsBitmap() const;

    AudioContext m_audioContext;
    std::function<zelInt64()> m_audioClock;
    zelInt32 m_lightsRefused = 0;
    bool m_lightsExhausted = false;
    bool m_transparencyPass = false;
    bool m_soundsOnly = false;
    std::vector<std::unique_ptr<zelDepthBucketSet>> m_buckets;
    std::unique_ptr<zelMeshTesselator> m_tesselator;
    // Geometry nodes tesselated since construction.
    zelInt32 m_tesselations = 0;
    zelInt32 m_slices = 16;
    zelInt32 m_stacks = 16;
    zelFloat32 m_near = 1.0f;
    zelFloat32 m_far = 2000.0f;
    ShapeState m_shape;
    zelBindableVisitor m_bindables;
    zelTextureHandleMap m_textureHandles;
    zelPixelTextureHandleMap m_pixelTextureHandles;
    // Counted like any node, since whoever is handed a default may retain and release it.
    zelRef<zelMaterial2D> m_defaultMaterial2D;
    zelRef<zelMaterial> m_defaultMaterial;
    zelInt32 m_fixedWidth = -1;
    zelInt32 m_fixedHeight = -1;
    // The drawing area a full-screen frame asked for; 0 when none is pending.
    zelInt32 m_wantedAreaWidth = 0;
    zelInt32 m_wantedAreaHeight = 0;
    zelFloat32 m_viewport2D[4] = {0, 0, 0, 0};
    // The engine viewport the current layer was clipped to.
    zelFloat32 m_clipViewport[4] = {0, 0, 0, 0};
    bool m_useOverlay = false;
    bool m_fixedDisplaySize = false;
    bool m_viewportClipped = false;
    bool m_sceneHasSize = false;
    // The nested layer being set up has a background field of its own.
    bool m_layerHasBackground = false;
};
