/*
 * Tests how a layer configuration is turned into a zelVideoLayer, or refused with a reason and a
 * diagnostic code. The bytes come from fixture streams or from makeAspConfig, which codes an
 * aspFields record that a test case has altered. They pass through configure into the fixture's
 * one layer, which is kept from case to case, so values left over from an earlier configuration
 * would show up. Diagnostics arrive separately, through a hook that must be set before
 * configuring, and are gathered in a global list.
 */
#include "AspTestSupport.h"

#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/common/zelVideoDiag.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

namespace {

using namespace zel::vdec;

// The hook is called without a context argument, so the codes can't go into the fixture object and
// are kept in a global. It must be cleared before each stretch of calls whose codes matter.
std::vector<int> reported;
void recordDiagnostic(int code, int, const char*) {
    reported.push_back(code);
}

class AspLayerConfiguration : public testing::Test {
protected:
    void SetUp() override {
        reported.clear();
        setDiagnosticHook(recordDiagnostic);
    }
    // The hook is shared by the whole program, so it is taken out again before other tests run.
    void TearDown() override { setDiagnosticHook(nullptr); }

    // Clears the reason first, so that a non-null refusal afterwards belongs to this call. The
    // layer is deliberately not reset: aspConfigureLayer has to replace or empty what it held.
    bool configure(const std::vector<zelUInt8>& bytes) {
        refusal = nullptr;
        return aspConfigureLayer(bytes.data(), static_cast<zelUInt32>(bytes.size()), layer,
                                 &refusal);
    }
    // Looks through the whole list, since a refusal may report further codes before or after the
    // expected one.
    static bool reportedCode(int code) {
        return std::find(reported.begin(), reported.end(), code) != reported.end();
    }

    zelVideoLayer layer;
    const char* refusal = nullptr;
};

TEST_F(AspLayerConfiguration, FixturesConfigureWithTheirTools) {
    struct fixtureCase {
        const char* name;
        int version;
        int quarterSample;
        int sprite;
        int warpingPoints;
    };
    const fixtureCase cases[] = {{"mp4v_asp_bf2.m4v", 5, 0, 0, 0},
                                 {"mp4v_asp_qpel_bf2.m4v", 5, 1, 0, 0},
                                 {"mp4v_asp_xvid_gmc.m4v", 2, 1, 2, 3}};
    for (const auto& c : cases) {
        const asptest::splitStream s(c.name);
        const auto& config = s.es.config;
        ASSERT_TRUE(configure(config)) << c.name;
        EXPECT_EQ(refusal, nullptr);
        EXPECT_EQ(aspLayerVersion(config.data(), static_cast<zelUInt32>(config.size())), c.version);
        EXPECT_EQ(layer.verid, c.version) << c.name;
        EXPECT_EQ(layer.width, 320);
        EXPECT_EQ(layer.height, 240);
        // 320 by 240 is 20 by 15 macroblocks of 16 samples.
        EXPECT_EQ(layer.mbCount, 300);
        EXPECT_EQ(layer.quarterSample, c.quarterSample) << c.name;
        EXPECT_EQ(layer.spriteEnable, c.sprite) << c.name;
        EXPECT_EQ(layer.warpingPoints, c.warpingPoints) << c.name;
        EXPECT_TRUE(layer.allocated);
    }
    const asptest::splitStream simple("mp4v_sp_176x144.m4v");
    EXPECT_EQ(
        aspLayerVersion(simple.es.config.data(), static_cast<zelUInt32>(simple.es.config.size())),
        1);
    EXPECT_EQ(aspLayerVersion(nullptr, 0), 0);
}

TEST_F(AspLayerConfiguration, RefusesToolsAndSizesItDoesNotDecode) {
    struct refusalCase {
        const char* what;
        std::function<void(asptest::aspFields&)> change;
        int code;
    };
    // Each change starts from the default fields, which the loop first proves acceptable, so the
    // changed fields are what causes the refusal. The expected code is part of the contract:
    // scalability alone gives unsupportedTool, but together with global motion it gives
    // spriteWithScalability.
    const refusalCase cases[] = {
        {"interlaced", [](auto& f) { f.interlaced = 1; }, diag::unsupportedTool},
        {"static sprite", [](auto& f) { f.sprite = 1; }, diag::unsupportedTool},
        {"four warping points", [](auto& f) { f.sprite = 2, f.warpingPoints = 4; }, diag::vlcMiss},
        {"brightness change", [](auto& f) { f.sprite = 2, f.brightnessChange = 1; },
         diag::unsupportedTool},
        {"global motion with scalability", [](auto& f) { f.sprite = 2, f.scalability = 1; },
         diag::spriteWithScalability},
        {"scalability", [](auto& f) { f.scalability = 1; }, diag::unsupportedTool},
        {"binary shape", [](auto& f) { f.shape = 1; }, diag::unsupportedTool},
        {"grayscale shape", [](auto& f) { f.shape = 3; }, diag::unsupportedTool},
        {"short header", [](auto& f) { f.layerHeader = false; }, diag::unsupportedTool},
        {"fine granularity scalable type", [](auto& f) { f.objectTypeIndication = 18; },
         diag::unsupportedTool},
        {"zero width", [](auto& f) { f.width = 0; }, diag::invalidValue},
        {"zero height", [](auto& f) { f.height = 0; }, diag::invalidValue},
        {"huge picture", [](auto& f) { f.width = f.height = 8000; }, diag::invalidValue},
        {"zero time resolution", [](auto& f) { f.resolution = 0; }, diag::timeResolution},
        {"complexity estimation", [](auto& f) { f.complexityEstimationDisable = 0; },
         diag::unsupportedTool},
        {"newpred", [](auto& f) { f.newpred = 1; }, diag::unsupportedTool},
        {"reduced resolution", [](auto& f) { f.reducedResolution = 1; }, diag::unsupportedTool},
        {"reversible VLC", [](auto& f) { f.dataPartitioned = 1, f.reversibleVlc = 1; },
         diag::unsupportedTool},
        {"overlapped motion with partitions",
         [](auto& f) { f.dataPartitioned = 1, f.obmcDisable = 0; }, diag::unsupportedTool},
        {"12-bit samples", [](auto& f) { f.not8Bit = 1, f.bitsPerPixel = 12; },
         diag::unsupportedValue},
        {"3-bit samples", [](auto& f) { f.not8Bit = 1, f.bitsPerPixel = 3; }, diag::syntaxError},
    };
    for (const auto& c : cases) {
        // A record that held a configured layer before must come out empty.
        ASSERT_TRUE(configure(asptest::makeAspConfig(asptest::aspFields{})));
        asptest::aspFields f;
        c.change(f);
        // Drops the codes of the successful configuration above, so that the search below sees
        // just those of the refusal.
        reported.clear();
        EXPECT_FALSE(configure(asptest::makeAspConfig(f))) << c.what;
        EXPECT_TRUE(reportedCode(c.code)) << c.what;
        EXPECT_NE(refusal, nullptr) << c.what;
        EXPECT_FALSE(layer.allocated) << c.what;
        EXPECT_EQ(layer.width, 0) << c.what;
        EXPECT_EQ(layer.mbCount, 0) << c.what;
        EXPECT_TRUE(layer.vectors.empty()) << c.what;
    }
}

TEST_F(AspLayerConfiguration, RefusesConfigurationsCutShort) {
    const auto full = asptest::makeAspConfig(asptest::aspFields{});
    // Cuts run from no bytes up to two short of the full length; a cut that lacks just the last
    // byte isn't tried.
    for (size_t size = 0; size + 1 < full.size(); ++size) {
        const std::vector<zelUInt8> cut(full.begin(), full.begin() + static_cast<long>(size));
        // At size 0 the vector is empty and its data() may be null, so this also covers a null
        // pointer with no bytes.
        EXPECT_FALSE(configure(cut)) << size;
        EXPECT_FALSE(layer.allocated);
    }
}

TEST_F(AspLayerConfiguration, AcceptsTheToolsItDecodes) {
    struct acceptCase {
        const char* what;
        std::function<void(asptest::aspFields&)> change;
    };
    // These mark the limits of the refusals above. Overlapped motion is accepted here but refused
    // along with data partitioning, and global motion is accepted with 0 or 3 warping points but
    // refused with 4.
    const acceptCase cases[] = {
        {"overlapped motion", [](auto& f) { f.obmcDisable = 0; }},
        {"global motion without points", [](auto& f) { f.sprite = 2, f.warpingPoints = 0; }},
        {"global motion with three points", [](auto& f) { f.sprite = 2, f.warpingPoints = 3; }},
        {"quarter sample", [](auto& f) { f.quarterSample = 1; }},
        {"MPEG quantisation", [](auto& f) { f.quantType = 1; }},
        {"data partitioning", [](auto& f) { f.resyncMarkerDisable = 0, f.dataPartitioned = 1; }},
        {"version 1 layer", [](auto& f) { f.verid = 0; }},
        {"no sequence headers", [](auto& f) { f.sequenceHeaders = false; }},
        {"odd size", [](auto& f) { f.width = 200, f.height = 120; }},
    };
    for (const auto& c : cases) {
        asptest::aspFields f;
        c.change(f);
        // The layer still holds the case before, so the checks also show that settings return to
        // their defaults: spriteEnable must go from 2 back to 0 for the quarter sample case.
        EXPECT_TRUE(configure(asptest::makeAspConfig(f))) << c.what;
        EXPECT_EQ(layer.width, f.width) << c.what;
        // Partly covered macroblocks count as whole ones: a width of 200 gives 215 / 16 = 13
        // columns.
        EXPECT_EQ(layer.mbColumns, (f.width + 15) / 16) << c.what;
        EXPECT_EQ(layer.obmcDisable, f.obmcDisable) << c.what;
        EXPECT_EQ(layer.quarterSample, f.quarterSample) << c.what;
        EXPECT_EQ(layer.spriteEnable, f.sprite) << c.what;
    }
}

TEST_F(AspLayerConfiguration, TimeResolutionSetsTheIncrementWidth) {
    // The increment runs from 0 to resolution - 1: for 16 the highest value, 15, fits in 4 bits,
    // and for 30 the value 29 needs 5. Resolution 1 has just the value 0 but still takes one bit.
    const int cases[][2] = {{30, 5}, {16, 4}, {1, 1}, {65535, 16}};
    for (const auto& c : cases) {
        asptest::aspFields f;
        f.resolution = c[0];
        ASSERT_TRUE(configure(asptest::makeAspConfig(f))) << c[0];
        EXPECT_EQ(layer.timeIncrementBits, c[1]) << c[0];
    }
}

} // namespace
