/*
 * Decodes each fixture once with the portable kernels and again with the vector kernels the
 * processor supports, and requires equal pictures. The kernel level is a setting shared by the
 * decoders, so decodeWithLevel switches it before decoding and the test fixture sets it back
 * afterwards. The stream's layer version decides which of the two decoder classes is used.
 */
#include "AspTestSupport.h"

#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/common/zelVideoKernels.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using zel::vdec::kernelLevel;

// Restores the kernels the processor chose when a test ends, whatever it switched to.
class KernelBuilds : public testing::TestWithParam<std::string> {
protected:
    // Also runs after a failed ASSERT has left the test early, so a forced level does not leak
    // into later tests.
    void TearDown() override { zel::vdec::useKernels(zel::vdec::bestKernelLevel()); }
};

vdectest::decodedStream decodeWithLevel(const std::vector<zelUInt8>& bytes, kernelLevel level) {
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // returns one.
    EXPECT_EQ(zel::vdec::useKernels(level), level);
    const auto es = zel::vdec::splitVisualStream(bytes.data(), bytes.size());
    // A short header stream has no layer header to read a version from, so it counts as version 1.
    const int version = es.shortHeader ? 1
                                       : zel::vdec::aspLayerVersion(
                                             es.config.data(), static_cast<zelUInt32>(es.config.size()));
    if (version > 1)
        return vdectest::decodeStream<zelASPVideoDecoder>(bytes.data(), bytes.size());
    return vdectest::decodeStream<zelScalableVideoDecoder>(bytes.data(), bytes.size());
}

// The portable build and every vector build this processor runs decode each fixture to the
// same pictures, sample for sample.
TEST_P(KernelBuilds, DecodeEveryFixtureToTheSamePictures) {
    const auto bytes = vdectest::readData(GetParam());
    const auto reference = decodeWithLevel(bytes, kernelLevel::portable);
    ASSERT_TRUE(reference.configured);
    ASSERT_FALSE(reference.pictures.empty());
    for (const kernelLevel level : {kernelLevel::sse2, kernelLevel::avx2}) {
        // Levels are ordered by their numeric value: with sse2 as the best level, avx2 is skipped
        // here.
        if (static_cast<int>(level) > static_cast<int>(zel::vdec::bestKernelLevel()))
            continue;
        const auto other = decodeWithLevel(bytes, level);
        // Must be fatal, as the loop below indexes both lists with the same i.
        ASSERT_EQ(other.pictures.size(), reference.pictures.size());
        for (size_t i = 0; i < reference.pictures.size(); ++i)
            ASSERT_TRUE(other.pictures[i] == reference.pictures[i])
                << "picture " << i << " differs with kernel level " << static_cast<int>(level);
    }
}

const std::string fixtures[] = {
    "mp4v_sp_176x144.m4v",       "mp4v_sp_200x120.m4v",          "mp4v_sp_320x240.m4v",
    "mp4v_sp_4mv.m4v",           "mp4v_sp_datapart.m4v",         "mp4v_sp_mpegquant.m4v",
    "mp4v_sp_resync.m4v",        "h263_176x144.h263",            "mp4v_bvop_v1.m4v",
    "h263_gob.h263",             "mp4v_loaded_matrix.m4v",       "mp4v_asp_bf2.m4v",
    "mp4v_asp_qpel_bf2.m4v",     "mp4v_asp_xvid_gmc.m4v",        "mp4v_asp_qpel_200x120.m4v",
    "mp4v_asp_xvid_gmc_200x120.m4v", "mp4v_asp_datapart.m4v",    "mp4v_asp_order.m4v",
    "mp4v_sp_datapart_bf2.m4v",
};

INSTANTIATE_TEST_SUITE_P(Fixtures, KernelBuilds, testing::ValuesIn(fixtures),
                         [](const testing::TestParamInfo<std::string>& info) {
                             // Test names may hold only letters, digits and underscores, and must
                             // be unique. Dropping the extension turns mp4v_sp_4mv.m4v into
                             // mp4v_sp_4mv, so two fixtures must not differ in their extension
                             // alone.
                             std::string name = info.param.substr(0, info.param.find('.'));
                             for (char& c : name) {
                                 if (c == '.' || c == '-')
                                     c = '_';
                             }
                             return name;
                         });

} // namespace
