#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/zelVideoDSIParser.h"
#include "tests/client2/decoders/video/advancedSimple/AspTestSupport.h"

#include <gtest/gtest.h>

namespace {

// The pipeline chooses the visual decoder from the probe's version flag before either decoder
// exists; it must name the decoder that the stream's layer version names to the decoders.
TEST(ConfigurationProbe, NamesTheDecoderTheLayerVersionNamesForEveryFixtureStream) {
    const char* const streams[] = {
        "mp4v_sp_176x144.m4v",       "mp4v_sp_200x120.m4v",
        "mp4v_sp_320x240.m4v",       "mp4v_sp_4mv.m4v",
        "mp4v_sp_datapart.m4v",      "mp4v_sp_mpegquant.m4v",
        "mp4v_sp_resync.m4v",        "mp4v_bvop_v1.m4v",
        "mp4v_loaded_matrix.m4v",    "mp4v_asp_bf2.m4v",
        "mp4v_asp_qpel_bf2.m4v",     "mp4v_asp_xvid_gmc.m4v",
        "mp4v_asp_interlaced.m4v",   "mp4v_asp_qpel_200x120.m4v",
        "mp4v_asp_xvid_gmc_200x120.m4v", "mp4v_asp_datapart.m4v",
        "mp4v_asp_order.m4v",
    };
    int versionOneStreams = 0;
    int laterStreams = 0;
    for (const char* name : streams) {
        SCOPED_TRACE(name);
        const asptest::splitStream stream(name);
        const auto& config = stream.es.config;
        ASSERT_FALSE(config.empty());
        zelVideoDSIParser probe;
        ASSERT_EQ(probe.parse(config.data(), static_cast<zelUInt32>(config.size())), 0);
        const int version =
            zel::vdec::aspLayerVersion(config.data(), static_cast<zelUInt32>(config.size()));
        EXPECT_EQ(probe.versionNotOne, version != 1 ? 1u : 0u);
        (version == 1 ? versionOneStreams : laterStreams)++;
    }
    // Both decoders are chosen by some fixture, or the comparison would show little.
    EXPECT_GT(versionOneStreams, 0);
    EXPECT_GT(laterStreams, 0);
}

} // namespace
