/*
 * Drives zelScalableVideoDecoder through its public calls and checks the result flags, the byte
 * counts and the contents of the output buffer. Most tests use a fixture that splits a stream into
 * access units and configures the decoder, then decode chosen units in an order that matters.
 * Output runs one picture late: decoding unit n + 1 of this stream writes picture n, and the first
 * unit writes a black one. Expected pictures come from a complete vdectest::decodeStream run over
 * the same data. The other tests build their own decoder to look at refusals, post filter texts,
 * listener lifetime and two layers.
 */
#include "VdecTestSupport.h"

#include "client2/decoders/video/common/zelVideoDiag.h"
#include "config/params.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace zel::vdec;

// A decoder configured with the 176x144 fixture, and its access units.
class decoderWithStream : public testing::Test {
protected:
    void SetUp() override {
        stream = vdectest::readData("mp4v_sp_176x144.m4v");
        es = splitVisualStream(stream.data(), stream.size());
        // Tests index units up to 16. A fatal failure in SetUp keeps the test body from running,
        // so those accesses stay in range.
        ASSERT_GE(es.units.size(), 20u);
        decoder.init(1);
        const zelUInt8* config = es.config.data();
        const zelUInt32 size = static_cast<zelUInt32>(es.config.size());
        ASSERT_EQ(decoder.setDecoderConfig(1, &config, &size), 0);
        // The output size is known once the configuration is accepted. The 0xAA fill lets tests
        // see whether a byte was written.
        buffer.assign(decoder.getOutputSize(), 0xAA);
    }
    void TearDown() override { decoder.release(); }

    // Resets used to the full capacity first, because decode replaces it with the number of bytes
    // written. The buffer keeps its contents between calls.
    int decodeUnit(size_t index) {
        const zelUInt8* p = stream.data() + es.units[index].offset;
        const zelUInt32 n = es.units[index].size;
        used = static_cast<zelUInt32>(buffer.size());
        return decoder.decode(1, &p, &n, buffer.data(), &used, nullptr);
    }

    // es refers to this vector by offset, so it must not change while units are being decoded.
    std::vector<zelUInt8> stream;
    visualStream es;
    zelScalableVideoDecoder decoder;
    std::vector<zelUInt8> buffer;
    zelUInt32 used = 0;
};

TEST_F(decoderWithStream, ReportsNameAndOutputSize) {
    EXPECT_STREQ(decoder.getName(), "Video: 176 x 144");
    // A 32-byte header plus 176 * 144 * 3 / 2 = 38016 bytes of 4:2:0 picture.
    EXPECT_EQ(decoder.getOutputSize(), 38048u);
    // 1 stands for an intra unit, 2 for a predicted one and 0 for no answer, as with the three
    // bytes below, which are too few for a start code.
    EXPECT_EQ(decoder.peekAccessUnitType(stream.data() + es.units[0].offset, es.units[0].size), 1);
    EXPECT_EQ(decoder.peekAccessUnitType(stream.data() + es.units[1].offset, es.units[1].size), 2);
    EXPECT_EQ(decoder.peekAccessUnitType(stream.data(), 3), 0);
}

TEST_F(decoderWithStream, FirstIntraPictureComesOutBlackAndPicturesOneLate) {
    // No earlier picture exists yet, so a black one is written in its place and the decoded one is
    // held back.
    EXPECT_EQ(decodeUnit(0), result::intraVop | result::pictureWritten);
    EXPECT_EQ(used, 38048u);
    EXPECT_EQ(buffer[9], 176);
    EXPECT_EQ(buffer[11], 144);
    EXPECT_EQ(buffer[12], formatYuv420);
    EXPECT_EQ(buffer[13], 8);
    // Luma takes bytes 32 to 25375 and is 0; chroma takes bytes 25376 to 38047 and is 127. The
    // checks touch the first and last byte of each range.
    EXPECT_EQ(buffer[32], 0);
    EXPECT_EQ(buffer[32 + 176 * 144 - 1], 0);
    EXPECT_EQ(buffer[32 + 176 * 144], 127);
    EXPECT_EQ(buffer[38047], 127);

    EXPECT_EQ(decodeUnit(1), result::predictedVop | result::pictureWritten);
    const auto first = vdectest::decodeStream(stream.data(), stream.size());
    // Unit 1 brings out picture 0, compared behind the 32-byte header.
    EXPECT_EQ(0, std::memcmp(buffer.data() + 32, first.pictures[0].data(), 38016));
}

// A predicted picture outputs the picture before it, copied while it decodes; when its data
// stops part way down the picture the rest of the copy is still made.
TEST_F(decoderWithStream, PredictedPictureCutShortStillOutputsTheWholePictureBeforeIt) {
    const auto whole = vdectest::decodeStream(stream.data(), stream.size());
    ASSERT_GE(whole.pictures.size(), 3u);
    decodeUnit(0);
    decodeUnit(1);
    for (const int eighths : {1, 3, 5, 7}) {
        // Unit 2 outputs picture 1, which the full unit 1 just made.
        const zelUInt8* p = stream.data() + es.units[2].offset;
        // Keeps 1/8 to 7/8 of the unit, so the data stops at different heights: of 800 bytes, 100,
        // 300, 500 and 700 remain.
        const zelUInt32 n = es.units[2].size * static_cast<zelUInt32>(eighths) / 8;
        used = static_cast<zelUInt32>(buffer.size());
        // The flags are those of an undamaged unit, and the picture compared is the earlier one;
        // what the cut unit itself decoded to is not examined.
        EXPECT_EQ(decoder.decode(1, &p, &n, buffer.data(), &used, nullptr),
                  result::predictedVop | result::pictureWritten)
            << eighths << "/8 of the picture";
        EXPECT_EQ(0, std::memcmp(buffer.data() + 32, whole.pictures[1].data(), 38016))
            << eighths << "/8 of the picture";
        // Units 0 and 1 again, so that the decoder holds picture 1 once more.
        decodeUnit(0);
        // Unit 0 is intra and needs nothing from the cut picture, so unit 1 again predicts from an
        // intact reference.
        decodeUnit(1);
    }
}

TEST_F(decoderWithStream, PredictedPictureBeforeAnyIntraPictureIsRefused) {
    std::memset(buffer.data(), 0xAA, buffer.size());
    EXPECT_EQ(decodeUnit(1), result::predictedBeforeIntra);
    // The first luma byte still has the fill value, so the refused unit wrote no picture.
    EXPECT_EQ(buffer[32], 0xAA);
    // A B-VOP header after an I-VOP but before any P-VOP.
    EXPECT_EQ(decodeUnit(0) & result::intraVop, result::intraVop);
    // The two bits behind the start code, 10 in 0x80, give the type 2, a B-VOP. It needs two
    // reference pictures and only the intra one has been decoded.
    const zelUInt8 bVop[] = {0x00, 0x00, 0x01, 0xB6, 0x80, 0x00, 0x00, 0x00};
    const zelUInt8* p = bVop;
    const zelUInt32 n = sizeof(bVop);
    used = static_cast<zelUInt32>(buffer.size());
    EXPECT_EQ(decoder.decode(1, &p, &n, buffer.data(), &used, nullptr),
              result::bidirectionalBeforeReferences);
}

TEST_F(decoderWithStream, IntraOnlyModeSkipsPredictedPictures) {
    decoder.setDecodeMode(1);
    decodeUnit(0);
    // Units 1 to 14 are the predicted pictures between the I-VOPs at 0 and 15.
    for (size_t i = 1; i < 15; ++i)
        EXPECT_EQ(decodeUnit(i), result::predictedVop | result::noPicture) << i;
    // The next I-VOP outputs the previous intra picture.
    EXPECT_EQ(decodeUnit(15), result::intraVop | result::pictureWritten);
    const auto all = vdectest::decodeStream(stream.data(), stream.size());
    // Picture 0 has been held since unit 0, because the skipped units did not replace it.
    EXPECT_EQ(0, std::memcmp(buffer.data() + 32, all.pictures[0].data(), 38016));
    decoder.setDecodeMode(7); // unknown modes decode nothing
    EXPECT_EQ(decodeUnit(16), result::predictedVop | result::noPicture);
}

TEST_F(decoderWithStream, DisabledOutputLeavesTheBufferAlone) {
    decoder.outputOff();
    std::memset(buffer.data(), 0xAA, buffer.size());
    // With output off the flags still say that a picture was written; the untouched buffer is what
    // shows the difference.
    EXPECT_EQ(decodeUnit(0) & result::pictureWritten, result::pictureWritten);
    EXPECT_EQ(decodeUnit(1), result::predictedVop | result::pictureWritten);
    EXPECT_EQ(buffer[0], 0xAA);
    EXPECT_EQ(buffer[40], 0xAA);
    decoder.outputOn();
    // Decoding went on while output was off, so the next unit can deliver a picture at once.
    EXPECT_EQ(decodeUnit(2), result::predictedVop | result::pictureWritten);
    EXPECT_EQ(buffer[12], formatYuv420);
}

TEST_F(decoderWithStream, TooSmallOutputBufferGetsNoPicture) {
    // Gives unit 1 a picture to output, so that the missing room is the one reason for getting
    // none.
    decodeUnit(0);
    const zelUInt8* p = stream.data() + es.units[1].offset;
    const zelUInt32 n = es.units[1].size;
    // Only the stated capacity is small. The real buffer is full size, so a stray write would
    // change the fill bytes instead of running past the end.
    zelUInt32 small = 1000;
    std::memset(buffer.data(), 0xAA, buffer.size());
    EXPECT_EQ(decoder.decode(1, &p, &n, buffer.data(), &small, nullptr),
              result::predictedVop | result::noPicture);
    // When nothing is written the count keeps the value passed in.
    EXPECT_EQ(small, 1000u);
    EXPECT_EQ(buffer[0], 0xAA);
}

TEST_F(decoderWithStream, TooSmallOutputOnTheFirstIntraPictureIsNoPicture) {
    const zelUInt8* p = stream.data() + es.units[0].offset;
    const zelUInt32 n = es.units[0].size;
    zelUInt32 small = 1000;
    std::memset(buffer.data(), 0xAA, buffer.size());
    EXPECT_EQ(decoder.decode(1, &p, &n, buffer.data(), &small, nullptr),
              result::intraVop | result::noPicture);
    EXPECT_EQ(small, 1000u);
    EXPECT_EQ(buffer[32], 0xAA);
    // The black picture is lost, not postponed: the next picture is the decoded intra one.
    EXPECT_EQ(decodeUnit(1), result::predictedVop | result::pictureWritten);
    const auto all = vdectest::decodeStream(stream.data(), stream.size());
    // Getting picture 0 here shows that the one-picture delay is unchanged by the failed output.
    EXPECT_EQ(0, std::memcmp(buffer.data() + 32, all.pictures[0].data(), 38016));
}

// The pipeline ends a stream through the stream decoder interface: the reference picture held
// back comes out once, then nothing.
TEST_F(decoderWithStream, DrainThroughTheInterfaceWritesTheHeldPictureOnce) {
    // Calling through the base class checks that drain is reached the way a generic caller reaches
    // it.
    zelStreamDecoder& generic = decoder;
    used = static_cast<zelUInt32>(buffer.size());
    // Nothing has been decoded, so nothing is held back yet.
    EXPECT_EQ(generic.drain(buffer.data(), &used), result::noPicture);
    for (size_t i = 0; i < es.units.size(); ++i)
        decodeUnit(i);
    used = static_cast<zelUInt32>(buffer.size());
    // Each unit writes the picture before it, so the last picture has no later unit to bring it
    // out and needs the drain.
    EXPECT_EQ(generic.drain(buffer.data(), &used), result::pictureWritten);
    EXPECT_EQ(used, 38048u);
    const auto all = vdectest::decodeStream(stream.data(), stream.size());
    EXPECT_EQ(0, std::memcmp(buffer.data() + 32, all.pictures.back().data(), 38016));
    used = static_cast<zelUInt32>(buffer.size());
    EXPECT_EQ(generic.drain(buffer.data(), &used), result::noPicture);
}

// The decoder context's configuration selects the post filter, before and while decoding.
TEST_F(decoderWithStream, FollowsThePostFilterParameterOfItsTree) {
    zel::config::params tree;
    tree.set(postFilterPath, "deblockFourTap");
    // The text was set before the decoder began to listen, so attaching must read the current
    // value and not just wait for changes.
    decoder.listenToParameters(&tree);
    EXPECT_EQ(decoder.postFilterMode(), postFilter::fourTap);
    decodeUnit(0);
    tree.set(postFilterPath, "deblockEightTap");
    EXPECT_EQ(decoder.postFilterMode(), postFilter::eightTap);
    // Texts that name no mode, other types and other paths leave the mode alone.
    tree.set(postFilterPath, "deblockSoftly");
    tree.set(postFilterPath, 2);
    tree.set("/visual/mpeg4/other", "deblockOff");
    EXPECT_EQ(decoder.postFilterMode(), postFilter::eightTap);
    zel::config::params replacement;
    replacement.set(postFilterPath, "deblockOff");
    // Assigning a whole tree must tell the listener as well, and must not drop it.
    tree = replacement;
    EXPECT_EQ(decoder.postFilterMode(), postFilter::off);
    // The filter reaches the pictures decoded after the change.
    tree.set(postFilterPath, "deblockEightTap");
    // Picture 0 was decoded while the four-tap mode was set but is written now with the eight-tap
    // filter: the mode in force at output time decides.
    EXPECT_EQ(decodeUnit(1) & result::pictureWritten, result::pictureWritten);
    const auto filtered =
        vdectest::decodeStream(stream.data(), stream.size(), postFilter::eightTap);
    EXPECT_EQ(0, std::memcmp(buffer.data() + 32, filtered.pictures[0].data(), 38016));
    // Once it listens elsewhere, the old tree changes nothing.
    decoder.listenToParameters(nullptr);
    tree.set(postFilterPath, "deblockOff");
    // Detaching keeps the last mode; it does not go back to off.
    EXPECT_EQ(decoder.postFilterMode(), postFilter::eightTap);
}

TEST(ScalableVideoDecoder, StopsListeningWhenDestroyed) {
    zel::config::params tree;
    {
        // The inner scope destroys the decoder before the tree changes. A registration left behind
        // would make the set call below reach a dead object.
        zelScalableVideoDecoder decoder;
        decoder.listenToParameters(&tree);
    }
    EXPECT_TRUE(tree.set(postFilterPath, "deblockEightTap")); // no listener left to call
}

// An interlaced layer of version 1 reaches this decoder, not the advanced simple one; it is
// refused in words that name the tool.
TEST(ScalableVideoDecoder, RefusesAnInterlacedLayerNamingInterlacing) {
    vdectest::volFields fields;
    fields.interlaced = 1;
    const auto config = vdectest::makeConfig(fields);
    zelScalableVideoDecoder decoder;
    decoder.init(1);
    const zelUInt8* p = config.data();
    const zelUInt32 n = static_cast<zelUInt32>(config.size());
    // A refused configuration returns 1 and leaves a text in refusal(); an accepted one returns 0.
    EXPECT_EQ(decoder.setDecoderConfig(1, &p, &n), 1);
    ASSERT_NE(decoder.refusal(), nullptr);
    EXPECT_NE(std::strstr(decoder.refusal(), "interlaced"), nullptr);
    fields.interlaced = 0;
    const auto plain = vdectest::makeConfig(fields);
    p = plain.data();
    const zelUInt32 m = static_cast<zelUInt32>(plain.size());
    // The same decoder must accept a good configuration after a refusal, and the old refusal text
    // must go.
    EXPECT_EQ(decoder.setDecoderConfig(1, &p, &m), 0);
    EXPECT_EQ(decoder.refusal(), nullptr);
    decoder.release();
}

TEST_F(decoderWithStream, StopEventRestartsWithABlackPicture) {
    decodeUnit(0);
    decodeUnit(1);
    decoder.handleEvent(zel::decoder::event::stop);
    // Stop drops the reference pictures, so a predicted unit is refused although units 0 and 1 had
    // been decoded.
    EXPECT_EQ(decodeUnit(2), result::predictedBeforeIntra);
    // The I-VOP starts over as at the beginning of a stream: black comes out and the decoded
    // picture is held back.
    EXPECT_EQ(decodeUnit(15), result::intraVop | result::pictureWritten);
    EXPECT_EQ(buffer[32], 0);
    EXPECT_EQ(buffer[32 + 176 * 144], 127);
    // The configuration outlives the stop event, which is why decoding resumed without another
    // setDecoderConfig.
    EXPECT_EQ(decoder.getOutputSize(), 38048u);
}

TEST(ScalableVideoDecoder, PostFilterTextsSelectTheMode) {
    zelScalableVideoDecoder decoder;
    struct textCase {
        const char* text;
        bool accepted;
        postFilter mode;
    };
    // The rows run in order on one decoder, so a rejected text must show the mode of the row
    // before: deblockfourtap differs in case, is refused and leaves eightTap in place.
    const textCase cases[] = {{"deblockEightTap", true, postFilter::eightTap},
                              {"deblockfourtap", false, postFilter::eightTap},
                              {"deblockFourTap", true, postFilter::fourTap},
                              {"", false, postFilter::fourTap},
                              {"deblockSelective", true, postFilter::selective},
                              {"deblockOff", true, postFilter::off}};
    EXPECT_EQ(decoder.postFilterMode(), postFilter::off);
    for (const auto& c : cases) {
        EXPECT_EQ(decoder.setPostFilter(c.text), c.accepted) << c.text;
        EXPECT_EQ(decoder.postFilterMode(), c.mode) << c.text;
    }
}

TEST(ScalableVideoDecoder, NullOutputConfiguresAndUnconfiguredDecodesNothing) {
    zelScalableVideoDecoder decoder;
    decoder.init(1);
    zelUInt8 out[64];
    zelUInt32 size = sizeof(out);
    const zelUInt8 junk[] = {1, 2, 3, 4};
    const zelUInt8* p = junk;
    const zelUInt32 n = sizeof(junk);
    // With a null output the data is taken as configuration. These four bytes hold none, so the
    // result is 1, as for a refused setDecoderConfig.
    EXPECT_EQ(decoder.decode(1, &p, &n, nullptr, nullptr, nullptr), 1);
    // With an output but no accepted configuration the call reports that there is no picture.
    EXPECT_EQ(decoder.decode(1, &p, &n, out, &size, nullptr), result::noPicture);
    EXPECT_STREQ(decoder.getName(), "");
    EXPECT_EQ(decoder.release(), 0);
}

TEST(ScalableVideoDecoder, TwoLayersReportTheEnhancementSizeAndStillOutputPictures) {
    const auto stream = vdectest::readData("mp4v_sp_176x144.m4v");
    const auto es = splitVisualStream(stream.data(), stream.size());
    vdectest::volFields enhancement;
    enhancement.scalability = 1; // spatial, sampling factors 2/1 both ways
    const auto second = vdectest::makeConfig(enhancement);
    zelScalableVideoDecoder decoder;
    decoder.init(2);
    // Layer 0 is the real stream and layer 1 a generated header, so the second layer is configured
    // but never gets picture data.
    const zelUInt8* configs[2] = {es.config.data(), second.data()};
    const zelUInt32 sizes[2] = {static_cast<zelUInt32>(es.config.size()),
                                static_cast<zelUInt32>(second.size())};
    ASSERT_EQ(decoder.setDecoderConfig(2, configs, sizes), 0);
    // The factors of 2/1 double both sides of the 176 x 144 base layer.
    EXPECT_STREQ(decoder.getName(), "Video: 352 x 288");
    std::vector<zelUInt8> buffer(decoder.getOutputSize());
    int written = 0;
    for (size_t i = 0; i < 5; ++i) {
        // The enhancement layer has no data for this picture, given as a null pointer with a size
        // of 0.
        const zelUInt8* units[2] = {stream.data() + es.units[i].offset, nullptr};
        const zelUInt32 counts[2] = {es.units[i].size, 0};
        zelUInt32 used = static_cast<zelUInt32>(buffer.size());
        if (decoder.decode(2, units, counts, buffer.data(), &used, nullptr) &
            result::pictureWritten) {
            ++written;
            // What is written is the base layer picture with its own size, 32 + 38016 bytes,
            // although the name reports the enhancement size.
            EXPECT_EQ(used, 38048u);
            EXPECT_EQ(buffer[9], 176);
        }
    }
    // Five units give five pictures because the black one at the start makes up for the one still
    // held back.
    EXPECT_EQ(written, 5);
    decoder.release();
}

} // namespace
