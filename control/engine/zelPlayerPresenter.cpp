/*
 * Forwards the session's presenter calls to an inner zelPresenter and brings the render thread's
 * callbacks back to the session. The inner presenter is given this object as its session, while
 * the real session is kept here in an atomic pointer that the callbacks read. With no session set,
 * time ticks and statistics requests do nothing and followsTime answers false.
 */
#include "control/engine/zelPlayerPresenter.h"

#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/systems/zelClientAppSession.h"
#include "runtime/zelClock.h"

zelPlayerPresenter::zelPlayerPresenter() : m_presenter(std::make_unique<zelPresenter>()) {}

zelPlayerPresenter::~zelPlayerPresenter() {
    // Members are destroyed in reverse order, so m_observer and m_session go before m_presenter,
    // which would otherwise still hold this object as its session.
    m_presenter->setSession(nullptr);
}

void zelPlayerPresenter::setFrameObserver(FrameObserver observer) {
    // framePresented reads m_observer without locking, because frames are presented under this
    // same lock; without it the function could be replaced in the middle of a call. An empty
    // observer turns the notification off.
    const zelMutexGuard guard(m_presenter->getLock());
    m_observer = std::move(observer);
}

void zelPlayerPresenter::releaseNode(const zelNode* node) { m_presenter->releaseNode(node); }
void zelPlayerPresenter::releaseDestroyedNode(const zelNode* node) {
    m_presenter->releaseDestroyedNode(node);
}
void zelPlayerPresenter::wakeUp() { m_presenter->wakeUp(); }
void zelPlayerPresenter::pictureChanged() { m_presenter->pictureChanged(); }
void zelPlayerPresenter::pictureDue(zelInt64 time) { m_presenter->pictureDue(time); }

void zelPlayerPresenter::setGraphicsEngine(zelGraphicsEngine* engine) {
    m_presenter->setGraphicsEngine(engine);
}
void zelPlayerPresenter::setAudioRenderer(zelAudioRenderer* audio) {
    m_presenter->setAudioRenderer(audio);
}
void zelPlayerPresenter::setUserInterface(zelUserInterface* ui) {
    m_presenter->setUserInterface(ui);
}

void zelPlayerPresenter::setSession(zelClientAppSession* session) {
    // Stored before the inner presenter gets this object, so its first callback already finds the
    // session. When clearing, callbacks that start after the store find null and do nothing.
    m_session.store(session);
    m_presenter->setSession(session != nullptr ? this : nullptr);
}

void zelPlayerPresenter::setUseOverlay(bool on) { m_presenter->setUseOverlay(on); }
bool zelPlayerPresenter::getUseOverlay() const { return m_presenter->getUseOverlay(); }
int zelPlayerPresenter::init() { return m_presenter->init(); }
int zelPlayerPresenter::start() { return m_presenter->start(); }
void zelPlayerPresenter::stop() { m_presenter->stop(); }

void zelPlayerPresenter::setRootInline(zelNode* rootInline) {
    m_rootInline = rootInline;
    // A null node, or one that is not a zelInline, reaches the inner presenter as null, while
    // getRootInline still returns the node as given.
    m_presenter->setRootInline(dynamic_cast<zelInline*>(rootInline));
}

zelNode* zelPlayerPresenter::getRootInline() const { return m_rootInline; }
zelGraphicsEngine* zelPlayerPresenter::getGraphicsEngine() const {
    return m_presenter->getGraphicsEngine();
}
zelMutex& zelPlayerPresenter::getLock() { return m_presenter->getLock(); }
void zelPlayerPresenter::renderFrame() { m_presenter->renderFrame(); }
void zelPlayerPresenter::resize(zelInt32 width, zelInt32 height) {
    m_presenter->resize(width, height);
}
void zelPlayerPresenter::enterFullScreenMode() { m_presenter->enterFullScreenMode(); }
void zelPlayerPresenter::enterWindowedMode() { m_presenter->enterWindowedMode(); }
void zelPlayerPresenter::toggleFullScreen() { m_presenter->toggleFullScreen(); }
bool zelPlayerPresenter::isFullScreen() const { return m_presenter->isFullScreen(); }
void zelPlayerPresenter::resetRenderState() { m_presenter->resetRenderState(); }
void zelPlayerPresenter::resetViewportState() { m_presenter->resetViewportState(); }
void zelPlayerPresenter::setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) {
    m_presenter->setDisplaySize(fixed, width, height);
}
bool zelPlayerPresenter::sceneHasSize() const { return m_presenter->sceneHasSize(); }
void zelPlayerPresenter::setSpareFlag(zelUInt8 flag) { m_presenter->setSpareFlag(flag != 0); }

void zelPlayerPresenter::timeTick(zelInt64 milliseconds) {
    // Loaded once, so the test and the call use the same pointer even if setSession changes it in
    // between.
    if (zelClientAppSession* session = m_session.load())
        session->updateTime(milliseconds);
}

void zelPlayerPresenter::framePresented() {
    if (m_observer) {
        zelInt64 ms = 0;
        clockNowMs(ms);
        m_observer(ms);
    }
}

bool zelPlayerPresenter::followsTime() {
    zelClientAppSession* session = m_session.load();
    return session != nullptr && session->followsTime();
}

void zelPlayerPresenter::showStatistics() {
    if (zelClientAppSession* session = m_session.load())
        session->showStatistics(0, 0);
}
