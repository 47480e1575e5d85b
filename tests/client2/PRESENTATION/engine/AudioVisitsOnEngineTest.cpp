// The display visitor's audio visits on the audio rendering engine itself (with an output driver
// the test runs): a Sound2D playing an AudioSource brings the source's decoded units to the
// engine's output, and a switch's unchosen clip stays silent there.

#include "../../are/support/AudioComposerDouble.h"
#include "../../are/support/AudioTestSupport.h"
#include "../DisplayVisitorFixture.h"

#include "client2/are/zelAudioRenderingEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

using namespace display_visitor_test;

class AudioVisitsOnEngine : public DisplayVisitorOnRecordingEngine {
protected:
    void SetUp() override {
        ASSERT_EQ(audio.open({}, 0, nullptr, &log, &makeFakeDriver), 0);
        driver = static_cast<FakeDriver*>(audio.getRoot()->getDriver());
        driver->origin = 0;
        audioRenderer = &audio;
        open(320, 240);
        presenter->getDisplayVisitor()->setAudioClock([] { return zelInt64(0); });
    }
    void TearDown() override {
        session.media.clear();
        DisplayVisitorOnRecordingEngine::TearDown();
    }
    template <typename Clip> Clip* withUrl(Clip* node, zelInt32 objectId) {
        zelSFUrl url;
        url.setObjectIdNoRoute(objectId);
        node->url.insertValue(-1, &url);
        return node;
    }
    // The frames the output mixes at the position, left channel.
    std::vector<zelInt16> output(zelUInt64 position, zelUInt32 frames) {
        std::vector<std::vector<zelUInt8>> buffers(1);
        driver->renderPass(position, frames, {0}, buffers);
        std::vector<zelInt16> left;
        for (zelUInt32 i = 0; i < frames; ++i) {
            left.push_back(
                zelInt16(zelUInt16(buffers[0][4 * i]) | zelUInt16(buffers[0][4 * i + 1]) << 8));
        }
        return left;
    }

    LineLog log;
    zelAudioRenderingEngine audio;
    FakeDriver* driver = nullptr;
};

TEST_F(AudioVisitsOnEngine, BringsASoundSourcesUnitsToTheOutput) {
    AudioComposerDouble composer;
    session.media[20] = &composer;
    TestScene<zelOrderedGroup> scene;
    auto* sound = scene.add(new zelSound2D());
    scene.set(sound->source, withUrl(new zelAudioSource(), 20));
    show(scene);
    frame();
    EXPECT_EQ(composer.getRefCount(), 1);
    // Composed at 0 ms, the unit plays 300 ms after the output's origin: 14400 frames at 48 kHz.
    composer.onUnit(decodedAudio(rampFrames(480, 1000)), 0);
    const std::vector<zelInt16> left = output(14400, 480);
    // The stream's first sound rises over 5 ms (240 frames).
    EXPECT_EQ(left.front(), std::lround(1000 / 240.0));
    EXPECT_EQ(left[240], 1240);
    EXPECT_EQ(left.back(), 1479);
    closePresenter();
    EXPECT_EQ(composer.getRefCount(), 0);
}

TEST_F(AudioVisitsOnEngine, KeepsASwitchsUnchosenClipOutOfTheOutput) {
    AudioComposerDouble first;
    AudioComposerDouble second;
    session.media[5] = &first;
    session.media[6] = &second;
    TestScene<zelOrderedGroup> scene;
    auto* sound = scene.add(new zelSound2D());
    auto* choice = scene.set(sound->source, new zelAudioSwitch());
    zelSFInt32 value;
    for (const zelInt32 chosen : {0, 1}) {
        value.setValue(chosen);
        choice->whichChoice.insertValue(-1, &value);
    }
    scene.add(withUrl(new zelAudioClip(), 5), choice->getChildren());
    scene.add(withUrl(new zelAudioClip(), 6), choice->getChildren());
    show(scene);
    frame();
    first.onUnit(decodedAudio(rampFrames(480, 1000)), 0);
    second.onUnit(decodedAudio(rampFrames(480, 3000)), 0);
    const std::vector<zelInt16> left = output(14400, 480);
    // The chosen clip's ramp alone, rising over its first 5 ms.
    EXPECT_EQ(left.front(), std::lround(3000 / 240.0));
    EXPECT_EQ(left[240], 3240);
    EXPECT_EQ(left.back(), 3479);
    // The scene's streams wait for the next frame once it goes (a scene that replaces it may
    // carry them on): the presenter goes first, while the composers they read still live.
    closePresenter();
    EXPECT_EQ(first.getRefCount(), 0);
    EXPECT_EQ(second.getRefCount(), 0);
}

} // namespace
