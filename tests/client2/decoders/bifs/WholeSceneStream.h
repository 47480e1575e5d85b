#pragma once

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"

#include <string>

// The scene a stored scene stream (a .bifs file of tests/data) builds after all its units, each
// unit's commands run in order under the scene graph's lock; null when the file cannot be read.
inline zelRef<zelScene> decodeWholeSceneStream(const std::string& path) {
    zel::bifs::zelSceneStream stream;
    if (!zel::bifs::readSceneStreamFile(path, stream))
        return nullptr;
    zelBifsDecoder decoder;
    zel::bifs::configureDecoder(decoder, stream);
    zelRef<zelScene> scene;
    for (const zel::bifs::zelSceneUnit& unit : stream.units) {
        decoder.setTimeStamp(unit.timeMs * 0.001);
        const zelRef<zelCommandFrame> frame = decoder.decodeUnit(unit.data, unit.size);
        if (!frame)
            continue;
        const zelMutexGuard lock(getSceneGraphLock());
        for (zelInt32 i = 0; i < frame->getCommandCount(); ++i) {
            zelCommand* command = frame->getCommand(i);
            command->execute(scene.get());
            if (command->isSceneReplace() && command->getScene())
                scene = zelRef<zelScene>(command->getScene());
        }
    }
    return scene;
}
