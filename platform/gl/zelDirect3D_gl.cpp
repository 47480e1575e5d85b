// The device layer on OpenGL (compatibility profile, fixed-function pipeline) through EGL: an
// EGL window surface on the widget's X11 window, or a pbuffer of the widget's size when the
// widget has no window.
#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include "client2/PRESENTATION/zelWidget.h"
#include "client2/gre/zelDirect3D.h"
#include "platform/gl/zelGLTables.h"

#include <X11/Xlib.h>

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

using namespace zel::gl;

bool makeCurrent(EGLDisplay display, EGLSurface surface, EGLContext context) {
    if (context == EGL_NO_CONTEXT) {
        return false;
    }
    if (eglGetCurrentContext() == context && eglGetCurrentSurface(EGL_DRAW) == surface) {
        return true;
    }
    return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
}

class GLDevice;

// A surface kept in memory and copied into a GL texture when it is unlocked.
class GLSurface : public zelSurface {
public:
    GLSurface(GLDevice& device, zelInt32 width, zelInt32 height, const zelSurfaceFormat& format)
        : m_device(device), m_width(width), m_height(height), m_format(format),
          m_gl(glFormatOf(format)),
          m_pixels(static_cast<size_t>(width) * static_cast<size_t>(height) *
                   static_cast<size_t>(m_gl.bytes)) {}
    ~GLSurface() override;
    zelInt32 width() const override { return m_width; }
    zelInt32 height() const override { return m_height; }
    const zelSurfaceFormat& format() const override { return m_format; }
    zelDeviceResult lock(bool, zelUInt8*& bits, zelInt32& pitch) override {
        bits = m_pixels.data();
        pitch = m_width * m_gl.bytes;
        return deviceOk;
    }
    void unlock() override;
    GLuint texture() const { return m_texture; }

private:
    GLDevice& m_device;
    zelInt32 m_width;
    zelInt32 m_height;
    zelSurfaceFormat m_format;
    GLFormat m_gl;
    std::vector<zelUInt8> m_pixels;
    GLuint m_texture = 0;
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

class GLDevice : public zelDirect3D {
public:
    ~GLDevice() override { GLDevice::release(); }

    bool current() { return makeCurrent(m_display, m_surface, m_context); }

    void unbind() {
        if (m_context != EGL_NO_CONTEXT && eglGetCurrentContext() == m_context) {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
    }
    void detachFromThread() override { unbind(); }

    bool readBackBuffer(zelUInt8* rgba, zelInt32 width, zelInt32 height) override {
        if (!current() || width <= 0 || height <= 0) {
            return false;
        }
        glFinish();
        std::vector<zelUInt8> rows(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(m_window ? GL_BACK : GL_BACK);
        glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
        const size_t rowBytes = static_cast<size_t>(width) * 4;
        for (zelInt32 y = 0; y < height; ++y) {
            std::memcpy(rgba + static_cast<size_t>(y) * rowBytes,
                        rows.data() + static_cast<size_t>(height - 1 - y) * rowBytes, rowBytes);
        }
        return glGetError() == GL_NO_ERROR;
    }

    zelDeviceResult beginScene() override {
        if (!current()) {
            return deviceFailed;
        }
        m_inScene = true;
        return deviceOk;
    }
    zelDeviceResult endScene() override {
        if (!m_inScene) {
            return deviceFailed;
        }
        m_inScene = false;
        return deviceOk;
    }

    zelMatrix* transformOf(zelTransformState state) {
        if (state == transformWorld) {
            return &m_world;
        }
        if (state == transformView) {
            return &m_view;
        }
        if (state == transformProjection) {
            return &m_projection;
        }
        const int stage = static_cast<int>(state) - transformTexture0;
        return stage >= 0 && stage < 8 ? &m_texture[stage] : nullptr;
    }
    zelDeviceResult setTransform(zelTransformState state, const zelMatrix& matrix) override {
        zelMatrix* m = transformOf(state);
        if (m == nullptr) {
            return deviceFailed;
        }
        *m = matrix;
        m_transformsDirty = true;
        return deviceOk;
    }
    zelDeviceResult getTransform(zelTransformState state, zelMatrix& matrix) override {
        const zelMatrix* m = transformOf(state);
        if (m == nullptr) {
            return deviceFailed;
        }
        matrix = *m;
        return deviceOk;
    }
    zelDeviceResult multiplyTransform(zelTransformState state, const zelMatrix& matrix) override {
        zelMatrix* m = transformOf(state);
        if (m == nullptr) {
            return deviceFailed;
        }
        *m = multiplyRows(matrix, *m);
        m_transformsDirty = true;
        return deviceOk;
    }

    zelDeviceResult setRenderState(zelRenderState state, zelUInt32 value) override {
        if (!current()) {
            return deviceFailed;
        }
        const auto toggle = [](GLenum cap, bool on) { on ? glEnable(cap) : glDisable(cap); };
        switch (state) {
        case rsTexturePerspective:
        case rsColorVertex:
        case rsLocalViewer:
        case rsSpecularMaterialSource:
            break;
        case rsZEnable:
            toggle(GL_DEPTH_TEST, value != 0);
            break;
        case rsFillMode:
            if (value < fillPoint || value > fillSolid) {
                return deviceFailed;
            }
            glPolygonMode(GL_FRONT_AND_BACK, value == fillPoint       ? GL_POINT
                                             : value == fillWireframe ? GL_LINE
                                                                      : GL_FILL);
            break;
        case rsShadeMode:
            glShadeModel(value == shadeFlat ? GL_FLAT : GL_SMOOTH);
            break;
        case rsZWriteEnable:
            m_depthWrite = value != 0;
            glDepthMask(value != 0 ? GL_TRUE : GL_FALSE);
            break;
        case rsAlphaTestEnable:
            toggle(GL_ALPHA_TEST, value != 0);
            break;
        case rsSrcBlend:
            m_srcBlend = value;
            glBlendFunc(glBlend(m_srcBlend), glBlend(m_destBlend));
            break;
        case rsDestBlend:
            m_destBlend = value;
            glBlendFunc(glBlend(m_srcBlend), glBlend(m_destBlend));
            break;
        case rsCullMode:
            // Culling acts on the winding seen on the screen, as on the device being modelled.
            if (value == cullNone) {
                glDisable(GL_CULL_FACE);
            } else {
                glEnable(GL_CULL_FACE);
                glCullFace(GL_BACK);
                glFrontFace(value == cullCounterClockwise ? GL_CW : GL_CCW);
            }
            break;
        case rsZFunc:
            glDepthFunc(glCompare(value));
            break;
        case rsDitherEnable:
            toggle(GL_DITHER, value != 0);
            break;
        case rsAlphaBlendEnable:
            toggle(GL_BLEND, value != 0);
            break;
        case rsFogEnable:
            m_fog = value != 0;
            break;
        case rsSpecularEnable:
            m_specular = value != 0;
            m_lightsDirty = true;
            break;
        case rsFogColor: {
            const GLfloat c[4] = {((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                                  (value & 0xFF) / 255.0f, 1.0f};
            glFogfv(GL_FOG_COLOR, c);
            break;
        }
        case rsFogTableMode:
            m_fogMode = value;
            if (value != fogNone) {
                glFogi(GL_FOG_MODE, value == fogExp    ? GL_EXP
                                    : value == fogExp2 ? GL_EXP2
                                                       : GL_LINEAR);
            }
            break;
        case rsFogStart:
            glFogf(GL_FOG_START, asFloat(value));
            break;
        case rsFogEnd:
            glFogf(GL_FOG_END, asFloat(value));
            break;
        case rsFogDensity:
            glFogf(GL_FOG_DENSITY, asFloat(value));
            break;
        case rsLighting:
            m_lighting = value != 0;
            break;
        case rsAmbient: {
            const GLfloat c[4] = {((value >> 16) & 0xFF) / 255.0f, ((value >> 8) & 0xFF) / 255.0f,
                                  (value & 0xFF) / 255.0f, (value >> 24) / 255.0f};
            glLightModelfv(GL_LIGHT_MODEL_AMBIENT, c);
            break;
        }
        default:
            return deviceFailed;
        }
        return deviceOk;
    }

    zelDeviceResult setLight(zelInt32 index, const zelDeviceLight& light) override {
        if (index < 0 || index >= maxLights) {
            return deviceFailed;
        }
        m_lights[index] = light;
        m_lightsDirty = true;
        return deviceOk;
    }
    zelDeviceResult lightEnable(zelInt32 index, bool enable) override {
        if (index < 0 || index >= maxLights) {
            return deviceFailed;
        }
        m_lightOn[index] = enable;
        m_lightsDirty = true;
        return deviceOk;
    }
    zelDeviceResult setMaterial(const zelDeviceMaterial& material) override {
        m_material = material;
        m_lightsDirty = true;
        return deviceOk;
    }
    zelDeviceResult setTexture(zelInt32 stage, zelSurface* texture) override {
        if (stage < 0 || stage >= 8) {
            return deviceFailed;
        }
        m_stages[stage].texture = static_cast<GLSurface*>(texture);
        return deviceOk;
    }
    zelDeviceResult setTextureStageState(zelInt32 stage, zelTextureStageState state,
                                         zelUInt32 value) override {
        if (stage < 0 || stage >= 8) {
            return deviceFailed;
        }
        StageState& s = m_stages[stage];
        switch (state) {
        case tssColorOp:
            s.colorOp = value;
            break;
        case tssColorArg1:
            s.colorArg1 = value;
            break;
        case tssColorArg2:
            s.colorArg2 = value;
            break;
        case tssAlphaOp:
            s.alphaOp = value;
            break;
        case tssAlphaArg1:
            s.alphaArg1 = value;
            break;
        case tssAlphaArg2:
            s.alphaArg2 = value;
            break;
        case tssAddressU:
            s.addressU = value;
            break;
        case tssAddressV:
            s.addressV = value;
            break;
        case tssMagFilter:
            s.magFilter = value;
            break;
        case tssMinFilter:
            s.minFilter = value;
            break;
        case tssTextureTransformFlags:
            s.transformFlags = value;
            break;
        default:
            return deviceFailed;
        }
        return deviceOk;
    }

    zelDeviceResult createVertexBuffer(zelUInt32 format, zelUInt32 count, bool,
                                       std::unique_ptr<zelVertexBuffer>& buffer) override {
        if (!current()) {
            return deviceFailed;
        }
        buffer = std::make_unique<GLVertexBuffer>(*this, format, count, strideOf(format));
        return deviceOk;
    }

    zelDeviceResult drawPrimitive(zelPrimitiveType type, zelUInt32 format, const void* vertices,
                                  zelUInt32 count) override {
        if (!current()) {
            return deviceFailed;
        }
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return draw(type, format, static_cast<const zelUInt8*>(vertices), count, nullptr, 0);
    }
    zelDeviceResult drawVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                     zelUInt32 start, zelUInt32 count) override {
        if (!current() || buffer == nullptr || start + count > buffer->vertexCount()) {
            return deviceFailed;
        }
        auto* vb = static_cast<GLVertexBuffer*>(buffer);
        glBindBuffer(GL_ARRAY_BUFFER, vb->buffer());
        const zelUInt32 stride = strideOf(vb->format());
        const auto* base = reinterpret_cast<const zelUInt8*>(static_cast<size_t>(start) * stride);
        const zelDeviceResult result = draw(type, vb->format(), base, count, nullptr, 0);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return result;
    }
    zelDeviceResult drawIndexedVertexBuffer(zelPrimitiveType type, zelVertexBuffer* buffer,
                                            zelUInt32 start, zelUInt32 count,
                                            const zelUInt32* indices,
                                            zelUInt32 indexCount) override {
        if (!current() || buffer == nullptr || indices == nullptr) {
            return deviceFailed;
        }
        auto* vb = static_cast<GLVertexBuffer*>(buffer);
        // An index past the buffer would make the rasteriser read outside it.
        for (zelUInt32 i = 0; i < indexCount; ++i) {
            if (indices[i] >= count || start + count > vb->vertexCount()) {
                return deviceFailed;
            }
        }
        glBindBuffer(GL_ARRAY_BUFFER, vb->buffer());
        const zelUInt32 stride = strideOf(vb->format());
        const auto* base = reinterpret_cast<const zelUInt8*>(static_cast<size_t>(start) * stride);
        const zelDeviceResult result = draw(type, vb->format(), base, count, indices, indexCount);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        return result;
    }

    zelDeviceResult createPlainSurface(zelInt32 width, zelInt32 height, zelUInt32,
                                       std::unique_ptr<zelSurface>& surface) override {
        if (!current() || width <= 0 || height <= 0) {
            return deviceFailed;
        }
        surface = std::make_unique<GLSurface>(*this, width, height,
                                              rgbFormat(32, 0, 0xFF0000, 0xFF00, 0xFF));
        return deviceOk;
    }
    void evictManagedTextures() override {}
    zelFloat32 pixelCenterOffset() const override { return 0.0f; }
    void deviceViewport(zelInt32& x, zelInt32& y, zelInt32& width, zelInt32& height) override {
        x = m_viewport[0];
        y = m_viewport[1];
        width = m_viewport[2];
        height = m_viewport[3];
    }

protected:
    zelDeviceResult doCreateDirectDraw() override {
        const zelNativeWindow native = widget()->nativeWindow();
        m_window = native.window != 0 && native.display != nullptr;
        m_xWindow = native.window;
        if (m_window) {
            m_display = eglGetPlatformDisplay(EGL_PLATFORM_X11_KHR, native.display, nullptr);
        } else {
            m_display =
                eglGetPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
            if (m_display == EGL_NO_DISPLAY) {
                m_display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
            }
        }
        if (m_display == EGL_NO_DISPLAY || eglInitialize(m_display, nullptr, nullptr) != EGL_TRUE ||
            eglBindAPI(EGL_OPENGL_API) != EGL_TRUE) {
            m_display = EGL_NO_DISPLAY;
            return deviceFailed;
        }
        return deviceOk;
    }
    zelDeviceResult doSetCooperativeLevel(bool) override { return deviceOk; }
    zelDeviceResult doSetDisplayMode(zelInt32, zelInt32, zelInt32) override { return deviceOk; }
    zelDeviceResult doCreatePrimary(bool) override {
        const EGLint attributes[] = {EGL_SURFACE_TYPE,
                                     m_window ? EGL_WINDOW_BIT : EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE,
                                     EGL_OPENGL_BIT,
                                     EGL_RED_SIZE,
                                     8,
                                     EGL_GREEN_SIZE,
                                     8,
                                     EGL_BLUE_SIZE,
                                     8,
                                     EGL_DEPTH_SIZE,
                                     24,
                                     EGL_NONE};
        EGLint found = 0;
        if (eglChooseConfig(m_display, attributes, &m_config, 1, &found) != EGL_TRUE || found < 1) {
            return deviceFailed;
        }
        const EGLint contextAttributes[] = {EGL_CONTEXT_OPENGL_PROFILE_MASK,
                                            EGL_CONTEXT_OPENGL_COMPATIBILITY_PROFILE_BIT, EGL_NONE};
        m_context = eglCreateContext(m_display, m_config, EGL_NO_CONTEXT, contextAttributes);
        if (m_context == EGL_NO_CONTEXT) {
            return deviceFailed;
        }
        if (m_window) {
            m_surface = eglCreatePlatformWindowSurface(m_display, m_config, &m_xWindow, nullptr);
        } else {
            const EGLint size[] = {EGL_WIDTH, std::max(width(), 1), EGL_HEIGHT,
                                   std::max(height(), 1), EGL_NONE};
            m_surface = eglCreatePbufferSurface(m_display, m_config, size);
        }
        if (m_surface == EGL_NO_SURFACE || !current()) {
            return deviceFailed;
        }
        m_surfaceWidth = std::max(width(), 1);
        m_surfaceHeight = std::max(height(), 1);
        if (m_window) {
            EGLint w = 0;
            EGLint h = 0;
            eglQuerySurface(m_display, m_surface, EGL_WIDTH, &w);
            eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &h);
            if (w > 0 && h > 0) {
                m_surfaceWidth = w;
                m_surfaceHeight = h;
            }
            eglSwapInterval(m_display, 0);
        }
        return deviceOk;
    }
    zelDeviceResult doCreateBackBuffer(zelInt32, zelInt32, zelUInt32) override { return deviceOk; }
    zelDeviceResult doCreateClipper() override { return deviceOk; }
    zelDeviceResult doPrimaryFormat(zelSurfaceFormat& format) override {
        format = rgbFormat(32, 0, 0xFF0000, 0xFF00, 0xFF);
        return deviceOk;
    }
    zelDeviceResult doFill(zelInt32, zelUInt32 rgb) override {
        if (!current()) {
            return deviceFailed;
        }
        glDisable(GL_SCISSOR_TEST);
        glClearColor(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f,
                     (rgb & 0xFF) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        return deviceOk;
    }
    zelDeviceResult doPresent() override {
        if (!current()) {
            return deviceFailed;
        }
        bool ok = true;
        if (m_window) {
            ok = eglSwapBuffers(m_display, m_surface) == EGL_TRUE;
        } else {
            glFlush();
        }
        return ok ? deviceOk : deviceFailed;
    }
    zelDeviceResult doRestoreAllSurfaces() override { return deviceOk; }
    zelDeviceResult doProbeBackBuffer() override { return deviceOk; }
    zelDeviceResult doTestCooperativeLevel() override {
        return m_display != EGL_NO_DISPLAY ? deviceOk : deviceFailed;
    }
    void doReleaseDirectDraw() override {
        if (m_display == EGL_NO_DISPLAY) {
            return;
        }
        if (eglGetCurrentContext() == m_context) {
            eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        }
        if (m_surface != EGL_NO_SURFACE) {
            eglDestroySurface(m_display, m_surface);
        }
        if (m_context != EGL_NO_CONTEXT) {
            eglDestroyContext(m_display, m_context);
        }
        // The display stays initialised: other devices of the process may share it.
        m_surface = EGL_NO_SURFACE;
        m_context = EGL_NO_CONTEXT;
        m_display = EGL_NO_DISPLAY;
    }
    zelDeviceResult doOverlayCaps(zelOverlayCaps& caps) override {
        caps = zelOverlayCaps{}; // no overlay hardware on this platform
        return deviceOk;
    }
    zelDeviceResult doCreateOverlay(zelInt32, zelInt32, zelUInt32,
                                    std::unique_ptr<zelSurface>&) override {
        return deviceUnsupported;
    }
    zelDeviceResult doUpdateOverlay(zelSurface*, const zelDeviceRect*, const zelDeviceRect*, bool,
                                    zelUInt32) override {
        return deviceUnsupported;
    }
    zelDeviceResult doColorFillBackBuffer(const zelDeviceRect& rect, zelUInt32 color) override {
        if (!current()) {
            return deviceFailed;
        }
        glEnable(GL_SCISSOR_TEST);
        glScissor(rect.left, m_surfaceHeight - rect.bottom, rect.right - rect.left,
                  rect.bottom - rect.top);
        glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                     (color & 0xFF) / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
        glDisable(GL_SCISSOR_TEST);
        return deviceOk;
    }
    zelDeviceResult doBlitToBackBuffer(zelSurface* surface, const zelDeviceRect& dest,
                                       const zelDeviceRect& source) override {
        if (!current() || surface == nullptr) {
            return deviceFailed;
        }
        auto* s = static_cast<GLSurface*>(surface);
        if (s->texture() == 0) {
            return deviceFailed;
        }
        if (m_readFramebuffer == 0) {
            glGenFramebuffers(1, &m_readFramebuffer);
        }
        glBindFramebuffer(GL_READ_FRAMEBUFFER, m_readFramebuffer);
        glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                               s->texture(), 0);
        glDisable(GL_SCISSOR_TEST);
        // Surface rows run top-down from row 0; the drawing surface counts rows bottom-up.
        glBlitFramebuffer(source.left, source.top, source.right, source.bottom, dest.left,
                          m_surfaceHeight - dest.top, dest.right, m_surfaceHeight - dest.bottom,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
        glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
        return glGetError() == GL_NO_ERROR ? deviceOk : deviceFailed;
    }
    void doScreenSize(zelInt32& w, zelInt32& h) override {
        w = m_surfaceWidth;
        h = m_surfaceHeight;
    }
    zelDeviceResult doCreateVideoPort(zelInt32, zelInt32, std::unique_ptr<zelSurface>&) override {
        return deviceUnsupported; // no live-video input on this platform
    }
    zelDeviceResult doVideo(bool) override { return deviceUnsupported; }

    zelDeviceResult doQueryDirect3D() override { return deviceOk; }
    void doEnumerateDevices(std::vector<zelDeviceInfo>& devices) override {
        zelDeviceInfo info;
        std::strncpy(info.name, "OpenGL", sizeof info.name - 1);
        info.kind = zelDeviceKind::transformAndLighting;
        info.hardware = true;
        devices.push_back(info);
    }
    zelDeviceResult doCreateDevice(const zelDeviceInfo&) override {
        if (!current()) {
            return deviceFailed;
        }
        resetState();
        return deviceOk;
    }
    void doReleaseDevice() override {
        if (current() && m_readFramebuffer != 0) {
            glDeleteFramebuffers(1, &m_readFramebuffer);
        }
        m_readFramebuffer = 0;
        for (StageState& s : m_stages) {
            s.texture = nullptr;
        }
    }
    void doZBufferDepths(std::vector<zelUInt32>& depths) override { depths = {16, 24, 32}; }
    zelDeviceResult doCreateZBuffer(zelUInt32, zelUInt32) override { return deviceOk; }
    void doTextureFormats(std::vector<zelSurfaceFormat>& formats) override {
        formats = {rgbFormat(16, 0x8000, 0x7C00, 0x03E0, 0x1F),
                   rgbFormat(16, 0xF000, 0x0F00, 0x00F0, 0x0F),
                   rgbFormat(32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF),
                   rgbFormat(16, 0, 0xF800, 0x07E0, 0x1F)};
    }
    void doTextureCaps(zelTextureCaps& caps) override {
        GLint size = 2048;
        if (current()) {
            glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
        }
        caps.pow2 = false;
        caps.squareOnly = false;
        caps.maxWidth = static_cast<zelUInt32>(size);
        caps.maxHeight = static_cast<zelUInt32>(size);
    }
    zelDeviceResult doClear(zelUInt32 flags, zelUInt32 argb, zelFloat32 z) override {
        if (!current()) {
            return deviceFailed;
        }
        GLbitfield bits = 0;
        if ((flags & 1) != 0) {
            glClearColor(((argb >> 16) & 0xFF) / 255.0f, ((argb >> 8) & 0xFF) / 255.0f,
                         (argb & 0xFF) / 255.0f, (argb >> 24) / 255.0f);
            bits |= GL_COLOR_BUFFER_BIT;
        }
        if ((flags & 2) != 0) {
            glClearDepth(z);
            glDepthMask(GL_TRUE);
            bits |= GL_DEPTH_BUFFER_BIT;
        }
        // Clears cover the viewport, as on the device being modelled.
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_viewport[0], m_surfaceHeight - (m_viewport[1] + m_viewport[3]), m_viewport[2],
                  m_viewport[3]);
        glClear(bits);
        glDisable(GL_SCISSOR_TEST);
        glDepthMask(m_depthWrite ? GL_TRUE : GL_FALSE);
        return deviceOk;
    }
    zelDeviceResult doSetViewport(zelInt32 x, zelInt32 y, zelInt32 w, zelInt32 h) override {
        if (!current()) {
            return deviceFailed;
        }
        m_viewport[0] = x;
        m_viewport[1] = y;
        m_viewport[2] = w;
        m_viewport[3] = h;
        // Top-left rows become bottom-up rows once, here.
        glViewport(x, m_surfaceHeight - (y + h), w, h);
        return deviceOk;
    }
    zelDeviceResult doCreateTextureSurface(zelInt32 w, zelInt32 h, const zelSurfaceFormat& format,
                                           bool, std::unique_ptr<zelSurface>& surface) override {
        if (!current() || w <= 0 || h <= 0) {
            return deviceFailed;
        }
        surface = std::make_unique<GLSurface>(*this, w, h, format);
        return deviceOk;
    }

private:
    static constexpr zelInt32 maxLights = 10;

    void resetState();
    void applyTransforms(bool transformed);
    void applyLights();
    void applyStages(zelUInt32 texCoordSets);
    zelDeviceResult draw(zelPrimitiveType type, zelUInt32 format, const zelUInt8* base,
                         zelUInt32 count, const zelUInt32* indices, zelUInt32 indexCount);

    EGLDisplay m_display = EGL_NO_DISPLAY;
    EGLContext m_context = EGL_NO_CONTEXT;
    EGLSurface m_surface = EGL_NO_SURFACE;
    EGLConfig m_config = nullptr;
    bool m_window = false;
    unsigned long m_xWindow = 0;
    zelInt32 m_surfaceWidth = 1;
    zelInt32 m_surfaceHeight = 1;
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
    GLuint m_readFramebuffer = 0;
    GLint m_glLights = 8;
};

GLSurface::~GLSurface() {
    if (m_texture != 0 && m_device.current()) {
        glDeleteTextures(1, &m_texture);
    }
}

void GLSurface::unlock() {
    if (!m_device.current()) {
        return;
    }
    if (m_texture == 0) {
        glGenTextures(1, &m_texture);
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    glTexImage2D(GL_TEXTURE_2D, 0, m_gl.internal, m_width, m_height, 0, m_gl.format, m_gl.type,
                 m_pixels.data());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    glBindTexture(GL_TEXTURE_2D, 0);
}

GLVertexBuffer::~GLVertexBuffer() {
    if (m_buffer != 0 && m_device.current()) {
        glDeleteBuffers(1, &m_buffer);
    }
}

void GLVertexBuffer::unlock() {
    if (!m_device.current()) {
        return;
    }
    if (m_buffer == 0) {
        glGenBuffers(1, &m_buffer);
    }
    glBindBuffer(GL_ARRAY_BUFFER, m_buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(m_staging.size()), m_staging.data(),
                 GL_STATIC_DRAW);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    m_staging.clear();
    m_staging.shrink_to_fit();
}

void GLDevice::resetState() {
    glGetIntegerv(GL_MAX_LIGHTS, &m_glLights);
    glDisable(GL_NORMALIZE);
    glEnable(GL_RESCALE_NORMAL);
    glLightModeli(GL_LIGHT_MODEL_LOCAL_VIEWER, GL_TRUE);
    glLightModeli(GL_LIGHT_MODEL_COLOR_CONTROL, GL_SEPARATE_SPECULAR_COLOR);
    glHint(GL_PERSPECTIVE_CORRECTION_HINT, GL_NICEST);
    glDepthFunc(GL_LEQUAL);
    glDepthRange(0.0, 1.0);
    glAlphaFunc(GL_ALWAYS, 0.0f);
    glFogi(GL_FOG_COORD_SRC, GL_FRAGMENT_DEPTH);
    m_transformsDirty = true;
    m_lightsDirty = true;
    for (StageState& s : m_stages) {
        s = StageState{};
    }
    m_stages[0].colorOp = topModulate;
    for (int i = 1; i < 8; ++i) {
        m_stages[i].colorOp = topDisable;
        m_stages[i].alphaOp = topDisable;
    }
}

void GLDevice::applyTransforms(bool transformed) {
    if (transformed) {
        // Pre-transformed vertices are in surface pixels with y downwards and z in 0..1.
        glViewport(0, 0, m_surfaceWidth, m_surfaceHeight);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        glOrtho(0, m_surfaceWidth, m_surfaceHeight, 0, 0, -1);
        glMatrixMode(GL_MODELVIEW);
        glLoadIdentity();
        m_transformsDirty = true;
        return;
    }
    if (!m_transformsDirty) {
        return;
    }
    glViewport(m_viewport[0], m_surfaceHeight - (m_viewport[1] + m_viewport[3]), m_viewport[2],
               m_viewport[3]);
    // Row-vector matrices are the column-major arrays of their column-vector forms, so they load
    // as they are; the projection's depth 0..1 is remapped to -1..1.
    zelMatrix depth;
    depth.m[10] = 2.0f;
    depth.m[14] = -1.0f;
    const zelMatrix projection = multiplyRows(m_projection, depth);
    glMatrixMode(GL_PROJECTION);
    glLoadMatrixf(projection.m);
    glMatrixMode(GL_MODELVIEW);
    glLoadMatrixf(multiplyRows(m_world, m_view).m);
    m_transformsDirty = false;
    m_lightsDirty = true;
}

void GLDevice::applyLights() {
    if (!m_lightsDirty) {
        return;
    }
    // Lights are placed in world space: the model-view during their set-up is the view alone.
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadMatrixf(m_view.m);
    const zelInt32 count = std::min<zelInt32>(maxLights, m_glLights);
    for (zelInt32 i = 0; i < count; ++i) {
        const GLenum id = GL_LIGHT0 + static_cast<GLenum>(i);
        if (!m_lightOn[i]) {
            glDisable(id);
            continue;
        }
        const zelDeviceLight& l = m_lights[i];
        glEnable(id);
        const GLfloat ambient[4] = {l.ambient.r, l.ambient.g, l.ambient.b, l.ambient.a};
        const GLfloat diffuse[4] = {l.diffuse.r, l.diffuse.g, l.diffuse.b, l.diffuse.a};
        const GLfloat specular[4] = {l.specular.r, l.specular.g, l.specular.b, l.specular.a};
        glLightfv(id, GL_AMBIENT, ambient);
        glLightfv(id, GL_DIFFUSE, diffuse);
        glLightfv(id, GL_SPECULAR, specular);
        if (l.type == lightDirectional) {
            const GLfloat toward[4] = {-l.direction[0], -l.direction[1], -l.direction[2], 0};
            glLightfv(id, GL_POSITION, toward);
            glLightf(id, GL_SPOT_CUTOFF, 180.0f);
            glLightf(id, GL_CONSTANT_ATTENUATION, 1.0f);
            glLightf(id, GL_LINEAR_ATTENUATION, 0.0f);
            glLightf(id, GL_QUADRATIC_ATTENUATION, 0.0f);
        } else {
            const GLfloat position[4] = {l.position[0], l.position[1], l.position[2], 1};
            glLightfv(id, GL_POSITION, position);
            glLightf(id, GL_CONSTANT_ATTENUATION, l.attenuation0);
            glLightf(id, GL_LINEAR_ATTENUATION, l.attenuation1);
            glLightf(id, GL_QUADRATIC_ATTENUATION, l.attenuation2);
            if (l.type == lightSpot) {
                glLightfv(id, GL_SPOT_DIRECTION, l.direction);
                glLightf(id, GL_SPOT_CUTOFF, std::min(90.0f, l.phi * 0.5f * 57.29578f));
                glLightf(id, GL_SPOT_EXPONENT, std::min(128.0f, std::max(0.0f, l.falloff)));
            } else {
                glLightf(id, GL_SPOT_CUTOFF, 180.0f);
            }
        }
    }
    glPopMatrix();
    const auto rgba = [](const zelDeviceColor& c) {
        return std::vector<GLfloat>{c.r, c.g, c.b, c.a};
    };
    glMaterialfv(GL_FRONT_AND_BACK, GL_AMBIENT, rgba(m_material.ambient).data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_DIFFUSE, rgba(m_material.diffuse).data());
    const zelDeviceColor none{0, 0, 0, 0};
    glMaterialfv(GL_FRONT_AND_BACK, GL_SPECULAR,
                 rgba(m_specular ? m_material.specular : none).data());
    glMaterialfv(GL_FRONT_AND_BACK, GL_EMISSION, rgba(m_material.emissive).data());
    glMaterialf(GL_FRONT_AND_BACK, GL_SHININESS,
                std::min(128.0f, std::max(0.0f, m_material.power)));
    m_lightsDirty = false;
}

void GLDevice::applyStages(zelUInt32 texCoordSets) {
    bool disabled = false;
    for (int s = 0; s < 8; ++s) {
        const StageState& st = m_stages[s];
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(s));
        if (disabled || st.colorOp == topDisable || st.texture == nullptr ||
            st.texture->texture() == 0) {
            // A disabled stage ends the chain.
            disabled = disabled || st.colorOp == topDisable;
            glDisable(GL_TEXTURE_2D);
            continue;
        }
        glEnable(GL_TEXTURE_2D);
        glBindTexture(GL_TEXTURE_2D, st.texture->texture());
        const auto wrap = [](zelUInt32 a) {
            return a == addressClamp    ? GL_CLAMP_TO_EDGE
                   : a == addressMirror ? GL_MIRRORED_REPEAT
                                        : GL_REPEAT;
        };
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, wrap(st.addressU));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, wrap(st.addressV));
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER,
                        st.magFilter == filterLinear ? GL_LINEAR : GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER,
                        st.minFilter == filterLinear ? GL_LINEAR : GL_NEAREST);
        glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_COMBINE);
        const auto combine = [](GLenum mode, GLenum src0, GLenum src1, zelUInt32 op, zelUInt32 a1,
                                zelUInt32 a2) {
            if (op == topModulate) {
                glTexEnvi(GL_TEXTURE_ENV, mode, GL_MODULATE);
                glTexEnvi(GL_TEXTURE_ENV, src0, static_cast<GLint>(glSource(a1)));
                glTexEnvi(GL_TEXTURE_ENV, src1, static_cast<GLint>(glSource(a2)));
            } else {
                glTexEnvi(GL_TEXTURE_ENV, mode, GL_REPLACE);
                glTexEnvi(GL_TEXTURE_ENV, src0,
                          static_cast<GLint>(glSource(op == topSelectArg2 ? a2 : a1)));
            }
        };
        combine(GL_COMBINE_RGB, GL_SRC0_RGB, GL_SRC1_RGB, st.colorOp, st.colorArg1, st.colorArg2);
        if (st.alphaOp == topDisable) {
            glTexEnvi(GL_TEXTURE_ENV, GL_COMBINE_ALPHA, GL_REPLACE);
            glTexEnvi(GL_TEXTURE_ENV, GL_SRC0_ALPHA, GL_PREVIOUS);
        } else {
            combine(GL_COMBINE_ALPHA, GL_SRC0_ALPHA, GL_SRC1_ALPHA, st.alphaOp, st.alphaArg1,
                    st.alphaArg2);
        }
        glMatrixMode(GL_TEXTURE);
        if (st.transformFlags == textureTransformCount2) {
            // Coordinates enter as (u, v, 1) here and as (s, t, 0, 1) there: the third row of
            // the row-vector matrix becomes the fourth column.
            const zelMatrix& t = m_texture[s];
            GLfloat g[16] = {};
            for (int j = 0; j < 4; ++j) {
                g[0 * 4 + j] = t.m[0 * 4 + j];
                g[1 * 4 + j] = t.m[1 * 4 + j];
                g[3 * 4 + j] = t.m[2 * 4 + j];
            }
            g[3] = 0;
            g[7] = 0;
            g[15] = 1;
            glLoadMatrixf(g);
        } else {
            glLoadIdentity();
        }
        glMatrixMode(GL_MODELVIEW);
        (void)texCoordSets;
    }
    glActiveTexture(GL_TEXTURE0);
}

zelDeviceResult GLDevice::draw(zelPrimitiveType type, zelUInt32 format, const zelUInt8* base,
                               zelUInt32 count, const zelUInt32* indices, zelUInt32 indexCount) {
    if (count == 0) {
        return deviceOk;
    }
    const bool transformed = (format & fvfXYZRHW) != 0;
    const zelUInt32 stride = strideOf(format);
    const zelUInt32 sets = (format >> fvfTexCountShift) & 0xF;
    applyTransforms(transformed);
    if (transformed) {
        glEnable(GL_SCISSOR_TEST);
        glScissor(m_viewport[0], m_surfaceHeight - (m_viewport[1] + m_viewport[3]), m_viewport[2],
                  m_viewport[3]);
    }
    const bool lit = m_lighting && !transformed;
    if (lit) {
        applyLights();
        glEnable(GL_LIGHTING);
    } else {
        glDisable(GL_LIGHTING);
    }
    if (m_fog && m_fogMode != fogNone && !transformed) {
        glEnable(GL_FOG);
    } else {
        glDisable(GL_FOG);
    }
    applyStages(sets);

    const GLsizei glStride = static_cast<GLsizei>(stride);
    size_t offset = 0;
    glEnableClientState(GL_VERTEX_ARRAY);
    glVertexPointer(transformed ? 3 : 3, GL_FLOAT, glStride, base + offset);
    offset += transformed ? 16 : 12;
    if ((format & fvfNormal) != 0) {
        glEnableClientState(GL_NORMAL_ARRAY);
        glNormalPointer(GL_FLOAT, glStride, base + offset);
        offset += 12;
    } else {
        glDisableClientState(GL_NORMAL_ARRAY);
        glNormal3f(0, 0, 0);
    }
    if ((format & fvfDiffuse) != 0) {
        glEnableClientState(GL_COLOR_ARRAY);
        glColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, glStride, base + offset);
        offset += 4;
        if (lit) {
            glColorMaterial(GL_FRONT_AND_BACK, GL_DIFFUSE);
            glEnable(GL_COLOR_MATERIAL);
        }
    } else {
        glDisableClientState(GL_COLOR_ARRAY);
        glDisable(GL_COLOR_MATERIAL);
        glColor4f(1, 1, 1, 1);
    }
    if ((format & fvfSpecular) != 0) {
        if (m_specular && !lit) {
            glEnableClientState(GL_SECONDARY_COLOR_ARRAY);
            glSecondaryColorPointer(GL_BGRA, GL_UNSIGNED_BYTE, glStride, base + offset);
            glEnable(GL_COLOR_SUM);
        }
        offset += 4;
    }
    for (zelUInt32 s = 0; s < 8; ++s) {
        glClientActiveTexture(GL_TEXTURE0 + s);
        if (s < sets) {
            glEnableClientState(GL_TEXTURE_COORD_ARRAY);
            glTexCoordPointer(2, GL_FLOAT, glStride, base + offset);
            offset += 8;
        } else {
            glDisableClientState(GL_TEXTURE_COORD_ARRAY);
        }
    }
    glClientActiveTexture(GL_TEXTURE0);

    if (indices != nullptr) {
        glDrawElements(glPrimitive(type), static_cast<GLsizei>(indexCount), GL_UNSIGNED_INT,
                       indices);
    } else {
        glDrawArrays(glPrimitive(type), 0, static_cast<GLsizei>(count));
    }

    glDisableClientState(GL_SECONDARY_COLOR_ARRAY);
    glDisable(GL_COLOR_SUM);
    glDisable(GL_COLOR_MATERIAL);
    if (transformed) {
        glDisable(GL_SCISSOR_TEST);
    }
    return glGetError() == GL_NO_ERROR ? deviceOk : deviceFailed;
}

} // namespace

std::unique_ptr<zelDirect3D> createDirect3DDevice() {
    return std::make_unique<GLDevice>();
}
