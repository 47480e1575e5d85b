#include "tools/playSession.h"

#include "client2/engine/zelNativeWidget.h"
#include "client2/engine/zelWidget.h"
#include "client2/systems/zelClientAppSession.h"
#include "control/engine/zelPlayerServices.h"
#include "server/terminal/receiverHttpServer.h"

namespace kemroplay {

namespace {

// The program guide of announced sessions, which also lets through the one data: URL the user
// opened by hand: the guide guards against pages steering the player, not against its user.
class TrustingProgramGuide final : public zelProgramGuide {
public:
    explicit TrustingProgramGuide(const std::string& trusted) : m_trusted(trusted) {}

    int configure(const zel::config::params& terminal) override {
        return m_server.configure(terminal);
    }
    int open() override { return m_server.open(); }
    void close() override { m_server.close(); }
    zel::config::params& getConfiguration() override { return m_server.getConfiguration(); }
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

} // namespace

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
    m_session = zelCreatePlayerSession(m_widget.get(), ui, [this] {
        return std::unique_ptr<zelProgramGuide>(
            std::make_unique<TrustingProgramGuide>(m_trustedUrl));
    });
    if (!m_session) {
        error = "out of memory";
        return 1;
    }
    return 0;
}

PlaySession::~PlaySession() {
    if (m_session) {
        zelClosePlayerSession(*m_session, 5000);
        m_session->setUserInterface(nullptr);
        m_session = nullptr;
    }
    m_widget.reset();
}

int PlaySession::open(const std::string& location, bool trusted) {
    if (trusted)
        m_trustedUrl = location;
    return m_session->open(location.c_str());
}

void PlaySession::close(zelInt32 timeoutMs) { zelClosePlayerSession(*m_session, timeoutMs); }

} // namespace kemroplay
