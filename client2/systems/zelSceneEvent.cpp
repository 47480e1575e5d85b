#include "client2/systems/zelSceneEvent.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"

zelSceneEvent::zelSceneEvent(zelSceneEventSession* session) : m_session(session) {}

zelSceneEvent::~zelSceneEvent() = default;

zelBIFSSceneEvent::zelBIFSSceneEvent(zelSceneEventSession* session) : zelSceneEvent(session) {}

void zelBIFSSceneEvent::setCommandFrame(zelCommandFrame* frame) {
    m_frame = zelRef<zelCommandFrame>(frame);
}

int zelBIFSSceneEvent::run() {
    if (!m_frame || m_session == nullptr)
        return 0;
    zelRef<zelScene> current = m_session->getSceneRef();
    m_frame->execute(current.get());
    m_scene = current;
    // A SceneReplace that decoded no scene, or handed back the current one, leaves it shown.
    if (m_frame->hasSceneReplace()) {
        zelScene* const replacement = m_frame->getDecodedScene();
        if (replacement != nullptr && replacement != current.get()) {
            m_scene = zelRef<zelScene>(replacement);
            replacement->setSession(m_session->getSceneSession());
            m_session->setScene(replacement);
        }
    }
    // What the commands built or replaced is drawn with the next frame.
    if (zelSceneSession* scene = m_session->getSceneSession()) {
        if (zelPresenterHook* presenter = scene->getPresenter())
            presenter->wakeUp();
    }
    return 0;
}
