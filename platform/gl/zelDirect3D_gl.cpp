// The device layer on OpenGL (compatibility profile, fixed-function pipeline) through EGL: a
// pbuffer of the widget's size, shown in the widget's X11 window through shared memory where the
// X server shares memory with the process (a software rasteriser's window surface would send
// every frame through the X connection), else an EGL window surface on the window; a pbuffer
// alone when the widget has no window. The engine draws in the widget's client size; the surface
// has the window's own pixels (the widget's pixel ratio times as many each way), which every
// viewport, scissor box and read-back scales to, so that a scaled window is drawn whole.
#define GL_GLEXT_PROTOTYPES
#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include "client2/engine/zelWidget.h"
#include "platform/gl/zelGLDevice.h"

#include <X11/Xlib.h>
#include <dirent.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// Whether the calling thread is the process's only one: false where /proc cannot tell.
bool onlyThread() {
    struct Tasks {
        DIR* dir = opendir("/proc/self/task");
        ~Tasks() {
            if (dir != nullptr)
                closedir(dir);
        }
    } tasks;
    if (tasks.dir == nullptr)
        return false;
    int count = 0;
    while (const dirent* entry = readdir(tasks.dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    return count == 1;
}

// Mesa's software renderer (llvmpipe) rasterises on threads of its own, one a core, unless
// LP_NUM_THREADS gives their number, which it reads as a display is initialised. Those threads
// run at ordinary priority: beside a busy machine (eight encodes) they held a frame's finish
// back 6 to 36 ms (111 ms once) after the render thread, in the real-time round, had drawn it.
// With 0 the renderer rasterises on the thread that draws, the render thread. One who sets the
// number keeps it.
//
// Setting a variable rewrites the environment's array, and glibc may free the old array while a
// getenv of another thread walks it: the number is set only while the process has one thread,
// as this layer is loaded. A program that links the engine (kemrotool, the tests) loads it
// before main; the player control's library, the engine inside, as its host loads it:
// kemrohost loads the control in main, before QApplication starts Qt's threads
// (CKemroTerminalApp::loadControl). A host that loads the control once its threads run (as
// kemroprobe does, told the class by a command) leaves the renderer its own threads: the
// environment is not touched then, and who starts such a host sets LP_NUM_THREADS=0 for it.
struct RasteriseOnRenderThread {
    RasteriseOnRenderThread() {
        if (std::getenv("LP_NUM_THREADS") == nullptr && onlyThread())
            setenv("LP_NUM_THREADS", "0", 0);
    }
} const rasteriseOnRenderThread;

} // namespace

namespace zel::gl {

bool makeCurrent(EGLDisplay display, EGLSurface surface, EGLContext context) {
    if (context == EGL_NO_CONTEXT) {
        return false;
    }
    if (eglGetCurrentContext() == context && eglGetCurrentSurface(EGL_DRAW) == surface) {
        return true;
    }
    return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE;
}

void GLDevice::unbind() {
    // A thread with no context current reads nothing of the device: the render thread may be
    // making it anew meanwhile (a node that goes lets go of the engine from its own thread).
    const EGLContext current = eglGetCurrentContext();
    if (current != EGL_NO_CONTEXT && current == m_context) {
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
}

bool GLDevice::readBackBuffer(zelUInt8* rgba, zelInt32 width, zelInt32 height) {
    if (!current() || width <= 0 || height <= 0) {
        return false;
    }
    glFinish();
    // The surface's pixels, one of each engine pixel's kept (the top-left one).
    const zelInt32 pixelWidth = std::max<zelInt32>(1, toPixels(width));
    const zelInt32 pixelHeight = std::max<zelInt32>(1, toPixels(height));
    std::vector<zelUInt8> rows(static_cast<size_t>(pixelWidth) *
                               static_cast<size_t>(pixelHeight) * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, pixelWidth, pixelHeight, GL_RGBA, GL_UNSIGNED_BYTE, rows.data());
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    const size_t pixelRowBytes = static_cast<size_t>(pixelWidth) * 4;
    for (zelInt32 y = 0; y < height; ++y) {
        const zelInt32 from = pixelHeight - 1 - std::min(pixelHeight - 1, toPixels(y));
        const zelUInt8* row = rows.data() + static_cast<size_t>(from) * pixelRowBytes;
        zelUInt8* out = rgba + static_cast<size_t>(y) * rowBytes;
        if (pixelWidth == width) {
            std::memcpy(out, row, rowBytes);
            continue;
        }
        for (zelInt32 x = 0; x < width; ++x) {
            std::memcpy(out + static_cast<size_t>(x) * 4,
                        row + static_cast<size_t>(std::min(pixelWidth - 1, toPixels(x))) * 4, 4);
        }
    }
    return glGetError() == GL_NO_ERROR;
}

GLint GLDevice::toPixels(zelInt32 length) const {
    if (m_pixelRatio == 1.0) {
        return length;
    }
    return static_cast<GLint>(std::lround(static_cast<double>(length) * m_pixelRatio));
}

void GLDevice::setGlViewport(zelInt32 x, zelInt32 y, zelInt32 width, zelInt32 height) {
    // Edges rather than sizes are scaled: neighbouring rectangles stay neighbours.
    const GLint left = toPixels(x);
    const GLint top = toPixels(y);
    glViewport(left, m_pixelHeight - toPixels(y + height), toPixels(x + width) - left,
               toPixels(y + height) - top);
}

void GLDevice::setGlScissor(zelInt32 x, zelInt32 y, zelInt32 width, zelInt32 height) {
    const GLint left = toPixels(x);
    const GLint top = toPixels(y);
    glScissor(left, m_pixelHeight - toPixels(y + height), toPixels(x + width) - left,
              toPixels(y + height) - top);
}

zelDeviceResult GLDevice::beginScene() {
    if (!current()) {
        return deviceFailed;
    }
    m_inScene = true;
    // Full screen, a picture of another shape than the screen's leaves bands on two sides, which
    // nothing draws: black, in whichever buffer this frame goes to.
    if (isFullScreen() && (pictureWidth() < displayWidth() || pictureHeight() < displayHeight())) {
        glDisable(GL_SCISSOR_TEST);
        glClearColor(0.0f, 0.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    return deviceOk;
}

zelDeviceResult GLDevice::endScene() {
    if (!m_inScene) {
        return deviceFailed;
    }
    m_inScene = false;
    return deviceOk;
}

zelDeviceResult GLDevice::createPlainSurface(zelInt32 width, zelInt32 height, zelUInt32,
                                             std::unique_ptr<zelSurface>& surface) {
    if (!current() || width <= 0 || height <= 0) {
        return deviceFailed;
    }
    surface =
        std::make_unique<GLSurface>(*this, width, height, rgbFormat(32, 0, 0xFF0000, 0xFF00, 0xFF));
    return deviceOk;
}

void GLDevice::deviceViewport(zelInt32& x, zelInt32& y, zelInt32& width, zelInt32& height) {
    x = m_viewport[0];
    y = m_viewport[1];
    width = m_viewport[2];
    height = m_viewport[3];
}

zelDeviceResult GLDevice::doCreateDirectDraw() {
    const zelNativeWindow native = widget()->nativeWindow();
    m_window = native.window != 0 && native.display != nullptr;
    m_xWindow = native.window;
    m_shm.reset();
    // KEMRO_GL_WINDOW_SURFACE set keeps the EGL window surface (for comparing the two).
    if (m_window && std::getenv("KEMRO_GL_WINDOW_SURFACE") == nullptr) {
        m_shm = ShmPresenter::open(DisplayString(static_cast<Display*>(native.display)),
                                   static_cast<unsigned long>(native.window));
        if (m_shm)
            m_window = false;
    }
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

zelDeviceResult GLDevice::doCreatePrimary(bool fullScreen) {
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
    // Full screen, the surface is the display mode's, which the picture is drawn into scaled.
    m_surfaceWidth = std::max(fullScreen ? displayWidth() : width(), 1);
    m_surfaceHeight = std::max(fullScreen ? displayHeight() : height(), 1);
    const double ratio = widget() != nullptr ? widget()->pixelRatio() : 1.0;
    m_pixelRatio = ratio > 0.0 && ratio <= 16.0 ? ratio : 1.0;
    m_pixelWidth = std::max(toPixels(m_surfaceWidth), 1);
    m_pixelHeight = std::max(toPixels(m_surfaceHeight), 1);
    if (m_window) {
        m_surface = eglCreatePlatformWindowSurface(m_display, m_config, &m_xWindow, nullptr);
    } else {
        const EGLint size[] = {EGL_WIDTH, m_pixelWidth, EGL_HEIGHT, m_pixelHeight, EGL_NONE};
        m_surface = eglCreatePbufferSurface(m_display, m_config, size);
    }
    if (m_surface == EGL_NO_SURFACE || !current()) {
        return deviceFailed;
    }
    if (m_window) {
        // The window surface has the window's size, whatever the engine was told.
        EGLint w = 0;
        EGLint h = 0;
        eglQuerySurface(m_display, m_surface, EGL_WIDTH, &w);
        eglQuerySurface(m_display, m_surface, EGL_HEIGHT, &h);
        if (w > 0 && h > 0) {
            m_pixelWidth = w;
            m_pixelHeight = h;
            m_pixelRatio = static_cast<double>(w) / m_surfaceWidth;
        }
        eglSwapInterval(m_display, 0);
    }
    return deviceOk;
}

zelDeviceResult GLDevice::doPrimaryFormat(zelSurfaceFormat& format) {
    format = rgbFormat(32, 0, 0xFF0000, 0xFF00, 0xFF);
    return deviceOk;
}

zelDeviceResult GLDevice::doFill(zelInt32, zelUInt32 rgb) {
    if (!current()) {
        return deviceFailed;
    }
    glDisable(GL_SCISSOR_TEST);
    glClearColor(((rgb >> 16) & 0xFF) / 255.0f, ((rgb >> 8) & 0xFF) / 255.0f, (rgb & 0xFF) / 255.0f,
                 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    return deviceOk;
}

zelDeviceResult GLDevice::doPresent() {
    if (!current()) {
        return deviceFailed;
    }
    bool ok = true;
    if (m_window) {
        ok = eglSwapBuffers(m_display, m_surface) == EGL_TRUE;
    } else if (m_shm) {
        ok = m_shm->present(m_pixelWidth, m_pixelHeight);
    } else {
        glFlush();
    }
    return ok ? deviceOk : deviceFailed;
}

zelDeviceResult GLDevice::doTestCooperativeLevel() {
    return m_display != EGL_NO_DISPLAY ? deviceOk : deviceFailed;
}

void GLDevice::doReleaseDirectDraw() {
    if (m_display == EGL_NO_DISPLAY) {
        return;
    }
    if (eglGetCurrentContext() == m_context) {
        m_yuv.destroy();
        eglMakeCurrent(m_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    }
    if (m_surface != EGL_NO_SURFACE) {
        eglDestroySurface(m_display, m_surface);
    }
    if (m_context != EGL_NO_CONTEXT) {
        eglDestroyContext(m_display, m_context);
    }
    m_yuv.forget();
    m_shm.reset();
    // The display stays initialised: other devices of the process may share it.
    m_surface = EGL_NO_SURFACE;
    m_context = EGL_NO_CONTEXT;
    m_display = EGL_NO_DISPLAY;
}

zelDeviceResult GLDevice::doOverlayCaps(zelOverlayCaps& caps) {
    caps = zelOverlayCaps{}; // no overlay hardware on this platform
    return deviceOk;
}

zelDeviceResult GLDevice::doCreateOverlay(zelInt32, zelInt32, zelUInt32,
                                          std::unique_ptr<zelSurface>&) {
    return deviceUnsupported;
}

zelDeviceResult GLDevice::doUpdateOverlay(zelSurface*, const zelDeviceRect*, const zelDeviceRect*,
                                          bool, zelUInt32) {
    return deviceUnsupported;
}

zelDeviceResult GLDevice::doColorFillBackBuffer(const zelDeviceRect& rect, zelUInt32 color) {
    if (!current()) {
        return deviceFailed;
    }
    glEnable(GL_SCISSOR_TEST);
    setGlScissor(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    glClearColor(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                 (color & 0xFF) / 255.0f, 1.0f);
    glClear(GL_COLOR_BUFFER_BIT);
    glDisable(GL_SCISSOR_TEST);
    return deviceOk;
}

zelDeviceResult GLDevice::doBlitToBackBuffer(zelSurface* surface, const zelDeviceRect& dest,
                                             const zelDeviceRect& source) {
    if (!current() || surface == nullptr) {
        return deviceFailed;
    }
    auto* s = static_cast<GLSurface*>(surface);
    if (s->planar() && drawPlanes(*s, dest, source)) {
        return deviceOk;
    }
    s->resolveColour();
    if (s->texture() == 0) {
        return deviceFailed;
    }
    // Drawn as a picture on a rectangle rather than copied with glBlitFramebuffer: the
    // rasteriser keeps the machine code of a draw's fragment stage in its on-disk cache, but
    // builds a copy's again in every process (a copy's first use held the frame for up to
    // seconds on a busy machine). Nearest texels, no blending: the same pixels as the copy.
    if (m_programInUse) {
        glUseProgram(0);
        m_programInUse = false;
    }
    beginCopy();
    for (int unit = 7; unit >= 1; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glDisable(GL_TEXTURE_2D);
    }
    glActiveTexture(GL_TEXTURE0);
    glEnable(GL_TEXTURE_2D);
    glBindTexture(GL_TEXTURE_2D, s->texture());
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexEnvi(GL_TEXTURE_ENV, GL_TEXTURE_ENV_MODE, GL_REPLACE);
    copyQuad(dest, source, s->width(), s->height());
    endCopy();
    return glGetError() == GL_NO_ERROR ? deviceOk : deviceFailed;
}

void GLDevice::beginCopy() {
    glPushAttrib(GL_ENABLE_BIT | GL_VIEWPORT_BIT | GL_POLYGON_BIT | GL_DEPTH_BUFFER_BIT |
                 GL_COLOR_BUFFER_BIT | GL_TEXTURE_BIT | GL_CURRENT_BIT | GL_TRANSFORM_BIT |
                 GL_LIGHTING_BIT | GL_MULTISAMPLE_BIT);
    // Whatever the scene left set, the draw runs in the same state every time: a rasteriser
    // that builds machine code for each state it meets (see warmPlanes) builds it once.
    glShadeModel(GL_SMOOTH);
    glDisable(GL_POLYGON_OFFSET_FILL);
    glDisable(GL_POLYGON_STIPPLE);
    glDisable(GL_POLYGON_SMOOTH);
    glDisable(GL_NORMALIZE);
    glDisable(GL_RESCALE_NORMAL);
    glDisable(GL_MULTISAMPLE);
    glDisable(GL_SAMPLE_ALPHA_TO_COVERAGE);
    glDisable(GL_DITHER);
    glDisable(GL_COLOR_LOGIC_OP);
    for (int plane = 0; plane < 6; ++plane) {
        glDisable(GL_CLIP_PLANE0 + static_cast<GLenum>(plane));
    }
    for (int unit = 2; unit >= 0; --unit) {
        glActiveTexture(GL_TEXTURE0 + static_cast<GLenum>(unit));
        glDisable(GL_TEXTURE_GEN_S);
        glDisable(GL_TEXTURE_GEN_T);
        glDisable(GL_TEXTURE_GEN_R);
        glDisable(GL_TEXTURE_GEN_Q);
    }
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);
    glDisable(GL_ALPHA_TEST);
    glDisable(GL_LIGHTING);
    glDisable(GL_FOG);
    glDisable(GL_CULL_FACE);
    glDisable(GL_SCISSOR_TEST);
    glDisable(GL_STENCIL_TEST);
    glDisable(GL_COLOR_SUM);
    glDepthMask(GL_FALSE);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
    glViewport(0, 0, m_pixelWidth, m_pixelHeight);
    glMatrixMode(GL_PROJECTION);
    glPushMatrix();
    glLoadIdentity();
    glOrtho(0, m_surfaceWidth, m_surfaceHeight, 0, -1, 1);
    glMatrixMode(GL_MODELVIEW);
    glPushMatrix();
    glLoadIdentity();
    glActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_TEXTURE);
    glPushMatrix();
    glLoadIdentity();
}

void GLDevice::copyQuad(const zelDeviceRect& dest, const zelDeviceRect& source, zelInt32 width,
                        zelInt32 height) {
    // Surface rows run top-down from row 0, as the texture's rows and the projection's do.
    const GLfloat w = static_cast<GLfloat>(width);
    const GLfloat h = static_cast<GLfloat>(height);
    const GLfloat s0 = static_cast<GLfloat>(source.left) / w;
    const GLfloat s1 = static_cast<GLfloat>(source.right) / w;
    const GLfloat t0 = static_cast<GLfloat>(source.top) / h;
    const GLfloat t1 = static_cast<GLfloat>(source.bottom) / h;
    glColor4f(1, 1, 1, 1);
    glBegin(GL_QUADS);
    glTexCoord2f(s0, t0);
    glVertex2i(dest.left, dest.top);
    glTexCoord2f(s0, t1);
    glVertex2i(dest.left, dest.bottom);
    glTexCoord2f(s1, t1);
    glVertex2i(dest.right, dest.bottom);
    glTexCoord2f(s1, t0);
    glVertex2i(dest.right, dest.top);
    glEnd();
}

void GLDevice::endCopy() {
    glActiveTexture(GL_TEXTURE0);
    glMatrixMode(GL_TEXTURE);
    glPopMatrix();
    glMatrixMode(GL_PROJECTION);
    glPopMatrix();
    glMatrixMode(GL_MODELVIEW);
    glPopMatrix();
    glPopAttrib();
    glActiveTexture(GL_TEXTURE0);
}

void GLDevice::doScreenSize(zelInt32& w, zelInt32& h) {
    w = m_surfaceWidth;
    h = m_surfaceHeight;
}

zelDeviceResult GLDevice::doCreateVideoPort(zelInt32, zelInt32, std::unique_ptr<zelSurface>&) {
    return deviceUnsupported; // no live-video input on this platform
}

void GLDevice::doEnumerateDevices(std::vector<zelDeviceInfo>& devices) {
    zelDeviceInfo info;
    std::strncpy(info.name, "OpenGL", sizeof info.name - 1);
    info.kind = zelDeviceKind::transformAndLighting;
    info.hardware = true;
    devices.push_back(info);
}

zelDeviceResult GLDevice::doCreateDevice(const zelDeviceInfo&) {
    if (!current()) {
        return deviceFailed;
    }
    resetState();
    m_yuv.create();
    warmPlanes();
    return deviceOk;
}

void GLDevice::doReleaseDevice() {
    if (current()) {
        m_yuv.destroy();
    }
    for (StageState& s : m_stages) {
        s.texture = nullptr;
    }
}

void GLDevice::doTextureFormats(std::vector<zelSurfaceFormat>& formats) {
    formats = {
        rgbFormat(16, 0x8000, 0x7C00, 0x03E0, 0x1F), rgbFormat(16, 0xF000, 0x0F00, 0x00F0, 0x0F),
        rgbFormat(32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF), rgbFormat(16, 0, 0xF800, 0x07E0, 0x1F)};
}

void GLDevice::doTextureCaps(zelTextureCaps& caps) {
    GLint size = 2048;
    if (current()) {
        glGetIntegerv(GL_MAX_TEXTURE_SIZE, &size);
    }
    caps.pow2 = false;
    caps.squareOnly = false;
    caps.maxWidth = static_cast<zelUInt32>(size);
    caps.maxHeight = static_cast<zelUInt32>(size);
}

zelDeviceResult GLDevice::doClear(zelUInt32 flags, zelUInt32 argb, zelFloat32 z) {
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
    setGlScissor(m_viewport[0], m_viewport[1], m_viewport[2], m_viewport[3]);
    glClear(bits);
    glDisable(GL_SCISSOR_TEST);
    glDepthMask(m_depthWrite ? GL_TRUE : GL_FALSE);
    return deviceOk;
}

zelDeviceResult GLDevice::doSetViewport(zelInt32 x, zelInt32 y, zelInt32 w, zelInt32 h) {
    if (!current()) {
        return deviceFailed;
    }
    m_viewport[0] = x;
    m_viewport[1] = y;
    m_viewport[2] = w;
    m_viewport[3] = h;
    // Top-left rows become bottom-up rows once, here.
    setGlViewport(x, y, w, h);
    return deviceOk;
}

zelDeviceResult GLDevice::doCreateTextureSurface(zelInt32 w, zelInt32 h,
                                                 const zelSurfaceFormat& format, bool,
                                                 std::unique_ptr<zelSurface>& surface) {
    if (!current() || w <= 0 || h <= 0) {
        return deviceFailed;
    }
    surface = std::make_unique<GLSurface>(*this, w, h, format);
    return deviceOk;
}

GLSurface::~GLSurface() {
    if (m_texture != 0 && m_device.current()) {
        glDeleteTextures(1, &m_texture);
    }
    deletePlanes();
}

void GLSurface::unlock() {
    if (!m_device.current()) {
        return;
    }
    // The pixels written are the picture now, whatever planes came before.
    m_planar = false;
    m_colourStale = false;
    uploadPixels();
}

void GLSurface::uploadPixels() {
    const bool made = m_texture != 0;
    if (!made) {
        glGenTextures(1, &m_texture);
    }
    glBindTexture(GL_TEXTURE_2D, m_texture);
    glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    if (made) {
        // The storage stays: a picture of a playing stream replaces the pixels only.
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, m_width, m_height, m_gl.format, m_gl.type,
                        m_pixels.data());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, m_gl.internal, m_width, m_height, 0, m_gl.format, m_gl.type,
                     m_pixels.data());
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    }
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

} // namespace zel::gl

std::unique_ptr<zelDirect3D> createDirect3DDevice() {
    return std::make_unique<zel::gl::GLDevice>();
}
