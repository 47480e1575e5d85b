/*
 * Puts a player controller on a window or an off-screen surface and takes both down in order. The
 * session is made on the widget, so the widget has to outlive it.
 */
#include "tools/playSession.h"

#include "client2/engine/zelNativeWidget.h"
#include "client2/engine/zelWidget.h"
#include "client2/systems/zelClientAppSession.h"
#include "control/engine/zelPlayerServices.h"

namespace kemroplay {

int PlaySession::init(bool window, zelInt32 width, zelInt32 height, zelUserInterface* ui,
                      std::string& error) {
    if (window) {
        m_widget = createNativeWidget(nullptr, width, height, "kemro");
        if (!m_widget) {
            error = "no X display to open a window on";
            return 1;
        }
    } else {
        m_widget = std::make_unique<zelOffscreenWidget>(width, height);
    }
    if (!m_player.createSession(m_widget.get(), ui)) {
        error = "out of memory";
        return 1;
    }
    return 0;
}

PlaySession::~PlaySession() {
    if (m_player.session() != nullptr) {
        zelClosePlayerSession(*m_player.session(), 5000);
        m_player.endSession();
    }
    // Goes after endSession, as the session was made on this widget.
    m_widget.reset();
}

// Does not call endSession, so the destructor closes a session that is still there once more.
void PlaySession::close(zelInt32 timeoutMs) {
    if (m_player.session() != nullptr)
        zelClosePlayerSession(*m_player.session(), timeoutMs);
}

} // namespace kemroplay
