#pragma once

#include "runtime/zelRef.h"

class zelCommandFrame;
class zelScene;
class zelSceneSession;

// What a scene event needs of the client session it belongs to: the scene it shows now, the
// scene's view of the session (which a new scene is given as its owner), and the switch to a new
// scene. The client session implements it.
class zelSceneEventSession {
public:
    virtual zelScene* getScene() = 0;
    virtual zelSceneSession* getSceneSession() = 0;
    // The session shows the new scene from now on.
    virtual void setScene(zelScene* scene) = 0;

protected:
    ~zelSceneEventSession() = default;
};

// One change a client session applies to its scene, run by the scene event manager under the
// global scene lock. Keeps the scene as it stands after the event.
class zelSceneEvent {
public:
    zelSceneEvent();
    virtual ~zelSceneEvent();
    zelSceneEvent(const zelSceneEvent&) = delete;
    zelSceneEvent& operator=(const zelSceneEvent&) = delete;
    virtual int run() = 0;

    zelScene* getScene() const { return m_scene.get(); }
    zelCommandFrame* getCommandFrame() const { return m_frame.get(); }
    zelSceneEventSession* getSession() const { return m_session; }

protected:
    zelRef<zelScene> m_scene;
    zelRef<zelCommandFrame> m_frame;
    zelSceneEventSession* m_session = nullptr;
};

// A decoded BIFS command frame applied to the session's current scene. When the frame replaces
// the scene, the new scene gets the session as its owner and the session shows it.
class zelBIFSSceneEvent : public zelSceneEvent {
public:
    explicit zelBIFSSceneEvent(zelSceneEventSession* session);
    ~zelBIFSSceneEvent() override;
    // The event counts a reference to the frame while it holds it.
    void setCommandFrame(zelCommandFrame* frame);
    // 0.
    int run() override;
};
