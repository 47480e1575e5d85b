#pragma once

#include "client2/systems/zelSessionServices.h"
#include "runtime/zelRef.h"

#include <functional>
#include <memory>
#include <string>

class zelAudioRenderer;
class zelClientAppSession;
class zelPlayerPresenter;
class zelUserInterface;
class zelWidget;

// What a process sets once, before its first session starts the engines.
struct zelPlayerServicesOptions {
    // The terminal configuration file; empty for the user's own.
    std::string configFile;
    // Sound into this file (raw 16-bit stereo at 48 kHz) instead of the default device.
    std::string audioFile;
};

// The engine's services assembled from their real parts, once per process for any number of
// sessions: the terminal configuration context with the graphics and audio engines' contexts (its
// start registers the delivery client's sessions, local files going through the in-process media
// server), the presenter on the graphics engine, the pointer input and the program guide. The
// engines' contexts are process-wide; the sessions made here share them.
class zelPlayerServices {
public:
    using GuideFactory = std::function<std::unique_ptr<zelProgramGuide>()>;

    // Sets the configuration file and the sound's destination; effective only before the first
    // call of instance().
    static void configure(const zelPlayerServicesOptions& options);
    // The process's services, assembled on the first call.
    static zelPlayerServices& instance();

    // The means a session is made with. Without a guide factory, sessions get the program guide
    // of announced sessions only: no data: URL passes that the guide lacks.
    zelAppSessionServices sessionServices(GuideFactory guide = GuideFactory());
    // The program guide of announced sessions.
    static std::unique_ptr<zelProgramGuide> createProgramGuide();
    zelGraphicsEngine* graphicsEngine() const;
    // The sound's output, null before the audio engine started.
    zelAudioRenderer* audioRenderer() const;

    zelPlayerServices(const zelPlayerServices&) = delete;
    zelPlayerServices& operator=(const zelPlayerServices&) = delete;

private:
    zelPlayerServices();
    ~zelPlayerServices();

    std::unique_ptr<zelTerminalContext> m_terminal;
};

// The session factory: a session of type Session (zelClientAppSession or a class derived from
// it whose constructor takes the services) drawing on the caller's widget and reporting to the
// user interface given. The caller detaches its presentation by close(false), polls isFinished
// while dispatching its own events, and ends the session by releasing the reference after a
// final close.
template <typename Session = zelClientAppSession>
zelRef<Session> zelCreatePlayerSession(zelWidget* widget, zelUserInterface* ui,
                                       zelPlayerServices::GuideFactory guide =
                                           zelPlayerServices::GuideFactory()) {
    zelRef<Session> session =
        zelMakeRef<Session>(zelPlayerServices::instance().sessionServices(std::move(guide)));
    if (session) {
        session->setUserInterface(ui);
        session->setWidget(widget);
    }
    return session;
}

// The presenter of a session made by the factory, null before its engines started.
zelPlayerPresenter* zelPlayerPresenterOf(const zelClientAppSession& session);

// Closes the session's presentation for good and waits until it is gone (at most timeoutMs),
// for callers with no events of their own to dispatch meanwhile.
void zelClosePlayerSession(zelClientAppSession& session, zelInt32 timeoutMs);
