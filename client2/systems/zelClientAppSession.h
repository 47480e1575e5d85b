#pragma once

#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelKeyManager.h"
#include "client2/systems/zelSessionServices.h"
#include "config/params.h"
#include "runtime/zelString.h"

#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <vector>

class zelClientDeliveryConfig;
class zelEvent;
class zelNode;
class zelScriptEngineHold;
class zelSvcSessionCtlListener;
class zelWidget;

// The top session of the terminal, one per player control. It starts the graphics engine, the
// audio engine, the presenter with the root scene and the task workers on the first open, turns a
// URL into a child session, and shuts everything down in a fixed order. Its own control queue
// runs the attach and detach of one child at a time; the child does the service work.
//
// The engines count as started only once the graphics engine, the audio engine, the presenter and
// the root scene all exist and the render thread runs: until then every open tries the start again
// and fails with "Could not initialize player." and the start's code. The graphics device starts
// on a thread of its own while the presentation attaches; the attach waits for the presenter
// before it announces the presentation or decodes its scene, and an attach whose engines failed
// to start is taken down again.
//
// The host calls open, close, the full-screen and widget operations and isFinished on its window
// thread; attach, detach and removal of children run on the control-plane worker, which is also
// where the service listeners are called.
class zelClientAppSession : public zelClientSession {
public:
    explicit zelClientAppSession(zelAppSessionServices services);

    // zelClientSession.
    int doDetachChildService(zelClientSession* child) override;
    void childServiceAttached(zelClientSession* child, bool ok) override;
    void removeChildSession(zelClientSession* child) override;
    void pause() override;
    void resume() override;
    int processInitialObjectDescriptor() override;
    bool isFinished() override;
    void showStatistics(zelInt32 a, zelInt32 b) override;
    void resetStatistics() override;
    zelRef<zelClientSession> createChildSession(zelClientSession* parent) override;
    // Restarts the engine clock at zero before an attach, when no child session is left whose
    // tasks wait on the old time line; the control tasks still queued move with it.
    void restart() override;
    zelKeyManager* getKeyManager() override { return &m_keyManager; }

    void showWidget();
    void hideWidget();
    void resize(zelInt32 width, zelInt32 height);
    bool isEngineStarted() const { return m_enginesStarted; }
    bool isFullScreen() const;
    void enterFullScreen(bool force);
    void leaveFullScreen(bool force);
    void toggleFullScreen();
    bool isSwitchingFullScreen() const { return m_switchingFullScreen; }
    virtual void setFullScreen(bool on);
    virtual bool isHostFullScreen() const;
    void getWidgetSize(zelInt32 size[2], const zelWidget* widget) const;
    bool isAvailable() const { return true; }
    void pointerEvent(const zelEvent& event);
    // The cursor the pointer input's last event asked for (0 arrow, 1 hand, 2 wait); the arrow
    // without a pointer input.
    zelInt32 getCursorKind() const {
        return m_pointerInput ? m_pointerInput->getCursorKind() : 0;
    }
    // A message box with the session's caption; the host's answer.
    int showMessage(const char* text, zelInt32 style);
    zelWidget* getWidget() const { return m_widget; }
    void setWidget(zelWidget* widget) { m_widget = widget; }

    // Starts the engines when needed, then attaches the URL's service. 0, or the failure's code.
    int open(const char* url);
    int resolveAndAttach();
    // Detaches the current child (queued); after a final close the queue is dropped once the
    // child is gone.
    void close(bool final);
    void setUrl(const char* text) { m_url = text; }
    const zelString& getUrl() const { return m_url; }
    zelRef<zelScene> getScene() const { return getSceneRef(); }
    // The root scene's Inline node, which shows the current child's scene. Read it under the
    // global scene lock, as the render thread does.
    zelNode* getRootInline() const { return m_rootInline; }
    zelRef<zelClientSession> getChildSession() const;
    void renderFrame();
    void setPresenterFlag(zelUInt8 flag);
    zelUInt8 getPresenterFlag() const { return m_presenterFlag; }
    bool sceneHasSize() const;
    zelSessionPresenter* getPresenterObject() const { return m_presenterObject.get(); }
    void setDeliveryConfig(const zelClientDeliveryConfig& config);
    void getDeliveryConfig(zelClientDeliveryConfig& config);
    void setUseOverlay(bool on);
    bool getUseOverlay() const;

    bool addSvcSessionCtlListener(zelSvcSessionCtlListener* listener);
    bool removeSvcSessionCtlListener(zelSvcSessionCtlListener* listener);

protected:
    ~zelClientAppSession() override;

    // Stops the presenter's frame loop, the audio driver, the program guide and the engines,
    // in that order, and drops the children. Runs once, while the whole object still exists:
    // the last reference's release calls it before any destructor runs, so that no engine
    // thread calls into a session whose derived part is already gone. Later calls do nothing.
    void shutdown();
    void lastReferenceReleased() override;

private:
    // Whether the engines a presentation needs run: decided by open, awaited by the attach.
    enum class EnginesState { pending, running, failed };

    // Starts what the engines need before a presentation attaches, the graphics device on a
    // thread of its own (its start in graphics); finishEngines waits for that start and makes
    // the presenter and the root scene.
    int startEngines(std::future<bool>& graphics);
    int finishEngines(std::future<bool>& graphics);
    bool graphicsStarted(std::future<bool>& graphics);
    int graphicsFailure();
    void decideEngines(EnginesState state);
    bool waitForEngines();
    // Alerts once when the task workers the start began do not all run within their window.
    void checkWorkersStarted();
    int createRootScene();
    std::vector<zelSvcSessionCtlListener*> copyListeners() const;
    void stopEngines();

    zelAppSessionServices m_services;
    zelPointerInput* getPointerInput() const { return m_pointerInput.get(); }

    std::unique_ptr<zelPointerInput> m_pointerInput;
    zelKeyManager m_keyManager{this};
    zelWidget* m_widget = nullptr;
    zelString m_url;
    bool m_enginesStarted = false;
    bool m_graphicsReady = false;
    bool m_audioOpened = false;
    bool m_usesTaskThreads = false;
    bool m_workersToCheck = false;
    std::mutex m_enginesMutex;
    std::condition_variable m_enginesDecided;
    EnginesState m_enginesState = EnginesState::running; // under m_enginesMutex
    std::unique_ptr<zelScriptEngineHold> m_scriptEngineHold;
    zelAudioRenderer* m_audio = nullptr;
    std::unique_ptr<zelSessionPresenter> m_presenterObject;
    zelNode* m_rootInline = nullptr;
    zelClientSession* m_currentChild = nullptr; // under the child mutex
    zelUInt8 m_presenterFlag = 0;
    bool m_switchingFullScreen = false;
    std::atomic<bool> m_finalClose{false};
    mutable zelMutexObj m_svcListenerMutex;
    std::vector<zelSvcSessionCtlListener*> m_svcListeners;
    bool m_useOverlay = false;
    bool m_shutDown = false;
    std::unique_ptr<zelProgramGuide> m_programGuide;
    zel::config::params m_terminalTree;
};
