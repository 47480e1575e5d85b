/*
 * Looks up the engine, the render maps and the scene root afresh on each call, so a new presenter
 * or child session counts from the next call on; null stands for whatever is absent.
 */
#include "client2/PRESENTATION/zelSessionPickingSource.h"

#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientAppSession.h"

zelGraphicsEngine* zelSessionPickingSource::getGraphicsEngine() {
    return m_presenter ? m_presenter->getGraphicsEngine() : nullptr;
}

zelRenderMaps* zelSessionPickingSource::getRenderMaps() {
    return m_presenter ? m_presenter->getRenderMaps() : nullptr;
}

zelNode* zelSessionPickingSource::getSceneRoot() {
    const zelRef<zelClientSession> child = m_session.getChildSession();
    if (!child)
        return nullptr;
    // A child without a scene, or a scene without a root, gives null just as no child does.
    const zelRef<zelScene> scene = child->getSceneRef();
    if (!scene || scene->getRoot() == nullptr)
        return nullptr;
    // The child's scene stays alive while its session holds it; the caller holds the scene lock.
    return scene->getRoot()->getNode();
}
