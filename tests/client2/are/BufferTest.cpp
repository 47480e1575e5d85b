/*
 * Checks how an audio buffer records from its input and plays the recording back. A fake driver
 * pulls windows of frames from the buffer, which pulls them from a child that writes a rising
 * count, so each sample read tells which recorded frame it came from. Sizes, fill and play
 * position are in bytes, at four bytes a frame: two channels of 16 bits.
 */
#include "support/AudioTestSupport.h"

#include "client2/are/zelAREBuffer.h"
#include "client2/are/zelARESound.h"
#include "client2/are/zelAudioRenderingEngine.h"

#include <gtest/gtest.h>

namespace {

// Writes frames counting up from 1 across calls into its output voices, and claims `extra` frames
// more than asked.
class CountingNode : public zelARESound {
public:
    CountingNode(zelARESink* root, zelUInt32 extra) : zelARESound(root, nullptr), m_extra(extra) {}
    // Writes only where the requested id equals its first output voice and a target exists. The
    // return value overstates the work on purpose: asked for 240 frames with an extra of 7, it
    // writes 240 and claims 247.
    zelUInt32 render(zelUInt64, zelUInt32 frames, zelUInt32 count, const zelUInt32* ids,
                     const zelUInt32*, zelUInt8* const* buffers) override {
        const zelUInt32* outs = nullptr;
        getVoices(nullptr, &outs);
        for (zelUInt32 j = 0; j < count; ++j) {
            if (buffers[j] == nullptr || getVoiceCount() == 0 || outs[0] != ids[j])
                continue;
            for (zelUInt32 f = 0; f < frames; ++f) {
                // Both channels get the same value, low byte first: 480 is stored as 0xE0, 0x01.
                const zelUInt16 v = zelUInt16(m_next + f);
                for (int c = 0; c < 2; ++c) {
                    buffers[j][4 * f + 2 * c] = zelUInt8(v & 0xFF);
                    buffers[j][4 * f + 2 * c + 1] = zelUInt8(v >> 8);
                }
            }
        }
        // Advances by the frames asked for, not those claimed, so after a first call of 240 the
        // next one starts at 241.
        m_next += frames;
        return frames + m_extra;
    }

private:
    zelUInt32 m_extra;
    zelUInt32 m_next = 1;
};

// Left is the first of the two samples in a frame, so frame 239 is read from bytes 956 and 957.
zelInt16 leftAt(const std::vector<zelUInt8>& b, size_t frame) {
    return zelInt16(zelUInt16(b[4 * frame]) | zelUInt16(b[4 * frame + 1]) << 8);
}

class Buffer : public ::testing::Test {
protected:
    // Wires the chain from both ends: voice 9 becomes the buffer's output, and the ids the buffer
    // records from become the child's outputs. Without that second routing the child would find no
    // matching id and write nothing.
    void SetUp() override {
        ASSERT_EQ(engine.open({}, 0, nullptr, nullptr, &makeFakeDriver), 0);
        driver = static_cast<FakeDriver*>(engine.getRoot()->getDriver());
        buffer = engine.createBuffer();
        buffer->routeVoices(nullptr, &voice, 1);
        child = new CountingNode(engine.getRoot(), 7);
        child->open(&engine.getFormat());
        const zelUInt32* recordIds = nullptr;
        buffer->getVoices(&recordIds, nullptr);
        child->routeVoices(nullptr, recordIds, buffer->getVoiceCount());
        buffer->addInput(child);
        driver->source = buffer;
        // 10 ms: 480 frames.
        ASSERT_EQ(buffer->setLength(0.01f), 0);
        // 480 frames of 4 bytes.
        ASSERT_EQ(buffer->getSize(), 1920u);
    }
    // Both streams are destroyed through the engine, so this happens while that member is still
    // alive.
    void TearDown() override {
        engine.destroyStream(child);
        engine.destroyStream(buffer);
    }
    zelUInt32 renderFrames(zelUInt32 frames) {
        buffers.resize(1);
        return driver->renderPass(0, frames, {voice}, buffers);
    }

    zelAudioRenderingEngine engine;
    FakeDriver* driver = nullptr;
    zelAREBuffer* buffer = nullptr;
    CountingNode* child = nullptr;
    const zelUInt32 voice = 9;
    std::vector<std::vector<zelUInt8>> buffers;
};

TEST_F(Buffer, RecordsNoMoreThanAskedAndPlaysAFullLoopCyclically) {
    buffer->setActive(true);
    buffer->setLoop(true);
    EXPECT_EQ(renderFrames(240), 240u);
    EXPECT_EQ(buffer->getFill(), 960u) << "the child's extra frames are not recorded";
    EXPECT_EQ(leftAt(buffers[0], 0), 1);
    EXPECT_EQ(renderFrames(240), 240u);
    EXPECT_TRUE(buffer->isFull());
    EXPECT_EQ(leftAt(buffers[0], 239), 480);
    EXPECT_EQ(renderFrames(240), 240u);
    EXPECT_EQ(leftAt(buffers[0], 0), 1) << "the recording starts again";
    // The window crosses the end of the loop: playing resumes at frame 240, takes the remaining
    // 240 frames (241 to 480), then 60 more from the start (1 to 60).
    EXPECT_EQ(renderFrames(300), 300u);
    EXPECT_EQ(leftAt(buffers[0], 0), 241);
    EXPECT_EQ(leftAt(buffers[0], 239), 480);
    EXPECT_EQ(leftAt(buffers[0], 240), 1);
    EXPECT_EQ(leftAt(buffers[0], 299), 60);
    // In bytes: 60 frames into the second round.
    EXPECT_EQ(buffer->getPlayPosition(), 240u);
}

TEST_F(Buffer, PlaysWhatItHasRecordedThenSilence) {
    buffer->setActive(true);
    // The child has recorded 480 frames; a window of 600 without looping gets those and silence.
    EXPECT_EQ(renderFrames(600), 480u);
    EXPECT_EQ(leftAt(buffers[0], 479), 480);
    EXPECT_EQ(leftAt(buffers[0], 480), 0);
    EXPECT_EQ(leftAt(buffers[0], 599), 0);
}

TEST_F(Buffer, PlaysSilenceAndRewindsWhileInactive) {
    buffer->setActive(true);
    renderFrames(100);
    EXPECT_EQ(buffer->getPlayPosition(), 400u);
    buffer->setActive(false);
    // Returns no frames, yet the window must still be filled with zeros, and the position goes
    // from 400 bytes back to the start.
    EXPECT_EQ(renderFrames(100), 0u);
    EXPECT_EQ(leftAt(buffers[0], 0), 0);
    EXPECT_EQ(leftAt(buffers[0], 99), 0);
    EXPECT_EQ(buffer->getPlayPosition(), 0u);
}

TEST_F(Buffer, SettingTheCurrentLengthEmptiesTheRecording) {
    // The buffer was never made active, which shows that recording goes on without playing.
    renderFrames(480);
    EXPECT_EQ(buffer->getFill(), 1920u);
    // The same length as before is not a no-op: the size stays, the fill drops to zero. Doubling
    // it to 20 ms gives 960 frames, 3840 bytes.
    EXPECT_EQ(buffer->setLength(0.01f), 0);
    EXPECT_EQ(buffer->getSize(), 1920u);
    EXPECT_EQ(buffer->getFill(), 0u);
    EXPECT_EQ(buffer->setLength(0.02f), 0);
    EXPECT_EQ(buffer->getSize(), 3840u);
}

} // namespace
