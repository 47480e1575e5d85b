/*
 * Runs a decoded command frame against the session's current scene and keeps a reference to the
 * scene that results; without a frame or a session, run changes nothing.
 */
#include "client2/PRESENTATION/zelSceneEvent.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"

zelSceneEvent::zelSceneEvent() = default;

zelSceneEvent::~zelSceneEvent() = default;

zelBIFSSceneEvent::zelBIFSSceneEvent(zelSceneEventSession* session) {
    m_session = session;
}

zelBIFSSceneEvent::~zelBIFSSceneEvent() = default;

void zelBIFSSceneEvent::setCommandFrame(zelCommandFrame* frame) {
    m_frame = zelRef<zelCommandFrame>(frame);
}

int zelBIFSSceneEvent::run() {
    if (!m_frame || m_session == nullptr) {
        return 0;
    }
    zelScene* const current = m_session->getScene();
    m_frame->execute(current);
    zelScene* const replaced = m_frame->getDecodedScene();
    if (replaced != nullptr && replaced != current) {
        m_scene = zelRef<zelScene>(replaced);
        // The owner is set before setScene, so the session receives a scene that already knows
        // which session it belongs to.
        replaced->setSession(m_session->getSceneSession());
        m_session->setScene(replaced);
    } else {
        m_scene = zelRef<zelScene>(current);
    }
    return 0;
}
