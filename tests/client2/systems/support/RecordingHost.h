#pragma once

#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/systems/zelHostListeners.h"
#include "client2/systems/zelSessionServices.h"
#include "config/params.h"
#include "runtime/zelMutex.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class zelClientAppSession;

namespace systemstest {

// Polls the condition every millisecond until it holds or the time is up. The default limit is
// generous: what takes milliseconds alone takes seconds beside a busy loop on every core, and a
// condition that holds ends the wait at once.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::milliseconds(20000));

// The host's user interface: every call recorded, message boxes answered from a script.
class RecordingUserInterface : public zelUserInterface {
public:
    struct Box {
        std::string text;
        std::string caption; // "" for none
        bool hasCaption;
        zelInt32 style;
    };

    int messageBox(const char* text, const char* caption, zelInt32 style) override;
    int statistics(const std::vector<zelChannelStats*>& stats) override;
    int error(zelInt32 code, const char* format, ...) override;
    int status(const char* format, ...) override;
    void log(const char* format, ...) override;
    int storeValue(zelInt32 value) override;

    void setAnswer(int answer) { m_answer.store(answer); }
    std::vector<Box> boxes() const;
    std::vector<std::string> logs() const;
    std::vector<std::pair<zelInt32, std::string>> errors() const;
    int statisticsCalls() const;

private:
    mutable std::mutex m_mutex;
    std::atomic<int> m_answer{1};
    std::vector<Box> m_boxes;
    std::vector<std::string> m_logs;
    std::vector<std::string> m_statuses;
    std::vector<std::pair<zelInt32, std::string>> m_errors;
    std::vector<zelInt32> m_values;
    int m_statistics = 0;
};

// A recursive lock that knows which thread holds it.
class TrackingMutex : public zelMutex {
public:
    int lock(int timeoutMs) override;
    bool unlock() override;
    bool heldByCaller() const;

private:
    zelMutexObj m_lock;
    std::atomic<std::thread::id> m_owner{};
    int m_depth = 0; // written by the owner only
};

// The presenter as the sessions call it: operations recorded, the render thread never started.
class RecordingPresenter : public zelSessionPresenter {
public:
    void setGraphicsEngine(zelGraphicsEngine* engine) override { m_engine = engine; }
    void setAudioRenderer(zelAudioRenderer* audio) override { m_audio = audio; }
    void setUserInterface(zelUserInterface* ui) override { m_ui = ui; }
    void setSession(zelClientAppSession* session) override { m_session = session; }
    void setUseOverlay(bool on) override { m_useOverlay = on; }
    bool getUseOverlay() const override { return m_useOverlay; }
    int init() override;
    int start() override;
    void stop() override;
    void setRootInline(zelNode* rootInline) override { m_rootInline = rootInline; }
    zelNode* getRootInline() const override { return m_rootInline; }
    zelGraphicsEngine* getGraphicsEngine() const override { return m_engine; }
    zelMutex& getLock() override { return m_lock; }
    void renderFrame() override;
    void resize(zelInt32 width, zelInt32 height) override;
    void enterFullScreenMode() override;
    void enterWindowedMode() override;
    void toggleFullScreen() override;
    bool isFullScreen() const override { return m_fullScreen; }
    void resetRenderState() override;
    void resetViewportState() override;
    void setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) override;
    bool sceneHasSize() const override { return false; }
    void setSpareFlag(zelUInt8 flag) override { m_spareFlag = flag; }
    void releaseNode(const zelNode* node) override;
    // Counted apart from the calls: pictures and scene commands wake the presenter too.
    void wakeUp() override { wakes.fetch_add(1); }
    std::atomic<int> wakes{0};
    // Pictures of other streams than the active one.
    void pictureChanged() override { pictureChanges.fetch_add(1); }
    std::atomic<int> pictureChanges{0};
    // The last time told for the active stream's next picture (0: none).
    void pictureDue(zelInt64 time) override { nextPictureDue.store(time); }
    std::atomic<zelInt64> nextPictureDue{0};

    // The result init gives.
    int initResult = 0;
    // Runs inside each full-screen or windowed switch, when set.
    std::function<void()> duringModeSwitch;
    std::vector<std::string> calls() const;
    int count(const std::string& call) const;
    // Render-state and viewport resets made without the presenter lock held by the calling
    // thread, or with the scene lock free.
    int unlockedResets() const { return m_unlockedResets.load(); }
    zelAudioRenderer* audio() const { return m_audio; }
    zelUserInterface* userInterface() const { return m_ui; }

private:
    void note(const std::string& call);

    zelGraphicsEngine* m_engine = nullptr;
    zelAudioRenderer* m_audio = nullptr;
    zelUserInterface* m_ui = nullptr;
    zelClientAppSession* m_session = nullptr;
    bool m_useOverlay = false;
    zelNode* m_rootInline = nullptr;
    bool m_fullScreen = false;
    zelUInt8 m_spareFlag = 0;
    TrackingMutex m_lock;
    std::atomic<int> m_unlockedResets{0};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

// The audio rendering engine, recorded; its context answers with it or with none.
class RecordingAudio : public zelAudioRenderer {
public:
    int open(zelInt32 channels, zelInt32 rate, zelInt32 bits, zelWidget* widget,
             zelUserInterface* ui) override;
    void pause() override { note("pause"); }
    void resume() override { note("resume"); }
    void resynchronize(zelInt64 elapsedMs) override;
    void stopDriver() override { note("stopDriver"); }
    int destroyStream(zelAREStream*) override {
        note("destroyStream");
        return 0;
    }

    int openResult = 0;
    std::vector<std::string> calls() const;
    int count(const std::string& call) const;

private:
    void note(const std::string& call);
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

class FakeProgramGuide : public zelProgramGuide {
public:
    // Shared with the test, which keeps it after the session took the guide.
    struct State {
        std::mutex mutex;
        std::vector<std::string> announced; // data: URLs the guide knows
        int configureResult = 0;
        int opened = 0;
        int closed = 0;
        zel::config::params configuration;
    };
    explicit FakeProgramGuide(std::shared_ptr<State> state) : m_state(std::move(state)) {}

    int configure(const zel::config::params& terminal) override;
    int open() override;
    void close() override;
    zel::config::params& getConfiguration() override { return m_state->configuration; }
    bool isInProgramGuide(const char* url) override;

private:
    std::shared_ptr<State> m_state;
};

class FakeTerminalContext : public zelTerminalContext {
public:
    void loadConfiguration(zel::config::params& tree) override;
    int start(const zel::config::params& tree) override;
    int stop() override;
    zel::config::params& getConfiguration() override { return m_configuration; }

    int starts = 0;
    int stops = 0;

private:
    zel::config::params m_configuration;
};

// A widget that counts how often it was shown.
class CountingWidget : public zelOffscreenWidget {
public:
    CountingWidget() : zelOffscreenWidget(320, 240) {}
    int show() override {
        ++shown;
        return 0;
    }
    std::atomic<int> shown{0};
};

// The graphics engine on the platform's device, with an initialisation that succeeds or fails
// as the test says; nothing is drawn.
class StubGraphicsEngine : public zelD3DRenderingEngine {
public:
    bool init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) override;
    bool init(zelWidget* widget, bool fullScreen) override;
    zelInt32 getLastError() override;

    // Process-wide: whether the next engines fail their initialisation.
    static std::atomic<bool> failInit;
    static std::atomic<int> inits;
    // Process-wide: while set, an initialisation waits, as a slow device's start does.
    static std::atomic<bool> holdInit;

private:
    zelInt32 m_error = 0;
};

// Makes the graphics context's next start create a stub engine (or none), and starts it.
void startStubGraphics(bool createEngine);
void stopGraphics();

// A recorder of the service listener calls, in order: "attached <child>" and "detached <child>".
class RecordingServiceListener : public zelSvcSessionCtlListener {
public:
    void serviceAttached(const zelSvcSessionCall& call) override;
    void serviceDetached(const zelSvcSessionCall& call) override;
    std::vector<std::pair<std::string, const zelClientSession*>> calls() const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<std::string, const zelClientSession*>> m_calls;
};

// One application session with every double around it.
struct SessionBench {
    SessionBench();
    ~SessionBench();

    zelAppSessionServices services();

    RecordingUserInterface ui;
    RecordingAudio audio;
    bool audioMissing = false;
    RecordingPresenter* presenter = nullptr; // the one the session made, once it made one
    int presenterInitResult = 0;
    FakeTerminalContext terminal;
    std::shared_ptr<FakeProgramGuide::State> guide = std::make_shared<FakeProgramGuide::State>();
    CountingWidget widget;
};

} // namespace systemstest
