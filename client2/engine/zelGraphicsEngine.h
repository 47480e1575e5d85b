#pragma once

#include "runtime/zelTypes.h"

class zelWidget;
class zelUserInterface;
class zelMFString;
class zelPath;
struct zelImage;
struct zelVertexArrays;

// Error codes of the graphics engine; one is pending at a time.
enum zelGraphicsError : zelInt32 {
    greErrorNone = 0,
    greErrorInit = 2,
    greErrorPresent = 4,
    greErrorBadArgument = 8,
    greErrorOutOfIds = 16,
    greErrorStackOverflow = 32,
    greErrorStackUnderflow = 64,
    greErrorUnsupported = 128,
    greErrorDevice = 256,
};

// Matrix modes: model-view, projection, then the texture matrices of units 0 to 7.
enum : zelInt32 {
    greModelView = 1,
    greProjection = 2,
    greTexture0 = 4, // unit n: 4 << n
};

// Enable bits.
enum : zelUInt32 {
    greAlphaTest = 0x1,
    greBlend = 0x2,
    greDither = 0x8,
    greFog = 0x10,
    greLighting = 0x20,
    greTexturing = 0x4000,
    greTextureMatrix = 0x8000,
    greDepthWrite = 0x20000,
    greDepthTest = 0x40000,
};

// Attribute groups.
enum : zelUInt32 {
    greAttribCurrent = 0x1,
    greAttribFog = 0x2,
    greAttribFont = 0x4,
    greAttribLine = 0x8,
    greAttribPolygon = 0x20,
    greAttribDepth = 0x80,
    greAttribColorBuffer = 0x200,
    greAttribViewport = 0x800,
    greAttribPath = 0x4000,
};

enum : zelInt32 { greClearColor = 1, greClearDepth = 2 };

// Material: diffuse, ambient, specular, emissive RGBA, shininess in 0..1. (Named apart from the
// Material node class, which the presentation uses in the same files.)
struct zelEngineMaterial {
    zelFloat32 diffuse[4] = {0.8f, 0.8f, 0.8f, 1.0f};
    zelFloat32 ambient[4] = {0.2f, 0.2f, 0.2f, 1.0f};
    zelFloat32 specular[4] = {0, 0, 0, 1};
    zelFloat32 emissive[4] = {0, 0, 0, 1};
    zelFloat32 shininess = 0;
};

// Light types: 1 point, 2 spot, 4 directional.
enum : zelInt32 { greLightPoint = 1, greLightSpot = 2, greLightDirectional = 4 };

struct zelLight {
    zelInt32 type = greLightDirectional;
    zelFloat32 ambient[4] = {0, 0, 0, 1};
    zelFloat32 diffuse[4] = {1, 1, 1, 1};
    zelFloat32 specular[4] = {1, 1, 1, 1};
    zelFloat32 position[3] = {0, 0, 0};
    zelInt32 reserved0 = 0;
    zelFloat32 direction[3] = {0, 0, -1};
    zelInt32 reserved1 = 0;
    zelFloat32 attenuation[3] = {1, 0, 0}; // constant, linear, quadratic
    zelFloat32 falloff = 0;
    zelFloat32 innerAngle = 0;
    zelFloat32 outerAngle = 0;
};

// What createFont asks the platform's font system for, in the terms of a Windows logical font.
// The codes are the engine's own: weight 0 (any) and 1 to 9 in hundreds, 10 to 14 the named
// weights 200, 400, 600, 800, 900; family 0 (the system's default), 1 serif, 2 sans-serif,
// 3 monospace, 4 script, 5 decorative. A positive height asks for the cell (ascent plus descent),
// a negative one for the character (em) height, in pixels. The escapement turns the baseline
// anticlockwise in tenths of a degree. A face name, when given, is looked for before the family.
struct zelFontDescription {
    zelInt32 height = 0;
    zelInt32 width = 0;
    zelInt32 escapement = 0;
    zelInt32 orientation = 0;
    zelInt32 weight = 0;
    zelUInt8 italic = 0;
    zelUInt8 underline = 0;
    zelUInt8 strikeOut = 0;
    zelInt32 charSet = 0;
    zelInt32 outPrecision = 0;
    zelInt32 clipPrecision = 0;
    zelInt32 quality = 0;
    zelInt32 pitch = 0;
    zelInt32 family = 0;
    char faceName[32] = {};
};

// A font the engine made: glyphs of the character codes 0 to 127 in the text colour of the
// moment it was made. Callers hold it between createFont and deleteFont and look no further.
class zelFont {
public:
    virtual ~zelFont() = default;
};

// The immediate-mode renderer the presentation draws every frame through. Matrices are 16 floats
// in row-major order of the matrix that multiplies column vectors; colours are 0..1; viewports
// have a bottom-left origin. A failure records one pending error code that getLastError returns
// and clears. No lock: one thread at a time.
class zelGraphicsEngine {
public:
    virtual ~zelGraphicsEngine() = default;

    // Lifecycle.
    virtual bool isFullScreen() = 0;
    virtual bool init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) = 0;
    virtual bool init(zelWidget* widget, bool fullScreen) = 0;
    virtual void release() = 0;
    virtual zelInt32 reset(zelInt32 width, zelInt32 height) = 0;
    virtual zelWidget* getWidget() = 0;
    virtual void setLog(zelUserInterface* log) = 0;
    virtual void invalidateOverlay() = 0;
    virtual void enter2DMode() = 0;
    virtual void enter3DMode() = 0;
    virtual bool isDeviceLost() = 0;
    virtual bool restoreSurfaces() = 0;
    // Ends the retries of reset (and tells device recovery to give up); any thread may call it.
    virtual void stop() = 0;
    // Lets go of the device on the calling thread. A device may be bound to the thread that last
    // used it; a thread that used the engine outside the frame loop (set-up, size and mode
    // changes, freeing a node's resources) calls this when done, so the render thread can draw.
    virtual void releaseThread() {}
    virtual bool isStopping() const = 0;

    // Transforms.
    virtual bool setMatrixMode(zelInt32 mode) = 0;
    virtual zelInt32 getMatrixMode() = 0;
    virtual bool pushMatrix() = 0;
    virtual bool popMatrix() = 0;
    virtual bool loadIdentity() = 0;
    virtual zelInt32 loadMatrix(const zelFloat32 matrix[16]) = 0;
    virtual zelInt32 multMatrix(const zelFloat32 matrix[16]) = 0;
    virtual void getMatrix(zelFloat32 matrix[16]) = 0;
    virtual void getViewport(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                             zelFloat32& height) = 0;
    virtual void windowToScreen(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                                zelFloat32& height) = 0;
    virtual void screenToWindow(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                                zelFloat32& height) = 0;
    virtual void rotate(zelFloat32 angle, zelFloat32 x, zelFloat32 y, zelFloat32 z) = 0;
    virtual void translate(zelFloat32 x, zelFloat32 y, zelFloat32 z) = 0;
    virtual void scale(zelFloat32 x, zelFloat32 y, zelFloat32 z) = 0;
    virtual void setViewport(zelFloat32 x, zelFloat32 y, zelFloat32 width, zelFloat32 height) = 0;
    virtual void perspective(zelFloat32 fieldOfView, zelFloat32 aspect, zelFloat32 zNear,
                             zelFloat32 zFar) = 0;
    virtual void ortho(zelFloat32 left, zelFloat32 right, zelFloat32 bottom, zelFloat32 top,
                       zelFloat32 zNear, zelFloat32 zFar) = 0;
    virtual void ortho2D(zelFloat32 left, zelFloat32 right, zelFloat32 bottom, zelFloat32 top) = 0;
    virtual void lookAt(zelFloat32 eyeX, zelFloat32 eyeY, zelFloat32 eyeZ, zelFloat32 centerX,
                        zelFloat32 centerY, zelFloat32 centerZ, zelFloat32 upX, zelFloat32 upY,
                        zelFloat32 upZ) = 0;
    virtual void unProject(zelFloat32 windowX, zelFloat32 windowY, zelFloat32 windowZ,
                           const zelFloat32 modelView[16], const zelFloat32 projection[16],
                           const zelFloat32 viewport[4], zelFloat32& x, zelFloat32& y,
                           zelFloat32& z) = 0;
    virtual void project(zelFloat32 x, zelFloat32 y, zelFloat32 z, const zelFloat32 modelView[16],
                         const zelFloat32 projection[16], const zelFloat32 viewport[4],
                         zelFloat32& windowX, zelFloat32& windowY, zelFloat32& windowZ) = 0;
    virtual void projectToWindow(zelFloat32 x, zelFloat32 y, const zelFloat32 modelView[16],
                                 const zelFloat32 projection[16], const zelFloat32 viewport[4],
                                 zelFloat32& windowX, zelFloat32& windowY) = 0;

    // Render state.
    virtual zelInt32 pushAttributes(zelUInt32 mask) = 0;
    virtual zelInt32 popAttributes(zelUInt32 mask) = 0;
    virtual void setClearColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) = 0;
    virtual void setClearDepth(zelFloat32 depth) = 0;
    virtual bool clear(zelInt32 bits) = 0;
    virtual void setLineWidth(zelFloat32 width) = 0;
    virtual void setLineColor(zelFloat32 r, zelFloat32 g, zelFloat32 b) = 0;
    virtual bool setFillMode(zelInt32 mode) = 0;
    virtual void setPathFillMode(zelInt32 mode) = 0;
    virtual void setFillOnly(zelInt32 flag) = 0;
    virtual bool setFrontFace(zelInt32 face) = 0;
    virtual zelInt32 getFrontFace() = 0;
    virtual bool setCullFace(zelInt32 face) = 0;
    virtual void setLight(zelInt32 index, const zelLight& light) = 0;
    virtual bool enableLight(zelInt32 index) = 0;
    virtual bool disableLight(zelInt32 index) = 0;
    virtual bool setShadeModel(zelInt32 model) = 0;
    virtual bool setAmbientLight(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) = 0;
    virtual bool setMaterial(const zelEngineMaterial& material) = 0;
    virtual bool setFogColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) = 0;
    virtual bool setFogColor(const zelFloat32 color[4]) = 0;
    virtual bool setFogMode(zelInt32 mode) = 0;
    virtual bool setFogStart(zelFloat32 start) = 0;
    virtual bool setFogEnd(zelFloat32 end) = 0;
    virtual bool setFogDensity(zelFloat32 density) = 0;
    virtual bool setDepthFunc(zelInt32 function) = 0;
    virtual bool setBlendFunc(zelInt32 source, zelInt32 dest) = 0;
    virtual void enableTextureUnit(zelUInt32 bits, zelInt32 unit) = 0;
    virtual void enable(zelUInt32 bits) = 0;
    virtual void disableTextureUnit(zelUInt32 bits, zelInt32 unit) = 0;
    virtual void disable(zelUInt32 bits) = 0;

    // Textures and pixel buffers.
    virtual void setTexture(zelInt32 id, const zelImage& image, zelInt32 unused1,
                            zelInt32 unused2) = 0;
    virtual void bindTexture(zelInt32 id, zelInt32 unit) = 0;
    virtual void unbindTexture(zelInt32 id, zelInt32 unit) = 0;
    virtual void setMagFilter(zelInt32 filter, zelInt32 unit) = 0;
    virtual void setMinFilter(zelInt32 filter, zelInt32 unit) = 0;
    virtual void setTextureEnvMode(zelInt32 mode, zelInt32 unit) = 0;
    virtual void setWrapS(zelInt32 wrap, zelInt32 unit) = 0;
    virtual void setWrapT(zelInt32 wrap, zelInt32 unit) = 0;
    virtual void setWrap(zelInt32 wrapS, zelInt32 wrapT, zelInt32 unit) = 0;
    virtual bool isTexture(zelInt32 id) = 0;
    virtual bool textureHasAlpha(zelInt32 id) = 0;
    virtual bool fitTextureSize(zelInt32 width, zelInt32 height, zelInt32& fittedWidth,
                                zelInt32& fittedHeight) = 0;
    virtual bool genTextures(zelInt32 count, zelInt32* ids) = 0;
    virtual bool deleteTextures(zelInt32 count, const zelInt32* ids) = 0;
    virtual void setPixelBuffer(zelInt32 id, const zelImage& image, bool overlay) = 0;
    virtual bool isPixelBuffer(zelInt32 id) = 0;
    virtual bool pixelBufferHasAlpha(zelInt32 id) = 0;
    virtual bool genPixelBuffers(zelInt32 count, zelInt32* ids) = 0;
    virtual bool deletePixelBuffers(zelInt32 count, const zelInt32* ids) = 0;

    // Video ports.
    virtual zelInt32 getVideoPortCount() = 0;
    virtual bool genVideoPorts(zelInt32 count, zelInt32* ids) = 0;
    virtual bool deleteVideoPorts(zelInt32 count, const zelInt32* ids) = 0;
    virtual void placeVideoPort(zelInt32 id, zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                                zelFloat32 y1) = 0;
    virtual bool showVideoPort(zelInt32 id) = 0;
    virtual bool hideVideoPort(zelInt32 id) = 0;
    virtual bool isVideoPortVisible(zelInt32 id) = 0;
    virtual bool enableOverlay(zelInt32 flag) = 0;

    // Frames and drawing.
    virtual bool present() = 0;
    // Shows the frame presented last once more without drawing it, where the engine still holds
    // it: true then; false where it does not (the caller draws the frame again).
    virtual bool showLastFrameAgain() { return false; }
    // Whether the window system asked for the output's content again (a part of the window was
    // exposed, or the window was mapped or resized) since the last call: `unknown` where the
    // engine cannot tell, and the caller redraws now and then for whatever may have damaged it.
    enum class exposure { unknown, none, exposed };
    virtual exposure takeExposure() { return exposure::unknown; }
    virtual zelInt32 drawArrays(zelInt32 list, const zelVertexArrays& arrays) = 0;
    virtual void drawElements(zelInt32 list, const zelVertexArrays& arrays,
                              const zelUInt32* indices, zelUInt32 count) = 0;
    virtual void drawTexturedRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1,
                                  const zelFloat32 texCoords[8]) = 0;
    virtual void drawRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1) = 0;
    virtual void drawScreenRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1,
                                const zelFloat32 texCoords[8]) = 0;
    virtual void drawPixelBuffer(zelInt32 id, zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                                 zelFloat32 y1) = 0;
    virtual bool startScene() = 0;
    virtual bool finishScene() = 0;
    virtual void frameMarker(zelInt32 flag) = 0;

    // Text. createFont writes the width in pixels of each of the strings into widths (one entry
    // per string) and returns null when the drawing surface is lost. drawText draws with the
    // current font, its baseline starting at (x, y) in model units, glyphs scaled by scale;
    // character codes above 127 are skipped.
    virtual zelFont* createFont(const zelFontDescription& description, const zelMFString& strings,
                                zelInt32* widths) = 0;
    virtual void deleteFont(zelFont* font) = 0;
    virtual void setFont(zelFont* font) = 0;
    virtual void drawText(zelFloat32 x, zelFloat32 y, const char* text, zelFloat32 scale) = 0;

    // 2-D paths, rasterised with anti-aliasing into a layer that finishScene blends over the
    // frame. The layer is kept between frames and rasterised again only after a path changed,
    // moved, appeared or went; flushPathCache forgets every path, so all count as new.
    virtual void drawPath(const zelPath& path) = 0;
    virtual void flushPathCache() = 0;

    // Display lists.
    virtual zelInt32 genDisplayList() = 0;
    virtual void deleteDisplayList(zelInt32 id) = 0;
    virtual zelInt32 callDisplayList(zelInt32 id) = 0;
    virtual bool isDisplayList(zelInt32 id) = 0;

    // Errors and limits.
    virtual zelInt32 getLastError() = 0;
    virtual zelInt32 getMaxStackDepth(zelInt32 mode) = 0;
    virtual zelInt32 getMaxAttributeDepth() = 0;
    virtual zelInt32 getMaxLights() = 0;
};
