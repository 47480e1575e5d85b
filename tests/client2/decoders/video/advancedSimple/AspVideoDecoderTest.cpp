/*
 * Runs the advanced simple decoder on fixture streams and checks the result bits, the pictures and
 * the bytes it leaves alone. Most tests go through aspDecoder, which configures a decoder and
 * passes it access units in coded order; others call the layer functions directly or decode whole
 * streams. A reference VOP outputs the reference before it, so the picture found in the buffer
 * after a call is often that of an earlier unit, and drain brings out the last one. The damage
 * tests at the end feed cut and bit-flipped units and check that decoding stays within its
 * buffers.
 */
#include "AspTestSupport.h"

#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/simple/zelVideoDecoder.h"
#include "config/params.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using namespace zel::vdec;

// A decoder configured with one of the advanced simple fixtures, and its access units.
class aspDecoder {
public:
    // The order matters: the output size is asked for after the configuration, which supplies the
    // picture dimensions. The fill value 0xAA lets a test recognise bytes that decoding did not
    // touch.
    explicit aspDecoder(const char* name) : s(name) {
        decoder.init(1);
        const zelUInt8* config = s.es.config.data();
        const zelUInt32 size = static_cast<zelUInt32>(s.es.config.size());
        configured = decoder.setDecoderConfig(1, &config, &size) == 0;
        buffer.assign(decoder.getOutputSize(), 0xAA);
    }
    ~aspDecoder() { decoder.release(); }

    int decodeUnit(size_t index) { return decodeBytes(s.unit(index)); }
    // used goes in as the capacity of the buffer and comes back as the number of bytes of the
    // picture, so it is set anew before each call.
    int decodeBytes(const std::vector<zelUInt8>& unit) {
        const zelUInt8* p = unit.data();
        const zelUInt32 n = static_cast<zelUInt32>(unit.size());
        used = static_cast<zelUInt32>(buffer.size());
        return decoder.decode(1, &p, &n, buffer.data(), &used, nullptr);
    }

    asptest::splitStream s;
    zelASPVideoDecoder decoder;
    bool configured = false;
    std::vector<zelUInt8> buffer;
    zelUInt32 used = 0;
};

TEST(AspVideoDecoder, ReportsNameOutputSizeAndAccessUnitTypes) {
    aspDecoder d("mp4v_asp_order.m4v");
    ASSERT_TRUE(d.configured);
    EXPECT_STREQ(d.decoder.getName(), "Video: 176 x 144");
    // 176 x 144 samples of 4:2:0 video take 25344 * 3 / 2 = 38016 bytes, and 32 more bytes stand
    // in front of them.
    EXPECT_EQ(d.decoder.getOutputSize(), 38048u);
    // 1 is an intra, 2 a predicted and 3 a bidirectional VOP, in coded order.
    const int types[5] = {1, 2, 3, 2, 3};
    for (size_t i = 0; i < 5; ++i) {
        const auto unit = d.s.unit(i);
        EXPECT_EQ(d.decoder.peekAccessUnitType(unit.data(), static_cast<zelUInt32>(unit.size())),
                  types[i]);
    }
    // Three bytes cannot hold a four-byte start code, so no type is found.
    EXPECT_EQ(d.decoder.peekAccessUnitType(d.s.bytes.data(), 3), 0);
}

TEST(AspVideoDecoder, WaitsForTheReferencesAVopNeeds) {
    aspDecoder d("mp4v_asp_order.m4v"); // I0 P2 B1 P4 B3
    // The units are fed out of order on purpose. P2 is refused while there is no intra picture,
    // and B1 while I0 is the sole reference; once P2 has been decoded after I0, the same B1
    // succeeds.
    EXPECT_EQ(d.decodeUnit(1), result::predictedBeforeIntra);
    EXPECT_EQ(d.decodeUnit(0), result::intraVop | result::pictureWritten);
    EXPECT_EQ(d.decodeUnit(2), result::bidirectionalBeforeReferences);
    EXPECT_EQ(d.decodeUnit(1), result::predictedVop | result::pictureWritten);
    EXPECT_EQ(d.decodeUnit(2), result::bidirectionalVop | result::pictureWritten);
}

TEST(AspVideoDecoder, DecodeModesSkipVopTypes) {
    aspDecoder d("mp4v_asp_order.m4v");
    // A lower mode skips more: 2 leaves out B-VOPs, 1 also P-VOPs and 0 intra VOPs as well. A
    // skipped VOP still reports its type, together with noPicture.
    d.decoder.setDecodeMode(2);
    EXPECT_EQ(d.decodeUnit(0), result::intraVop | result::pictureWritten);
    EXPECT_EQ(d.decodeUnit(1), result::predictedVop | result::pictureWritten);
    EXPECT_EQ(d.decodeUnit(2), result::bidirectionalVop | result::noPicture);
    d.decoder.setDecodeMode(1);
    EXPECT_EQ(d.decodeUnit(3), result::predictedVop | result::noPicture);
    d.decoder.setDecodeMode(0);
    EXPECT_EQ(d.decodeUnit(0), result::intraVop | result::noPicture);
}

TEST(AspVideoDecoder, GlobalMotionVopsArePredictedAndPlaceholdersShowNothing) {
    aspDecoder d("mp4v_asp_xvid_gmc.m4v");
    ASSERT_TRUE(d.configured);
    int sprites = 0;
    int placeholders = 0;
    d.decoder.setDecodeMode(2); // intra and predicted VOPs, S-VOPs included
    for (size_t i = 0; i < d.s.es.units.size(); ++i) {
        const auto unit = d.s.unit(i);
        int type = -1;
        // The type is read from the unit itself, because the decoder's result bits do not tell an
        // S-VOP from a P-VOP.
        ASSERT_TRUE(peekVopType(unit.data(), static_cast<zelUInt32>(unit.size()), type));
        const int bits = d.decodeBytes(unit);
        if (type == vopS) {
            // S-VOPs count as predicted VOPs; the not-coded ones xvid puts after two B-VOPs only
            // hold a place and produce no picture.
            EXPECT_EQ(bits & (result::intraVop | result::predictedVop | result::bidirectionalVop),
                      result::predictedVop);
            if (bits & result::noPicture)
                ++placeholders;
            else
                ++sprites;
        }
    }
    EXPECT_EQ(sprites, 11);
    EXPECT_EQ(placeholders, 10);
}

// The pipeline drains a stream through the stream decoder interface.
TEST(AspVideoDecoder, DrainWritesTheLastReferenceOnce) {
    aspDecoder d("mp4v_asp_order.m4v");
    for (size_t i = 0; i < 5; ++i)
        d.decodeUnit(i);
    // Calling through the base class reference checks that drain is reached by virtual dispatch,
    // as a caller that knows just the interface would use it.
    zelStreamDecoder& generic = d.decoder;
    zelUInt32 used = static_cast<zelUInt32>(d.buffer.size());
    // The fifth unit is a B-VOP, so P4 is still held back as the last reference. The first drain
    // hands it out and the second finds nothing left.
    EXPECT_EQ(generic.drain(d.buffer.data(), &used), result::pictureWritten);
    EXPECT_EQ(used, 38048u);
    used = static_cast<zelUInt32>(d.buffer.size());
    EXPECT_EQ(generic.drain(d.buffer.data(), &used), result::noPicture);
    // After a reset the next intra VOP starts the output with a black picture again.
    d.decoder.handleEvent(zel::decoder::event::stop);
    EXPECT_EQ(d.decodeUnit(0), result::intraVop | result::pictureWritten);
    // Byte 32 is the first luma sample. It is 0 because this intra VOP has no reference before it
    // to output, so a black picture is written in its place.
    EXPECT_EQ(d.buffer[32], 0);
    used = static_cast<zelUInt32>(d.buffer.size());
    EXPECT_EQ(d.decoder.drain(d.buffer.data(), &used), result::pictureWritten);
    // Row 72, column 88 is the middle of the luma plane. A sample other than 0 there shows that
    // drain wrote the intra picture and not the black one again.
    EXPECT_NE(d.buffer[32 + 176 * 72 + 88], 0);
}

TEST(AspVideoDecoder, TooSmallOutputOnTheFirstIntraPictureIsNoPicture) {
    aspDecoder d("mp4v_asp_order.m4v");
    const auto unit = d.s.unit(0);
    const zelUInt8* p = unit.data();
    const zelUInt32 n = static_cast<zelUInt32>(unit.size());
    // Far below the 38048 bytes a picture needs. The VOP type is still reported, while the size
    // and the buffer keep the values they had before the call.
    zelUInt32 small = 1000;
    EXPECT_EQ(d.decoder.decode(1, &p, &n, d.buffer.data(), &small, nullptr),
              result::intraVop | result::noPicture);
    EXPECT_EQ(small, 1000u);
    EXPECT_EQ(d.buffer[32], 0xAA);
}

TEST(AspVideoDecoder, FollowsThePostFilterParameterOfItsTree) {
    // Declared before the decoder so that it is destroyed after it: the decoder listens to this
    // tree until the end of the test.
    zel::config::params tree;
    tree.set(postFilterPath, "deblockSelective");
    aspDecoder d("mp4v_asp_order.m4v");
    // A value set before listening starts is taken over at once; the later change arrives without
    // another call.
    d.decoder.listenToParameters(&tree);
    EXPECT_EQ(d.decoder.postFilterMode(), postFilter::selective);
    tree.set(postFilterPath, "deblockEightTap");
    EXPECT_EQ(d.decoder.postFilterMode(), postFilter::eightTap);
}

TEST(AspVideoDecoder, OutputOffLeavesTheBufferAlone) {
    aspDecoder d("mp4v_asp_order.m4v");
    d.decoder.outputOff();
    EXPECT_EQ(d.decodeUnit(0), result::intraVop | result::pictureWritten);
    EXPECT_EQ(d.decodeUnit(1), result::predictedVop | result::pictureWritten);
    // With output off the result bits and the size are those of a normal call, so the untouched
    // fill value is what shows that nothing was written.
    EXPECT_EQ(d.used, d.buffer.size());
    for (zelUInt8 b : d.buffer)
        ASSERT_EQ(b, 0xAA);
}

// B-VOPs of a picture of whole macroblocks are decoded straight into the caller's buffer. Each
// call here gets a buffer of its own, freed after the call, with guard bytes around it: the
// pictures must be those written into one buffer kept for every call, nothing may be written
// beside them, and no later call may touch an earlier call's buffer (the sanitizer sees a write
// to a freed one).
TEST(AspVideoDecoder, BidirectionalPicturesGoIntoTheCallersBufferAndNowhereElse) {
    aspDecoder kept("mp4v_asp_order.m4v"); // I0 P2 B1 P4 B3, 176 x 144
    aspDecoder d("mp4v_asp_order.m4v");
    ASSERT_TRUE(d.configured);
    constexpr size_t guard = 64;
    const size_t size = d.decoder.getOutputSize();
    const int expected[5] = {result::intraVop, result::predictedVop, result::bidirectionalVop,
                             result::predictedVop, result::bidirectionalVop};
    for (size_t i = 0; i < 5; ++i) {
        ASSERT_EQ(kept.decodeUnit(i), expected[i] | result::pictureWritten) << i;
        // The filler differs from the 0xAA of the kept buffer. The vector spans 64 + 38048 + 64
        // bytes and is freed at the end of each pass, before the next unit is decoded.
        auto buffer = std::make_unique<std::vector<zelUInt8>>(size + 2 * guard, 0x5A);
        const auto unit = d.s.unit(i);
        const zelUInt8* p = unit.data();
        const zelUInt32 n = static_cast<zelUInt32>(unit.size());
        // The decoder is told the size without the guards, so a write into them is a write beyond
        // what it was given.
        zelUInt32 used = static_cast<zelUInt32>(size);
        const int bits = d.decoder.decode(1, &p, &n, buffer->data() + guard, &used, nullptr);
        ASSERT_EQ(bits, expected[i] | result::pictureWritten) << i;
        ASSERT_EQ(used, size);
        for (size_t g = 0; g < guard; ++g) {
            ASSERT_EQ((*buffer)[g], 0x5A) << "before the picture of call " << i;
            ASSERT_EQ((*buffer)[guard + size + g], 0x5A) << "after the picture of call " << i;
        }
        EXPECT_TRUE(std::equal(kept.buffer.begin(), kept.buffer.end(), buffer->begin() + guard))
            << i;
    }
}

// A reference VOP outputs the reference before it, copied while the VOP decodes; when its data
// stops part way down the picture the rest of the copy is still made.
TEST(AspVideoDecoder, ReferenceCutShortStillOutputsTheWholePictureBeforeIt) {
    aspDecoder whole("mp4v_asp_order.m4v"); // I0 P2 B1 P4 B3
    whole.decodeUnit(0);
    ASSERT_EQ(whole.decodeUnit(1), result::predictedVop | result::pictureWritten);
    // The call for P2 has output I0, so this copy is the intra picture that each shortened P2
    // below must output too.
    const std::vector<zelUInt8> intra = whole.buffer;
    for (const int eighths : {1, 3, 5, 7}) {
        aspDecoder cut("mp4v_asp_order.m4v");
        cut.decodeUnit(0);
        auto unit = cut.s.unit(1);
        // Rounds down: a unit of 1001 bytes cut to 3/8 keeps 375. The start code and the VOP
        // header stay in place, and the data ends at a different height of the picture each time.
        unit.resize(unit.size() * static_cast<size_t>(eighths) / 8);
        EXPECT_EQ(cut.decodeBytes(unit), result::predictedVop | result::pictureWritten)
            << eighths << "/8 of the VOP";
        EXPECT_EQ(cut.used, whole.used);
        EXPECT_TRUE(cut.buffer == intra) << eighths << "/8 of the VOP";
    }
}

// Bit position of the first macroblock of an I- or P-VOP of the streams made by ffmpeg.
size_t firstMacroblockBit(const std::vector<zelUInt8>& unit, const zelVideoLayer& layer) {
    // Steps over the VOP header field by field. The unit must contain a VOP start code, and the
    // layer must be rectangular, progressive and without complexity estimation, since such layers
    // would add header fields that are not skipped here.
    size_t start = 0;
    while (!(unit[start] == 0 && unit[start + 1] == 0 && unit[start + 2] == 1 &&
             unit[start + 3] == 0xB6))
        ++start;
    zelBitReader reader;
    initBitReader(reader, unit.data() + start + 4, static_cast<zelUInt32>(unit.size() - start - 4));
    const int type = static_cast<int>(getBits(reader, 2));
    // modulo_time_base is a run of ones closed by a zero; the loop consumes the zero as well.
    while (getBit(reader)) {
    }
    getBits(reader, 1 + layer.timeIncrementBits + 1 + 1); // markers, increment, vop_coded
    if (type == vopP)
        getBit(reader); // vop_rounding_type
    // The three bits are intra_dc_vlc_thr, followed by the quantiser.
    getBits(reader, 3 + layer.quantPrecision);
    if (type == vopP)
        getBits(reader, 3); // vop_fcode_forward
    // The reader counts from behind the start code, so the bytes before it are added: with the
    // start code at byte 0, the result is 32 plus the header bits read.
    return (start + 4) * 8 + static_cast<size_t>(bitPosition(reader));
}

// Spells the bytes out as a string of 0 and 1 characters, most significant bit first, so that bits
// can go in at a position that is not on a byte boundary, then packs them again. If the total is
// no multiple of 8, the last byte is filled up with zeros.
std::vector<zelUInt8> insertBits(const std::vector<zelUInt8>& bytes, size_t at,
                                 const std::string& bits) {
    std::string all;
    for (zelUInt8 b : bytes) {
        for (int i = 7; i >= 0; --i)
            all += ((b >> i) & 1) ? '1' : '0';
    }
    all.insert(at, bits);
    std::vector<zelUInt8> out((all.size() + 7) / 8);
    for (size_t i = 0; i < all.size(); ++i) {
        if (all[i] == '1')
            out[i / 8] |= static_cast<zelUInt8>(0x80 >> (i % 8));
    }
    return out;
}

TEST(AspVideoDecoder, MacroblockTypeStuffingIsSkippedInIntraAndPredictedVops) {
    aspDecoder plain("mp4v_asp_order.m4v");
    aspDecoder stuffed("mp4v_asp_order.m4v");
    // Refers to the layer inside the decoder, which supplies the field widths that
    // firstMacroblockBit needs.
    const zelVideoLayer& layer = *plain.decoder.baseLayer();
    // I-VOPs stuff with the MCBPC code 000000001; P-VOPs with not_coded 0 and 000000001.
    // Whole bytes of stuffing keep the video packets behind byte-aligned.
    std::string intraStuffing;
    // Eight intra codes of 9 bits make 72 bits, or 9 bytes; four predicted ones of 10 bits make 40
    // bits, or 5 bytes.
    std::string predictedStuffing;
    for (int i = 0; i < 8; ++i)
        intraStuffing += "000000001";
    for (int i = 0; i < 4; ++i)
        predictedStuffing += "0000000001";
    const auto intra = plain.s.unit(0);
    const auto predicted = plain.s.unit(1);
    const auto intraStuffed = insertBits(intra, firstMacroblockBit(intra, layer), intraStuffing);
    const auto predictedStuffed =
        insertBits(predicted, firstMacroblockBit(predicted, layer), predictedStuffing);
    EXPECT_EQ(plain.decodeBytes(intra), stuffed.decodeBytes(intraStuffed));
    EXPECT_EQ(plain.decodeBytes(predicted), stuffed.decodeBytes(predictedStuffed));
    EXPECT_EQ(plain.buffer, stuffed.buffer); // the intra picture
    // The predicted pictures are still held as last references. Without draining both decoders, an
    // error in the stuffed P-VOP would go unnoticed.
    zelUInt32 used = static_cast<zelUInt32>(plain.buffer.size());
    EXPECT_EQ(plain.decoder.drain(plain.buffer.data(), &used), result::pictureWritten);
    used = static_cast<zelUInt32>(stuffed.buffer.size());
    EXPECT_EQ(stuffed.decoder.drain(stuffed.buffer.data(), &used), result::pictureWritten);
    EXPECT_EQ(plain.buffer, stuffed.buffer); // the predicted picture
}

TEST(AspVideoDecoder, DirectModeWithEqualReferenceTimesDecodes) {
    // Two references with the same time make TRD 0: direct mode must not divide by it.
    const asptest::splitStream s("mp4v_asp_qpel_bf2.m4v");
    // This test drives the layer without a decoder object, so that it can change the reference
    // times between two VOPs; it therefore has to release the layer itself.
    zelVideoLayer layer;
    ASSERT_TRUE(
        aspConfigureLayer(s.es.config.data(), static_cast<zelUInt32>(s.es.config.size()), layer));
    auto decode = [&](size_t i) {
        const auto unit = s.unit(i);
        return decodeVop(unit.data(), static_cast<zelUInt32>(unit.size()), nullptr, layer);
    };
    ASSERT_EQ(decode(0), 1);
    ASSERT_EQ(decode(1), 1);
    // The time between the references, TRD, is lastReferenceTime minus previousReferenceTime, so
    // equal values make it 0 for the B-VOP that follows.
    layer.previousReferenceTime = layer.lastReferenceTime;
    ASSERT_EQ(layer.codingType, vopP);
    EXPECT_EQ(decode(2), 1);
    EXPECT_EQ(layer.codingType, vopB);
    releaseLayer(layer);
}

TEST(AspVideoDecoder, OverlappedMotionCompensationBlendsPredictedPictures) {
    // The bf2 stream with its layer header rewritten to switch overlapped block motion
    // compensation on: intra pictures stay, predicted ones change but stay close.
    const asptest::splitStream s("mp4v_asp_bf2.m4v");
    zelVideoLayer original;
    ASSERT_TRUE(aspConfigureLayer(s.es.config.data(), static_cast<zelUInt32>(s.es.config.size()),
                                  original));
    // The access units are kept as they are, so the new header must agree with the old one in
    // whatever affects their parsing. The resolution, for instance, sets the width of the time
    // increment: 25 needs 5 bits, and another width would shift the fields behind it.
    asptest::aspFields f;
    f.width = original.width;
    f.height = original.height;
    f.resolution = original.timeIncrementResolution;
    f.resyncMarkerDisable = original.resyncMarkerDisable;
    f.obmcDisable = 0;
    auto overlapped = s.bytes;
    const auto config = asptest::makeAspConfig(f);
    // Swaps the configuration at the front of the stream for the new one, which may have a
    // different length.
    overlapped.erase(overlapped.begin(),
                     overlapped.begin() + static_cast<long>(s.es.config.size()));
    overlapped.insert(overlapped.begin(), config.begin(), config.end());
    const auto plain = vdectest::decodeStream<zelASPVideoDecoder>(s.bytes.data(), s.bytes.size());
    const auto blended =
        vdectest::decodeStream<zelASPVideoDecoder>(overlapped.data(), overlapped.size());
    ASSERT_TRUE(blended.configured);
    ASSERT_EQ(blended.pictures.size(), plain.pictures.size());
    EXPECT_EQ(blended.pictures[0], plain.pictures[0]);
    size_t changed = 0;
    // Checks both directions: each picture must stay above 30 dB against the plain one, and at
    // least one must differ, or the flag would have had no effect.
    for (size_t i = 1; i < 4; ++i) {
        changed += blended.pictures[i] != plain.pictures[i];
        EXPECT_GT(vdectest::psnr(plain.pictures[i], blended.pictures[i].data()), 30.0) << i;
    }
    EXPECT_GT(changed, 0u);
    releaseLayer(original);
}

// Deterministic damage: every run corrupts the same bits.
class damage {
public:
    explicit damage(std::uint32_t seed) : m_state(seed) {}
    // A linear congruential generator on 32-bit wrapping arithmetic. The low 8 bits are dropped
    // because they repeat after short periods: bit 0 merely alternates, and callers take small
    // remainders.
    std::uint32_t next() {
        m_state = m_state * 1664525u + 1013904223u;
        return m_state >> 8;
    }

private:
    std::uint32_t m_state;
};

// Decodes damaged access units with a decoder configured from the undamaged headers, each in a
// buffer of its own size so that the address sanitizer catches a read past it.
void decodeDamaged(const asptest::splitStream& s, const std::vector<zelUInt8>& damaged,
                   size_t units, postFilter filter) {
    // A fresh decoder for each damaged copy, so that state left by one kind of damage cannot
    // influence the next.
    zelASPVideoDecoder decoder;
    decoder.init(1);
    decoder.setPostFilter(filter);
    const zelUInt8* config = s.es.config.data();
    const zelUInt32 configSize = static_cast<zelUInt32>(s.es.config.size());
    ASSERT_EQ(decoder.setDecoderConfig(1, &config, &configSize), 0);
    std::vector<zelUInt8> buffer(decoder.getOutputSize());
    for (size_t i = 0; i < s.es.units.size() && i < units; ++i) {
        const auto& u = s.es.units[i];
        if (u.offset >= damaged.size())
            break;
        // Clips the unit to what is left after a cut: a unit of 300 bytes at offset 1000 in 1100
        // bytes keeps 100. A unit that would start at or beyond the end stops the loop instead.
        const size_t size = std::min<size_t>(u.size, damaged.size() - u.offset);
        const std::vector<zelUInt8> unit(damaged.begin() + static_cast<long>(u.offset),
                                         damaged.begin() + static_cast<long>(u.offset + size));
        const zelUInt8* p = unit.data();
        const zelUInt32 n = static_cast<zelUInt32>(unit.size());
        zelUInt32 used = static_cast<zelUInt32>(buffer.size());
        // The result is ignored; the call is made so that peeking meets the damaged bytes as well.
        decoder.peekAccessUnitType(p, n);
        // No particular result is expected from damaged data. If a picture is reported, its size
        // must fit the buffer.
        if (decoder.decode(1, &p, &n, buffer.data(), &used, nullptr) & result::pictureWritten) {
            ASSERT_LE(used, buffer.size());
        }
    }
    // Draining outputs a reference that may have been built from damaged data.
    zelUInt32 used = static_cast<zelUInt32>(buffer.size());
    decoder.drain(buffer.data(), &used);
    decoder.release();
}

TEST(AspVideoDecoder, DamagedStreamsDecodeWithoutFault) {
    const char* const streams[] = {"mp4v_asp_qpel_bf2.m4v", "mp4v_asp_xvid_gmc.m4v",
                                   "mp4v_asp_xvid_gmc_200x120.m4v", "mp4v_asp_datapart.m4v"};
    for (const char* name : streams) {
        SCOPED_TRACE(name);
        const asptest::splitStream s(name);
        const size_t units = std::min<size_t>(s.es.units.size(), 12);
        // Units cut short.
        for (size_t i = 0; i < 6; ++i) {
            const size_t size = s.es.units[i].size;
            // Keeps 1 byte, which is less than a start code, then 6 bytes, a third of the unit,
            // and all but its last byte.
            for (const size_t keep : {size_t{1}, size_t{6}, size / 3, size - 1}) {
                auto damaged = s.bytes;
                damaged.resize(s.es.units[i].offset + keep);
                // Units before i are whole and provide the references, so the cut unit is decoded
                // in a normal state and comes last.
                decodeDamaged(s, damaged, i + 1, postFilter::off);
            }
        }
        // Flipped bits.
        const size_t end = s.es.units[units - 1].offset + s.es.units[units - 1].size;
        // Seeding with the stream's size gives each run the same damage.
        damage random(static_cast<std::uint32_t>(s.bytes.size()));
        for (int round = 0; round < 12; ++round) {
            auto damaged = s.bytes;
            // The first six rounds flip 1 to 4 bits, which lets parsing get far into the data; the
            // other six flip 1 to 60.
            const int flips = 1 + static_cast<int>(random.next() % (round < 6 ? 4 : 60));
            for (int k = 0; k < flips; ++k) {
                // Positions run from the end of the configuration to the end of the last unit
                // tested, so a flip is not wasted on bytes that are not decoded.
                const size_t at = s.es.config.size() + random.next() % (end - s.es.config.size());
                damaged[at] ^= static_cast<zelUInt8>(1u << (random.next() % 8));
            }
            decodeDamaged(s, damaged, units, round % 2 ? postFilter::eightTap : postFilter::off);
        }
    }
}

} // namespace
