#pragma once

#include "runtime/zelRef.h"

class zelCommandFrame;
class zelScene;
class zelSceneSession;

// What a scene event needs of the client session it belongs to: the scene it shows now, the
// scene's view of the session (which a new scene is given as its owner), and the switch to a new
// scene. The client session implements it; the presentation's tests stand in for it.
class zelSceneEventSession {
public:
    // The session's scene, counted, or null.
    virtual zelRef<zelScene> getSceneRef() const = 0;
    virtual zelSceneSession* getSceneSession() = 0;
    // The session shows the new scene from now on (and counts it).
    virtual void setScene(zelScene* scene) = 0;

protected:
    ~zelSceneEventSession() = default;
};

// One change a client session applies to its scene, run by the session's scene event manager
// under the global scene lock. Keeps the scene as it stands after the event.
class zelSceneEvent {
public:
    virtual ~zelSceneEvent();
    zelSceneEvent(const zelSceneEvent&) = delete;
    zelSceneEvent& operator=(const zelSceneEvent&) = delete;
    virtual int run() = 0;

    zelSceneEventSession* getSession() const { return m_session; }
    // The scene after the event, or null.
    zelScene* getScene() const { return m_scene.get(); }
    zelCommandFrame* getCommandFrame() const { return m_frame.get(); }

protected:
    explicit zelSceneEvent(zelSceneEventSession* session = nullptr);

    zelRef<zelScene> m_scene;
    zelRef<zelCommandFrame> m_frame;
    zelSceneEventSession* m_session;
};

// Applies one decoded BIFS command frame to the session's current scene. When the frame replaced
// the scene with a new one, the new scene gets the session as its owner and the session shows it.
class zelBIFSSceneEvent : public zelSceneEvent {
public:
    explicit zelBIFSSceneEvent(zelSceneEventSession* session);
    // Counts a reference to the frame for the event's lifetime.
    void setCommandFrame(zelCommandFrame* frame);
    // 0.
    int run() override;
};
