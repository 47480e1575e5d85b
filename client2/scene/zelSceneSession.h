#pragma once

#include "client2/scene/zelStreamControlRequest.h"

#include <memory>
#include <vector>

class zelCommandFrame;
class zelComposerInterface;
class zelNode;
class zelSFNode;

// What the presentation does for the scene graph: when a node is destroyed, every
// render resource the presenter keeps for it is released.
class zelPresenterHook {
public:
    virtual void releaseNode(const zelNode* node) = 0;
    // The same from the node's own end as it is destroyed: a presenter may keep what it played
    // for a node drawn in its place (in its scene, or in the scene that replaced it).
    virtual void releaseDestroyedNode(const zelNode* node) { releaseNode(node); }
    // A picture of the active stream became current: the render thread stops waiting out its
    // frame period.
    virtual void wakeUp() {}
    // A picture of any other stream became current: the next frame draws it, however still
    // the rest of the scene is (a frame loop idling for want of changes is nudged).
    virtual void pictureChanged() {}
    // The active stream's next picture is due at `time` (the clock's milliseconds): the render
    // thread does not start a frame of its own a moment before it, which would hold the picture
    // up for the whole of that frame's drawing.
    virtual void pictureDue(zelInt64 time) { static_cast<void>(time); }

protected:
    virtual ~zelPresenterHook() = default;
};

using zelStreamControlList = std::vector<zelStreamControlRequest>;

// The services of the client session that owns a scene, as the scene, its
// nodes and the BIFS decoder use them. The client session implements it; a
// session that lets go of a scene sets the scene's session to null first.
class zelSceneSession {
public:
    // Queues the application of a command frame; the session counts a reference
    // of its own for as long as it needs the frame. 0, or 20006.
    virtual int postBIFSCommand(zelCommandFrame* frame) = 0;
    // Takes the list and queues it as one stream control task. 0, or 20006.
    virtual int streamControlList(std::unique_ptr<zelStreamControlList> requests) = 0;
    virtual int streamControl(const zelStreamControlRequest& request) = 0;
    // The composition output of the stream object with that ID, or null.
    virtual zelComposerInterface* findMediaObject(zelInt32 objectId) = 0;
    // The root holder of the scene of the child session serving that ID, or null.
    virtual zelSFNode* findChildSceneRoot(zelInt32 objectId) = 0;
    // Parses and applies a ServerCommand's text; non-zero when it does not.
    virtual int handleServerCommand(const char* text) = 0;
    // The presenter that draws the scene, or null.
    virtual zelPresenterHook* getPresenter() = 0;

protected:
    virtual ~zelSceneSession() = default;
};
