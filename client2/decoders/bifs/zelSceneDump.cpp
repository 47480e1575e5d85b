/*
 * Replays a scene stream through one decoder and writes the result as text. Each unit is decoded
 * to a frame, whose commands run in order on the current scene, so a later command is printed
 * against the state the earlier ones left. A negative atMs prints commands as they go; otherwise
 * they only run, and the final scene is printed once.
 */
#include "client2/decoders/bifs/zelSceneDump.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelBtWriter.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelRef.h"

namespace zel::bifs {

namespace {

bool isLoneSceneReplace(const zelCommandFrame& frame) {
    return frame.getCommandCount() == 1 && frame.getCommand(0)->isSceneReplace();
}

} // namespace

zelSceneDumpResult dumpSceneStream(zelUInt32 objectType, const std::vector<zelUInt8>& config,
                                   const std::vector<zelSceneUnit>& units, zelInt64 atMs) {
    zelSceneDumpResult result;
    zelBifsDecoder decoder;
    decoder.setObjectType(objectType);
    const zelUInt8* info = config.data();
    const auto infoSize = static_cast<zelUInt32>(config.size());
    decoder.setDecoderConfig(1, &info, &infoSize);

    zelRef<zelScene> current;
    std::string& out = result.text;
    bool first = true;
    for (const zelSceneUnit& unit : units) {
        // Stops at the first later unit, which relies on units being in time order; a unit at
        // exactly atMs still runs.
        if (atMs >= 0 && unit.timeMs > atMs)
            break;
        decoder.setTimeStamp(unit.timeMs * 0.001);
        const zelRef<zelCommandFrame> frame = decoder.decodeUnit(unit.data, unit.size);
        ++result.units;
        if (!decoder.lastUnitComplete())
            ++result.badUnits;
        // A unit without a frame leaves first set, so the next frame can still become the top
        // scene.
        if (!frame)
            continue;
        const bool top = first && isLoneSceneReplace(*frame);
        first = false;
        if (atMs < 0 && !top)
            out += "AT " + std::to_string(unit.timeMs) + " {\n";
        const zelMutexGuard lock(getSceneGraphLock());
        for (zelInt32 i = 0; i < frame->getCommandCount(); ++i) {
            zelCommand* command = frame->getCommand(i);
            if (atMs < 0) {
                if (top) {
                    // Printing has to precede execute, which may change what the text refers to.
                    zelBtWriter(out).writeScene(*command->getScene());
                } else if (const auto* bifs = dynamic_cast<const zelBifsCommand*>(command)) {
                    out += ' ';
                    zelBtWriter(out, current.get()).writeCommand(*bifs, current.get(), 1);
                    out += '\n';
                }
            }
            command->execute(current.get());
            // Later commands and units work on the new scene; until one arrives, current is null.
            if (command->isSceneReplace() && command->getScene())
                current = zelRef<zelScene>(command->getScene());
        }
        if (atMs < 0)
            out += top ? "\n" : "}\n\n";
    }
    if (atMs >= 0 && current) {
        const zelMutexGuard lock(getSceneGraphLock());
        zelBtWriter(out).writeScene(*current);
    }
    return result;
}

} // namespace zel::bifs
