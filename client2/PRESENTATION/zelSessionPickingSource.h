#pragma once

#include "client2/PRESENTATION/zelPointerInputManager.h"

class zelClientAppSession;
class zelPresenter;

// Picking over an application session: the presenter's engine and render maps, and the scene of
// the session's current child.
class zelSessionPickingSource : public zelPickingSource {
public:
    zelSessionPickingSource(zelClientAppSession& session, zelPresenter* presenter)
        : m_session(session), m_presenter(presenter) {}
    virtual ~zelSessionPickingSource() = default;

    void setPresenter(zelPresenter* presenter) { m_presenter = presenter; }

    zelGraphicsEngine* getGraphicsEngine() override;
    zelRenderMaps* getRenderMaps() override;
    zelNode* getSceneRoot() override;

private:
    zelClientAppSession& m_session;
    zelPresenter* m_presenter;
};
