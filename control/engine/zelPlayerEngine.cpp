/*
 * Assembles a client session from the process-wide graphics, audio and terminal contexts and
 * drives it from opening to shutdown. init() picks the widget, fills a set of factories and
 * creates the session with them; the presenter, pointer input and program guide come from those
 * factories. open() and close() use the session without testing it, so init() must have succeeded
 * first. The program guide reads the engine's m_trustedUrl by reference, which is how a location
 * passed to open() reaches it.
 */
#include "control/engine/zelPlayerEngine.h"

#include "client2/PRESENTATION/context.h"
#include "client2/PRESENTATION/zelPointerInputManager.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/PRESENTATION/zelSessionPickingSource.h"
#include "client2/are/context.h"
#include "client2/are/zelAudioRenderingEngine.h"
#include "client2/engine/zelNativeWidget.h"
#include "client2/engine/zelUserInterface.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/context.h"
#include "client2/systems/zelClientAppSession.h"
#include "control/engine/zelPlayerPresenter.h"
#include "runtime/zelClock.h"
#include "server/terminal/receiverHttpServer.h"
#include "server/terminal/zelTerminalContext.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

// The terminal configuration context as the application session uses it.
class TerminalContext final : public zelTerminalContext {
public:
    // Links the contexts in a chain: the graphics and audio contexts go to the presentation
    // context, which then goes to the terminal context. init() creates this object before the
    // session, so the chain stands by then.
    TerminalContext() {
        zel::presentation::context::instance()->setEngineContexts(zel::gre::context::instance(),
                                                                   zel::are::context::instance());
        zel::terminal::context::instance()->setPresentationContext(
            zel::presentation::context::instance());
    }

    void loadConfiguration(zel::config::params& tree) override {
        zel::terminal::loadConfiguration(tree);
    }
    int start(const zel::config::params& tree) override {
        // The result is inverted: a nonzero value from the context becomes 0 here, and 0 becomes
        // 1. stop() does the same.
        return zel::terminal::context::instance()->start(tree) != 0 ? 0 : 1;
    }
    int stop() override { return zel::terminal::context::instance()->stop() != 0 ? 0 : 1; }
    zel::config::params& getConfiguration() override {
        return zel::terminal::context::instance()->getConfiguration();
    }
};

// Pointer events to the sensors of the presentation shown: the pointer-input manager picks in the
// presenter's scene with its engine and render maps, found through the session each time (the
// presenter comes with the engines, after the session that owns this).
class PointerInput final : public zelPointerInput, private zelPickingSource {
public:
    // The manager receives this object as its picking source, so its questions come back through
    // the private getters below.
    explicit PointerInput(zelClientAppSession& session)
        : m_session(session), m_manager(*this), m_pickingRoot(session, nullptr) {}

    void enable() override { m_manager.enable(); }
    void disable() override { m_manager.disable(); }
    void releaseGrab() override { m_manager.releaseGrab(); }
    void dispatchPointerEvent(const zelEvent& event) override {
        m_manager.dispatchPointerEvent(event);
    }

private:
    // The cast holds because the factory in init() creates only zelPlayerPresenter objects. The
    // result is null until the session has one, and the getters pass that null on.
    zelPresenter* presenter() {
        auto* player = static_cast<zelPlayerPresenter*>(m_session.getPresenterObject());
        return player != nullptr ? &player->presenter() : nullptr;
    }
    zelGraphicsEngine* getGraphicsEngine() override {
        zelPresenter* shown = presenter();
        return shown != nullptr ? shown->getGraphicsEngine() : nullptr;
    }
    zelRenderMaps* getRenderMaps() override {
        zelPresenter* shown = presenter();
        return shown != nullptr ? shown->getRenderMaps() : nullptr;
    }
    zelNode* getSceneRoot() override { return m_pickingRoot.getSceneRoot(); }

    zelClientAppSession& m_session;
    zelPointerInputManager m_manager;
    zelSessionPickingSource m_pickingRoot; // finds the current presentation's scene root
};

} // namespace

// The program guide of announced sessions, which also lets through the one data: URL the user
// opened by hand: the guide guards against pages steering the player, not against its user.
class zelPlayerEngine::ProgramGuide final : public zelProgramGuide {
public:
    // Keeps a reference, not a copy, so a location set later by open() is seen without telling the
    // guide. The string must outlive the guide.
    explicit ProgramGuide(const std::string& trusted) : m_trusted(trusted) {}

    int configure(const zel::config::params& terminal) override {
        return m_server.configure(terminal);
    }
    int open() override { return m_server.open(); }
    void close() override { m_server.close(); }
    zel::config::params& getConfiguration() override { return m_server.getConfiguration(); }
    // The match is exact and comes before the server's own guide. While m_trusted is empty it
    // matches nothing, not even an empty url, and the server decides.
    bool isInProgramGuide(const char* url) override {
        if (url == nullptr)
            return false;
        if (!m_trusted.empty() && m_trusted == url)
            return true;
        return m_server.isInProgramGuide(url);
    }

private:
    const std::string& m_trusted;
    zel::terminal::receiverHttpServer m_server;
};

zelPlayerEngine::zelPlayerEngine(const zelPlayerEngineOptions& options, zelUserInterface* ui)
    : m_options(options), m_ui(ui) {}

// Returns 0 on success, or 1 with the reason in error.
int zelPlayerEngine::init(std::string& error) {
    if (m_options.window) {
        m_widget = createNativeWidget(nullptr, m_options.width, m_options.height, "kemro");
        if (!m_widget) {
            error = "no X display to open a window on";
            return 1;
        }
    } else {
        m_widget = std::make_unique<zelOffscreenWidget>(m_options.width, m_options.height);
    }
    if (!m_options.configFile.empty())
        zel::terminal::setConfigurationFile(m_options.configFile);
    if (!m_options.audioFile.empty()) {
        // SDL reads these variables when it opens audio, so they are set before the session
        // exists. The disk driver writes the samples to the named file, and the final 1 replaces
        // values already in the environment.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", m_options.audioFile.c_str(), 1);
    }

    m_terminal = std::make_unique<TerminalContext>();
    zelAppSessionServices services;
    services.terminal = m_terminal.get();
    // The engine is looked up at each call instead of being stored now, so one created after
    // init() is still found.
    services.graphicsEngine = [] { return zel::gre::context::instance()->getEngine(); };
    services.audioEngine = []() -> zelAudioRenderer* {
        return zel::are::context::instance()->getEngine();
    };
    services.createPresenter = [] { return std::make_unique<zelPlayerPresenter>(); };
    services.createPointerInput = [](zelClientAppSession& session) {
        return std::unique_ptr<zelPointerInput>(std::make_unique<PointerInput>(session));
    };
    services.createProgramGuide = [this] {
        auto guide = std::make_unique<ProgramGuide>(m_trustedUrl);
        // A plain pointer beside the owning one that is returned: it is valid only as long as the
        // receiver keeps the guide.
        m_guide = guide.get();
        return std::unique_ptr<zelProgramGuide>(std::move(guide));
    };
    m_session = zelMakeRef<zelClientAppSession>(services);
    if (!m_session) {
        error = "out of memory";
        return 1;
    }
    m_session->setUserInterface(m_ui);
    m_session->setWidget(m_widget.get());
    return 0;
}

// The session was given a bare pointer to the widget, so it is closed and released before the
// widget goes. It is null here if init() did not get as far as creating it.
zelPlayerEngine::~zelPlayerEngine() {
    if (m_session) {
        close(5000);
        m_session->setUserInterface(nullptr);
        m_session = nullptr;
    }
    m_widget.reset();
}

int zelPlayerEngine::open(const std::string& location, bool trusted) {
    // Stored before the session opens the location, so the guide already knows it when asked.
    if (trusted)
        m_trustedUrl = location;
    return m_session->open(location.c_str());
}

// Asks the session to close, then polls every 10 ms until it is finished or the time is up. With
// 5000 that is at most about 500 rounds, and with 0 it does not sleep. The caller is not told
// which of the two ended the wait. The steady clock keeps changes of the system time from
// stretching or cutting the limit.
void zelPlayerEngine::close(zelInt32 timeoutMs) {
    m_session->close(true);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!m_session->isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

// Null before init() and until the session has created its presenter, so callers must test it.
zelPlayerPresenter* zelPlayerEngine::presenter() const {
    return static_cast<zelPlayerPresenter*>(m_session ? m_session->getPresenterObject() : nullptr);
}

// Comes from the shared context, not from the session, and so does not depend on init().
zelGraphicsEngine* zelPlayerEngine::graphicsEngine() const {
    return zel::gre::context::instance()->getEngine();
}
