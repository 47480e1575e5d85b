// The session's pipeline factory: which decode stage kind and composer each stream gets.

#include "client2/systems/zelComposers.h"
#include "client2/systems/zelDecodeStageKinds.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelPipelineFactory.h"
#include "client2/systems/zelVideoDecodeStage.h"

#include <gtest/gtest.h>

namespace {

// none covers both a null stage and one whose class kindOf does not test for.
enum class kind { none, command, image, audio, video };

// The first cast that succeeds decides, so a class derived from another one tested here must be
// tested before it.
kind kindOf(const zelDecodeStage* stage) {
    if (!stage)
        return kind::none;
    if (dynamic_cast<const zelVideoDecodeStage*>(stage))
        return kind::video;
    if (dynamic_cast<const zelAudioDecodeStage*>(stage))
        return kind::audio;
    if (dynamic_cast<const zelImageDecodeStage*>(stage))
        return kind::image;
    if (dynamic_cast<const zelCommandDecodeStage*>(stage))
        return kind::command;
    return kind::none;
}

TEST(DecodingPipelineFactory, MakesTheStageKindAndComposerOfEachStream) {
    struct Case {
        zelUInt32 streamType;
        zelUInt32 objectType;
        kind stage;
        bool visualComposer;
        bool audioComposer;
    };
    // The stage depends on both types, the composer on the stream type alone: 4/33 and 5/65 get no
    // stage but still a composer.
    const Case cases[] = {
        {1, 1, kind::command, false, false}, {3, 2, kind::command, false, false},
        {10, 3, kind::command, false, false}, {4, 108, kind::image, true, false},
        {4, 109, kind::image, true, false},  {4, 32, kind::video, true, false},
        {4, 33, kind::none, true, false},    {5, 64, kind::audio, false, true},
        {5, 65, kind::none, false, true},    {2, 1, kind::none, false, false},
    };
    zelPipelineFactory& factory = zelDecodingPipelineFactory();
    for (const Case& c : cases) {
        zelEsChannel channel(nullptr, 1, factory);
        // The temporary returned by the factory holds the stage just long enough for kindOf to
        // look at it.
        EXPECT_EQ(kindOf(factory.createDecodeStage(channel, c.streamType, c.objectType).get()),
                  c.stage)
            << c.streamType << "/" << c.objectType;
        const zelRef<zelPipelineComposer> composer = factory.createComposer(channel, c.streamType);
        // A cast of a null pointer gives null, so a stream without a composer counts as false in
        // both checks.
        EXPECT_EQ(dynamic_cast<zelVisualComposer*>(composer.get()) != nullptr, c.visualComposer);
        EXPECT_EQ(dynamic_cast<zelAudioComposer*>(composer.get()) != nullptr, c.audioComposer);
        // The channel is destroyed when this pass ends, so the composer is told while the channel
        // still exists.
        if (composer)
            composer->ownerGone();
    }
}

} // namespace
