#pragma once

#include "client2/PRESENTATION/zelPresenterSession.h"
#include "client2/systems/zelSessionServices.h"

#include <atomic>
#include <functional>
#include <memory>

class zelPresenter;

// The application session's presenter: the render front end of the presentation library behind
// the interface the sessions drive. After each frame the render thread hands the engine clock to
// the session's time tick and, every 30th windowed frame, asks it for statistics.
//
// A frame observer, when set, runs on the render thread right after each frame is presented,
// before the scene time advances (each tick; a still scene's ticks come four times a second),
// holding the global scene lock and the presenter lock: it may read the picture back from the
// engine, and must not block.
class zelPlayerPresenter final : public zelSessionPresenter, private zelPresenterSession {
public:
    using FrameObserver = std::function<void(zelInt64 milliseconds)>;

    zelPlayerPresenter();
    ~zelPlayerPresenter() override;
    zelPlayerPresenter(const zelPlayerPresenter&) = delete;
    zelPlayerPresenter& operator=(const zelPlayerPresenter&) = delete;

    void setFrameObserver(FrameObserver observer);
    zelPresenter& presenter() { return *m_presenter; }

    // zelPresenterHook.
    void releaseNode(const zelNode* node) override;
    void releaseDestroyedNode(const zelNode* node) override;
    void wakeUp() override;
    void pictureChanged() override;
    void pictureDue(zelInt64 time) override;

    // zelSessionPresenter.
    void setGraphicsEngine(zelGraphicsEngine* engine) override;
    void setAudioRenderer(zelAudioRenderer* audio) override;
    void setUserInterface(zelUserInterface* ui) override;
    void setSession(zelClientAppSession* session) override;
    void setUseOverlay(bool on) override;
    bool getUseOverlay() const override;
    int init() override;
    int start() override;
    void stop() override;
    void setRootInline(zelNode* rootInline) override;
    zelNode* getRootInline() const override;
    zelGraphicsEngine* getGraphicsEngine() const override;
    zelMutex& getLock() override;
    void renderFrame() override;
    void resize(zelInt32 width, zelInt32 height) override;
    void enterFullScreenMode() override;
    void enterWindowedMode() override;
    void toggleFullScreen() override;
    bool isFullScreen() const override;
    void resetRenderState() override;
    void resetViewportState() override;
    void setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) override;
    bool sceneHasSize() const override;
    void setSpareFlag(zelUInt8 flag) override;

private:
    // zelPresenterSession, on the render thread inside the frame.
    void framePresented() override;
    void timeTick(zelInt64 milliseconds) override;
    void showStatistics() override;
    bool followsTime() override;

    std::unique_ptr<zelPresenter> m_presenter;
    std::atomic<zelClientAppSession*> m_session{nullptr};
    zelNode* m_rootInline = nullptr;
    FrameObserver m_observer;
};
