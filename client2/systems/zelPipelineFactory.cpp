#include "client2/systems/zelPipelineFactory.h"

#include "client2/systems/zelDecodeStage.h"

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
    zelPipelineComposer* createComposer(zelEsChannel&, zelUInt32) override { return nullptr; }
};

} // namespace

zelPipelineFactory& zelEmptyPipelineFactory() {
    static EmptyPipelineFactory factory;
    return factory;
}
