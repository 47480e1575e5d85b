#include "AspTestSupport.h"

#include "client2/decoders/video/common/zelVideoDiag.h"

#include <gtest/gtest.h>

namespace {

using vdectest::fixtureStream;

class AspFixtureDecode : public testing::TestWithParam<fixtureStream> {};

// As many pictures as ffmpeg's decode, in display order, each equal to ffmpeg's picture or
// within 45 dB PSNR of it (the inverse DCTs round differently within the standard's accuracy,
// and the difference accumulates along a group of VOPs).
TEST_P(AspFixtureDecode, EveryPictureMatchesTheReferenceDecode) {
    vdectest::expectMatchesReference<zelASPVideoDecoder>(GetParam());
}

// B-VOPs (bf2), quarter-sample motion (qpel), global motion compensation with three warping
// points and not-coded placeholder VOPs (xvid), sizes that are not whole macroblocks (where
// prediction reads the reference beyond the picture), video packets with data partitioning
// (with direct-mode B-VOPs after partitioned I-VOPs, which must see zero vectors there).
const fixtureStream fixtures[] = {
    {"mp4v_asp_bf2.m4v", 320, 240},
    {"mp4v_asp_qpel_bf2.m4v", 320, 240},
    {"mp4v_asp_xvid_gmc.m4v", 320, 240},
    {"mp4v_asp_qpel_200x120.m4v", 200, 120},
    {"mp4v_asp_xvid_gmc_200x120.m4v", 200, 120},
    {"mp4v_asp_datapart.m4v", 176, 144},
    {"mp4v_asp_order.m4v", 176, 144},
    {"mp4v_sp_datapart_bf2.m4v", 176, 144},
};

INSTANTIATE_TEST_SUITE_P(Streams, AspFixtureDecode, testing::ValuesIn(fixtures),
                         vdectest::fixtureTestName);

int lastCode = 0;
void keepCode(int code, int, const char*) {
    lastCode = code;
}

TEST(AspVideoDecoder, RefusesTheInterlacedStreamAtConfiguration) {
    const asptest::splitStream s("mp4v_asp_interlaced.m4v");
    ASSERT_FALSE(s.es.units.empty());
    zelASPVideoDecoder decoder;
    decoder.init(1);
    const zelUInt8* config = s.es.config.data();
    const zelUInt32 size = static_cast<zelUInt32>(s.es.config.size());
    lastCode = 0;
    zel::vdec::setDiagnosticHook(keepCode);
    EXPECT_EQ(decoder.setDecoderConfig(1, &config, &size), 1);
    zel::vdec::setDiagnosticHook(nullptr);
    EXPECT_EQ(lastCode, zel::vdec::diag::unsupportedTool);
    ASSERT_NE(decoder.refusal(), nullptr);
    EXPECT_STREQ(decoder.refusal(), "interlaced video is not decoded");
    // Access units after the refusal produce nothing and touch nothing.
    std::vector<zelUInt8> buffer(1 << 20);
    const zelUInt8* unit = s.bytes.data() + s.es.units[0].offset;
    const zelUInt32 unitSize = s.es.units[0].size;
    zelUInt32 used = static_cast<zelUInt32>(buffer.size());
    EXPECT_EQ(decoder.decode(1, &unit, &unitSize, buffer.data(), &used, nullptr),
              zel::vdec::result::noPicture);
    EXPECT_EQ(decoder.drain(buffer.data(), &used), zel::vdec::result::noPicture);
    decoder.release();
}

} // namespace
