#include "client2/systems/zelClientAppSession.h"

#include "client2/delivery/zelDMIFInstance.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"
#include "client2/scene/zelScene.h"
#include "client2/script/zelSMScriptObject.h"
#include "client2/systems/zelDeliveryLayerFactory.h"
#include "client2/systems/zelEvent.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelRootScene.h"
#include "runtime/zelClock.h"
#include "runtime/zelResults.h"
#include "runtime/zelTaskThreadPool.h"
#include "runtime/zelThread.h"
#include "runtime/zelTraceRegistry.h"
#include "runtime/zelUrl.h"

#include <algorithm>
#include <future>
#include <new>
#include <system_error>

namespace {

constexpr const char* boxCaption = "Kemro Lumora Player";
constexpr zelInt32 errorBoxStyle = 2056;
constexpr zelInt32 noticeBoxStyle = 8;

// Results of the engine start and the root scene.
constexpr int graphicsFailed = 10012;
constexpr int noRootScene = 10008;
constexpr int noPresenter = 10004;

// Starts the graphics engine on the widget on a thread of its own; the future tells whether it
// came up. Where no thread can be had, it starts here and now.
std::future<bool> startGraphics(zelGraphicsEngine& engine, zelWidget* widget, zelInt32 width,
                                zelInt32 height) {
    const auto init = [&engine, widget, width, height] {
        engine.init(widget, width, height, false);
        return engine.getLastError() == 0;
    };
    try {
        return std::async(std::launch::async, init);
    } catch (const std::system_error&) {
        std::promise<bool> started;
        started.set_value(init());
        return started.get_future();
    }
}

zelInt64 nowMs() {
    zelInt64 now = 0;
    clockNowMs(now);
    return now;
}

} // namespace

zelClientAppSession::zelClientAppSession(zelAppSessionServices services)
    : zelClientSession(nullptr), m_services(std::move(services)) {
    if (zelTerminalContext* terminal = m_services.terminal) {
        terminal->loadConfiguration(m_terminalTree);
        terminal->start(m_terminalTree);
    }
    if (m_services.createPointerInput)
        m_pointerInput = m_services.createPointerInput(*this);
    clockInit();
    if (m_services.createProgramGuide) {
        m_programGuide = m_services.createProgramGuide();
        if (m_programGuide) {
            const zel::config::params& terminalParams = m_services.terminal != nullptr
                                                            ? m_services.terminal->getConfiguration()
                                                            : m_terminalTree;
            if (m_programGuide->configure(terminalParams) == 0)
                m_programGuide->open();
        }
    }
}

zelClientAppSession::~zelClientAppSession() {
    shutdown();
}

void zelClientAppSession::lastReferenceReleased() {
    shutdown();
    zelClientSession::lastReferenceReleased();
}

void zelClientAppSession::shutdown() {
    if (m_shutDown)
        return;
    m_shutDown = true;
    // From here no child calls in and no task of this session runs.
    beginShutdown();
    // The children's scenes go while the presenter that keeps their render resources still exists.
    shutdownChildren();
    zel::config::params guideTree;
    if (m_programGuide) {
        guideTree = m_programGuide->getConfiguration();
        m_programGuide->close();
        m_programGuide.reset();
    }
    if (m_presenterObject) {
        if (m_audio != nullptr)
            m_audio->stopDriver();
        m_presenterObject->stop();
    }
    stopEngines();
    m_pointerInput.reset();
    if (zelTerminalContext* terminal = m_services.terminal) {
        // The program guide's settings (the SAP listen addresses among them) are saved with the
        // terminal's configuration.
        terminal->getConfiguration().copySubtree("/", "/", guideTree);
        terminal->stop();
    }
}

void zelClientAppSession::stopEngines() {
    if (!m_presenterObject && !getSceneRef() && !m_usesTaskThreads && !m_scriptEngineHold)
        return;
    clockStop();
    if (m_usesTaskThreads) {
        stopTaskThreads();
        m_usesTaskThreads = false;
    }
    lockSceneGraph(zel::wait::infinite);
    m_rootInline = nullptr;
    unlockSceneGraph();
    deleteScene();
    m_scriptEngineHold.reset();
    setSessionPresenter(nullptr);
    m_presenterObject.reset();
    m_enginesStarted = false;
}

// --- Engine start ----------------------------------------------------------------------------

int zelClientAppSession::showMessage(const char* text, zelInt32 style) {
    zelUserInterface* ui = getUserInterface();
    return ui != nullptr ? ui->messageBox(text, boxCaption, style) : 0;
}

void zelClientAppSession::getWidgetSize(zelInt32 size[2], const zelWidget* widget) const {
    size[0] = widget != nullptr ? widget->clientWidth() : 0;
    size[1] = widget != nullptr ? widget->clientHeight() : 0;
}

int zelClientAppSession::startEngines(std::future<bool>& graphics) {
    if (m_enginesStarted)
        return 0;
    zelUserInterface* ui = getUserInterface();

    zelGraphicsEngine* engine = m_services.graphicsEngine ? m_services.graphicsEngine() : nullptr;
    if (engine == nullptr) {
        showMessage("Error initializing gfx engine.", errorBoxStyle);
        return graphicsFailed;
    }

    // Taken once: a presentation an earlier open started may still be attaching on a worker,
    // and reads it.
    if (m_audio == nullptr)
        m_audio = m_services.audioEngine ? m_services.audioEngine() : nullptr;
    if (m_audio == nullptr) {
        showMessage("Error initializing audio engine.", errorBoxStyle);
        return 1;
    }
    if (!m_audioOpened) {
        if (m_audio->open(2, 48000, 16, m_widget, ui) != 0) {
            showMessage("Error initializing audio engine.", errorBoxStyle);
            return 1;
        }
        m_audioOpened = true;
    }

    readLogConfiguration();
    if (!m_usesTaskThreads) {
        const int result = startTaskThreads(playerTaskThreadConfig());
        if (result != zel::taskResult::ok)
            return result;
        m_usesTaskThreads = true;
        m_workersToCheck = true;
    }

    // The graphics device (the display connection, the context, the engine's state, the font
    // system) comes up on a thread of its own while the presentation attaches and the script
    // engine starts; the presenter, the first to draw, waits for it in finishEngines. It starts
    // last here: while the device's driver loads, the dynamic loader holds back every thread
    // start of the process, and the threads above are the attach's own.
    if (!m_graphicsReady) {
        zelInt32 size[2];
        getWidgetSize(size, m_widget);
        engine->setLog(ui);
        graphics = startGraphics(*engine, m_widget, size[0], size[1]);
    }
    return 0;
}

void zelClientAppSession::checkWorkersStarted() {
    if (!m_workersToCheck)
        return;
    m_workersToCheck = false;
    const auto allStarted =
        m_services.allWorkersStarted ? m_services.allWorkersStarted : allTaskThreadsStarted;
    for (zelInt32 poll = 0; poll < m_services.workerStartPolls; ++poll) {
        if (allStarted())
            return;
        sleepMs(10);
    }
    showMessage("ALERT >>>Failed to start all threads in time window!", errorBoxStyle);
}

bool zelClientAppSession::graphicsStarted(std::future<bool>& graphics) {
    if (graphics.valid())
        m_graphicsReady = graphics.get();
    return m_graphicsReady;
}

int zelClientAppSession::graphicsFailure() {
    showMessage("Error initializing gfx engine.", errorBoxStyle);
    return graphicsFailed;
}

int zelClientAppSession::finishEngines(std::future<bool>& graphics) {
    if (m_enginesStarted)
        return 0;
    if (!graphicsStarted(graphics))
        return graphicsFailure();
    if (!m_presenterObject) {
        if (!m_services.createPresenter)
            return noPresenter;
        std::unique_ptr<zelSessionPresenter> presenter = m_services.createPresenter();
        if (!presenter)
            return noPresenter;
        presenter->setGraphicsEngine(m_services.graphicsEngine());
        presenter->setAudioRenderer(m_audio);
        presenter->setUserInterface(getUserInterface());
        presenter->setUseOverlay(m_useOverlay);
        presenter->setSession(this);
        const int result = presenter->init();
        if (result != 0)
            return result;
        m_presenterObject = std::move(presenter);
        m_presenterObject->setSpareFlag(m_presenterFlag);
        setSessionPresenter(m_presenterObject.get());
    }
    if (!getSceneRef()) {
        const int result = createRootScene();
        if (result != 0)
            return result;
    }

    const int result = m_presenterObject->start();
    if (result == 0)
        m_enginesStarted = true;
    return result;
}

void zelClientAppSession::decideEngines(EnginesState state) {
    {
        const std::lock_guard<std::mutex> guard(m_enginesMutex);
        m_enginesState = state;
    }
    m_enginesDecided.notify_all();
}

bool zelClientAppSession::waitForEngines() {
    std::unique_lock<std::mutex> lock(m_enginesMutex);
    m_enginesDecided.wait(lock, [this] { return m_enginesState != EnginesState::pending; });
    return m_enginesState == EnginesState::running;
}

int zelClientAppSession::createRootScene() {
    const zelRef<zelScene> scene(new (std::nothrow) zelScene());
    if (!scene)
        return noRootScene;
    scene->setSession(this);
    zelNode* rootInline = nullptr;
    const int result = makeRootInline(*scene, rootInline);
    if (result != 0)
        return result;
    setScene(scene.get());
    lockSceneGraph(zel::wait::infinite);
    m_rootInline = rootInline;
    unlockSceneGraph();
    if (m_presenterObject)
        m_presenterObject->setRootInline(rootInline);
    return 0;
}

// --- Open and close ------------------------------------------------------------------------

int zelClientAppSession::open(const char* url) {
    m_url = url;
    std::future<bool> graphics;
    int started = startEngines(graphics);
    if (started != 0) {
        showMessage("Could not initialize player.", errorBoxStyle);
        return started;
    }
    // The presentation attaches while the graphics device still comes up; its attach waits for
    // the presenter before the first scene is decoded, and fails if none can be had.
    decideEngines(m_enginesStarted ? EnginesState::running : EnginesState::pending);
    const int result = resolveAndAttach();
    // Scenes decoded from here on run their Script nodes; without an engine they would stay
    // unstarted. It starts while the attach runs: the scene is decoded only once the presenter is
    // there. Held until the engines stop, like the other engines the start brings up.
    if (!m_scriptEngineHold)
        m_scriptEngineHold = std::make_unique<zelScriptEngineHold>();
    // The workers have had the script engine's start to come up: seldom is a poll still waited.
    checkWorkersStarted();
    started = finishEngines(graphics);
    decideEngines(started == 0 ? EnginesState::running : EnginesState::failed);
    if (started != 0) {
        showMessage("Could not initialize player.", errorBoxStyle);
        return started;
    }
    if (result == 0)
        showWidget();
    return result;
}

int zelClientAppSession::resolveAndAttach() {
    if (getChildSession())
        close(false);
    const zelUrl url(m_url.getText());
    const zelString scheme = url.getScheme();
    zelString address = m_url;
    if (scheme == "file") {
        address = url.getPath();
    } else if (scheme == "data") {
        if (!m_programGuide || !m_programGuide->isInProgramGuide(m_url.getText())) {
            if (zelUserInterface* ui = getUserInterface())
                ui->messageBox("SDP is not in the program guide, please refresh your program guide",
                               nullptr, noticeBoxStyle);
            return 1;
        }
    }
    const int result = attachChildService(address.getText());
    if (result != 0) {
        // No worker took the attach: the open fails, and the attach does not stay queued to go
        // out with whatever is queued next, perhaps the next open's own attach.
        const zelMutexGuard guard(getControlMutex());
        getControlQueue().clear();
    }
    return result;
}

void zelClientAppSession::close(bool final) {
    m_finalClose.store(final);
    if (zelPointerInput* pointer = getPointerInput()) {
        pointer->disable();
        pointer->releaseGrab();
    }
    if (zelRef<zelClientSession> child = getChildSession()) {
        // Its remote reads end now: the detach may queue behind requests that wait for them.
        child->releaseDeliverySources();
        detachChildService(child.get());
    }
}

zelRef<zelClientSession> zelClientAppSession::getChildSession() const {
    const zelMutexGuard guard(getChildMutex());
    return zelRef<zelClientSession>(m_currentChild);
}

// --- Children ------------------------------------------------------------------------------

zelRef<zelClientSession> zelClientAppSession::createChildSession(zelClientSession* parent) {
    zelDeliveryLayerFactory* factory = getDeliveryLayerFactory();
    if (factory == nullptr)
        return nullptr;
    zelRef<zelClientSession> child(new (std::nothrow) zelClientSession(parent));
    if (!child)
        return nullptr;
    std::unique_ptr<zelDMIFInstance> delivery = factory->createDeliverySession(child.get());
    if (!delivery) {
        child->shutdown();
        return nullptr;
    }
    child->setDeliverySession(std::move(delivery));
    return child;
}

std::vector<zelSvcSessionCtlListener*> zelClientAppSession::copyListeners() const {
    const zelMutexGuard guard(m_svcListenerMutex);
    return m_svcListeners;
}

void zelClientAppSession::childServiceAttached(zelClientSession* child, bool ok) {
    // The scene is decoded for the presenter: an attach that comes before it waits for it, and
    // one whose engines could not start is taken down again.
    if (ok && !waitForEngines())
        ok = false;
    if (ok) {
        child->setSessionPresenter(getSessionPresenter());
        {
            const zelMutexGuard guard(getChildMutex());
            m_currentChild = child;
        }
        const zelSvcSessionCall call{nowMs(), this, child};
        for (zelSvcSessionCtlListener* listener : copyListeners())
            listener->serviceAttached(call);
        child->processInitialObjectDescriptor();
        // The render thread reads the url as it draws: written under the scene lock.
        setRootInlineObjectId(m_rootInline, child->getObjectDescriptorId());
        if (zelPointerInput* pointer = getPointerInput())
            pointer->enable();
    } else {
        detachChildService(child);
    }
    finishControlTask();
}

int zelClientAppSession::doDetachChildService(zelClientSession* child) {
    markControlTaskStarted();
    if (child == nullptr || !hasChild(child)) {
        finishControlTask();
        return 0;
    }
    child->serviceDetach(0);
    if (m_finalClose.load()) {
        if (m_audio != nullptr)
            m_audio->stopDriver();
        if (zelSessionPresenter* presenter = getSessionPresenter())
            presenter->stop();
    }
    return 0;
}

void zelClientAppSession::removeChildSession(zelClientSession* child) {
    zelRef<zelClientSession> keep(child);
    bool wasCurrent = false;
    {
        const zelMutexGuard guard(getChildMutex());
        if (m_currentChild == child) {
            m_currentChild = nullptr;
            wasCurrent = true;
        }
    }
    if (wasCurrent) {
        const zelSvcSessionCall call{nowMs(), this, child};
        for (zelSvcSessionCtlListener* listener : copyListeners())
            listener->serviceDetached(call);
    }
    zelClientSession::removeChildSession(child);
    if (zelSessionPresenter* presenter = getSessionPresenter()) {
        // The render state's reset lets the display visitor's texture handles go, which a node
        // that goes frees under the scene lock: the scene lock first, as a frame takes them.
        lockSceneGraph(zel::wait::infinite);
        zelMutex& lock = presenter->getLock();
        lock.lock(zel::wait::infinite);
        presenter->resetRenderState();
        lock.unlock();
        unlockSceneGraph();
    }
    if (m_finalClose.load()) {
        const zelMutexGuard guard(getControlMutex());
        getControlQueue().clear();
        finishControlTask();
    } else {
        finishControlTask();
    }
}

int zelClientAppSession::processInitialObjectDescriptor() {
    zelRef<zelClientSession> child = getChildSession();
    return child ? child->processInitialObjectDescriptor() : 1;
}

bool zelClientAppSession::isFinished() {
    if (isControlTaskRunning())
        return false;
    return zelClientSession::isFinished();
}

void zelClientAppSession::restart() {
    if (!getChildren().empty())
        return;
    const zelInt64 elapsed = clockRestart();
    {
        const zelMutexGuard guard(getControlMutex());
        getControlQueue().shiftDueTimes(-elapsed);
    }
    if (m_audio != nullptr)
        m_audio->resynchronize(elapsed);
    if (zelSessionPresenter* presenter = getSessionPresenter()) {
        lockSceneGraph(zel::wait::infinite);
        zelMutex& lock = presenter->getLock();
        lock.lock(zel::wait::infinite);
        presenter->resetViewportState();
        lock.unlock();
        unlockSceneGraph();
    }
}

// --- Host operations -----------------------------------------------------------------------

void zelClientAppSession::pause() {
    if (m_audio != nullptr)
        m_audio->pause();
    zelClientSession::pause();
}

void zelClientAppSession::resume() {
    if (m_audio != nullptr)
        m_audio->resume();
    zelClientSession::resume();
}

void zelClientAppSession::showStatistics(zelInt32 a, zelInt32 b) {
    zelRef<zelClientSession> child = getChildSession();
    if (!child)
        return;
    std::vector<zelChannelStats*> stats;
    child->collectStatistics(stats, a, b);
    if (zelUserInterface* ui = getUserInterface())
        ui->statistics(stats);
}

void zelClientAppSession::resetStatistics() {
    if (zelRef<zelClientSession> child = getChildSession())
        child->resetStatistics();
}

void zelClientAppSession::showWidget() {
    if (m_widget != nullptr)
        m_widget->show();
}

void zelClientAppSession::hideWidget() {
    if (m_widget != nullptr)
        m_widget->hide();
}

void zelClientAppSession::resize(zelInt32 width, zelInt32 height) {
    if (m_presenterObject)
        m_presenterObject->resize(width, height);
}

bool zelClientAppSession::isFullScreen() const {
    return m_presenterObject && m_presenterObject->isFullScreen();
}

void zelClientAppSession::enterFullScreen(bool force) {
    if (!m_presenterObject || (!force && isFullScreen()))
        return;
    m_switchingFullScreen = true;
    pause();
    m_presenterObject->enterFullScreenMode();
    resume();
    m_switchingFullScreen = false;
}

void zelClientAppSession::leaveFullScreen(bool force) {
    if (!m_presenterObject || (!force && !isFullScreen()))
        return;
    m_switchingFullScreen = true;
    pause();
    m_presenterObject->enterWindowedMode();
    resume();
    m_switchingFullScreen = false;
}

void zelClientAppSession::toggleFullScreen() {
    if (!m_presenterObject)
        return;
    m_switchingFullScreen = true;
    pause();
    m_presenterObject->toggleFullScreen();
    resume();
    m_switchingFullScreen = false;
}

void zelClientAppSession::setFullScreen(bool) {}

bool zelClientAppSession::isHostFullScreen() const { return false; }

void zelClientAppSession::pointerEvent(const zelEvent& event) {
    if (m_switchingFullScreen)
        return;
    // What the pointer does may move the camera: the next frame is drawn. Once more when the
    // sensors have had it: a presenter with nothing else to do looks only now and then, and may
    // have drawn its frame before their events changed the scene.
    zelPresenterHook* presenter = getPresenter();
    if (presenter != nullptr)
        presenter->wakeUp();
    if (zelPointerInput* pointer = getPointerInput())
        pointer->dispatchPointerEvent(event);
    if (presenter != nullptr)
        presenter->wakeUp();
}

void zelClientAppSession::renderFrame() {
    if (m_presenterObject)
        m_presenterObject->renderFrame();
}

void zelClientAppSession::setPresenterFlag(zelUInt8 flag) {
    m_presenterFlag = flag;
    if (m_presenterObject)
        m_presenterObject->setSpareFlag(flag);
}

bool zelClientAppSession::sceneHasSize() const {
    return m_presenterObject && m_presenterObject->sceneHasSize();
}

void zelClientAppSession::setDeliveryConfig(const zelClientDeliveryConfig& config) {
    if (zelDeliveryLayerFactory* factory = getDeliveryLayerFactory())
        factory->setConfig(config);
}

void zelClientAppSession::getDeliveryConfig(zelClientDeliveryConfig& config) {
    if (zelDeliveryLayerFactory* factory = getDeliveryLayerFactory())
        factory->getConfig(config);
}

void zelClientAppSession::setUseOverlay(bool on) {
    if (m_presenterObject) {
        m_presenterObject->setUseOverlay(on);
        m_useOverlay = m_presenterObject->getUseOverlay();
    } else {
        m_useOverlay = on;
    }
}

bool zelClientAppSession::getUseOverlay() const {
    return m_presenterObject ? m_presenterObject->getUseOverlay() : m_useOverlay;
}

bool zelClientAppSession::addSvcSessionCtlListener(zelSvcSessionCtlListener* listener) {
    const zelMutexGuard guard(m_svcListenerMutex);
    if (listener == nullptr ||
        std::find(m_svcListeners.begin(), m_svcListeners.end(), listener) != m_svcListeners.end())
        return false;
    m_svcListeners.push_back(listener);
    return true;
}

bool zelClientAppSession::removeSvcSessionCtlListener(zelSvcSessionCtlListener* listener) {
    const zelMutexGuard guard(m_svcListenerMutex);
    const auto at = std::find(m_svcListeners.begin(), m_svcListeners.end(), listener);
    if (at == m_svcListeners.end())
        return false;
    m_svcListeners.erase(at);
    return true;
}
