#include "client2/systems/zelSceneEvent.h"

#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientSession.h"

zelSceneEvent::~zelSceneEvent() {
    if (m_frame != nullptr)
        m_frame->release();
    m_frame = nullptr;
    m_scene = nullptr;
    m_session = nullptr;
}

void zelBIFSSceneEvent::setCommandFrame(zelCommandFrame* frame) {
    if (frame != nullptr)
        frame->retain();
    if (m_frame != nullptr)
        m_frame->release();
    m_frame = frame;
}

int zelBIFSSceneEvent::run() {
    if (m_frame == nullptr || m_session == nullptr)
        return 0;
    zelRef<zelScene> current = m_session->getSceneRef();
    m_frame->execute(current.get());
    m_scene = current.get();
    if (m_frame->hasSceneReplace()) {
        if (zelScene* replacement = m_frame->getDecodedScene()) {
            replacement->setSession(m_session);
            m_session->setScene(replacement);
            m_scene = replacement;
        }
    }
    return 0;
}
