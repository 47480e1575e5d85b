#include "VdecTestSupport.h"

#include <gtest/gtest.h>

namespace {

using vdectest::fixtureStream;

class FixtureDecode : public testing::TestWithParam<fixtureStream> {};

// Every picture equals ffmpeg's decode or comes within 45 dB PSNR of it. Pictures are never
// bit-exact here: ffmpeg rounds its own inverse DCT differently within the accuracy the standard
// allows, so each picture differs in a few samples by one.
TEST_P(FixtureDecode, EveryPictureMatchesTheReferenceDecode) {
    vdectest::expectMatchesReference(GetParam());
}

const fixtureStream fixtures[] = {
    {"mp4v_sp_176x144.m4v", 176, 144},    {"mp4v_sp_200x120.m4v", 200, 120},
    {"mp4v_sp_320x240.m4v", 320, 240},    {"mp4v_sp_4mv.m4v", 176, 144},
    {"mp4v_sp_datapart.m4v", 176, 144},   {"mp4v_sp_mpegquant.m4v", 176, 144},
    {"mp4v_sp_resync.m4v", 176, 144},     {"h263_176x144.h263", 176, 144},
    {"mp4v_bvop_v1.m4v", 176, 144},       {"h263_gob.h263", 176, 144},
    {"mp4v_loaded_matrix.m4v", 176, 144},
};

INSTANTIATE_TEST_SUITE_P(Streams, FixtureDecode, testing::ValuesIn(fixtures),
                         vdectest::fixtureTestName);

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
        changedTen += plain.pictures[i] != ten.pictures[i];
        changedFour += plain.pictures[i] != four.pictures[i];
        // Filtering smooths the picture but keeps it close to the decoded one.
        EXPECT_GT(vdectest::psnr(plain.pictures[i], ten.pictures[i].data()), 30.0);
        EXPECT_GT(vdectest::psnr(plain.pictures[i], four.pictures[i].data()), 30.0);
        EXPECT_EQ(plain.pictures[i], selective.pictures[i]);
    }
    EXPECT_GT(changedTen, plain.pictures.size() / 2);
    EXPECT_GT(changedFour, plain.pictures.size() / 2);
}

} // namespace
