/*
 * Connects the engine's session to the control: full-screen requests go to a handler installed by
 * the window, and the overlay and post filter choices come from the stored settings.
 */
#include "control/zelWinAppSession.h"

#include "control/engine/zelPlayerServices.h"
#include "control/zelControlSettings.h"

zelWinAppSession::zelWinAppSession(zelAppSessionServices services)
    : zelClientAppSession(std::move(services))
{
    // The stored overlay choice goes to the session without being written back.
    zelClientAppSession::setUseOverlay(zelControlSettings::readUseOverlay());
}

zelWinAppSession::~zelWinAppSession() = default;

void zelWinAppSession::setFullScreenHandler(std::function<void()> toggle)
{
    const std::lock_guard<std::mutex> guard(m_handlerMutex);
    m_toggle = std::move(toggle);
}

void zelWinAppSession::setFullScreen(bool on)
{
    // The handler can only toggle, so calling it when the mode already matches would switch away
    // from it.
    if (isSwitchingFullScreen() || isFullScreen() == on)
        return;
    std::function<void()> toggle;
    {
        const std::lock_guard<std::mutex> guard(m_handlerMutex);
        // Copied so that the handler runs without the lock; it may then call setFullScreenHandler
        // without deadlock.
        toggle = m_toggle;
    }
    if (toggle)
        toggle();
}

void zelWinAppSession::setPostFilter(int value)
{
    zelControlSettings::writePostFilter(zelControlSettings::postFilterName(value));
}

int zelWinAppSession::getPostFilter() const
{
    std::string text;
    // Falls back to 0, off, when no stored value can be read.
    return zelControlSettings::readPostFilter(text) ? zelControlSettings::postFilterValue(text) : 0;
}
