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
