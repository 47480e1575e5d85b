/*
 * Checks what the stream decoder interface answers when a subclass supplies only the operations it
 * must. The subclass does no decoding and remembers just the output size. The test calls it
 * through a base reference, so the inherited defaults and the overrides are both reached the way a
 * client would reach them.
 */
#include "client2/decoders/zelStreamDecoder.h"

#include <gtest/gtest.h>

namespace {

// The smallest decoder: only the operations the interface leaves abstract.
class minimalDecoder : public zelStreamDecoder {
public:
    int init(zelUInt8) override { return 0; }
    int release() override { return 0; }
    int setDecoderConfig(zelUInt8, const zelUInt8* const*, const zelUInt32*) override { return 0; }
    int decode(zelUInt8, const zelUInt8* const*, const zelUInt32*, zelUInt8*, zelUInt32*,
               const zelUInt32*) override {
        return 0;
    }
    void setOptionA(bool) override {}
    void setOptionB(bool) override {}
    int setOutputSize(zelUInt32 bytes) override {
        m_size = bytes;
        return 0;
    }
    zelUInt32 getOutputSize() override { return m_size; }
    const char* getName() override { return "minimal"; }

private:
    zelUInt32 m_size = 0;
};

TEST(StreamDecoder, BaseOperationsAnswerAsTheInterfaceSays) {
    minimalDecoder decoder;
    zelStreamDecoder& base = decoder;
    EXPECT_FALSE(base.wantsPictureHeader());
    EXPECT_EQ(base.peekAccessUnitType(nullptr, 0), 1);
    // These calls return nothing to compare; they show only that the defaults accept them, a null
    // stage included.
    base.setDecodeStage(nullptr);
    base.setObjectType(32);
    base.setDecodeMode(3);
    base.setStamp(1, 2);
    base.handleEvent(zel::decoder::event::stop);
    base.outputOff();
    base.outputOn();
    base.setOptionC(true);
    base.reservedHook();
    // A decoder that holds no picture back has nothing to drain.
    zelUInt8 out[4] = {};
    zelUInt32 outSize = sizeof(out);
    EXPECT_EQ(base.drain(out, &outSize), 0);
    // The size makes a round trip through the subclass, which confirms that both calls dispatch to
    // the overrides.
    EXPECT_EQ(base.setOutputSize(38048), 0);
    EXPECT_EQ(base.getOutputSize(), 38048u);
    EXPECT_STREQ(base.getName(), "minimal");
}

} // namespace
