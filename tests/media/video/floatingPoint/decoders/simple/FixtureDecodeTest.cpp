/*
 * Decodes whole sample streams and compares the pictures with reference data. Each fixture becomes
 * its own test: checksums settle the identical pictures, and ffmpeg is run only when some differ,
 * to measure how far apart they are. A separate test decodes one stream with several post filters
 * and compares each result with the unfiltered pictures.
 */
#include "VdecTestSupport.h"

#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

struct fixture {
    const char* name;
    int width;
    int height;
};

class FixtureDecode : public testing::TestWithParam<fixture> {};

// Every picture equals ffmpeg's decode or comes within 45 dB PSNR of it. Pictures are never
// bit-exact here: ffmpeg rounds its own inverse DCT differently within the accuracy the standard
// allows, so each picture differs in a few samples by one.
TEST_P(FixtureDecode, EveryPictureMatchesTheReferenceDecode) {
    const fixture& f = GetParam();
    const auto stream = vdectest::readData(f.name);
    ASSERT_FALSE(stream.empty());
    const auto decoded = vdectest::decodeStream(stream.data(), stream.size());
    ASSERT_TRUE(decoded.configured);
    EXPECT_EQ(decoded.width, f.width);
    EXPECT_EQ(decoded.height, f.height);
    const auto sums = vdectest::referenceChecksums(f.name);
    ASSERT_FALSE(sums.empty());
    // The counts have to match before the loop, because one index runs through both lists.
    ASSERT_EQ(decoded.pictures.size(), sums.size());

    // A 4:2:0 picture has a full luma plane and two quarter-size chroma planes: 176x144 gives
    // 25344 * 3 / 2 = 38016 bytes.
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
    // Without ffmpeg the differences can't be judged, so the test ends as skipped rather than
    // passed or failed.
    if (reference.empty())
        GTEST_SKIP() << "ffmpeg is needed to compare " << differing.size() << " pictures";
    // The reference pictures lie back to back without headers, so picture i starts at i *
    // pictureSize. This size check keeps every such offset inside the buffer.
    ASSERT_EQ(reference.size(), pictureSize * sums.size());
    for (size_t i : differing) {
        const zelUInt8* expected = reference.data() + i * pictureSize;
        // The checksums pin down the reference itself.
        ASSERT_EQ(zelMd5Hex(expected, pictureSize), sums[i]) << "reference picture " << i;
        // With a peak of 255, 45 dB stands for a mean squared error of about 2.
        EXPECT_GE(vdectest::psnr(decoded.pictures[i], expected), 45.0) << "picture " << i;
    }
}

const fixture fixtures[] = {
    {"mp4v_sp_176x144.m4v", 176, 144},    {"mp4v_sp_200x120.m4v", 200, 120},
    {"mp4v_sp_320x240.m4v", 320, 240},    {"mp4v_sp_4mv.m4v", 176, 144},
    {"mp4v_sp_datapart.m4v", 176, 144},   {"mp4v_sp_mpegquant.m4v", 176, 144},
    {"mp4v_sp_resync.m4v", 176, 144},     {"h263_176x144.h263", 176, 144},
    {"mp4v_bvop_v1.m4v", 176, 144},       {"h263_gob.h263", 176, 144},
    {"mp4v_loaded_matrix.m4v", 176, 144},
};

// GoogleTest accepts only letters, digits and underscores in a parameter name, so "h263_gob.h263"
// becomes "h263_gob_h263". The names must also stay distinct after the replacement, or
// registration fails.
std::string fixtureName(const testing::TestParamInfo<fixture>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Streams, FixtureDecode, testing::ValuesIn(fixtures), fixtureName);

TEST(PostFilter, ChangesOnlyTheOutputPictures) {
    const auto stream = vdectest::readData("mp4v_sp_200x120.m4v");
    const auto plain = vdectest::decodeStream(stream.data(), stream.size());
    const auto ten =
        vdectest::decodeStream(stream.data(), stream.size(), zel::vdec::postFilter::eightTap);
    const auto four =
        vdectest::decodeStream(stream.data(), stream.size(), zel::vdec::postFilter::fourTap);
    const auto selective =
        vdectest::decodeStream(stream.data(), stream.size(), zel::vdec::postFilter::selective);
    ASSERT_EQ(plain.pictures.size(), ten.pictures.size());
    ASSERT_EQ(plain.pictures.size(), four.pictures.size());
    size_t changedTen = 0;
    size_t changedFour = 0;
    for (size_t i = 0; i < plain.pictures.size(); ++i) {
        // Each comparison adds 0 or 1, so this counts the pictures the filter altered. More than
        // half must change, which catches a filter option that is silently ignored.
        changedTen += plain.pictures[i] != ten.pictures[i];
        changedFour += plain.pictures[i] != four.pictures[i];
        // Filtering smooths the picture but keeps it close to the decoded one.
        EXPECT_GT(vdectest::psnr(plain.pictures[i], ten.pictures[i].data()), 30.0);
        EXPECT_GT(vdectest::psnr(plain.pictures[i], four.pictures[i].data()), 30.0);
        // For this stream the selective filter has to leave every picture byte for byte as
        // decoded.
        EXPECT_EQ(plain.pictures[i], selective.pictures[i]);
    }
    EXPECT_GT(changedTen, plain.pictures.size() / 2);
    EXPECT_GT(changedFour, plain.pictures.size() / 2);
}

} // namespace
