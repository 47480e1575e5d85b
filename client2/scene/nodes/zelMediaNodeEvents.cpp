// The event handlers of the nodes that steer media and servers: MovieTexture,
// ServerCommand and MediaControl.

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"

// A new loop value goes to the stream that feeds the texture.
void zelMovieTexture::handleEvent(zelField* field) {
    zelScene* const scene = getScene();
    if (!field || !scene || !field->hasName("loop"))
        return;
    const zelInt32 objectId = url.getFirstObjectId();
    if (objectId == -1)
        return;
    zelStreamControlRequest request(objectId);
    request.setLoop(loop.getValue());
    scene->sendStreamControl(request);
}

// While trigger holds TRUE, every event into the node sends the current command
// text again, whichever field received it.
void zelServerCommand::handleEvent(zelField*) {
    zelScene* const scene = getScene();
    const char* const text = command.getText();
    if (!trigger.getValue() || !scene || !text || !*text)
        return;
    scene->sendServerCommand(text);
}

void zelMediaControl::handleEvent(zelField* field) {
    if (!field || !getScene())
        return;
    if (field->hasName("mediaSpeed"))
        speedChanged = true;
    else if (field->hasName("mediaStartTime"))
        startTimeChanged = true;
    else if (field->hasName("mediaStopTime"))
        stopTimeChanged = true;
}
