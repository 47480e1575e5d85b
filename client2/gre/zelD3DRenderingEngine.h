/*
 * Implements the zelGraphicsEngine interface on a zelDirect3D device by keeping an OpenGL-style
 * state machine on the engine side: matrix stacks, attribute groups with saved copies, texture
 * units, and tables of objects known by integer ids. Setters change the current state, and the
 * drawing calls then work from it. Rectangles and display lists go to the device, while paths are
 * rasterised into a pixel layer held in memory that is composited separately. A display list has
 * to be generated before geometry is compiled into it, and can then be replayed by id. Failures
 * are mostly reported through return values and a recorded error code.
 */
#pragma once

#include "client2/engine/zelColor.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/gre/zelDeviceTypes.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelIdTable.h"

#include <atomic>
#include <map>
#include <memory>
#include <utility>
#include <vector>

class zelD3DDisplayList;
class zelD3DFont;
class zelFontFace;
class zelPathRasterizer;
struct zelD3DGlyph;
struct zelRasterColor;
class zelThreadSignal;
class zelVideoPort;

// A texture: a device texture surface that geometry samples through one of eight units.
struct zelD3DTexture {
    zelInt32 id = 0;
    // The default -1 lies outside the unit range 0 to 7, so a new record names no unit.
    zelInt32 unit = -1;
    zelInt32 width = 0;
    zelInt32 height = 0;
    zelFloat32 vScale = 1.0f;
    zelInt32 format = 1;
    bool hasAlpha = false;
    zelUInt32 memoryCaps = 0;
    // The record owns its surface, so deleting the record frees it. Pointers to the record held
    // elsewhere, such as TextureUnit::texture, do not keep it alive.
    std::unique_ptr<zelSurface> surface;
};

// A pixel buffer: a plain (or overlay) surface drawn to the screen as a rectangle.
struct zelD3DPixelBuffer {
    // A usable id is positive: drawPixelBuffer looks up only ids above zero and draws nothing for
    // the rest.
    zelInt32 id = 0;
    zelInt32 width = 0;
    zelInt32 height = 0;
    zelUInt32 memoryCaps = 0;
    zelInt32 format = 1;
    // Handed on to renderToSurface with each draw, so it has to describe the kind of surface the
    // record really holds.
    bool isOverlay = false;
    bool hasAlpha = false;
    // May be null, in which case drawPixelBuffer returns without drawing and without recording an
    // error.
    std::unique_ptr<zelSurface> surface;
};

// The graphics engine on the device layer of zelDirect3D.
class zelD3DRenderingEngine : public zelGraphicsEngine {
public:
    // With no device given, the platform's device is created.
    explicit zelD3DRenderingEngine(std::unique_ptr<zelDirect3D> device = nullptr);
    // Defined out of line because members such as m_videoPort, m_fonts and m_pathRasterizer own
    // types that are only declared here. A unique_ptr can destroy its object only where the type
    // is complete, so an inline destructor would not compile for code that includes just this
    // header.
    ~zelD3DRenderingEngine() override;
    // Display lists sit in an id table as raw pointers that the engine deletes itself. Two engines
    // sharing those pointers would delete the same lists twice.
    zelD3DRenderingEngine(const zelD3DRenderingEngine&) = delete;
    zelD3DRenderingEngine& operator=(const zelD3DRenderingEngine&) = delete;

    // Precondition: the engine holds a device. The pointer is dereferenced without a test, whereas
    // tellsExposures allows for a null one.
    zelDirect3D& device() { return *m_device; }
    // Time between the initialisation attempts of reset (1000 ms).
    void setRetryInterval(zelUInt32 milliseconds) { m_retryIntervalMs = milliseconds; }

    bool isFullScreen() override;
    bool init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) override;
    bool init(zelWidget* widget, bool fullScreen) override;
    void release() override;
    zelInt32 reset(zelInt32 width, zelInt32 height) override;
    zelWidget* getWidget() override;
    void setLog(zelUserInterface* log) override;
    void invalidateOverlay() override;
    void enter2DMode() override;
    void enter3DMode() override;
    bool isDeviceLost() override;
    bool restoreSurfaces() override;
    void stop() override;
    void releaseThread() override;
    // Reads an atomic flag, so one thread can poll it while another sets it, without a lock.
    bool isStopping() const override { return m_stopping.load(); }

    bool setMatrixMode(zelInt32 mode) override;
    zelInt32 getMatrixMode() override { return m_matrixMode; }
    bool pushMatrix() override;
    bool popMatrix() override;
    bool loadIdentity() override;
    zelInt32 loadMatrix(const zelFloat32 matrix[16]) override;
    zelInt32 multMatrix(const zelFloat32 matrix[16]) override;
    void getMatrix(zelFloat32 matrix[16]) override;
    void getViewport(zelFloat32& x, zelFloat32& y, zelFloat32& width, zelFloat32& height) override;
    void windowToScreen(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                        zelFloat32& height) override;
    void screenToWindow(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                        zelFloat32& height) override;
    void rotate(zelFloat32 angle, zelFloat32 x, zelFloat32 y, zelFloat32 z) override;
    void translate(zelFloat32 x, zelFloat32 y, zelFloat32 z) override;
    void scale(zelFloat32 x, zelFloat32 y, zelFloat32 z) override;
    void setViewport(zelFloat32 x, zelFloat32 y, zelFloat32 width, zelFloat32 height) override;
    void perspective(zelFloat32 fieldOfView, zelFloat32 aspect, zelFloat32 zNear,
                     zelFloat32 zFar) override;
    void ortho(zelFloat32 left, zelFloat32 right, zelFloat32 bottom, zelFloat32 top,
               zelFloat32 zNear, zelFloat32 zFar) override;
    void ortho2D(zelFloat32 left, zelFloat32 right, zelFloat32 bottom, zelFloat32 top) override;
    void lookAt(zelFloat32 eyeX, zelFloat32 eyeY, zelFloat32 eyeZ, zelFloat32 centerX,
                zelFloat32 centerY, zelFloat32 centerZ, zelFloat32 upX, zelFloat32 upY,
                zelFloat32 upZ) override;
    void unProject(zelFloat32 windowX, zelFloat32 windowY, zelFloat32 windowZ,
                   const zelFloat32 modelView[16], const zelFloat32 projection[16],
                   const zelFloat32 viewport[4], zelFloat32& x, zelFloat32& y,
                   zelFloat32& z) override;
    // windowY counts upwards from the bottom of the window. Callers that need rows counted from
    // the top subtract it from the surface height: on a surface 600 high, a windowY of 150 becomes
    // row 450.
    void project(zelFloat32 x, zelFloat32 y, zelFloat32 z, const zelFloat32 modelView[16],
                 const zelFloat32 projection[16], const zelFloat32 viewport[4], zelFloat32& windowX,
                 zelFloat32& windowY, zelFloat32& windowZ) override;
    void projectToWindow(zelFloat32 x, zelFloat32 y, const zelFloat32 modelView[16],
                         const zelFloat32 projection[16], const zelFloat32 viewport[4],
                         zelFloat32& windowX, zelFloat32& windowY) override;

    zelInt32 pushAttributes(zelUInt32 mask) override;
    zelInt32 popAttributes(zelUInt32 mask) override;
    void setClearColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) override;
    void setClearDepth(zelFloat32 depth) override;
    bool clear(zelInt32 bits) override;
    void setLineWidth(zelFloat32 width) override;
    void setLineColor(zelFloat32 r, zelFloat32 g, zelFloat32 b) override;
    bool setFillMode(zelInt32 mode) override;
    void setPathFillMode(zelInt32 mode) override;
    void setFillOnly(zelInt32 flag) override;
    bool setFrontFace(zelInt32 face) override;
    zelInt32 getFrontFace() override;
    bool setCullFace(zelInt32 face) override;
    void setLight(zelInt32 index, const zelLight& light) override;
    bool enableLight(zelInt32 index) override;
    bool disableLight(zelInt32 index) override;
    bool setShadeModel(zelInt32 model) override;
    bool setAmbientLight(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) override;
    bool setMaterial(const zelEngineMaterial& material) override;
    bool setFogColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) override;
    bool setFogColor(const zelFloat32 color[4]) override;
    bool setFogMode(zelInt32 mode) override;
    bool setFogStart(zelFloat32 start) override;
    bool setFogEnd(zelFloat32 end) override;
    bool setFogDensity(zelFloat32 density) override;
    bool setDepthFunc(zelInt32 function) override;
    bool setBlendFunc(zelInt32 source, zelInt32 dest) override;
    void enableTextureUnit(zelUInt32 bits, zelInt32 unit) override;
    void enable(zelUInt32 bits) override;
    void disableTextureUnit(zelUInt32 bits, zelInt32 unit) override;
    void disable(zelUInt32 bits) override;

    void setTexture(zelInt32 id, const zelImage& image, zelInt32 unused1,
                    zelInt32 unused2) override;
    void bindTexture(zelInt32 id, zelInt32 unit) override;
    void unbindTexture(zelInt32 id, zelInt32 unit) override;
    void setMagFilter(zelInt32 filter, zelInt32 unit) override;
    void setMinFilter(zelInt32 filter, zelInt32 unit) override;
    void setTextureEnvMode(zelInt32 mode, zelInt32 unit) override;
    void setWrapS(zelInt32 wrap, zelInt32 unit) override;
    void setWrapT(zelInt32 wrap, zelInt32 unit) override;
    void setWrap(zelInt32 wrapS, zelInt32 wrapT, zelInt32 unit) override;
    bool isTexture(zelInt32 id) override;
    bool textureHasAlpha(zelInt32 id) override;
    bool fitTextureSize(zelInt32 width, zelInt32 height, zelInt32& fittedWidth,
                        zelInt32& fittedHeight) override;
    bool genTextures(zelInt32 count, zelInt32* ids) override;
    bool deleteTextures(zelInt32 count, const zelInt32* ids) override;
    void setPixelBuffer(zelInt32 id, const zelImage& image, bool overlay) override;
    bool isPixelBuffer(zelInt32 id) override;
    bool pixelBufferHasAlpha(zelInt32 id) override;
    bool genPixelBuffers(zelInt32 count, zelInt32* ids) override;
    bool deletePixelBuffers(zelInt32 count, const zelInt32* ids) override;

    // There is a single port and its id is 1. The other video port calls accept no other id, and
    // genVideoPorts fills only the first element of ids whatever count says.
    zelInt32 getVideoPortCount() override { return 1; }
    bool genVideoPorts(zelInt32 count, zelInt32* ids) override;
    bool deleteVideoPorts(zelInt32 count, const zelInt32* ids) override;
    // The corners are in the current model space and are projected when this is called. Later
    // matrix or viewport changes do not move the port until it is placed again.
    void placeVideoPort(zelInt32 id, zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                        zelFloat32 y1) override;
    bool showVideoPort(zelInt32 id) override;
    bool hideVideoPort(zelInt32 id) override;
    bool isVideoPortVisible(zelInt32 id) override;
    bool enableOverlay(zelInt32 flag) override;

    bool present() override;
    bool showLastFrameAgain() override;
    exposure takeExposure() override;
    // Whether the device hears when the window system drops what the window shows.
    bool tellsExposures() const { return m_device != nullptr && m_device->tellsExposures(); }
    // Compiles the arrays into the list with the given id and draws it at once, so the list must
    // exist already. When the arrays carry their own indices the work passes to drawElements and
    // the result is 0. Otherwise the result is that of the device, or -1 for an unknown id or a
    // list left without a vertex buffer.
    zelInt32 drawArrays(zelInt32 list, const zelVertexArrays& arrays) override;
    void drawElements(zelInt32 list, const zelVertexArrays& arrays, const zelUInt32* indices,
                      zelUInt32 count) override;
    // texCoords holds four (u, v) pairs in the order (x0, y0), (x0, y1), (x1, y0), (x1, y1).
    // drawRect passes 0,0 0,1 1,0 1,1 to cover the whole texture.
    void drawTexturedRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1,
                          const zelFloat32 texCoords[8]) override;
    void drawRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1) override;
    // Takes the same order of texCoords as drawTexturedRect, but the corners are already in screen
    // pixels, so the current matrices have no effect on them.
    void drawScreenRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1,
                        const zelFloat32 texCoords[8]) override;
    // Only two opposite corners are projected, so the result is an upright rectangle even under a
    // rotation. It is clipped to the viewport, and y1 must project above y0 or nothing is drawn.
    void drawPixelBuffer(zelInt32 id, zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                         zelFloat32 y1) override;
    bool startScene() override;
    bool finishScene() override;
    // Frame markers have no effect in this engine.
    void frameMarker(zelInt32) override {}

    zelFont* createFont(const zelFontDescription& description, const zelMFString& strings,
                        zelInt32* widths) override;
    void deleteFont(zelFont* font) override;
    void setFont(zelFont* font) override;
    void drawText(zelFloat32 x, zelFloat32 y, const char* text, zelFloat32 scale) override;
    // The kerning of the pair (previous, character) in the current font, in pixels.
    zelFloat32 getKerning(zelInt32 character, zelInt32 previous);

    void drawPath(const zelPath& path) override;
    void flushPathCache() override;

    // Returns a positive id, or 0 when none can be given out. The new list is empty and draws
    // nothing until drawArrays or drawElements has filled it.
    zelInt32 genDisplayList() override;
    void deleteDisplayList(zelInt32 id) override;
    // Returns 1 once the draw has been issued, even if the device refused it, which shows only in
    // the recorded error. Returns 0 for an unknown id or while the back buffer is lost.
    zelInt32 callDisplayList(zelInt32 id) override;
    bool isDisplayList(zelInt32 id) override;

    zelInt32 getLastError() override;
    zelInt32 getMaxStackDepth(zelInt32 mode) override;
    zelInt32 getMaxAttributeDepth() override { return maxAttributeDepth; }
    zelInt32 getMaxLights() override { return lightCount; }

    // The same operation under the engine's own second slot.
    void setClearDepthValue(zelFloat32 depth) { setClearDepth(depth); }

    // State the tests and the presentation read back.
    zelUInt32 clearColorValue() const { return m_attributes.colorBuffer.clearColor; }
    zelUInt32 fogColorValue() const { return m_attributes.fog.color; }
    // The engine's own setting. deviceCullMode gives the value in the device's terms, which is
    // stored beside it.
    zelInt32 cullFaceValue() const { return m_attributes.polygon.cullFace; }
    zelUInt32 deviceCullMode() const { return m_attributes.polygon.d3dCull; }
    const zelD3DTexture* texture(zelInt32 id) const;
    zelFloat32 textureVScale() const { return m_textureVScale; }
    const zelD3DDisplayList* displayList(zelInt32 id) const;
    // The draw methods add dx to x and subtract dy from y, and pass both to list compilation. They
    // ignore the returned flag and start both values at 0, so a call that leaves them alone means
    // no shift.
    bool alignmentOffset(zelFloat32& dx, zelFloat32& dy);
    // The font record behind a font this engine made and has not deleted; null otherwise.
    const zelD3DFont* font(const zelFont* font) const;
    // How many paths were rasterised into the path layer since the engine was made.
    zelUInt64 pathsRasterised() const { return m_pathsRasterised; }

    static constexpr zelInt32 maxAttributeDepth = 20;
    static constexpr zelInt32 lightCount = 10;
    // Sizes m_units, so a unit number is a valid index only from 0 to 7.
    static constexpr zelInt32 textureUnitCount = 8;

private:
    // The group structs each hold one set of state that can be saved and restored as a whole.
    // Attributes has the current value of each group and AttributeStacks the saved ones, so a
    // field added to a group is saved with it without further work.
    struct CurrentGroup {
        zelDeviceMaterial material;
        // Not owned here. The record that belongs to it is held by m_fonts under this same
        // pointer.
        zelFont* font = nullptr;
    };
    // The defaults describe linear fog from 0 to 1. In Direct3D's linear mode the share of the
    // object's own colour is (end - d) / (end - start), so a distance of 0.25 keeps 0.75 of it.
    // Density matters only to the exponential modes.
    struct FogGroup {
        bool enabled = false;
        zelUInt32 color = 0;
        zelFloat32 density = 1.0f;
        zelFloat32 start = 0.0f;
        zelFloat32 end = 1.0f;
        zelUInt32 mode = fogLinear;
    };
    struct FontGroup {
        zelFontDescription description;
    };
    struct LineGroup {
        zelFloat32 width = 1.0f;
        zelVec4f color{{1.0f, 1.0f, 1.0f, 1.0f}};
        zelUInt32 reserved[4] = {};
    };
    // frontFace and cullFace are in the engine's terms and d3dCull in the device's. All three are
    // saved together, so a restored group still agrees with itself.
    struct PolygonGroup {
        zelInt32 frontFace = 0;
        zelInt32 cullFace = 1;
        zelUInt32 d3dCull = cullClockwise;
        zelUInt32 fillMode = fillSolid;
        zelUInt32 reserved[5] = {};
    };
    struct PathGroup {
        zelInt32 fillMode = 0;
        zelInt32 fillOnly = 0;
    };
    // Test and write start off, as enter2DMode leaves them; enter3DMode turns both on. With a
    // less-or-equal comparison and a clear depth of 1.0, a fragment exactly on the far plane still
    // passes against a freshly cleared buffer.
    struct DepthGroup {
        zelUInt32 function = cmpLessEqual;
        zelFloat32 clearDepth = 1.0f;
        bool test = false;
        bool write = false;
    };
    struct ColorBufferGroup {
        zelUInt32 reserved[8] = {};
        zelUInt32 clearColor = 0;
    };
    struct ViewportGroup {
        zelFloat32 x = 0, y = 0, width = 0, height = 0;
    };
    // Zero-filled words. Groups with the same word count share one type, so reserved10 and
    // reserved1000 are told apart only by member name.
    template <int Words> struct ReservedGroup { zelUInt32 words[Words] = {}; };
    // Members match those of AttributeStacks by name and type. A new group has to be added to
    // both, or it cannot be saved.
    struct Attributes {
        CurrentGroup current;
        FogGroup fog;
        FontGroup font;
        LineGroup line;
        ReservedGroup<2> reserved10;
        PolygonGroup polygon;
        PathGroup path;
        ReservedGroup<4> reserved40;
        DepthGroup depth;
        ColorBufferGroup colorBuffer;
        ReservedGroup<2> reserved1000;
        ReservedGroup<4> reserved8000;
        ReservedGroup<6> reserved400;
        ViewportGroup viewport;
    };
    // The vector itself sets no limit on depth, so code that pushes has to enforce
    // maxAttributeDepth.
    template <typename T> struct GroupStack { std::vector<T> items; };
    // One stack for each group rather than one stack of whole Attributes, so the depths can
    // differ: saving the fog twice and the viewport once leaves two fog items and one viewport
    // item.
    struct AttributeStacks {
        GroupStack<CurrentGroup> current;
        GroupStack<FogGroup> fog;
        GroupStack<FontGroup> font;
        GroupStack<LineGroup> line;
        GroupStack<ReservedGroup<2>> reserved10;
        GroupStack<PolygonGroup> polygon;
        GroupStack<PathGroup> path;
        GroupStack<ReservedGroup<4>> reserved40;
        GroupStack<DepthGroup> depth;
        GroupStack<ColorBufferGroup> colorBuffer;
        GroupStack<ReservedGroup<2>> reserved1000;
        GroupStack<ReservedGroup<4>> reserved8000;
        GroupStack<ReservedGroup<6>> reserved400;
        GroupStack<ViewportGroup> viewport;
    };
    // Sampling state belongs to the unit and not to the texture, so it stays in place when another
    // texture is bound.
    struct TextureUnit {
        zelUInt32 wrapS = addressWrap;
        zelUInt32 wrapT = addressWrap;
        zelInt32 envMode = 1;
        zelInt32 magFilter = 0;
        zelInt32 minFilter = 0;
        // Not owned. It has to be cleared before the texture record it points to is deleted, or it
        // dangles.
        zelD3DTexture* texture = nullptr;
        bool texturing = false;
        bool textureMatrix = false;
    };
    // The depth limit is stored with each stack, so it can vary with the matrix mode, as
    // getMaxStackDepth allows for. It is 0 until set, which leaves no room for a matrix.
    struct MatrixStack {
        std::vector<zelMatrix> items;
        size_t capacity = 0;
    };

    void recordError(zelInt32 code);
    // Sets one device render state; a refusal records the device error.
    bool applyRenderState(zelRenderState state, zelUInt32 value);
    void log(const char* text);
    bool initEngineState();
    bool applyDefaultRenderState();
    void loadDefaultLights();
    bool waitBeforeRetry();

    // Transforms.
    static zelInt32 matrixIndex(zelInt32 mode);
    zelTransformState currentTransform() const;
    // Drops only the flag and leaves the old offsets in place, so nothing may read m_alignX or
    // m_alignY without testing m_alignmentValid first. Needed after a change that affects the
    // offset, such as a switch between 2D and 3D.
    void invalidateAlignment() { m_alignmentValid = false; }
    bool multiplyCurrent(const zelMatrix& deviceOrder);
    // Fills the three arrays in the form project takes them, so drawPixelBuffer and placeVideoPort
    // can compute window positions without the device.
    void deviceViewportAndMatrices(zelFloat32 viewport[4], zelFloat32 modelView[16],
                                   zelFloat32 projection[16]);

    // Render state.
    bool applyCull();
    bool applyDepthFunction();
    void setEnableBits(zelUInt32 bits, bool on);
    bool setTexturing(bool on);
    bool applyUnitEnvironment(zelInt32 unit);

    // Textures and pixel buffers.
    bool setTextureImage(zelInt32 id, const zelImage& image);
    bool uploadTexture(zelD3DTexture& texture, const zelImage& image, bool scale);
    bool setPixelBufferImage(zelInt32 id, const zelImage& image, bool overlay);
    bool uploadPixelBuffer(zelD3DPixelBuffer& buffer, const zelImage& image);
    void deleteTexture(zelD3DTexture* texture);
    void deletePixelBuffer(zelD3DPixelBuffer* buffer);
    void setUnitFilter(zelInt32 filter, zelInt32 unit, bool magnify);
    void setUnitWrap(zelInt32 wrap, zelInt32 unit, bool s);

    // Drawing.
    void drawList(zelD3DDisplayList& list);
    // Deletes each list and then empties the table, so every id given out before is invalid
    // afterwards.
    void deleteAllDisplayLists();

    // Text.
    zelD3DFont* currentFont();
    void makeGlyphPicture(zelD3DGlyph& glyph, zelFontFace& face, const zelUInt8 color[3]);
    void deleteFontRecord(zelD3DFont* font);

    // The path layer.
    struct PathCacheEntry {
        // These arrays have no initialisers, unlike the fields below, so an entry declared as a
        // local variable must have them filled before they are compared.
        zelFloat32 projection[16];
        zelFloat32 modelView[16];
        zelFloat32 viewport[4];
        // The colours are part of the entry because the layer holds finished pixels: the same path
        // under the same matrices in another colour needs a new picture.
        zelUInt32 color = 0;
        // How it is painted: filled or outlined, fill only, the outline's colour and width.
        zelInt32 fillMode = 0;
        zelInt32 fillOnly = 0;
        zelUInt32 outlineColor = 0;
        // Widening an outline changes its pixels though the path and its transform stay the same,
        // so the width has to be remembered too.
        zelFloat32 lineWidth = 0;
        bool drawn = false;
    };
    // A path by its identity and by how often it was drawn before in the same frame, so that a
    // path drawn twice under two transforms keeps two entries.
    using PathKey = std::pair<zelUInt64, zelUInt32>;
    bool ensurePathLayer();
    bool notePathDrawn(const zelPath& path, zelUInt32 color, zelUInt32 outlineColor);
    void rasterisePath(const zelPath& path, const zelRasterColor& fill,
                       const zelRasterColor& outline);
    void compositePathLayer();
    void clearPathLayer();
    void uploadPathLayer();
    void endPathFrame();

    // Declared first and therefore destroyed last, which keeps the device alive while the video
    // port, fonts and other members below are destroyed. Keep it ahead of anything that owns
    // device resources.
    std::unique_ptr<zelDirect3D> m_device;
    zelInt32 m_error = 0;
    // A plain pointer that the engine does not own; it may be null, as it is until setLog supplies
    // one.
    zelUserInterface* m_log = nullptr;
    zelInt32 m_matrixMode = greModelView;
    // matrixIndex turns a matrix mode into an index here, so its valid results run from 0 to 9.
    MatrixStack m_stacks[10];
    bool m_lighting = true;
    zelUInt32 m_shadeModel = shadeGouraud;
    zelInt32 m_lights = 0;
    zelUInt32 m_ambient = 0;
    // The values in force now. Saved copies live in m_attributeStacks.
    Attributes m_attributes;
    AttributeStacks m_attributeStacks;
    TextureUnit m_units[textureUnitCount];
    bool m_texturing = false;
    zelIdTable m_textures;
    // Given to each list compilation, so a list keeps the scale in force when it was compiled.
    // Binding a texture with another scale later does not alter the compiled vertices.
    zelFloat32 m_textureVScale = 1.0f;
    zelIdTable m_pixelBuffers;
    // Holds raw pointers that the engine owns. Removing an entry does not delete the list, so each
    // removal is paired with a delete.
    zelIdTable m_displayLists;
    // Null until genVideoPorts makes the port and again after deleteVideoPorts. The calls that
    // place, show or hide a port test for this.
    std::unique_ptr<zelVideoPort> m_videoPort;
    // The font's address serves as a key only, so a lookup never dereferences it and a pointer
    // without an entry is simply not found.
    std::map<const zelFont*, std::unique_ptr<zelD3DFont>> m_fonts;
    bool m_pathDrawn = false;
    bool m_layerCleared = true;
    bool m_layerChanged = false;
    zelInt32 m_layerTexture = 0;
    zelInt32 m_layerWidth = 0;
    zelInt32 m_layerHeight = 0;
    // Four bytes a pixel, so a tightly packed layer of 640 by 480 takes 1,228,800 bytes. It has to
    // be resized whenever the layer's dimensions change.
    std::vector<zelUInt8> m_layerPixels; // B, G, R, A rows, top first
    bool m_layerDirty = false;
    std::unique_ptr<zelPathRasterizer> m_pathRasterizer;
    std::map<PathKey, PathCacheEntry> m_pathCache;
    // Supplies the second half of PathKey: a path with identity 7 drawn twice in a frame uses the
    // keys (7, 0) and (7, 1). The counts must start again with each frame, or the keys would keep
    // growing and never meet their earlier entries.
    std::map<zelUInt64, zelUInt32> m_pathDrawCounts; // this frame's, by path identity
    zelUInt64 m_pathsRasterised = 0;
    // Meaningful only while m_alignmentValid is true.
    zelFloat32 m_alignX = 0;
    zelFloat32 m_alignY = 0;
    bool m_alignmentValid = false;
    // Starts false, which agrees with the depth test and depth writes being off by default.
    bool m_3D = false;
    // Atomic because a stop request may come from a thread other than the one drawing.
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<zelThreadSignal> m_stopSignal;
    zelUInt32 m_retryIntervalMs = 1000;
};
