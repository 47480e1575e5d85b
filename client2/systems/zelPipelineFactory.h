#pragma once

#include "runtime/zelRef.h"
#include "runtime/zelTypes.h"

#include <memory>

class zelDecodeStage;
class zelEsChannel;
class zelPipelineComposer;

// The decode stage kinds and which stream each decodes: by streamType, and for visual and
// audio streams by objectTypeIndication.
enum class zelDecodeStageKind { none, objectDescriptor, scene, video, image, audio, interaction };
zelDecodeStageKind decodeStageKindFor(zelUInt32 streamType, zelUInt32 objectTypeIndication);

// Makes a channel's decode stage and composer. Sessions use the decoding pipeline's unless given
// another (a test gives its own).
class zelPipelineFactory {
public:
    virtual ~zelPipelineFactory() = default;
    // Null when the stream has no stage kind.
    virtual std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel,
                                                              zelUInt32 streamType,
                                                              zelUInt32 objectTypeIndication) = 0;
    // A visual (4) or audio (5) composer held by the caller's handle, or null.
    virtual zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel, zelUInt32 streamType) = 0;
};

// The decode stage kinds and the visual and audio composers, with decoders from the process's
// decoder registry.
zelPipelineFactory& zelDecodingPipelineFactory();

// A factory that makes nothing, for a channel that stands alone (a stage or composer run by
// itself). Its channels reassemble units and drop them.
zelPipelineFactory& zelEmptyPipelineFactory();
