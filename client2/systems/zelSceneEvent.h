#pragma once

#include "runtime/zelRef.h"

class zelClientSession;
class zelCommandFrame;
class zelScene;

// A change to a session's scene, run by the session's scene event manager under the global scene
// lock.
class zelSceneEvent {
public:
    virtual ~zelSceneEvent();
    virtual int run() = 0;

    zelClientSession* getSession() const { return m_session; }
    // The scene after the event, or null.
    zelScene* getScene() const { return m_scene; }
    zelCommandFrame* getCommandFrame() const { return m_frame; }

protected:
    explicit zelSceneEvent(zelClientSession* session) : m_session(session) {}

    zelScene* m_scene = nullptr;
    zelCommandFrame* m_frame = nullptr; // counted
    zelClientSession* m_session;
};

// Applies one decoded BIFS command frame to the session's current scene. When the frame replaced
// the scene, the new scene joins the session and becomes its scene.
class zelBIFSSceneEvent : public zelSceneEvent {
public:
    explicit zelBIFSSceneEvent(zelClientSession* session) : zelSceneEvent(session) {}
    // Counts a reference to the frame for the event's lifetime.
    void setCommandFrame(zelCommandFrame* frame);
    // 0.
    int run() override;
};
