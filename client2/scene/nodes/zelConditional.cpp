#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"

// activate TRUE or reverseActivate FALSE hands the buffer's frame to the session
// as a decoded frame is handed over. The session counts a reference of its own
// until it has run the frame, so the frame outlives a buffer that is replaced,
// or a Conditional that is deleted, while the frame waits in the queue; a
// second activation queues the same frame again.
void zelConditional::handleEvent(zelField* field) {
    zelScene* const scene = getScene();
    if (!field || !scene)
        return;
    const bool fires = (field == &activate && activate.getValue()) ||
                       (field == &reverseActivate && !reverseActivate.getValue());
    if (!fires)
        return;
    const double stamp = field->getTimeStamp();
    // A session may run the frame at once, and the frame may delete this node.
    const zelRef<zelNode> self(getRefCount() > 0 ? this : nullptr);
    if (zelCommandFrame* frame = buffer.getFrame()) {
        if (zelSceneSession* session = scene->getSession()) {
            // Counted while it is handed over, whatever the session does with it.
            const zelRef<zelCommandFrame> posted(frame);
            posted->setTime(stamp);
            session->postBIFSCommand(posted.get());
        }
    }
    isActive.setTimeStamp(stamp);
    isActive.setValue(true);
}
