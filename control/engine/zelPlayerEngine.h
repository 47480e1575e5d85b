#pragma once

#include "client2/systems/zelSessionServices.h"
#include "runtime/zelRef.h"

#include <memory>
#include <string>

class zelClientAppSession;
class zelPlayerPresenter;
class zelUserInterface;
class zelWidget;

// Where the engine draws and sounds.
struct zelPlayerEngineOptions {
    // A window on the X display; otherwise an off-screen surface of width x height.
    bool window = false;
    zelInt32 width = 640;
    zelInt32 height = 480;
    // Sound into this file (raw 16-bit stereo at 48 kHz) instead of the default device.
    std::string audioFile;
    // The terminal configuration file; empty for the user's own.
    std::string configFile;
    // The caller's own output widget (not owned), used instead of a window or surface of the
    // engine's: the player control's window.
    zelWidget* widget = nullptr;
};

// The whole engine below the player control, assembled from its real parts: the terminal
// configuration context with the graphics and audio engines' contexts (its start registers the
// delivery client's sessions, local files going through the in-process media server), the
// presenter on the graphics engine, and the application session that ties them. One per process at a time: the engines'
// contexts are process-wide.
//
// The program that holds it calls open and close on one thread, as the control's window thread
// does; the session reports to the user interface given.
class zelPlayerEngine {
public:
    zelPlayerEngine(const zelPlayerEngineOptions& options, zelUserInterface* ui);
    // Detaches the presentation, stops the engines and the contexts.
    ~zelPlayerEngine();
    zelPlayerEngine(const zelPlayerEngine&) = delete;
    zelPlayerEngine& operator=(const zelPlayerEngine&) = delete;

    // 0 when the output surface exists; else why not, with its text in `error`.
    int init(std::string& error);

    // Opens a location as the control does: a local path, an rtsp:// or data: URL. A location the
    // user gave on the command line counts as announced: `trusted` lets a data: URL through that
    // no program guide lists. 0, or the session's code (its text went to the user interface).
    int open(const std::string& location, bool trusted);
    // Detaches the current presentation and waits until it is gone (at most `timeoutMs`).
    void close(zelInt32 timeoutMs);
    // Starts detaching the current presentation (final: the session is to end) and returns at
    // once: the caller polls isFinished, dispatching its own events meanwhile.
    void detach(bool final);
    bool isFinished();

    zelClientAppSession& session() { return *m_session; }
    zelPlayerPresenter* presenter() const;
    zelWidget* widget() const { return m_options.widget ? m_options.widget : m_widget.get(); }
    zelGraphicsEngine* graphicsEngine() const;

private:
    class ProgramGuide;

    zelPlayerEngineOptions m_options;
    zelUserInterface* m_ui;
    std::unique_ptr<zelWidget> m_widget;
    std::unique_ptr<zelTerminalContext> m_terminal;
    std::string m_trustedUrl;
    ProgramGuide* m_guide = nullptr; // owned by the session
    zelRef<zelClientAppSession> m_session;
};
