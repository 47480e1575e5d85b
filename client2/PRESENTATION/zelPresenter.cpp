#include "client2/PRESENTATION/zelPresenter.h"

#include "client2/PRESENTATION/zelDisplayVisitor.h"
#include "client2/engine/zelAudioRenderer.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"

#include <new>
#include <thread>

namespace {

// A frame never waits less than this after the previous one, so the render thread never spins.
constexpr zelInt64 kShortestWaitMs = 3;
// How much longer than the last frame's drawing a frame of the loop's own keeps off the next
// picture's time.
constexpr zelInt64 kPictureGuardMs = 2;
// The destructor's polling period while the render thread ends.
constexpr zelUInt32 kStopPollMs = 300;
// The longest step of a recovery pause, so that a stop is seen soon.
constexpr zelInt32 kPauseStepMs = 20;

// Holds the scene lock, then the presenter lock, for a scope: what lets the render maps go takes
// both, since a node that goes frees its entries under the scene lock alone.
class Locked {
public:
    explicit Locked(zelMutex& mutex) : m_mutex(mutex) {
        lockSceneGraph(-1);
        m_mutex.lock(-1);
    }
    ~Locked() {
        m_mutex.unlock();
        unlockSceneGraph();
    }
    Locked(const Locked&) = delete;
    Locked& operator=(const Locked&) = delete;

private:
    zelMutex& m_mutex;
};

} // namespace

zelPresenter::zelPresenter() = default;

zelPresenter::~zelPresenter() {
    stop();
    if (m_thread) {
        while (!m_thread->isFinished()) {
            sleepMs(kStopPollMs);
        }
    }
    m_thread.reset();
    if (m_wakeUp) {
        m_wakeUp->close();
    }
    m_wakeUp.reset();
    m_renderMaps.releaseGraphicsResources(m_engine);
    m_renderMaps.releaseAudioResources(m_audio);
    m_visitor.reset();
}

bool zelPresenter::isFullScreen() {
    return m_engine != nullptr && m_engine->isFullScreen();
}

int zelPresenter::setGraphicsEngine(zelGraphicsEngine* engine) {
    m_engine = engine;
    return 0;
}

int zelPresenter::setAudioRenderer(zelAudioRenderer* audio) {
    m_audio = audio;
    // A renderer handed over after init reaches the visits too.
    if (m_visitor) {
        m_visitor->setAudioRenderer(audio);
    }
    return 0;
}

int zelPresenter::init() {
    m_visitor.reset(new (std::nothrow) zelDisplayVisitor());
    if (!m_visitor) {
        return kNoDisplayVisitor;
    }
    m_visitor->setRenderMaps(&m_renderMaps);
    m_visitor->setGraphicsEngine(m_engine);
    m_visitor->setAudioRenderer(m_audio);
    m_visitor->setUseOverlay(m_useOverlay);
    if (m_engine != nullptr && m_engine->getWidget() != nullptr) {
        m_outputWidth = m_engine->getWidget()->clientWidth();
        m_outputHeight = m_engine->getWidget()->clientHeight();
        m_widgetWidth = m_outputWidth;
        m_widgetHeight = m_outputHeight;
    }
    m_visitor->resetRenderState();
    clearToBlack();
    releaseEngineThread();
    m_wakeUp.reset(createThreadSignal());
    if (m_wakeUp) {
        m_wakeUp->create(false, false);
    }
    m_thread.reset(createThread(zel::priority::normal));
    return m_thread ? 0 : kNoRenderThread;
}

int zelPresenter::start() {
    if (!m_thread) {
        return zel::result::failure;
    }
    // The window shows the first frames as it appears.
    m_settleFrames.store(kSettleFrames);
    const int result = m_thread->start(&zelPresenter::renderThread, this);
    return result == zel::result::success ? 0 : result;
}

void zelPresenter::stop() {
    m_stop.store(true);
    if (m_engine != nullptr) {
        m_engine->stop();
    }
    if (m_wakeUp) {
        m_wakeUp->set();
    }
}

void zelPresenter::wakeUp() {
    m_redraw.store(true);
    if (m_wakeUp) {
        m_wakeUp->set();
    }
}

bool zelPresenter::stopping() const {
    return m_stop.load();
}

zelInt64 zelPresenter::now() {
    if (m_now) {
        return m_now();
    }
    zelInt64 ms = 0;
    clockNowMs(ms);
    return ms;
}

unsigned zelPresenter::renderThread(void* argument) {
    // A picture is shown at its time only when this thread runs at that time. Beside a machine
    // full of ordinary work (eight encodes) a thread of ordinary priority woke 10 to 66 ms after
    // its picture came due; in the real-time round it wakes within a millisecond or two, as the
    // sound device's thread does. It sleeps at least kShortestWaitMs between frames, so it never
    // holds a processor for good. Without the privilege it runs as before.
    if (argument != nullptr)
        static_cast<zelPresenter*>(argument)->m_realTime.store(runCurrentThreadInRealTime());
    return frameLoop(argument);
}

unsigned zelPresenter::frameLoop(void* argument) {
    if (argument == nullptr) {
        return 0;
    }
    auto* self = static_cast<zelPresenter*>(argument);
    self->m_renderThreadId.store(std::this_thread::get_id());
    const zelInt64 period = static_cast<zelInt64>(1000u / self->m_frameRate);
    self->m_running.store(true);
    zelInt64 wait = period;
    while (!self->stopping()) {
        // Signalled and timed out alike: a composer's picture only ends the wait early.
        if (self->m_wait) {
            self->m_wait(static_cast<zelInt32>(wait));
        } else if (self->m_wakeUp) {
            self->m_wakeUp->wait(static_cast<int>(wait));
        } else {
            sleepMs(static_cast<zelUInt32>(wait));
        }
        if (self->stopping()) {
            break;
        }
        const zelInt64 t0 = self->now();
        self->runFrame(false, true);
        const zelInt64 t1 = self->now();
        wait = period - (t1 - t0);
        if (wait <= kShortestWaitMs) {
            wait = kShortestWaitMs;
        }
        if (self->m_idle.load()) {
            wait = kIdleWaitMs;
        }
        wait = self->waitBesidePicture(t1, t1 - t0, wait);
    }
    self->m_running.store(false);
    return 0;
}

zelInt64 zelPresenter::waitBesidePicture(zelInt64 now, zelInt64 drawing, zelInt64 wait) const {
    // A frame of the loop's own that starts just before the active stream's next picture is
    // due is still being drawn when the picture comes, and the picture waits for it: at a movie
    // rate close to the loop's, one picture in two or three came a whole frame's drawing late
    // (5 ms on a quiet machine under the sanitizers, more beside busy work). That frame waits
    // for the picture instead, whose wakeUp ends the wait at its time; it ends a little after
    // the picture's time by itself if none comes (a pause, a picture dropped).
    const zelInt64 due = m_pictureDue.load();
    if (due <= now) {
        return wait;
    }
    const zelInt64 start = now + wait;
    const zelInt64 busyUntil = start + drawing + kPictureGuardMs;
    if (start <= due && busyUntil > due) {
        return due - now + drawing + kPictureGuardMs;
    }
    return wait;
}

void zelPresenter::renderFrame() {
    runFrame(true, false);
}

void zelPresenter::requestRedraw() {
    m_redraw.store(true);
    nudge();
}

void zelPresenter::nudge() {
    if (m_idle.load() && m_wakeUp) {
        m_wakeUp->set();
    }
}

bool zelPresenter::takeNewSize(zelInt32& width, zelInt32& height) {
    const zelUInt64 asked = m_askedSize.exchange(0);
    if (m_engine == nullptr || m_modeSwitch.load()) {
        return false;
    }
    if (isFullScreen()) {
        // The widget covers the screen; the drawing area is the picture's, scaled onto it.
        if (m_visitor && m_visitor->takeDrawingArea(width, height)) {
            m_fullScreenWidth = width;
            m_fullScreenHeight = height;
            return true;
        }
        return false;
    }
    // The widget's own size is the newest; a size asked counts where the widget tells none.
    zelInt32 w = static_cast<zelInt32>(asked >> 32);
    zelInt32 h = static_cast<zelInt32>(asked & 0xFFFFFFFFu);
    if (const zelWidget* const widget = m_engine->getWidget()) {
        const zelInt32 widgetWidth = widget->clientWidth();
        const zelInt32 widgetHeight = widget->clientHeight();
        if (widgetWidth > 0 && widgetHeight > 0) {
            if (widgetWidth == m_widgetWidth && widgetHeight == m_widgetHeight && asked == 0) {
                return false;
            }
            m_widgetWidth = widgetWidth;
            m_widgetHeight = widgetHeight;
            w = widgetWidth;
            h = widgetHeight;
        }
    }
    if (w <= 0 || h <= 0 || (w == m_outputWidth && h == m_outputHeight)) {
        return false;
    }
    width = w;
    height = h;
    m_outputWidth = width;
    m_outputHeight = height;
    return true;
}

void zelPresenter::runFrame(bool always, bool fromLoop) {
    lockSceneGraph(-1);
    m_lock.lock(-1);
    zelInt32 width = 0;
    zelInt32 height = 0;
    if (takeNewSize(width, height)) {
        // The frame loop holds each lock once: it makes the new device out of the scene lock.
        // A frame asked for from outside may come with either lock held already.
        remakeEngine(width, height, fromLoop);
    }
    // Fields change under the scene lock, held here: the count is that of the scene drawn.
    const zelInt64 started = now();
    // A frame that did not change is not drawn again, nor shown again unless the window system
    // dropped the window's content. Where the engine cannot tell, a frame a second is drawn all
    // the same, for whatever may have damaged what is shown.
    const zelGraphicsEngine::exposure exposure =
        m_engine != nullptr ? m_engine->takeExposure() : zelGraphicsEngine::exposure::unknown;
    const bool stale = exposure == zelGraphicsEngine::exposure::unknown &&
                       started - m_drawnAt >= kRedrawAtLeastMs;
    // After a size change every frame draws for a while: a window system may clear the window
    // once it has carried the change out, after the first frame drawn at the new size.
    const bool settling = m_settleFrames.load() > 0;
    if (settling)
        m_settleFrames.fetch_sub(1);
    const bool changed = always || m_redraw.exchange(false) ||
                         zelField::changeCount() != m_drawnChanges || m_rootInline != m_drawnRoot ||
                         (m_visitor && m_visitor->followsClock()) || stale;
    const bool forced = settling || m_drawUnchanged.load() ||
                        exposure == zelGraphicsEngine::exposure::exposed;
    // A frame asked for although nothing changed is the last one again: an engine that still
    // holds it shows it without drawing the scene.
    const bool shownAgain =
        !changed && forced && m_engine != nullptr && m_engine->showLastFrameAgain();
    const bool draw = (changed || forced) && !shownAgain;
    if (draw) {
        m_drawnAt = started;
    }
    if (draw || shownAgain) {
        m_frameStartedAt.store(started);
    }
    if (draw && m_engine != nullptr) {
        m_engine->getLastError();
    }
    if (draw && m_visitor && m_visitor->beginFrame() == 0) {
        if (m_rootInline != nullptr) {
            const bool matches = m_visitor->outputMatchesScene(m_rootInline);
            m_heldBack.store(!matches);
            if (matches) {
                m_rootInline->accept(*m_visitor);
            } else {
                m_visitor->requestOutputSize(m_rootInline);
                // Only the drawing waits for the size: the sounds start at their time, which
                // a busy machine's resize would otherwise take the start of.
                m_visitor->setSoundsOnly(true);
                m_rootInline->accept(*m_visitor);
                m_visitor->setSoundsOnly(false);
                m_redraw.store(true);
            }
        }
        // The sounds of released nodes that no node of the scene drawn took over go now.
        m_renderMaps.releaseParkedAudio(m_audio);
        if (m_visitor->endFrame() == 1) {
            resetDevice();
            m_redraw.store(true);
        }
    } else if (draw) {
        m_redraw.store(true);
    }
    // What the drawing itself changed is drawn already.
    m_drawnChanges = zelField::changeCount();
    m_drawnRoot = m_rootInline;
    m_lastDrawn.store(draw || shownAgain);
    bool idle = false;
    if (m_session != nullptr) {
        m_session->framePresented();
        m_session->timeTick(now());
        // Nothing shown and nothing forced: the loop may wait longer when no scene follows the
        // time. Marked idle before looking for a redraw asked meanwhile, so that one asked
        // after the look finds the mark and ends the wait (nudge).
        idle = !draw && !shownAgain && !forced && !m_session->followsTime();
    }
    if (idle) {
        m_idle.store(true);
        if (m_redraw.load()) {
            m_idle.store(false);
        }
    } else {
        m_idle.store(false);
    }
    m_lock.unlock();
    unlockSceneGraph();
    if (!isFullScreen()) {
        const zelInt32 counter = (m_frameCounter.load() + 1) % m_frameModulus;
        m_frameCounter.store(counter);
        if (counter == 0 && m_session != nullptr) {
            m_session->showStatistics();
        }
    }
}

void zelPresenter::releaseGraphics() {
    m_renderMaps.releaseGraphicsResources(m_engine);
    if (m_visitor) {
        m_visitor->releaseTextureHandles();
    }
}

void zelPresenter::releaseEngineThread() {
    m_redraw.store(true);
    if (m_engine != nullptr) {
        m_engine->releaseThread();
    }
    nudge();
}

void zelPresenter::clearToBlack() {
    if (m_engine != nullptr) {
        m_engine->setClearColor(0, 0, 0, 1.0f);
        m_engine->clear(greClearColor);
    }
}

void zelPresenter::resize(zelInt32 width, zelInt32 height) {
    if (m_running.load() && std::this_thread::get_id() != m_renderThreadId.load()) {
        // The render thread makes the device for a new size, at once: it follows the widget's
        // size too, and two threads that both found the size new made the device twice.
        m_askedSize.store(static_cast<zelUInt64>(static_cast<zelUInt32>(width)) << 32 |
                          static_cast<zelUInt32>(height));
        wakeUp();
        return;
    }
    if (width == m_outputWidth && height == m_outputHeight) {
        return;
    }
    // Full screen, the drawing area is the picture's (takeNewSize) and leaving full screen
    // takes the window's size again: a window's size change waits for that.
    if (isFullScreen()) {
        return;
    }
    {
        Locked lock(m_lock);
        remakeEngine(width, height, false);
        releaseEngineThread();
    }
    m_outputWidth = width;
    m_outputHeight = height;
}

void zelPresenter::remakeEngine(zelInt32 width, zelInt32 height, bool outOfSceneLock) {
    if (m_engine == nullptr) {
        return;
    }
    zelWidget* const widget = m_engine->getWidget();
    const bool fullScreen = m_engine->isFullScreen();
    // What the old device holds goes first: the render maps' and the display visitor's
    // entries, which a node that goes frees under the scene lock, and the engine's resources.
    releaseGraphics();
    m_engine->release();
    if (outOfSceneLock) {
        // Making the new device (its surfaces, its context, the rasteriser's first programs:
        // 40-140 ms) holds the presenter lock alone, so that the streams put their units into
        // the scene meanwhile. Nothing of the scene reaches the engine while it is made: the
        // maps and the visitor hold none of its resources since the release (a node that goes
        // meanwhile frees nothing of it), and pointer events pick under the presenter lock.
        unlockSceneGraph();
    }
    m_engine->getLastError();
    const auto init = [&] { return m_engine->init(widget, width, height, fullScreen); };
    init();
    retryInit(init);
    clearToBlack();
    if (outOfSceneLock) {
        // The order of the locks is the scene's, then the presenter's.
        m_lock.unlock();
        lockSceneGraph(-1);
        m_lock.lock(-1);
    }
    if (m_visitor) {
        m_visitor->resetRenderState();
    }
    m_redraw.store(true);
    m_settleFrames.store(kSettleFrames);
    nudge();
}

void zelPresenter::pause(zelInt32 milliseconds) {
    while (milliseconds > 0 && !stopping()) {
        const zelInt32 step = milliseconds < kPauseStepMs ? milliseconds : kPauseStepMs;
        sleepMs(static_cast<zelUInt32>(step));
        milliseconds -= step;
    }
}

bool zelPresenter::retryInit(const std::function<bool()>& init) {
    bool failed = m_engine->getLastError() != 0;
    for (zelInt32 attempt = 1; failed; ++attempt) {
        if (stopping() || m_engine->isStopping() || attempt > m_retryAttempts) {
            m_failedRecoveries.fetch_add(1);
            if (m_userInterface != nullptr) {
                m_userInterface->log("The graphics device could not be restored (%d attempts)",
                                     static_cast<int>(attempt));
            }
            return false;
        }
        m_engine->release();
        pause(m_retryIntervalMs);
        if (stopping()) {
            continue;
        }
        init();
        failed = m_engine->getLastError() != 0;
    }
    return true;
}

void zelPresenter::resetDevice() {
    Locked lock(m_lock);
    if (m_modeSwitch.load() || m_engine == nullptr) {
        return;
    }
    releaseGraphics();
    const bool fullScreen = m_engine->isFullScreen();
    m_engine->release();
    zelWidget* const widget = m_engine->getWidget();
    m_engine->getLastError();
    // Full screen, the drawing area a picture asked for stays its.
    const bool sized = fullScreen && m_fullScreenWidth > 0 && m_fullScreenHeight > 0;
    const zelInt32 width = m_fullScreenWidth;
    const zelInt32 height = m_fullScreenHeight;
    const auto init = [&] {
        return sized ? m_engine->init(widget, width, height, true)
                     : m_engine->init(widget, fullScreen);
    };
    init();
    retryInit(init);
    if (m_visitor) {
        m_visitor->resetRenderState();
    }
    clearToBlack();
    releaseEngineThread();
}

void zelPresenter::enterFullScreenMode() {
    Locked lock(m_lock);
    if (m_engine == nullptr) {
        return;
    }
    m_modeSwitch.store(true);
    zelWidget* const widget = m_engine->getWidget();
    releaseGraphics();
    m_engine->release();
    if (widget != nullptr) {
        widget->enterFullScreen();
    }
    // At the widget's size until the first frame finds what the picture wants.
    m_fullScreenWidth = 0;
    m_fullScreenHeight = 0;
    m_engine->init(widget, true);
    if (m_visitor) {
        m_visitor->resetRenderState();
    }
    clearToBlack();
    releaseEngineThread();
    if (m_audio != nullptr) {
        m_audio->resynchronize(0);
    }
    m_modeSwitch.store(false);
    redrawAfterSwitch();
}

void zelPresenter::enterWindowedMode() {
    Locked lock(m_lock);
    if (m_engine == nullptr) {
        return;
    }
    m_modeSwitch.store(true);
    zelWidget* const widget = m_engine->getWidget();
    releaseGraphics();
    m_engine->release();
    zelInt32 width = 0;
    zelInt32 height = 0;
    if (widget != nullptr) {
        widget->leaveFullScreen();
        width = widget->clientWidth();
        height = widget->clientHeight();
    }
    m_fullScreenWidth = 0;
    m_fullScreenHeight = 0;
    m_engine->getLastError();
    const auto init = [&] { return m_engine->init(widget, width, height, false); };
    init();
    retryInit(init);
    // The output is the window's again, whatever size the full-screen picture had.
    m_outputWidth = width;
    m_outputHeight = height;
    m_widgetWidth = width;
    m_widgetHeight = height;
    if (m_visitor) {
        m_visitor->resetRenderState();
    }
    clearToBlack();
    releaseEngineThread();
    if (m_audio != nullptr) {
        m_audio->resynchronize(0);
    }
    m_modeSwitch.store(false);
    redrawAfterSwitch();
}

void zelPresenter::redrawAfterSwitch() {
    // The new surface holds nothing yet: a still scene is drawn into it at once, and every frame
    // for a while, as after a resize.
    m_redraw.store(true);
    m_settleFrames.store(kSettleFrames);
    nudge();
}

void zelPresenter::toggleFullScreen() {
    Locked lock(m_lock);
    if (isFullScreen()) {
        enterWindowedMode();
    } else {
        enterFullScreenMode();
    }
}

void zelPresenter::resetRenderState() {
    // The display visitor's texture handles go: a node that goes frees its own meanwhile.
    Locked lock(m_lock);
    if (m_visitor) {
        m_visitor->resetRenderState();
    }
    clearToBlack();
    releaseEngineThread();
}

void zelPresenter::resetViewportState() {
    m_redraw.store(true);
    if (m_visitor) {
        m_visitor->resetViewportState();
    }
    nudge();
}

void zelPresenter::setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) {
    m_redraw.store(true);
    if (m_visitor) {
        m_visitor->setDisplaySize(fixed, width, height);
    }
    nudge();
}

void zelPresenter::setUseOverlay(bool on) {
    if (m_visitor) {
        m_visitor->setUseOverlay(on);
        m_useOverlay = m_visitor->getUseOverlay();
    } else {
        m_useOverlay = on;
    }
}

bool zelPresenter::getUseOverlay() const {
    return m_visitor ? m_visitor->getUseOverlay() : m_useOverlay;
}

bool zelPresenter::sceneHasSize() const {
    return m_visitor && m_visitor->sceneHasSize();
}

void zelPresenter::releaseNode(const zelNode* node) { releaseNodeResources(node, false); }

void zelPresenter::releaseDestroyedNode(const zelNode* node) { releaseNodeResources(node, true); }

void zelPresenter::releaseNodeResources(const zelNode* node, bool parkAudio) {
    m_redraw.store(true);
    m_renderMaps.releaseNodeResources(node, m_engine, m_audio, parkAudio);
    // The display visitor keeps texture handles beside the maps: a destroyed texture node's
    // handles go from the engine too.
    if (m_visitor) {
        m_visitor->releaseTextureHandles(node);
        m_visitor->forgetNode(node);
    }
    if (std::this_thread::get_id() != m_renderThreadId.load()) {
        releaseEngineThread();
    }
}
