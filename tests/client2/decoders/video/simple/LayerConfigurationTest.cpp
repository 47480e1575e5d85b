/*
 * Builds configuration headers and picture headers field by field, passes them to configureLayer
 * and decodeVop, and checks the fields of the layer and the diagnostic codes reported. The codes
 * arrive through a global hook that SetUp installs and TearDown removes; they collect in one
 * vector, which looping tests clear before each case. decodeVop works on a layer that
 * configureLayer has accepted, and that layer carries state from one VOP to the next, so the order
 * of calls matters in the VOP tests.
 */
#include "VdecTestSupport.h"

#include "client2/decoders/video/common/zelTextureTables.h"
#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/simple/zelVideoDecoder.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zel::vdec;

// Lives outside the fixture because the hook is a plain function that is given no pointer to the
// running test.
std::vector<int> reported;
void recordDiagnostic(int code, int, const char*) {
    reported.push_back(code);
}

class LayerConfiguration : public testing::Test {
protected:
    void SetUp() override {
        reported.clear();
        setDiagnosticHook(recordDiagnostic);
    }
    // Without this the hook would stay installed and go on collecting codes from other tests in
    // the same program.
    void TearDown() override { setDiagnosticHook(nullptr); }

    // Works on the fixture's one layer, so a second call in a test starts from whatever the first
    // one left in it.
    bool configure(const std::vector<zelUInt8>& bytes) {
        return configureLayer(bytes.data(), static_cast<zelUInt32>(bytes.size()), layer);
    }
    // Finds the code anywhere in the list, so further diagnostics beside the expected one do not
    // fail a test.
    bool reportedCode(int code) const {
        for (int c : reported) {
            if (c == code)
                return true;
        }
        return false;
    }
    zelVideoLayer layer;
};

TEST_F(LayerConfiguration, TimeResolutionSetsTheIncrementWidth) {
    struct resolutionCase {
        int resolution;
        int bits;
    };
    // The width is what resolution - 1 needs, but at least one bit: 30 gives 29 and 5 bits, 1000
    // gives 999 and 10 bits. 16 pins down the subtraction, as 15 fits 4 bits while 16 itself would
    // take 5; 1 covers the lower limit.
    const resolutionCase cases[] = {{30, 5}, {25, 5}, {16, 4}, {1000, 10}, {1, 1}, {65535, 16}};
    for (const auto& c : cases) {
        vdectest::volFields f;
        f.resolution = c.resolution;
        ASSERT_TRUE(configure(vdectest::makeConfig(f))) << c.resolution;
        EXPECT_EQ(layer.timeIncrementBits, c.bits) << c.resolution;
    }
}

TEST_F(LayerConfiguration, RefusesSizesAndValuesItCannotHold) {
    struct refusalCase {
        const char* what;
        vdectest::volFields fields;
        int code;
    };
    std::vector<refusalCase> cases;
    // Each case starts from the default fields, which are accepted elsewhere, and changes just
    // what it names, so the refusal can be put down to that change.
    auto add = [&](const char* what, auto change, int code) {
        vdectest::volFields f;
        change(f);
        cases.push_back({what, f, code});
    };
    add(
        "zero width", [](auto& f) { f.width = 0; }, diag::invalidValue);
    add(
        "zero height", [](auto& f) { f.height = 0; }, diag::invalidValue);
    add(
        "huge picture", [](auto& f) { f.width = f.height = 8000; }, diag::invalidValue);
    add(
        "zero time resolution", [](auto& f) { f.resolution = 0; }, diag::syntaxError);
    add(
        "interlaced", [](auto& f) { f.interlaced = 1; }, diag::unsupportedTool);
    add(
        "overlapped motion", [](auto& f) { f.obmcDisable = 0; }, diag::unsupportedTool);
    add(
        "sprites", [](auto& f) { f.sprite = 1; }, diag::unsupportedTool);
    // Sample depths are told apart by code: 3 bits is reported as a syntax error, 12 bits as a
    // value that is not supported.
    add(
        "3-bit samples", [](auto& f) { f.not8Bit = 1, f.bitsPerPixel = 3; }, diag::syntaxError);
    add(
        "12-bit samples", [](auto& f) { f.not8Bit = 1, f.bitsPerPixel = 12; },
        diag::unsupportedValue);
    add(
        "no quantiser bits", [](auto& f) { f.not8Bit = 1, f.quantPrecision = 0; },
        diag::unsupportedValue);
    add(
        "visual object version 2", [](auto& f) { f.verid = 2; }, diag::unsupportedVersion);
    add(
        "binary shape", [](auto& f) { f.shape = 1; }, diag::unsupportedTool);
    for (const auto& c : cases) {
        // A code left over from the case before must not satisfy the check below.
        reported.clear();
        EXPECT_FALSE(configure(vdectest::makeConfig(c.fields))) << c.what;
        EXPECT_TRUE(reportedCode(c.code)) << c.what;
        // No case in this loop succeeds, so the shared layer must remain unallocated throughout.
        EXPECT_FALSE(layer.allocated) << c.what;
    }
}

TEST_F(LayerConfiguration, AcceptsALayerWithoutSequenceHeader) {
    auto bytes = vdectest::makeConfig(vdectest::volFields{});
    // Drop the visual object sequence and visual object headers (up to 0x00000100).
    size_t start = 0;
    // Stops at the first 00 00 01 00, the video object start code, and relies on makeConfig having
    // written one.
    while (!(bytes[start] == 0 && bytes[start + 1] == 0 && bytes[start + 2] == 1 &&
             bytes[start + 3] == 0))
        ++start;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<long>(start));
    ASSERT_TRUE(configure(bytes));
    EXPECT_EQ(layer.width, 176);
    // 176 / 16 = 11 columns times 144 / 16 = 9 rows gives 99 macroblocks.
    EXPECT_EQ(layer.mbCount, 99);
}

TEST_F(LayerConfiguration, ShortLoadedMatrixRepeatsItsLastValue) {
    vdectest::volFields f;
    f.quantType = 1;
    // The 0 ends the list early: 8 and 16 fill the first two scan positions, and 16 is repeated
    // for positions 2 to 63.
    f.intraMatrix = {8, 16, 0};
    ASSERT_TRUE(configure(vdectest::makeConfig(f)));
    EXPECT_EQ(layer.intraMatrix[0], 8);
    // Values are loaded in zigzag order but stored by position in the block, so the scan table
    // translates the index.
    EXPECT_EQ(layer.intraMatrix[tables::zigzagScan[1]], 16);
    for (int i = 2; i < 64; ++i)
        EXPECT_EQ(layer.intraMatrix[tables::zigzagScan[i]], 16) << i;
    // No non-intra matrix was loaded, so the default one must be in place.
    EXPECT_EQ(layer.nonIntraMatrix[63], tables::defaultNonIntraMatrix[63]);
}

TEST_F(LayerConfiguration, ShortHeaderSizesComeFromProfileOrPictureHeader) {
    struct shortCase {
        std::vector<zelUInt8> bytes;
        int width;
        int height;
    };
    // Sequence with profile 0x01 or 0x03, a video object header and no layer header.
    auto sequence = [](zelUInt8 profile) {
        vdectest::bitWriter w;
        w.bytes({0, 0, 1, 0xB0, profile, 0, 0, 1, 0xB5, 0x09, 0, 0, 1, 0x00});
        // These are the first bytes of a short-header picture, the same four that open the bare
        // picture header below. They stand where a layer header would be, which leaves the profile
        // to decide the size.
        w.bytes({0x00, 0x00, 0x80, 0x02});
        return w.data();
    };
    const shortCase cases[] = {
        {sequence(0x01), 176, 144},
        {sequence(0x03), 352, 288},
        // A bare short-header picture header: source format 1 (sub-QCIF).
        {{0x00, 0x00, 0x80, 0x02, 0x04, 0x00, 0x00}, 128, 96},
    };
    for (const auto& c : cases) {
        // The cases share one layer, so each configuration has to replace the size set by the one
        // before.
        ASSERT_TRUE(configure(c.bytes));
        EXPECT_TRUE(layer.shortHeader);
        EXPECT_EQ(layer.width, c.width);
        EXPECT_EQ(layer.height, c.height);
    }
    // Profile 0x00 yields no size, so otherwise identical bytes are refused.
    EXPECT_FALSE(configure(sequence(0x00)));
}

TEST_F(LayerConfiguration, VopWithForbiddenFcodeOrQuantiserIsNotDecoded) {
    ASSERT_TRUE(configure(vdectest::makeConfig(vdectest::volFields{})));
    struct vopCase {
        const char* what;
        int type;
        int quantiser;
        int fcode;
        int backwardFcode;
    };
    // Each row has one forbidden zero among the fields its VOP type carries. The B-VOP rows use 2
    // for the other fcode, so a refused header that was stored in part would show up as 2 instead
    // of 1 below.
    const vopCase cases[] = {{"quantiser 0", 0, 0, 1, 1},
                             {"fcode 0", 1, 5, 0, 1},
                             {"B-VOP forward fcode 0", 2, 5, 0, 2},
                             {"B-VOP backward fcode 0", 2, 5, 2, 0}};
    for (const auto& c : cases) {
        vdectest::bitWriter w;
        w.bytes({0, 0, 1, 0xB6});
        w.put(static_cast<zelUInt32>(c.type), 2);
        w.put(0, 1); // modulo_time_base
        w.put(1, 1); // marker
        // The width must equal layer.timeIncrementBits, which ties it to the default time
        // resolution in volFields.
        w.put(3, 4); // vop_time_increment
        w.put(1, 1); // marker
        w.put(1, 1); // vop_coded
        if (c.type == 1)
            w.put(0, 1); // rounding
        w.put(0, 3);     // intra_dc_vlc_thr
        w.put(static_cast<zelUInt32>(c.quantiser), 5);
        if (c.type != 0)
            w.put(static_cast<zelUInt32>(c.fcode), 3);
        if (c.type == 2)
            w.put(static_cast<zelUInt32>(c.backwardFcode), 3);
        // Filler behind the header, so that the refusal comes from the bad field and not from
        // running out of data.
        w.bytes({0xFF, 0xFF, 0xFF, 0xFF});
        reported.clear();
        EXPECT_EQ(
            decodeVop(w.data().data(), static_cast<zelUInt32>(w.data().size()), nullptr, layer), 0)
            << c.what;
        EXPECT_TRUE(reportedCode(diag::syntaxError)) << c.what;
        // A refused header keeps the fcodes of the last good one: a VOP that is
        // not coded goes on with them.
        EXPECT_EQ(layer.fcodeForward, 1) << c.what;
        EXPECT_EQ(layer.fcodeBackward, 1) << c.what;
    }
}

TEST_F(LayerConfiguration, BrokenLinkSkipsPredictedVopsUntilTheNextIntraVop) {
    const auto stream = vdectest::readData("mp4v_sp_176x144.m4v");
    const auto es = splitVisualStream(stream.data(), stream.size());
    ASSERT_TRUE(configureLayer(es.config.data(), static_cast<zelUInt32>(es.config.size()), layer));
    // Returns a copy. Calling it twice in one decodeVop call is fine, because both temporaries
    // live until the whole expression has ended.
    auto unit = [&](size_t i) {
        return std::vector<zelUInt8>(stream.begin() + static_cast<long>(es.units[i].offset),
                                     stream.begin() +
                                         static_cast<long>(es.units[i].offset + es.units[i].size));
    };
    EXPECT_EQ(decodeVop(unit(0).data(), static_cast<zelUInt32>(unit(0).size()), nullptr, layer), 1);
    // A GOV header with closed_gov 0 and broken_link 1 in front of a P-VOP.
    vdectest::bitWriter gov;
    gov.bytes({0, 0, 1, 0xB3});
    // The time code: 5 bits of hours, 6 of minutes, a marker and 6 bits of seconds.
    gov.put(0, 5);
    gov.put(0, 6);
    gov.put(1, 1);
    gov.put(1, 6);
    gov.put(0, 1); // closed_gov
    gov.put(1, 1); // broken_link
    // The fields take 5 + 6 + 1 + 6 + 1 + 1 = 20 bits; stuffing fills the last byte so that the
    // VOP start code appended next is byte aligned.
    gov.stuff();
    auto p = gov.data();
    const auto vop = unit(1);
    p.insert(p.end(), vop.begin(), vop.end());
    reported.clear();
    // The reference from unit 0 is present, so it is the broken link that makes this VOP be
    // skipped.
    EXPECT_EQ(decodeVop(p.data(), static_cast<zelUInt32>(p.size()), nullptr, layer), 0);
    EXPECT_TRUE(reportedCode(diag::skippedAfterBrokenLink));
    // Unit 2 has no GOV header of its own, so the layer must remember the broken link between
    // calls.
    EXPECT_EQ(decodeVop(unit(2).data(), static_cast<zelUInt32>(unit(2).size()), nullptr, layer), 0);
    // Unit 15 is the next I-VOP and ends the skipping; unit 16 then predicts from it as usual.
    EXPECT_EQ(decodeVop(unit(15).data(), static_cast<zelUInt32>(unit(15).size()), nullptr, layer),
              1);
    EXPECT_EQ(decodeVop(unit(16).data(), static_cast<zelUInt32>(unit(16).size()), nullptr, layer),
              1);
}

} // namespace
