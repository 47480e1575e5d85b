/*
 * Gathers what an application session needs from the process-wide engine contexts and hands it out
 * as pointers and factories. Options stored by configure are read once, when the first instance()
 * call constructs the services; sessionServices then fills a new structure on each call. The
 * engines are looked up when a factory runs, not when the structure is filled, so they may start
 * later. Sessions share the terminal context, while presenters, pointer inputs and guides are made
 * anew for each request.
 */
#include "control/engine/zelPlayerServices.h"

#include "client2/PRESENTATION/context.h"
#include "client2/PRESENTATION/zelPointerInputManager.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/PRESENTATION/zelSessionPickingSource.h"
#include "client2/are/context.h"
#include "client2/are/zelAudioRenderingEngine.h"
#include "client2/gre/context.h"
#include "client2/systems/zelClientAppSession.h"
#include "control/engine/zelPlayerPresenter.h"
#include "server/terminal/receiverHttpServer.h"
#include "server/terminal/zelTerminalContext.h"

#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace {

// The terminal configuration context as the application session uses it.
class TerminalContext final : public zelTerminalContext {
public:
    // Links the contexts before this object can be asked to start: the engines' contexts go to the
    // presentation context, and that one to the terminal context.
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
        // Turns the result round: a non-zero answer of the context becomes 0 and its 0 becomes 1.
        // stop does the same.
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
    explicit PointerInput(zelClientAppSession& session)
        : m_session(session), m_manager(*this), m_pickingRoot(session, nullptr) {}

    void enable() override { m_manager.enable(); }
    void disable() override { m_manager.disable(); }
    void releaseGrab() override { m_manager.releaseGrab(); }
    void dispatchPointerEvent(const zelEvent& event) override {
        m_manager.dispatchPointerEvent(event);
    }
    zelInt32 getCursorKind() const override { return m_manager.getCursorKind(); }

private:
    zelPresenter* presenter() {
        // The cast holds because createPresenter in sessionServices makes a zelPlayerPresenter; a
        // session given another kind of presenter must not use this class. Until there is a
        // presenter, the engine, the render maps and the lock all come back null.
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
    zelMutex* getEngineLock() override {
        zelPresenter* shown = presenter();
        return shown != nullptr ? &shown->getLock() : nullptr;
    }

    zelClientAppSession& m_session;
    zelPointerInputManager m_manager;
    zelSessionPickingSource m_pickingRoot; // finds the current presentation's scene root
};

} // namespace


namespace {

// The program guide of announced sessions.
class ProgramGuide final : public zelProgramGuide {
public:
    int configure(const zel::config::params& terminal) override {
        return m_server.configure(terminal);
    }
    int open() override { return m_server.open(); }
    void close() override { m_server.close(); }
    zel::config::params& getConfiguration() override { return m_server.getConfiguration(); }
    bool isInProgramGuide(const char* url) override {
        // A null URL counts as not listed and is not passed to the server.
        return url != nullptr && m_server.isInProgramGuide(url);
    }

private:
    zel::terminal::receiverHttpServer m_server;
};

// Guards processOptions, which configure writes and the constructor copies, possibly on different
// threads.
std::mutex optionsMutex;
zelPlayerServicesOptions processOptions;

} // namespace

void zelPlayerServices::configure(const zelPlayerServicesOptions& options) {
    const std::lock_guard<std::mutex> guard(optionsMutex);
    processOptions = options;
}

// C++ runs the initializer of a local static once, even when several threads arrive together, so
// they all get the same object. It is not deleted, and its destructor does not run at exit.
zelPlayerServices& zelPlayerServices::instance() {
    // Made on first use and kept to the end of the process, as the engines' contexts are.
    static zelPlayerServices* const services = new zelPlayerServices();
    return *services;
}

zelPlayerServices::zelPlayerServices() {
    zelPlayerServicesOptions options;
    {
        // Copied out so that the lock is not held during the setup below. A later configure
        // changes only processOptions, not what was set up here.
        const std::lock_guard<std::mutex> guard(optionsMutex);
        options = processOptions;
    }
    if (!options.configFile.empty())
        zel::terminal::setConfigurationFile(options.configFile);
    if (!options.audioFile.empty()) {
        // SDL takes its audio driver and output file from these variables, so they must be set
        // before its audio starts. The final 1 replaces values already in the environment; with an
        // empty audioFile they stay as they were.
        setenv("SDL_AUDIODRIVER", "disk", 1);
        setenv("SDL_DISKAUDIOFILE", options.audioFile.c_str(), 1);
    }
    m_terminal = std::make_unique<TerminalContext>();
}

zelPlayerServices::~zelPlayerServices() = default;

std::unique_ptr<zelProgramGuide> zelPlayerServices::createProgramGuide() {
    return std::make_unique<ProgramGuide>();
}

zelAppSessionServices zelPlayerServices::sessionServices(GuideFactory guide) {
    zelAppSessionServices services;
    // Lent, not handed over: this object keeps ownership and lives as long as the process, so
    // sessions may hold the raw pointer.
    services.terminal = m_terminal.get();
    services.graphicsEngine = [] { return zel::gre::context::instance()->getEngine(); };
    services.audioEngine = []() -> zelAudioRenderer* {
        return zel::are::context::instance()->getEngine();
    };
    services.createPresenter = [] { return std::make_unique<zelPlayerPresenter>(); };
    services.createPointerInput = [](zelClientAppSession& session) {
        // PointerInput keeps a reference to the session, which must therefore outlive it.
        return std::unique_ptr<zelPointerInput>(std::make_unique<PointerInput>(session));
    };
    // An empty std::function tests false and gives way to the standard guide.
    services.createProgramGuide = guide ? std::move(guide) : GuideFactory(&createProgramGuide);
    return services;
}

zelGraphicsEngine* zelPlayerServices::graphicsEngine() const {
    return zel::gre::context::instance()->getEngine();
}

zelAudioRenderer* zelPlayerServices::audioRenderer() const {
    return zel::are::context::instance()->getEngine();
}

zelPlayerPresenter* zelPlayerPresenterOf(const zelClientAppSession& session) {
    // Valid only for sessions whose presenter came from sessionServices, as in PointerInput; null
    // stays null through the cast.
    return static_cast<zelPlayerPresenter*>(session.getPresenterObject());
}

void zelClosePlayerSession(zelClientAppSession& session, zelInt32 timeoutMs) {
    session.close(true);
    // Counted from the return of close, so time spent in that call comes on top of timeoutMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Looks before it sleeps, so a finished session returns at once and a timeout of 0 does not
    // wait. With 25 ms it can sleep three times and return after about 30. The caller is not told
    // which condition ended the wait and can ask isFinished.
    while (!session.isFinished() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}
