#pragma once

#include "client2/systems/zelClientAppSession.h"
#include "runtime/zelRef.h"

#include <functional>
#include <mutex>

class zelUserInterface;
class zelWidget;

// The application session the player control's player makes for its window
// (zelPlayerController::createSession): the engine's application session, made by the player
// session factory on the process's shared services, with what
// depends on the control's window host: the display switch asked of the window, and the stored
// use of overlay video and post filter.
class zelWinAppSession final : public zelClientAppSession {
public:
    explicit zelWinAppSession(zelAppSessionServices services);


    // What toggles the window's display (the control's full-screen command), called on the
    // thread that asks; none set: setFullScreen does nothing.
    void setFullScreenHandler(std::function<void()> toggle);
    // Asks the window to toggle, unless a switch is in progress or the display already is in the
    // mode asked for.
    void setFullScreen(bool on) override;
    bool isHostFullScreen() const override { return isFullScreen(); }
    bool isFullScreenMode() const { return isFullScreen(); }

    // The video decoder's stored post filter: 0 "deblockOff", 1 "deblockEightTap", 2
    // "deblockFourTap".
    void setPostFilter(int value);
    int getPostFilter() const;

protected:
    ~zelWinAppSession() override;

private:
    std::mutex m_handlerMutex;
    std::function<void()> m_toggle;
};
