/*
 * Checks the order in which decoded pictures come out and which of them each post filter mode
 * changes. decodeOrderStream runs the whole stream in one mode and records, for each call, the
 * result bits, the picture and the quantisers of the VOP shown. The unfiltered run serves as the
 * baseline: filtered applies the deblocking to its pictures outside the decoder, and the results
 * must equal what the decoder wrote in the other modes. This works because a call at one index
 * shows the same picture in each run.
 */
#include "AspTestSupport.h"

#include "client2/decoders/video/simple/zelDeblock.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace zel::vdec;

// One decode call of the stream I0 P2 B1 P4 B3 (and the flush after it): its result, the
// picture written (without its header) and the quantisers of the VOP that picture shows.
struct call {
    int bits = 0;
    std::vector<zelUInt8> picture;
    std::vector<zelInt32> quantisers;
};

std::vector<call> decodeOrderStream(postFilter mode) {
    const asptest::splitStream s("mp4v_asp_order.m4v");
    zelASPVideoDecoder decoder;
    decoder.init(1);
    decoder.setPostFilter(mode);
    const zelUInt8* config = s.es.config.data();
    const zelUInt32 configSize = static_cast<zelUInt32>(s.es.config.size());
    EXPECT_EQ(decoder.setDecoderConfig(1, &config, &configSize), 0);
    std::vector<zelUInt8> buffer(decoder.getOutputSize());
    std::vector<call> calls;
    // Copies the quantisers at once, because shown refers to a store inside the decoder that later
    // calls change. When no picture was written, the picture stays empty.
    auto keep = [&](int bits, zelUInt32 used, const zelFrameStore& shown) {
        call c;
        c.bits = bits;
        if (bits & result::pictureWritten)
            c.picture.assign(buffer.begin() + pictureHeaderSize, buffer.begin() + used);
        c.quantisers = shown.quantisers;
        calls.push_back(c);
    };
    for (size_t i = 0; i < s.es.units.size(); ++i) {
        const zelUInt8* p = s.bytes.data() + s.es.units[i].offset;
        const zelUInt32 n = s.es.units[i].size;
        // Goes in as the room in the buffer and comes back as the number of bytes written, header
        // included, so it is set anew for each call.
        zelUInt32 used = static_cast<zelUInt32>(buffer.size());
        const int bits = decoder.decode(1, &p, &n, buffer.data(), &used, nullptr);
        // A B-VOP shows its own picture, any other VOP the reference before it.
        const zelVideoLayer& layer = *decoder.baseLayer();
        keep(bits, used,
             (bits & result::bidirectionalVop) ? layer.bPicture : layer.previousReference);
    }
    zelUInt32 used = static_cast<zelUInt32>(buffer.size());
    const int bits = decoder.drain(buffer.data(), &used);
    // No later VOP pushes out the last reference, so the drain shows the current one. It has to be
    // recorded before release.
    keep(bits, used, decoder.baseLayer()->currentReference);
    decoder.release();
    return calls;
}

std::vector<zelUInt8> filtered(const call& c) {
    std::vector<zelUInt8> picture = c.picture;
    // 176 by 144 samples are 11 by 9 macroblocks, with one quantiser each. The map just points
    // into c, while the filter works in place on the copied picture.
    const quantiserMap map{c.quantisers.data(), 11, 9};
    deblockTenPixel(176, 144, map, picture.data());
    return picture;
}

TEST(AspPostFilter, PicturesLeaveInDisplayOrderOneReferenceLate) {
    const auto calls = decodeOrderStream(postFilter::off);
    ASSERT_EQ(calls.size(), 6u);
    // The types follow decoding order, not the order of the pictures shown. The last entry is 0
    // because the drain decodes no VOP.
    const int expectedTypes[6] = {result::intraVop,         result::predictedVop,
                                  result::bidirectionalVop, result::predictedVop,
                                  result::bidirectionalVop, 0};
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].bits & ~result::pictureWritten, expectedTypes[i]) << i;
        EXPECT_TRUE(calls[i].bits & result::pictureWritten) << i;
    }
    // The call for I0 writes the black picture.
    const size_t area = 176 * 144;
    // 25344 luma samples and two chroma planes of a quarter of that each make 38016 bytes.
    ASSERT_EQ(calls[0].picture.size(), area * 3 / 2);
    for (size_t i = 0; i < calls[0].picture.size(); ++i)
        ASSERT_EQ(calls[0].picture[i], i < area ? 0 : 127);
    // The others: I0 B1 P2 B3 P4, in display order.
    const auto sums = vdectest::referenceChecksums("mp4v_asp_order.m4v");
    ASSERT_EQ(sums.size(), 5u);
    const auto reference = vdectest::ffmpegDecode(vdectest::dataPath("mp4v_asp_order.m4v"));
    if (reference.empty())
        GTEST_SKIP() << "ffmpeg is needed to compare the pictures";
    // Call 0 holds the black picture, so call i is compared with reference picture i - 1.
    for (size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(vdectest::psnr(calls[i].picture, reference.data() + (i - 1) * area * 3 / 2), 45.0)
            << i;
}

TEST(AspPostFilter, ModesFilterTheirPicturesWithTheirOwnQuantisers) {
    const auto plain = decodeOrderStream(postFilter::off);
    ASSERT_EQ(plain.size(), 6u);
    // The stream's VOPs differ in quantiser, so the newer VOP's quantisers would filter the
    // delayed reference pictures differently.
    EXPECT_NE(plain[1].quantisers, plain[3].quantisers);
    // Proves that the test can tell the two apart: I0, shown by call 1, is filtered with the
    // quantisers of P2, shown by call 3, and must come out different.
    call withNewer = plain[1];
    withNewer.quantisers = plain[3].quantisers;
    EXPECT_NE(filtered(withNewer), filtered(plain[1]));

    const auto eightTap = decodeOrderStream(postFilter::eightTap);
    const auto selective = decodeOrderStream(postFilter::selective);
    const auto fourTap = decodeOrderStream(postFilter::fourTap);
    ASSERT_EQ(eightTap.size(), plain.size());
    ASSERT_EQ(selective.size(), plain.size());
    ASSERT_EQ(fourTap.size(), plain.size());
    // The black picture is never filtered.
    EXPECT_EQ(eightTap[0].picture, plain[0].picture);
    EXPECT_EQ(selective[0].picture, plain[0].picture);
    // eightTap filters each of these pictures, selective just the B-VOPs, and fourTap leaves them
    // as they were. The last check makes sure that the filter changed something, since otherwise
    // the equalities would prove nothing.
    for (size_t i = 1; i < plain.size(); ++i) {
        const bool bidirectional = plain[i].bits & result::bidirectionalVop;
        EXPECT_EQ(eightTap[i].picture, filtered(plain[i])) << i;
        EXPECT_EQ(selective[i].picture, bidirectional ? filtered(plain[i]) : plain[i].picture) << i;
        EXPECT_EQ(fourTap[i].picture, plain[i].picture) << i;
        EXPECT_NE(eightTap[i].picture, plain[i].picture) << i;
    }
}

} // namespace
