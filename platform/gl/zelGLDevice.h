#pragma once

// The classes of the OpenGL device layer, shared by its set-up (zelDirect3D_gl.cpp: the EGL
// context and surfaces, presentation, clears and surface copies) and its fixed-function pipeline
// (zelDirect3D_glPipeline.cpp: transforms, render states, lights, texture stages and drawing)
// and its pictures kept as planes (zelGLYuv.cpp: video pictures converted as they are drawn).

#include "client2/gre/zelDirect3D.h"
#include "platform/gl/zelGLTables.h"
#include "platform/gl/zelShmPresenter.h"

#include <EGL/egl.h>
#include <GL/gl.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace zel::gl {

bool makeCurrent(EGLDisplay display, EGLSurface surface, EGLContext context);

class GLDevice;

// A surface kept in memory and copied into a GL texture when it is unlocked.
class GLSurface : public zelSurface {
public:
    GLSurface(GLDevice& device, zelInt32 width, zelInt32 height, const zelSurfaceFormat& format)
        : m_device(device), m_width(width), m_height(height), m_format(format),
          m_gl(glFormatOf(format)) {}
    ~GLSurface() override;
    zelInt32 width() const override { return m_width; }
    zelInt32 height() const override { return m_height; }
    const zelSurfaceFormat& format() const override { return m_format; }
    zelDeviceResult lock(bool, zelUInt8*& bits, zelInt32& pitch) override {
        // The pixels in memory are made at the first lock: a surface that only ever takes
        // pictures as planes needs none.
        m_pixels.resize(static_cast<size_t>(m_width) * static_cast<size_t>(m_height) *
                        static_cast<size_t>(m_gl.bytes));
        bits = m_pixels.data();
        pitch = m_width * m_gl.bytes;
        return deviceOk;
    }
    void unlock() override;
    bool writeYuv420(const zelYuvPlanes& planes, zelInt32 width, zelInt32 height) override;
    GLuint texture() const { return m_texture; }
    // Whether the surface's picture is held as its Y, U and V planes, converted as it is drawn.
    bool planar() const { return m_planar; }
    const GLuint* planeTextures() const { return m_planes; }
    // Converts a planar picture into the colour texture, for a draw the conversion program
    // cannot serve; the planes stay the picture.
    void resolveColour();

private:
    void uploadPixels();
    void deletePlanes();

    GLDevice& m_device;
    zelInt32 m_width;
    zelInt32 m_height;
    zelSurfaceFormat m_format;
    GLFormat m_gl;
    std::vector<zelUInt8> m_pixels;
    GLuint m_texture = 0;
    GLuint m_planes[3] = {0, 0, 0};
    bool m_planar = false;
    bool m_colourStale = false;
};

// The fragment program that samples a picture's Y, U and V planes and turns them into colour
// with the studio-range BT.601 matrix, then combines it as a texture stage does.
class YuvProgram {
public:
    // Compiles and links in the current context; false where the GL has no shaders.
    bool create();
    void destroy();
    // Drops the program of a context that is gone.
    void forget() { m_program = 0; }
    bool ready() const { return m_program != 0; }
    // Uses the program for a stage's colour and alpha operations; false for an operation it does
    // not know, leaving the fixed stages in use.
    bool use(zelUInt32 colorOp, zelUInt32 colorArg1, zelUInt32 colorArg2, zelUInt32 alphaOp,
             zelUInt32 alphaArg1, zelUInt32 alphaArg2);

private:
    GLuint m_program = 0;
    GLint m_colourArgs = -1;
    GLint m_alphaArgs = -1;
};

class GLVertexBuffer : public zelVertexBuffer {
public:
    GLVertexBuffer(GLDevice& device, zelUInt32 format, zelUInt32 count, zelUInt32 stride)
        : m_device(device), m_format(format), m_count(count),
          m_bytes(static_cast<size_t>(count) * stride) {}
    ~GLVertexBuffer() override;
    zelUInt32 format() const override { return m_format; }
    zelUInt32 vertexCount() const override { return m_count; }
    zelDeviceResult lock(zelUInt8*& bits) override {
        m_staging.resize(m_bytes);
        bits = m_staging.data();
        return deviceOk;
    }
    void unlock() override;
    void optimize() override {}
    GLuint buffer() const { return m_buffer; }

private:
    GLDevice& m_device;
    zelUInt32 m_format;
    zelUInt32 m_count;
    size_t m_bytes;
    std::vector<zelUInt8> m_staging;
    GLuint m_buffer = 0;
};

struct StageState {
    zelUInt32 colorOp = topModulate;
    zelUInt32 colorArg1 = taTexture;
    zelUInt32 colorArg2 = taCurrent;
    zelUInt32 alphaOp = topSelectArg1;
    zelUInt32 alphaArg1 = taTexture;
    zelUInt32 alphaArg2 = taCurrent;
    zelUInt32 addressU = addressWrap;
    zelUInt32 addressV = addressWrap;
    zelUInt32 magFilter = filterPoint;
    zelUInt32 minFilter = filterPoint;
    zelUInt32 transformFlags = textureTransformDisable;
    GLSurface* texture = nullptr;
};

// Sets the stage's addressing and filters on the texture bound to the active unit.
void applySampling(const StageState& stage);

class GLDevice : public zelDirect3D {
public:
    ~GLDevice() override { GLDevice::release(); }

    bool current() { return makeCurrent(m_display, m_surface, m_context); }

    void unbind();
    void detachFromThread() override { unbind(); }
    bool presentAgain() override { return m_shm && m_shm->showAgain(); }
    // Shown through shared memory, the window's exposures come on that connection; off screen
    // there are none. A window surface's are not watched.
    bool tellsExposures() const override { return m_shm != nullptr || !m_window; }
    bool takeExposed() override { return m_shm && m_shm->takeExposed(); }

    bool readBackBuffer(zelUInt8* rgba, zelInt32 width, zelInt32 height) override;
    // Whether pictures may be kept as planes and converted as they are drawn.
    bool convertsPlanes() const { return m_yuv.ready(); }

    zelDeviceResult beginScene() override;
    zelDeviceResult endScene() override;

    zelMatrix* transformOf(zelTransformState state);
    zelDeviceResult setTransform(zelTransformState state, const zelMatrix& matrix) override;
    zelDeviceResult getTransform(zelTransformState state, zelMatrix& matrix) override;
    zelDeviceResult multiplyTransform(zelTransformState state, const zelMatrix& matrix) override;

    zelDeviceResult setRenderState(zelRenderState state, zelUInt32 value) override;

    zelDeviceResult setLight(zelInt32 index, const zelDeviceLight& light) override;
    zelDeviceResult lightEnable(zelInt32 index, bool enable) override;
    zelDeviceResult setMaterial(const zelDeviceMaterial& material) override;
    zelDeviceResult setTexture(zelInt32 stage, zelSurface* texture) override;
    zelDeviceResult setTextureStageState(zelInt32 stage, zelTextureStageState state,
                                         zelUInt32 value) override;

    zelDeviceResult createVertexBuffer(zelUInt32 format, zelUInt32 count, bool,
                                       std::unique_ptr<zelVertexBuffer>& buffer) override;

    zelDeviceResult drawPrimitive(zelPrimitiveType type, zelUInt32 format, const void* vertices,
                                  zelUInt32 count) override;
    zelDeviceResult drawVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                     zelUInt32 start, zelUInt32 count) override;
    zelDeviceResult drawIndexedVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                            zelUInt32 start, zelUInt32 count,
                                            const zelUInt32* indices,
                                            zelUInt32 indexCount) override;

    zelDeviceResult createPlainSurface(zelInt32 width, zelInt32 height, zelUInt32,
                                       std::unique_ptr<zelSurface>& surface) override;
    void evictManagedTextures() override {}
    zelFloat32 pixelCenterOffset() const override { return 0.0f; }
    void deviceViewport(zelInt32& x, zelInt32& y, zelInt32& width, zelInt32& height) override;

protected:
    zelDeviceResult doCreateDirectDraw() override;
    zelDeviceResult doSetCooperativeLevel(bool) override { return deviceOk; }
    zelDeviceResult doSetDisplayMode(zelInt32, zelInt32, zelInt32) override { return deviceOk; }
    zelDeviceResult doCreatePrimary(bool) override;
    zelDeviceResult doCreateBackBuffer(zelInt32, zelInt32, zelUInt32) override { return deviceOk; }
    zelDeviceResult doCreateClipper() override { return deviceOk; }
    zelDeviceResult doPrimaryFormat(zelSurfaceFormat& format) override;
    zelDeviceResult doFill(zelInt32, zelUInt32 rgb) override;
    zelDeviceResult doPresent() override;
    zelDeviceResult doRestoreAllSurfaces() override { return deviceOk; }
    zelDeviceResult doProbeBackBuffer() override { return deviceOk; }
    zelDeviceResult doTestCooperativeLevel() override;
    void doReleaseDirectDraw() override;
    zelDeviceResult doOverlayCaps(zelOverlayCaps& caps) override;
    zelDeviceResult doCreateOverlay(zelInt32, zelInt32, zelUInt32,
                                    std::unique_ptr<zelSurface>&) override;
    zelDeviceResult doUpdateOverlay(zelSurface*, const zelDeviceRect*, const zelDeviceRect*, bool,
                                    zelUInt32) override;
    zelDeviceResult doColorFillBackBuffer(const zelDeviceRect& rect, zelUInt32 color) override;
    zelDeviceResult doBlitToBackBuffer(zelSurface* surface, const zelDeviceRect& dest,
                                       const zelDeviceRect& source) override;
    void doScreenSize(zelInt32& w, zelInt32& h) override;
    zelDeviceResult doCreateVideoPort(zelInt32, zelInt32, std::unique_ptr<zelSurface>&) override;
    zelDeviceResult doVideo(bool) override { return deviceUnsupported; }

    zelDeviceResult doQueryDirect3D() override { return deviceOk; }
    void doEnumerateDevices(std::vector<zelDeviceInfo>& devices) override;
    zelDeviceResult doCreateDevice(const zelDeviceInfo&) override;
    void doReleaseDevice() override;
    void doZBufferDepths(std::vector<zelUInt32>& depths) override { depths = {16, 24, 32}; }
    zelDeviceResult doCreateZBuffer(zelUInt32, zelUInt32) override { return deviceOk; }
    void doTextureFormats(std::vector<zelSurfaceFormat>& formats) override;
    void doTextureCaps(zelTextureCaps& caps) override;
    zelDeviceResult doClear(zelUInt32 flags, zelUInt32 argb, zelFloat32 z) override;
    zelDeviceResult doSetViewport(zelInt32 x, zelInt32 y, zelInt32 w, zelInt32 h) override;
    zelDeviceResult doCreateTextureSurface(zelInt32 w, zelInt32 h, const zelSurfaceFormat& format,
                                           bool, std::unique_ptr<zelSurface>& surface) override;

private:
    static constexpr zelInt32 maxLights = 10;

    void resetState();
    void applyTransforms(bool transformed);
    void applyLights();
    void applyStages(zelUInt32 texCoordSets, bool plainFragments);
    bool shadePlanes(const StageState& stage);
    void loadTextureMatrix(int stage);
    // Copies a rectangle of a planar surface to the drawing surface through the converting
    // program, as a blit does: nothing of the pipeline's state acts on it.
    bool drawPlanes(GLSurface& surface, const zelDeviceRect& dest, const zelDeviceRect& source);
    // Sets the state of a copy of a picture to the drawing surface, whatever the scene left set
    // (pushed, for endCopy to put back): nothing of the pipeline's state acts on it, the whole
    // surface is the viewport with rows counted top-down in pixels, texture unit 0 is active
    // with the identity as its matrix.
    void beginCopy();
    // Draws dest's rectangle of the drawing surface with source's texels of a width x height
    // texture, opaque white as the colour.
    static void copyQuad(const zelDeviceRect& dest, const zelDeviceRect& source, zelInt32 width,
                         zelInt32 height);
    void endCopy();
    // The GL's viewport and scissor box for a rectangle of the engine's pixels with rows counted
    // top-down: the drawing surface has the window's pixels, pixel ratio times as many each way.
    void setGlViewport(zelInt32 x, zelInt32 y, zelInt32 width, zelInt32 height);
    void setGlScissor(zelInt32 x, zelInt32 y, zelInt32 width, zelInt32 height);
    GLint toPixels(zelInt32 length) const;
    // Draws a small planar picture through drawPlanes once and clears the drawing surface again:
    // a rasteriser that builds a program's machine code at its first draw (llvmpipe does) then
    // builds it while the device is made, not in the frame that meets a movie's first picture.
    void warmPlanes();
    // base: where the vertices start, their address in memory or, while a vertex buffer is
    // bound, their offset into it.
    zelDeviceResult draw(zelPrimitiveType type, zelUInt32 format, std::uintptr_t base,
                         zelUInt32 count, const zelUInt32* indices, zelUInt32 indexCount);

    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLConfig m_config = nullptr;
    bool m_window = false;
    unsigned long m_xWindow = 0;
    // The drawing surface in the engine's pixels (the widget's client size), and in its own: the
    // window's pixels, the pixel ratio times as many (a window system's scale factor).
    zelInt32 m_surfaceWidth = 1;
    zelInt32 m_surfaceHeight = 1;
    zelInt32 m_pixelWidth = 1;
    zelInt32 m_pixelHeight = 1;
    double m_pixelRatio = 1.0;
    bool m_inScene = false;
    zelMatrix m_world;
    zelMatrix m_view;
    zelMatrix m_projection;
    zelMatrix m_texture[8];
    bool m_transformsDirty = true;
    zelDeviceLight m_lights[maxLights];
    bool m_lightOn[maxLights] = {};
    zelDeviceMaterial m_material;
    bool m_lightsDirty = true;
    bool m_lighting = true;
    bool m_specular = false;
    bool m_fog = false;
    zelUInt32 m_fogMode = fogNone;
    bool m_depthWrite = true;
    zelUInt32 m_srcBlend = blendOne;
    zelUInt32 m_destBlend = blendZero;
    StageState m_stages[8];
    zelInt32 m_viewport[4] = {0, 0, 0, 0};
    GLint m_glLights = 8;
    // A window shown through shared memory: frames are drawn into a pbuffer of its size.
    std::unique_ptr<ShmPresenter> m_shm;
    YuvProgram m_yuv;
    bool m_programInUse = false;
};

} // namespace zel::gl
