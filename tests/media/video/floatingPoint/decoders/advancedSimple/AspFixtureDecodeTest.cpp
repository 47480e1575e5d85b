#include "AspTestSupport.h"

#include "media/video/floatingPoint/decoders/common/zelVideoDiag.h"
#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

struct fixture {
    const char* name;
    int width;
    int height;
};

class AspFixtureDecode : public testing::TestWithParam<fixture> {};

// As many pictures as ffmpeg's decode, in display order, each equal to ffmpeg's picture or
// within 45 dB PSNR of it (the inverse DCTs round differently within the standard's accuracy,
// and the difference accumulates along a group of VOPs).
TEST_P(AspFixtureDecode, EveryPictureMatchesTheReferenceDecode) {
    const fixture& f = GetParam();
    const auto stream = vdectest::readData(f.name);
    ASSERT_FALSE(stream.empty());
    const auto decoded = vdectest::decodeStream<zelASPVideoDecoder>(stream.data(), stream.size());
    ASSERT_TRUE(decoded.configured);
    EXPECT_EQ(decoded.width, f.width);
    EXPECT_EQ(decoded.height, f.height);
    const auto sums = vdectest::referenceChecksums(f.name);
    ASSERT_FALSE(sums.empty());
    ASSERT_EQ(decoded.pictures.size(), sums.size());

    const size_t pictureSize = static_cast<size_t>(f.width) * f.height * 3 / 2;
    std::vector<size_t> differing;
    for (size_t i = 0; i < sums.size(); ++i) {
        ASSERT_EQ(decoded.pictures[i].size(), pictureSize);
        if (zelMd5Hex(decoded.pictures[i].data(), pictureSize) != sums[i])
            differing.push_back(i);
    }
    if (differing.empty())
        return;
    const auto reference = vdectest::ffmpegDecode(vdectest::dataPath(f.name));
    if (reference.empty())
        GTEST_SKIP() << "ffmpeg is needed to compare " << differing.size() << " pictures";
    ASSERT_EQ(reference.size(), pictureSize * sums.size());
    for (size_t i : differing) {
        const zelUInt8* expected = reference.data() + i * pictureSize;
        ASSERT_EQ(zelMd5Hex(expected, pictureSize), sums[i]) << "reference picture " << i;
        EXPECT_GE(vdectest::psnr(decoded.pictures[i], expected), 45.0) << "picture " << i;
    }
}

// B-VOPs (bf2), quarter-sample motion (qpel), global motion compensation with three warping
// points and not-coded placeholder VOPs (xvid), sizes that are not whole macroblocks (where
// prediction reads the reference beyond the picture), video packets with data partitioning.
const fixture fixtures[] = {
    {"mp4v_asp_bf2.m4v", 320, 240},
    {"mp4v_asp_qpel_bf2.m4v", 320, 240},
    {"mp4v_asp_xvid_gmc.m4v", 320, 240},
    {"mp4v_asp_qpel_200x120.m4v", 200, 120},
    {"mp4v_asp_xvid_gmc_200x120.m4v", 200, 120},
    {"mp4v_asp_datapart.m4v", 176, 144},
    {"mp4v_asp_order.m4v", 176, 144},
};

std::string fixtureName(const testing::TestParamInfo<fixture>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, AspFixtureDecode, testing::ValuesIn(fixtures), fixtureName);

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
    EXPECT_EQ(decoder.flush(buffer.data(), &used), zel::vdec::result::noPicture);
    decoder.release();
}

} // namespace
