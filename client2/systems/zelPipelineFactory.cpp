/*
 * Chooses a channel's decode stage by stream type and object type, and its composer by stream
 * type. The decoding factory turns the two numbers into a kind through decodeStageKindFor() and
 * builds the stage for it; the empty factory answers null to both requests. Each factory is one
 * shared object without data of its own, reached through its accessor.
 */
#include "client2/systems/zelPipelineFactory.h"

#include "client2/systems/zelComposers.h"
#include "client2/systems/zelDecodeStage.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelVideoDecodeStage.h"

#include <new>

// The object type counts only for stream types 4 and 5: 4 with 32 gives video, 4 with 108 gives
// image, 4 with 33 gives none, while 1, 3 and 10 give their kind whatever the object type is.
zelDecodeStageKind decodeStageKindFor(zelUInt32 streamType, zelUInt32 objectTypeIndication) {
    switch (streamType) {
    case 1: return zelDecodeStageKind::objectDescriptor;
    case 3: return zelDecodeStageKind::scene;
    case 4:
        if (objectTypeIndication == 32)
            return zelDecodeStageKind::video;
        if (objectTypeIndication == 108 || objectTypeIndication == 109)
            return zelDecodeStageKind::image;
        return zelDecodeStageKind::none;
    case 5: return objectTypeIndication == 64 ? zelDecodeStageKind::audio : zelDecodeStageKind::none;
    case 10: return zelDecodeStageKind::interaction;
    default: return zelDecodeStageKind::none;
    }
}

namespace {

class EmptyPipelineFactory final : public zelPipelineFactory {
public:
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel&, zelUInt32, zelUInt32) override {
        return nullptr;
    }
    zelRef<zelPipelineComposer> createComposer(zelEsChannel&, zelUInt32) override {
        return nullptr;
    }
};

class DecodingPipelineFactory final : public zelPipelineFactory {
public:
    // Null means either that the pair has no stage or that the allocation failed, since new
    // (std::nothrow) yields null instead of throwing.
    std::unique_ptr<zelDecodeStage> createDecodeStage(zelEsChannel& channel, zelUInt32 streamType,
                                                      zelUInt32 objectType) override {
        zelEngineClock& clock = channel.clock();
        switch (decodeStageKindFor(streamType, objectType)) {
        // These three kinds share one stage class, and the constructor is not told which of them
        // it serves.
        case zelDecodeStageKind::objectDescriptor:
        case zelDecodeStageKind::scene:
        case zelDecodeStageKind::interaction:
            return std::unique_ptr<zelDecodeStage>(new (std::nothrow)
                                                       zelCommandDecodeStage(&channel, clock));
        case zelDecodeStageKind::image:
            return std::unique_ptr<zelDecodeStage>(new (std::nothrow)
                                                       zelImageDecodeStage(&channel, clock));
        case zelDecodeStageKind::audio:
            return std::unique_ptr<zelDecodeStage>(new (std::nothrow)
                                                       zelAudioDecodeStage(&channel, clock));
        case zelDecodeStageKind::video:
            return std::unique_ptr<zelDecodeStage>(new (std::nothrow)
                                                       zelVideoDecodeStage(&channel, clock));
        case zelDecodeStageKind::none: break;
        }
        return nullptr;
    }
    // Goes by stream type alone: type 4 with object type 33 gets a composer here, though
    // createDecodeStage() returns null for it.
    zelRef<zelPipelineComposer> createComposer(zelEsChannel& channel,
                                               zelUInt32 streamType) override {
        if (streamType == 4)
            return zelRef<zelPipelineComposer>(new (std::nothrow) zelVisualComposer(&channel));
        if (streamType == 5)
            return zelRef<zelPipelineComposer>(new (std::nothrow) zelAudioComposer(&channel));
        return nullptr;
    }
};

} // namespace

// Built on the first call, and only once even if threads race; callers share it and must not
// delete it.
zelPipelineFactory& zelDecodingPipelineFactory() {
    static DecodingPipelineFactory factory;
    return factory;
}

zelPipelineFactory& zelEmptyPipelineFactory() {
    static EmptyPipelineFactory factory;
    return factory;
}
