#pragma once

#include "client2/engine/zelAudioRenderer.h"
#include "client2/scene/zelSceneSession.h"
#include "runtime/zelTypes.h"

#include <functional>
#include <memory>

class zelClientAppSession;
class zelEvent;
class zelGraphicsEngine;
class zelMutex;
class zelNode;
class zelUserInterface;
class zelWidget;

namespace zel::config {
class params;
}

// The neighbours of the application session that live above this library or beside it: the
// presenter and its render thread, the audio rendering engine, the terminal configuration
// context, the program-guide server and the pointer-input manager. The session reaches them only
// through these interfaces; the host hands the session the means to make or find them.

// The render front end. The session creates one at its first engine start, owns it and deletes it
// at shutdown. Its lock guards drawing against size, mode and render-state changes; it is taken
// after the global scene lock and before any session mutex.
class zelSessionPresenter : public zelPresenterHook {
public:
    ~zelSessionPresenter() override = default;

    virtual void setGraphicsEngine(zelGraphicsEngine* engine) = 0;
    virtual void setAudioRenderer(zelAudioRenderer* audio) = 0;
    virtual void setUserInterface(zelUserInterface* ui) = 0;
    virtual void setSession(zelClientAppSession* session) = 0;
    virtual void setUseOverlay(bool on) = 0;
    virtual bool getUseOverlay() const = 0;
    // 0, or why the presenter cannot run (10004, 10006).
    virtual int init() = 0;
    // Starts the render thread: 0, or the thread layer's code.
    virtual int start() = 0;
    // Asks the render thread to end at its next check.
    virtual void stop() = 0;

    virtual void setRootInline(zelNode* rootInline) = 0;
    virtual zelNode* getRootInline() const = 0;
    virtual zelGraphicsEngine* getGraphicsEngine() const = 0;
    virtual zelMutex& getLock() = 0;

    virtual void renderFrame() = 0;
    virtual void resize(zelInt32 width, zelInt32 height) = 0;
    virtual void enterFullScreenMode() = 0;
    virtual void enterWindowedMode() = 0;
    virtual void toggleFullScreen() = 0;
    virtual bool isFullScreen() const = 0;
    // Takes no lock of its own: callers hold the presenter lock.
    virtual void resetRenderState() = 0;
    virtual void resetViewportState() = 0;
    virtual void setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) = 0;
    virtual bool sceneHasSize() const = 0;
    virtual void setSpareFlag(zelUInt8 flag) = 0;
};

// The terminal configuration context: its start starts the client and presentation contexts, its
// stop stops them and saves the configuration file.
class zelTerminalContext {
public:
    virtual ~zelTerminalContext() = default;
    // Fills the tree from the terminal configuration file.
    virtual void loadConfiguration(zel::config::params& tree) = 0;
    virtual int start(const zel::config::params& tree) = 0;
    virtual int stop() = 0;
    virtual zel::config::params& getConfiguration() = 0;
};

// The program-guide server with its SAP listener.
class zelProgramGuide {
public:
    virtual ~zelProgramGuide() = default;
    // From the terminal's parameters: 0 when configured.
    virtual int configure(const zel::config::params& terminal) = 0;
    virtual int open() = 0;
    virtual void close() = 0;
    virtual zel::config::params& getConfiguration() = 0;
    // True when the SDP the "data" URL carries equals an announced one.
    virtual bool isInProgramGuide(const char* url) = 0;
};

// Pointer events to the sensors under the pointer.
class zelPointerInput {
public:
    virtual ~zelPointerInput() = default;
    virtual void enable() = 0;
    virtual void disable() = 0;
    virtual void releaseGrab() = 0;
    virtual void dispatchPointerEvent(const zelEvent& event) = 0;
    // The cursor the last event asked for, for the host window to show: 0 arrow, 1 hand, 2 wait.
    virtual zelInt32 getCursorKind() const = 0;
};

// How the application session finds or makes its neighbours. Every member may be empty: the
// session then goes on without that neighbour where it can (no terminal context, no program
// guide, no pointer input) and fails its engine start where it cannot (no audio engine, no
// presenter).
struct zelAppSessionServices {
    zelTerminalContext* terminal = nullptr; // not owned
    // The graphics context's engine, null when it is missing; not owned. The program that holds
    // the engines (the control, kemrotool) hands it in, so the sessions never link an engine.
    std::function<zelGraphicsEngine*()> graphicsEngine;
    std::function<std::unique_ptr<zelProgramGuide>()> createProgramGuide;
    // The audio context's engine, null when it is missing; not owned.
    std::function<zelAudioRenderer*()> audioEngine;
    std::function<std::unique_ptr<zelSessionPresenter>()> createPresenter;
    std::function<std::unique_ptr<zelPointerInput>(zelClientAppSession&)> createPointerInput;
    // Whether every task worker runs, asked every 10 ms up to this many times after the pool
    // started (0 to 3000 ms).
    std::function<bool()> allWorkersStarted;
    zelInt32 workerStartPolls = 301;
};
