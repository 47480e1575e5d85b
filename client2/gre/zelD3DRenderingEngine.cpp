/*
 * Takes a Direct3D-style device through its life: set-up, default state, frames, loss and
 * recovery. Both init overloads set up the device and then the engine's state on it; release drops
 * what was made on the device but keeps the texture and pixel buffer records, so that reset can
 * set it up again. A frame runs through startScene, finishScene and present, which share the
 * device's lost flags: a failure raises them and the next startScene restores or rebuilds.
 * Failures are also held as one pending error, which reset reads to decide whether to retry, until
 * stop ends its waiting.
 */
#include "client2/gre/zelD3DRenderingEngine.h"

#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DDisplayList.h"
#include "client2/gre/zelD3DFont.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelMatrixMath.h"
#include "client2/gre/zelPathRasterizer.h"
#include "client2/gre/zelVideoPort.h"
#include "runtime/zelThreadSignal.h"

#include <atomic>
#include <cfloat>
#include <cmath>
#include <future>
#include <system_error>

zelD3DRenderingEngine::zelD3DRenderingEngine(std::unique_ptr<zelDirect3D> device)
    : m_device(device != nullptr ? std::move(device) : createDirect3DDevice()),
      m_stopSignal(createThreadSignal()) {
    if (m_stopSignal != nullptr) {
        m_stopSignal->create(true, false);
    }
}

zelD3DRenderingEngine::~zelD3DRenderingEngine() {
    // Comes first because it walks the texture and pixel buffer tables to drop their surfaces
    // while the device is still there; the records themselves are deleted below.
    release();
    if (m_videoPort != nullptr) {
        m_videoPort->destroy(nullptr);
        m_videoPort.reset();
    }
    deleteAllDisplayLists();
    for (auto it = m_pixelBuffers.iterate(); it.hasMore();) {
        delete static_cast<zelD3DPixelBuffer*>(it.next());
    }
    m_pixelBuffers.clear();
    for (auto it = m_textures.iterate(); it.hasMore();) {
        delete static_cast<zelD3DTexture*>(it.next());
    }
    m_textures.clear();
}

// Keeps the first error until getLastError clears it, so that later failures do not hide the
// cause. It also probes the device, so a failure caused by a lost device marks the surfaces lost
// at once.
void zelD3DRenderingEngine::recordError(zelInt32 code) {
    if (m_error == 0) {
        m_error = code;
    }
    if (m_device->hasSurfaces() && m_device->testCooperativeLevel() != deviceOk) {
        m_device->setSurfacesLost(true);
    }
}

bool zelD3DRenderingEngine::applyRenderState(zelRenderState state, zelUInt32 value) {
    if (m_device->setRenderState(state, value) == deviceOk)
        return true;
    recordError(greErrorDevice);
    return false;
}

void zelD3DRenderingEngine::log(const char* text) {
    // The text goes in as an argument, so a percent sign in it is not read as a format.
    if (m_log != nullptr) {
        m_log->log("%s", text);
    }
}

zelInt32 zelD3DRenderingEngine::getLastError() {
    const zelInt32 error = m_error;
    m_error = 0;
    return error;
}

zelInt32 zelD3DRenderingEngine::getMaxStackDepth(zelInt32 mode) {
    const zelInt32 index = matrixIndex(mode);
    if (index < 0) {
        return 0;
    }
    // These depths match the stack capacities that initEngineState sets.
    return index == 0 ? 32 : 2;
}

bool zelD3DRenderingEngine::isFullScreen() {
    return m_device->isFullScreen();
}

zelWidget* zelD3DRenderingEngine::getWidget() {
    return m_device->widget();
}

void zelD3DRenderingEngine::setLog(zelUserInterface* log) {
    m_log = log;
    m_device->setLog(log);
}

void zelD3DRenderingEngine::invalidateOverlay() {
    m_device->invalidateOverlay();
}

// Still true just after startScene has rebuilt or restored the device; finishScene lowers the
// content flag.
bool zelD3DRenderingEngine::isDeviceLost() {
    return m_device->contentLost() || m_device->surfacesLost();
}

bool zelD3DRenderingEngine::restoreSurfaces() {
    m_device->setSurfacesLost(true);
    return m_device->restoreSurfaces();
}

void zelD3DRenderingEngine::loadDefaultLights() {
    zelDeviceLight light;
    light.type = lightDirectional;
    light.diffuse = light.specular = light.ambient = zelDeviceColor{1, 1, 1, 0};
    light.direction[0] = 0;
    light.direction[1] = 0;
    light.direction[2] = -1;
    // The largest range whose square still fits in a float, about 1.8e19.
    light.range = std::sqrt(FLT_MAX);
    light.attenuation0 = 1;
    for (zelInt32 i = 0; i < lightCount; ++i) {
        m_device->setLight(i, light);
        m_device->lightEnable(i, false);
    }
    m_lights = lightCount;
}

bool zelD3DRenderingEngine::applyDefaultRenderState() {
    // In these chains the device call stands before ok, so a failure does not keep the later
    // states from being set. Shade model, ambient and lighting come from the engine's fields, so a
    // rebuilt device gets the engine's current values.
    bool ok = m_device->setRenderState(rsZEnable, 0) == deviceOk;
    ok = m_device->setRenderState(rsZWriteEnable, 1) == deviceOk && ok;
    ok = m_device->setRenderState(rsShadeMode, m_shadeModel) == deviceOk && ok;
    ok = m_device->setRenderState(rsAmbient, m_ambient) == deviceOk && ok;
    ok = m_device->setRenderState(rsLighting, m_lighting ? 1 : 0) == deviceOk && ok;
    ok = m_device->setRenderState(rsCullMode, cullClockwise) == deviceOk && ok;
    ok = m_device->setRenderState(rsTexturePerspective, 1) == deviceOk && ok;
    ok = m_device->setRenderState(rsSpecularEnable, 1) == deviceOk && ok;
    ok = m_device->setRenderState(rsSpecularMaterialSource, materialSourceColor2) == deviceOk && ok;
    return ok;
}

bool zelD3DRenderingEngine::initEngineState() {
    // Attribute stacks hold 20 copies per group.
    m_attributeStacks = AttributeStacks{};
    loadDefaultLights();
    static const size_t capacities[10] = {32, 2, 2, 2, 2, 2, 2, 2, 2, 2};
    bool ok = true;
    for (zelInt32 i = 0; i < 10; ++i) {
        m_stacks[i].items.clear();
        m_stacks[i].items.reserve(capacities[i]);
        m_stacks[i].capacity = capacities[i];
    }
    ok = m_device->setTransform(transformWorld, zelMatrix{}) == deviceOk && ok;
    ok = m_device->setTransform(transformProjection, zelMatrix{}) == deviceOk && ok;
    for (zelInt32 i = 0; i < textureUnitCount; ++i) {
        ok = m_device->setTransform(static_cast<zelTransformState>(transformTexture0 + i),
                                    zelMatrix{}) == deviceOk &&
             ok;
    }
    m_matrixMode = greModelView;
    ok = m_device->setTransform(transformView, zel::gre::viewTransform()) == deviceOk && ok;
    m_texturing = false;
    // Brings the device in line with m_texturing: disabling the first stage turns off texture
    // blending. A failure is recorded as an error but does not change the result returned.
    if (m_device->setTextureStageState(0, tssColorOp, topDisable) != deviceOk) {
        recordError(greErrorDevice);
    }
    ok = applyDefaultRenderState() && ok;
    invalidateAlignment();
    return ok;
}

bool zelD3DRenderingEngine::init(zelWidget* widget, zelInt32 width, zelInt32 height,
                                 bool fullScreen) {
    // The font system loads beside the device, off the first frame's path.
    static std::atomic<bool> fontsAsked{false};
    // The future of std::async waits in its destructor, so init does not return, even on failure,
    // before a font load it started has ended. The exchange lets one call per process start the
    // load.
    std::future<void> fonts;
    if (!fontsAsked.exchange(true)) {
        try {
            fonts = std::async(std::launch::async, prepareFontSystem);
        } catch (const std::system_error&) {
            // No thread could be started, so the fonts are loaded on this one.
            prepareFontSystem();
        }
    }
    if (!m_device->init(widget, width, height, fullScreen)) {
        recordError(greErrorInit);
        return false;
    }
    const bool ok = initEngineState();
    if (!ok) {
        recordError(greErrorInit);
    }
    m_attributes.viewport =
        ViewportGroup{0, 0, static_cast<zelFloat32>(width), static_cast<zelFloat32>(height)};
    m_device->detachFromThread();
    return ok;
}

bool zelD3DRenderingEngine::init(zelWidget* widget, bool fullScreen) {
    if (!m_device->init(widget, fullScreen)) {
        recordError(greErrorInit);
        return false;
    }
    const bool ok = initEngineState();
    if (!ok) {
        recordError(greErrorInit);
    }
    // The viewport is the whole drawing area, of the widget's size.
    m_attributes.viewport = ViewportGroup{0, 0, static_cast<zelFloat32>(m_device->width()),
                                          static_cast<zelFloat32>(m_device->height())};
    m_device->detachFromThread();
    return ok;
}

void zelD3DRenderingEngine::release() {
    for (zelInt32 unit = 0; unit < textureUnitCount; ++unit) {
        // Textures are unbound before their surfaces are destroyed below, so that the device is
        // not left with a bound surface that is gone.
        if (m_units[unit].texture != nullptr && m_device->hasDevice()) {
            m_device->setTexture(unit, nullptr);
        }
    }
    for (auto it = m_textures.iterate(); it.hasMore();) {
        auto* texture = static_cast<zelD3DTexture*>(it.next());
        if (texture != nullptr) {
            texture->surface.reset();
        }
    }
    for (auto it = m_pixelBuffers.iterate(); it.hasMore();) {
        auto* buffer = static_cast<zelD3DPixelBuffer*>(it.next());
        if (buffer != nullptr && buffer->surface != nullptr) {
            // The device has to let go of the overlay while its surface still exists.
            if (buffer->isOverlay) {
                m_device->releaseOverlay();
            }
            buffer->surface.reset();
        }
    }
    // Glyph pictures went with the textures; kerning goes too, so fonts are made again.
    for (auto& font : m_fonts) {
        font.second->kerning.clear();
    }
    deleteAllDisplayLists();
    if (m_videoPort != nullptr) {
        m_videoPort->destroy(m_device.get());
        m_videoPort.reset();
    }
    // Last, because the surfaces, display lists and video port dropped above depend on the device.
    m_device->release();
}

bool zelD3DRenderingEngine::waitBeforeRetry() {
    // The flag is tested before the wait, so a stopped engine does not wait at all, and again
    // after it, so a stop that arrives meanwhile prevents another try.
    if (m_stopping.load()) {
        return false;
    }
    if (m_stopSignal != nullptr) {
        m_stopSignal->wait(static_cast<int>(m_retryIntervalMs));
    }
    return !m_stopping.load();
}

zelInt32 zelD3DRenderingEngine::reset(zelInt32 width, zelInt32 height) {
    // Widget and mode are read before release, since the device is asked for them and is about to
    // be released.
    zelWidget* const widget = m_device->widget();
    const bool fullScreen = m_device->isFullScreen();
    release();
    init(widget, width, height, fullScreen);
    // Retries end when the engine is stopped, so that a device that never comes back cannot keep
    // the presenter's lock forever.
    while (getLastError() != 0) {
        // Reading the error in the loop condition cleared it, so the next test sees only what this
        // pass records. Each pass releases first, to start again from nothing half made.
        release();
        if (!waitBeforeRetry()) {
            // Puts an error back, as the loop condition has cleared the one that led here; the
            // caller learns of the failure through getLastError, not from the result, which is 0
            // either way.
            recordError(greErrorInit);
            break;
        }
        init(widget, width, height, fullScreen);
    }
    invalidateAlignment();
    return 0;
}

void zelD3DRenderingEngine::stop() {
    // The flag is set before the signal, so a waiter woken by it finds the engine stopping.
    m_stopping.store(true);
    if (m_stopSignal != nullptr) {
        m_stopSignal->set();
    }
}

// Begins at once when the device is fine and its content intact. The device is rebuilt when the
// display mode is wrong, or when content was lost and no other program holds exclusive mode; in
// the remaining cases only the surfaces are restored. For example, lost content under another
// program's exclusive mode waits for up to 100 ms and restores, without a rebuild.
bool zelD3DRenderingEngine::startScene() {
    const zelDeviceResult level = m_device->testCooperativeLevel();
    const bool contentLost = m_device->contentLost();
    if (level == deviceOk && !contentLost) {
        // Begin at once.
    } else if ((level == deviceOk && contentLost) || level == deviceWrongMode ||
               (level != deviceExclusiveModeElsewhere && contentLost)) {
        zelWidget* const widget = m_device->widget();
        const bool fullScreen = m_device->isFullScreen();
        release();
        // Sets up the device directly instead of through the engine's init, so the stored viewport
        // is left as it was.
        if (!m_device->init(widget, fullScreen) || !initEngineState()) {
            recordError(greErrorDevice);
            return false;
        }
        // finishScene lowers the content flag only while the back buffer is not marked lost; if
        // the mark stayed, the next startScene would find the content lost and rebuild again.
        m_device->setBackBufferLost(false);
        m_device->setSurfacesLost(true);
        m_device->restoreSurfaces();
        // Raised again after the repair, so that isDeviceLost reports the loss while this frame is
        // drawn.
        m_device->setContentLost(true);
    } else {
        if (level == deviceExclusiveModeElsewhere) {
            // Waits on the stop signal rather than sleeping, so that stop can cut the pause short.
            if (m_stopSignal != nullptr && !m_stopping.load()) {
                m_stopSignal->wait(100);
            }
        }
        m_device->setSurfacesLost(true);
        m_device->restoreSurfaces();
        m_device->setContentLost(true);
    }
    const zelDeviceResult result = m_device->beginScene();
    if (result != deviceOk) {
        if (result == deviceSurfaceLost) {
            m_device->setSurfacesLost(true);
            m_device->restoreSurfaces();
            m_device->setContentLost(true);
        }
        recordError(greErrorDevice);
        log("zelD3DRenderingEngine::startScene: BeginScene Failed.\n");
        return false;
    }
    return true;
}

bool zelD3DRenderingEngine::finishScene() {
    endPathFrame();
    // Lowered before endScene, whose failure raises it again for the next startScene to act on.
    if (!m_device->backBufferLost()) {
        m_device->setContentLost(false);
    }
    if (m_device->endScene() != deviceOk) {
        m_device->setSurfacesLost(true);
        m_device->restoreSurfaces();
        m_device->setContentLost(true);
        recordError(greErrorDevice);
        log("zelD3DRenderingEngine::finishScene: EndScene Failed.\n");
        return false;
    }
    return true;
}

void zelD3DRenderingEngine::releaseThread() {
    m_device->detachFromThread();
}

bool zelD3DRenderingEngine::showLastFrameAgain() {
    return m_device != nullptr && !m_device->surfacesLost() && m_device->presentAgain();
}

zelGraphicsEngine::exposure zelD3DRenderingEngine::takeExposure() {
    if (m_device == nullptr || !m_device->tellsExposures())
        return exposure::unknown;
    return m_device->takeExposed() ? exposure::exposed : exposure::none;
}

// True means the surfaces are lost while the device itself answers ok, either on entry, when
// nothing is swapped, or after a failed swap. False covers a shown frame as well as a device that
// is not ready and a failed swap, so the result alone does not tell success; only a swap that
// fails with the surfaces intact records greErrorPresent.
bool zelD3DRenderingEngine::present() {
    if (m_device->testCooperativeLevel() != deviceOk) {
        m_device->setSurfacesLost(true);
        return false;
    }
    if (m_device->surfacesLost()) {
        return true;
    }
    const bool swapped = m_device->swapBuffers();
    m_device->detachFromThread();
    if (swapped) {
        return false;
    }
    if (m_device->surfacesLost()) {
        return m_device->testCooperativeLevel() == deviceOk;
    }
    recordError(greErrorPresent);
    return false;
}

bool zelD3DRenderingEngine::clear(zelInt32 bits) {
    if ((bits & (greClearColor | greClearDepth)) == 0) {
        recordError(greErrorBadArgument);
        return false;
    }
    // Colour and depth are cleared independently: when the colour clear fails, a requested depth
    // clear is still tried and the result is false.
    bool ok = true;
    if ((bits & greClearColor) != 0 && !m_device->clearColor(m_attributes.colorBuffer.clearColor)) {
        recordError(greErrorPresent);
        ok = false;
    }
    if ((bits & greClearDepth) != 0 && !m_device->clearDepth(m_attributes.depth.clearDepth)) {
        recordError(greErrorPresent);
        ok = false;
    }
    return ok;
}
