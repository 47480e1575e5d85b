/*
 * Opens and closes a frame on the graphics engine and reconciles three sizes: the widget's client
 * area, the engine's viewport and the picture the scene asks for. The picture's size is looked up
 * from the Inline through the scene it refers to, unless a fixed display size is set.
 * outputMatchesScene only compares, while requestOutputSize acts on a difference: in a window it
 * resizes the widget, in full screen it keeps the wanted area until takeDrawingArea collects it.
 * Texture handles sit in two maps and are released through the engine.
 */
#include "client2/PRESENTATION/zelDisplayVisitor.h"

#include "client2/PRESENTATION/zelMeshTesselator.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/engine/zelWidget.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelResults.h"

namespace {
constexpr int kNoRenderMaps = 230002;
}

zelDisplayVisitor::zelDisplayVisitor()
    : m_tesselator(std::make_unique<zelMeshTesselator>()),
      m_defaultMaterial2D(zelMakeRef<zelMaterial2D>()),
      m_defaultMaterial(zelMakeRef<zelMaterial>()) {
    // buckets() dereferences the last set in the list, so the list must not be empty; this one is
    // there from the start.
    m_buckets.push_back(std::make_unique<zelDepthBucketSet>());
    m_defaultMaterial2D->filled.setValueNoRoute(true);
}

zelDisplayVisitor::~zelDisplayVisitor() {
    // The maps release through the engine, so an engine still set at this point must be alive.
    releaseTextureHandles();
}

int zelDisplayVisitor::beginFrame() {
    if (m_engine == nullptr) {
        return 1;
    }
    m_engine->frameMarker(1);
    if (m_renderMaps == nullptr) {
        return kNoRenderMaps;
    }
    // Both flags belong to one frame: the traversal starts at the top of the scene again, and
    // without the second reset an AudioBuffer drawn once would keep the scene redrawing for good.
    m_root = true;
    m_followsClock = false;
    m_engine->startScene();
    if (m_engine->getLastError() != 0) {
        return 1;
    }
    m_engine->clear(greClearDepth);
    m_engine->setMatrixMode(greProjection);
    m_engine->loadIdentity();
    // Model-view comes last and stays selected, so matrix calls made during the traversal act on
    // it unless they choose another mode.
    m_engine->setMatrixMode(greModelView);
    m_engine->loadIdentity();
    return 0;
}

int zelDisplayVisitor::endFrame() {
    if (m_engine == nullptr) {
        return 0;
    }
    m_engine->finishScene();
    // The result is kept until the closing marker is sent, so a frame that loses the device is
    // marked as ended too.
    const bool lost = m_engine->present();
    m_engine->frameMarker(0);
    return lost ? 1 : 0;
}

void zelDisplayVisitor::resetRenderState() {
    if (m_engine != nullptr) {
        m_engine->enable(greDepthWrite | greDepthTest);
        m_engine->setClearDepth(1.0f);
        m_engine->setDepthFunc(4);
        m_engine->setShadeModel(2);
        m_engine->setFillMode(2);
        m_engine->enable(greLighting);
        m_engine->setMagFilter(0, 0);
        m_engine->setMinFilter(0, 0);
    }
    releaseTextureHandles();
}

void zelDisplayVisitor::releaseTextureHandles() {
    m_textureHandles.clear(m_engine);
    m_pixelTextureHandles.clear(m_engine);
}

void zelDisplayVisitor::releaseTextureHandles(const void* node) {
    m_textureHandles.remove(node, m_engine);
    m_pixelTextureHandles.remove(node, m_engine);
}

void zelDisplayVisitor::forgetNode(const zelNode* node) {
    m_tesselator->forgetNode(node);
}

zelWidget* zelDisplayVisitor::widget() const {
    return m_engine != nullptr ? m_engine->getWidget() : nullptr;
}

bool zelDisplayVisitor::declaredSize(zelInline* root, zelInt32& width, zelInt32& height) const {
    zelInt32 w = 0;
    zelInt32 h = 0;
    // Locals are needed because namedSize also succeeds for a scene in meter metrics. The caller's
    // width and height must survive a false result: outputMatchesScene passes the widget's size in
    // and compares it afterwards.
    const zelScene* scene = nullptr;
    if (!namedSize(root, w, h, &scene) || scene == nullptr || !scene->getPixelMetric()) {
        return false;
    }
    width = w;
    height = h;
    return true;
}

bool zelDisplayVisitor::namedSize(zelInline* root, zelInt32& width, zelInt32& height) const {
    return namedSize(root, width, height, nullptr);
}

bool zelDisplayVisitor::namedSize(zelInline* root, zelInt32& width, zelInt32& height,
                                  const zelScene** named) const {
    if (root == nullptr || root->getScene() == nullptr) {
        return false;
    }
    const zelInt32 objectId = root->url.getFirstObjectId();
    if (objectId == -1) {
        return false;
    }
    const zelSFNode* sceneRoot = root->getScene()->getInlineSceneRoot(objectId);
    const zelNode* node = sceneRoot != nullptr ? sceneRoot->getNode() : nullptr;
    const zelScene* scene = node != nullptr ? node->getScene() : nullptr;
    // Both sides must be positive, so 640 x 0 counts as no size, and the outputs are written only
    // once every check has passed.
    if (scene == nullptr || scene->getPixelWidth() <= 0 || scene->getPixelHeight() <= 0) {
        return false;
    }
    width = scene->getPixelWidth();
    height = scene->getPixelHeight();
    if (named != nullptr) {
        *named = scene;
    }
    return true;
}

bool zelDisplayVisitor::pictureSize(zelInline* root, zelInt32& width, zelInt32& height) const {
    // A fixed size shuts out the declared one even when unusable: fixed at -1 x -1, the answer is
    // false although the scene may declare 640 x 480.
    if (!m_fixedDisplaySize) {
        return declaredSize(root, width, height);
    }
    if (m_fixedWidth <= 0 || m_fixedHeight <= 0) {
        return false;
    }
    width = m_fixedWidth;
    height = m_fixedHeight;
    return true;
}

bool zelDisplayVisitor::drawingAreaIs(zelInt32 width, zelInt32 height) {
    zelFloat32 x, y, vw, vh;
    m_engine->getViewport(x, y, vw, vh);
    // The viewport is truncated to whole pixels, so 640.5 counts as 640. The engine is not checked
    // here; callers first make sure widget() is not null, which implies an engine.
    return static_cast<zelInt32>(vw) == width && static_cast<zelInt32>(vh) == height;
}

bool zelDisplayVisitor::outputMatchesScene(zelInline* root) {
    zelWidget* const w = widget();
    if (w == nullptr) {
        return true;
    }
    zelInt32 width = w->clientWidth();
    zelInt32 height = w->clientHeight();
    if (m_engine->isFullScreen()) {
        // Full screen, a picture of a size of its own is drawn at that size and scaled onto the
        // display mode chosen for it, which the widget covers; any other at the widget's size.
        zelInt32 pictureWidth = width;
        zelInt32 pictureHeight = height;
        if (pictureSize(root, pictureWidth, pictureHeight)) {
            width = pictureWidth;
            height = pictureHeight;
            zelInt32 drawWidth = 0;
            zelInt32 drawHeight = 0;
            w->chooseFullScreenMode(width, height, drawWidth, drawHeight);
        }
        // For a picture without a size of its own, width and height still hold the client size, so
        // only the drawing area decides.
        return drawingAreaIs(pictureWidth, pictureHeight) && width == w->clientWidth() &&
               height == w->clientHeight();
    }
    if (m_fixedDisplaySize) {
        width = m_fixedWidth;
        height = m_fixedHeight;
    } else {
        // The result can be ignored: a scene in meter metrics leaves the widget's own size in
        // place and matches at once, while one declaring 640 x 480 in an 800 x 600 widget does
        // not.
        declaredSize(root, width, height);
    }
    return width == w->clientWidth() && height == w->clientHeight();
}

bool zelDisplayVisitor::takeDrawingArea(zelInt32& width, zelInt32& height) {
    if (m_wantedAreaWidth <= 0 || m_wantedAreaHeight <= 0) {
        return false;
    }
    width = m_wantedAreaWidth;
    height = m_wantedAreaHeight;
    // Cleared so that one request is handed out once.
    m_wantedAreaWidth = 0;
    m_wantedAreaHeight = 0;
    return true;
}

void zelDisplayVisitor::requestOutputSize(zelInline* root) {
    zelWidget* const w = widget();
    zelInt32 width = 0;
    zelInt32 height = 0;
    // Recorded before the widget is checked, so sceneHasSize() is up to date even without a
    // widget.
    m_sceneHasSize = declaredSize(root, width, height);
    if (w == nullptr) {
        return;
    }
    if (m_engine->isFullScreen()) {
        // The widget covers the screen: the drawing area takes the picture's size instead, once
        // the frame is over (the presenter resets the engine to it).
        zelInt32 pictureWidth = w->clientWidth();
        zelInt32 pictureHeight = w->clientHeight();
        pictureSize(root, pictureWidth, pictureHeight);
        if (pictureWidth > 0 && pictureHeight > 0 && !drawingAreaIs(pictureWidth, pictureHeight)) {
            m_wantedAreaWidth = pictureWidth;
            m_wantedAreaHeight = pictureHeight;
        }
        return;
    }
    if (m_fixedDisplaySize) {
        w->resize(m_fixedWidth, m_fixedHeight);
        return;
    }
    // A scene in meter metrics is drawn at any size; the size it names is asked for all the
    // same, as the window's first (the output follows whatever the widget then has).
    if (!m_sceneHasSize && !namedSize(root, width, height)) {
        return;
    }
    zelFloat32 x, y, vw, vh;
    m_engine->getViewport(x, y, vw, vh);
    // A widget that already has the size waits for the engine to follow it: no second request.
    const bool widgetHasSize = w->clientWidth() == width && w->clientHeight() == height;
    // With a 640 x 480 scene and both widget and viewport at 800 x 600, the resize is sent; once
    // the widget is 640 x 480 and only the viewport lags, nothing is.
    if (!widgetHasSize &&
        (width != static_cast<zelInt32>(vw) || height != static_cast<zelInt32>(vh))) {
        w->resize(width, height);
    }
}
