// The delivery form that descriptors, object descriptor commands and whole access units
// convert into.

#include "MovieBuilder.h"
#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFCommands.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace m4fftest;

// Fixture names are appended directly to this path, which is why it ends in a slash. The macro
// must expand to a string literal.
const std::string dataDir = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/";

// Takes two digits at a time, so "0843" becomes 0x08 0x43. A last single digit is dropped, because
// the loop needs a full pair. The long literals in the tests may break in the middle of a byte,
// since the compiler joins the pieces before this function sees them.
bytes fromHex(const std::string& text) {
    bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<zelUInt8>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

// Copies the bytes, so the result doesn't depend on how long the file keeps its own buffer.
bytes iodOf(zelM4FFFile& file) {
    const zelUInt8* data = nullptr;
    const zelUInt64 length = file.getIODBytes(&data);
    return bytes(data, data + length);
}

// The access units of a track as the reader hands them out.
std::vector<bytes> unitsOf(zelM4FFFile& file, zelUInt32 trackId, int* failure = nullptr) {
    std::vector<bytes> units;
    bool ok = false;
    zelM4FFTrackReader reader(&file, trackId, ok);
    // A reader that could not be opened leaves ok false. The result is then empty and failure
    // keeps the caller's value, which is why callers set it to 0 first.
    while (ok && !reader.isAtEnd()) {
        const zelUInt8* data = nullptr;
        zelUInt32 size = 0;
        const int status = reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr);
        if (status != zelM4FFReadOk) {
            // Units read before the failure are still returned. A caller that expects an error
            // therefore checks both the status and that the list is empty.
            if (failure)
                *failure = status;
            break;
        }
        units.emplace_back(data, data + size);
    }
    return units;
}

// The delivery form of one descriptor read from file-form bytes, without a movie around it.
bytes deliver(const bytes& fileForm, zelM4FFFile* file = nullptr) {
    zelM4FFByteReader reader(fileForm.data(), fileForm.size());
    bool ok = false;
    auto descriptor = zelM4FFBaseDescriptor::parseDescriptor(reader, 0, ok);
    // A failed parse gives the single byte 0xEE and a failed write the single byte 0xFF. A
    // delivered descriptor has at least a tag and a size byte, so neither marker can match an
    // expected result.
    if (!ok)
        return {0xEE};
    zelM4FFBufferInputStream output(1 << 16, 1 << 16);
    zelM4FFDeliveryContext context;
    // The file stays null for descriptors that convert without a movie. Tests whose object
    // descriptors are written in the context of a movie pass one.
    context.file = file;
    context.output = &output;
    // Only a negative return counts as failure here.
    if (descriptor->writeDeliveryForm(context) < 0)
        return {0xFF};
    return bytes(output.data(), output.data() + output.getHeldBytes());
}

// Answers only whether the parser accepts the bytes. The descriptor is dropped at once and nothing
// is converted.
bool parses(const bytes& fileForm) {
    zelM4FFByteReader reader(fileForm.data(), fileForm.size());
    bool ok = false;
    zelM4FFBaseDescriptor::parseDescriptor(reader, 0, ok);
    return ok;
}

TEST(DeliveryForm, SceneFixturesConvertByteForByte) {
    struct Case {
        const char* file;
        const char* iod;
        zelUInt32 odTrack;
        const char* unit;
    };
    // The ES descriptors carry the track's ID, the OCR stream of the clock track (track 4,
    // audio), and the SL configuration that the predefined value 2 stands for.
    const Case cases[] = {
        {"media_video_audio",
         "025f004f01fe2901fe"
         "032e00012000040415010d00011c0000000000000000050618380c800960061000e4000003e80000025820202"
         "000"
         "0843"
         "03260002200004040d01050000bf0000000000000000061000e4000003e800000258202020000843",
         2,
         "018140"
         "015b029f"
         "0357000320000404"
         "3e2011001cd60008306800053c98052f000001b001000001b58913000001000000012000c48d88007d0584121"
         "4"
         "43000001b24c61766335392e33372e313030061000e400003a9800000258202020000843"
         "012c051f"
         "03280004000411401500010f00010a400000fa9005021208061000e40000ac440000025820202000084301330"
         "79f"
         "032f000520000404166c110012e30000971800009718050700140001000103061000e4000003e800000258202"
         "020"
         "000843"},
        // An object descriptor naming a URL, in a track without "mpod" references.
        {"grouping3d", nullptr, 2, "01150113023f107072696d69746976657333642e6d7034"},
        // The padded size field of the file form shrinks to one byte.
        {"mp4_sp_aac_iods", "0207004ffffffefeff", 0, nullptr},
    };
    // A null iod or unit skips that comparison. The last case has no unit, so its track number 0
    // is not used.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        bool ok = false;
        zelM4FFFile file(dataDir + c.file + ".mp4", zelM4FFFile::openExisting, ok);
        ASSERT_TRUE(ok) << file.getError();
        if (c.iod) {
            EXPECT_EQ(iodOf(file), fromHex(c.iod));
        }
        if (c.unit) {
            const std::vector<bytes> units = unitsOf(file, c.odTrack);
            // Each object descriptor track compared here holds exactly one access unit, so the
            // first unit is the whole track.
            ASSERT_EQ(units.size(), 1u);
            EXPECT_EQ(units[0], fromHex(c.unit));
        }
    }
}

// One descriptor of a delivery-form block: tag, payload and the bytes after it.
struct element {
    zelUInt8 tag = 0;
    bytes payload;
};

// Splits a block into its top level and leaves nested descriptors inside the payload, so callers
// call it again on a payload and pass in from the length of the fixed fields ahead of the
// children. A malformed block gives an empty list, even if earlier elements were read, which makes
// a check on the count fail.
std::vector<element> elements(const bytes& block, std::size_t from = 0) {
    std::vector<element> out;
    std::size_t at = from;
    while (at < block.size()) {
        element e;
        e.tag = block[at++];
        zelUInt32 size = 0;
        int length = 0;
        // Each size byte adds seven bits, and a set high bit announces another byte. The bytes
        // 0x81 0x40 give (1 << 7) | 0x40 = 192. A block that ends inside the size field, or a
        // fifth size byte, is rejected.
        do {
            if (at >= block.size() || ++length > 4)
                return {};
            size = (size << 7) | (block[at] & 0x7F);
        } while (block[at++] & 0x80);
        // The payload must end within the block. Without this test the assign below would read
        // past the end.
        if (at + size > block.size())
            return {};
        e.payload.assign(block.begin() + static_cast<std::ptrdiff_t>(at),
                         block.begin() + static_cast<std::ptrdiff_t>(at + size));
        at += size;
        out.push_back(e);
    }
    return out;
}

// Checks an ES descriptor of the delivery form against the track it names.
void checkESDescriptor(zelM4FFFile& file, const element& es) {
    // A failed ASSERT leaves this function but not the calling test, which goes on with its next
    // descriptor.
    ASSERT_EQ(es.tag, 0x03);
    // Two bytes of ES_ID and one of flags are read below without further checks.
    ASSERT_GE(es.payload.size(), 3u);
    const zelUInt32 esId = (zelUInt32(es.payload[0]) << 8) | es.payload[1];
    const zelM4FFTrackAtom* track = file.getTrackAtom(esId);
    // The ID is compared as well as the pointer, so a lookup that answered with a different track
    // would also fail.
    ASSERT_TRUE(track && track->getTrackId() == esId) << "ES_ID " << esId << " names no track";
    const zelUInt8 flags = es.payload[2];
    // Finds the end of the optional fields: 0x80 adds two bytes, 0x40 a length byte and the URL.
    // With flags 0x20 alone, at is 3, where the two-byte OCR stream ID starts.
    std::size_t at = 3 + ((flags & 0x80) ? 2 : 0) + ((flags & 0x40) ? 1 + es.payload[3] : 0);
    // The clock track is its own time reference, so an OCR stream is demanded from the other
    // tracks only. The ID takes two bytes, and the child descriptors start after it.
    if (esId != file.getClockTrackId()) {
        ASSERT_TRUE(flags & 0x20) << "a stream off the clock track has an OCR stream";
        EXPECT_EQ((zelUInt32(es.payload[at]) << 8) | es.payload[at + 1], file.getClockTrackId());
        at += 2;
    }
    bool sawConfig = false, sawSL = false;
    for (const element& child : elements(es.payload, at)) {
        if (child.tag == 0x04)
            sawConfig = true;
        if (child.tag == 0x06) {
            sawSL = true;
            // With predefined 0 the configuration is written out in full. The time stamp
            // resolution is at offset 2 and the OCR resolution at offset 6, both four bytes with
            // the highest byte first.
            ASSERT_EQ(child.payload.size(), 16u);
            EXPECT_EQ(child.payload[0], 0) << "predefined";
            const auto word = [&](std::size_t i) {
                return (zelUInt32(child.payload[i]) << 24) |
                       (zelUInt32(child.payload[i + 1]) << 16) |
                       (zelUInt32(child.payload[i + 2]) << 8) | child.payload[i + 3];
            };
            // Time stamps run in the track's media time scale and the clock reference in the
            // movie's. In the scene stream of media_video_audio the two words are 0x3E8 = 1000 and
            // 0x258 = 600.
            EXPECT_EQ(word(2), track->getMediaTimeScale());
            EXPECT_EQ(word(6), file.getTimeScale());
        }
    }
    // The loop above checks nothing when the children can't be split, so the two flags make sure
    // that both descriptors were really found.
    EXPECT_TRUE(sawConfig && sawSL);
}

// Follows a scene the way a receiver would: the initial descriptor gives the first streams, then
// the updates in the object descriptor tracks give the rest. Each ES descriptor met on the way is
// checked against its track, so no expected bytes are needed per fixture.
TEST(DeliveryForm, EveryObjectDescriptorOfTheScenesNamesItsTracksFully) {
    const char* scenes[] = {"audio_nodes",        "commands_nodes",    "grouping3d",
                            "later_nodes",        "media_asp_video",   "media_images_2d",
                            "media_png_3d",       "media_video_audio", "shapes2d",
                            "media_png_3d.hinted"};
    for (const char* scene : scenes) {
        SCOPED_TRACE(scene);
        bool ok = false;
        zelM4FFFile file(dataDir + scene + ".mp4", zelM4FFFile::openExisting, ok);
        ASSERT_TRUE(ok) << file.getError();
        const std::vector<element> iod = elements(iodOf(file));
        ASSERT_EQ(iod.size(), 1u);
        ASSERT_EQ(iod[0].tag, 0x02);
        // Bit 0x20 of the second byte is the URL flag. The offset 7 used below holds only without
        // a URL: two bytes of ID and flags, then five profile bytes.
        ASSERT_FALSE(iod[0].payload[1] & 0x20) << "no URL";
        const std::vector<element> streams = elements(iod[0].payload, 7);
        EXPECT_FALSE(streams.empty());
        for (const element& es : streams)
            checkESDescriptor(file, es);
        for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
            if (entry.handlerType != zelM4FFCode("odsm"))
                continue;
            for (const bytes& unit : unitsOf(file, entry.trackId)) {
                for (const element& command : elements(unit)) {
                    // Only object descriptor updates carry object descriptors; other commands are
                    // passed over.
                    if (command.tag != 0x01)
                        continue;
                    for (const element& od : elements(command.payload)) {
                        ASSERT_EQ(od.tag, 0x01) << "object descriptors take their delivery tag";
                        // An object descriptor with a URL points elsewhere and has no ES
                        // descriptors to check. Without one, the children start right after the
                        // two bytes of ID and flags.
                        if (od.payload[1] & 0x20)
                            continue;
                        for (const element& es : elements(od.payload, 2))
                            checkESDescriptor(file, es);
                    }
                }
            }
        }
    }
}

// Writes the size in four bytes, as the file form may, and expects the shortest form back. The
// cases lie on the limits of seven and fourteen bits: 127 fits one byte, 128 needs two (0x81 0x00)
// and 16384 = 1 << 14 needs three (0x81 0x80 0x00).
TEST(DeliveryForm, SizeFieldsTakeTheFewestBytes) {
    struct Case {
        zelUInt32 payload;
        bytes header;
    };
    const Case cases[] = {{0, {0x40, 0x00}},
                          {127, {0x40, 0x7F}},
                          {128, {0x40, 0x81, 0x00}},
                          {16384, {0x40, 0x81, 0x80, 0x00}}};
    for (const Case& c : cases) {
        builder fileForm;
        // The first three size bytes carry the continuation bit even when their seven bits are
        // zero, so a size of 0 is written as 0x80 0x80 0x80 0x00.
        fileForm.u8(0x40)
            .u8(0x80 | (c.payload >> 21))
            .u8(0x80 | ((c.payload >> 14) & 0x7F))
            .u8(0x80 | ((c.payload >> 7) & 0x7F))
            .u8(c.payload & 0x7F)
            .zeros(c.payload);
        const bytes out = deliver(fileForm);
        // The total length shows that the payload is neither cut nor padded. It must hold before
        // the header range below is taken.
        ASSERT_EQ(out.size(), c.header.size() + c.payload) << c.payload;
        EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(c.header.size())),
                  c.header);
    }
}

// Descriptors that no class interprets keep their payload while the header is written anew. Of the
// four tags here just 0x12 changes, to 0x09. The padded size 0x80 0x80 0x80 0x03 shrinks to 3, and
// an empty payload is valid.
TEST(DeliveryForm, DescriptorsWithoutAClassPassThroughUnderTheirTag) {
    EXPECT_EQ(deliver(bytes{0x05, 0x80, 0x80, 0x80, 0x03, 1, 2, 3}), (bytes{0x05, 3, 1, 2, 3}));
    EXPECT_EQ(deliver(bytes{0x12, 0x02, 7, 8}), (bytes{0x09, 0x02, 7, 8}));
    EXPECT_EQ(deliver(bytes{0x43, 0x03, 'e', 'n', 'g'}), (bytes{0x43, 0x03, 'e', 'n', 'g'}));
    EXPECT_EQ(deliver(bytes{0xC0, 0x00}), (bytes{0xC0, 0x00}));
}

TEST(DeliveryForm, ReadingStopsAtTheEndAndAtChildrenThatOverrun) {
    const bytes none;
    EXPECT_FALSE(parses(none));
    // A five-byte size field: the high bits leave the 32-bit size.
    EXPECT_TRUE(parses(bytes{0x40, 0x90, 0x80, 0x80, 0x80, 0x01, 0xAA}));
    // A decoder configuration whose child ends one byte after it.
    EXPECT_FALSE(parses(concat({bytes{0x04, 15}, bytes(13, 0), bytes{0x05, 0x01}})));
    // The same parent with an empty child: 13 fixed bytes and the two header bytes of the child
    // end exactly at 15, so the limit itself is accepted.
    EXPECT_TRUE(parses(concat({bytes{0x04, 15}, bytes(13, 0), bytes{0x05, 0x00}})));
    // Fields that the size does not hold.
    EXPECT_FALSE(parses(bytes{0x0E, 0x02, 0, 1}));
    // The reference index takes two bytes and one is given.
    EXPECT_FALSE(parses(bytes{0x0F, 0x01, 1}));
    // Two bytes are refused here, while the same tag with a single byte converts in the IPMP test
    // at the end. Extra bytes are thus not skipped for this tag, unlike those after a track ID.
    EXPECT_FALSE(parses(bytes{0x0A, 0x02, 1, 2}));
    // The size bytes 0x80 0x82 0x04 read as 2 * 128 + 4 = 260. The limit of 258 is three fixed
    // bytes and 255 more.
    EXPECT_FALSE(parses(concat({bytes{0x0B, 0x80, 0x82, 0x04}, bytes(260, 0)})))
        << "an IPMP descriptor above 258 payload bytes";
    // The three bytes hold the ES_ID and the flags, so the fixed part is complete and it is the
    // lack of children that makes the parse fail.
    EXPECT_FALSE(parses(bytes{0x03, 0x03, 0, 1, 0})) << "an ES descriptor without configurations";
    EXPECT_TRUE(parses(bytes{0x0E, 0x05, 0, 0, 0, 1, 9})) << "bytes after the track ID are skipped";
}

// The factory is asked with delivery tags, while the created object reports its file tag: 1 gives
// 0x11 and 2 gives 0x10. Asking for the file tag 0x10 therefore yields an unknown descriptor, as
// does a number like 5 or 200.
TEST(DeliveryForm, CreatesEmptyDescriptorsOfTheAskedClass) {
    bool ok = false;
    auto unknown = zelM4FFBaseDescriptor::createDescriptor(5, nullptr, ok);
    EXPECT_TRUE(ok);
    EXPECT_NE(dynamic_cast<zelM4FFUnknownDescriptor*>(unknown.get()), nullptr);
    EXPECT_EQ(unknown->getTag(), 5);
    // The temporary owner lives until the end of the statement, so the cast pointer is compared
    // here and not kept.
    EXPECT_NE(dynamic_cast<zelM4FFUnknownDescriptor*>(
                  zelM4FFBaseDescriptor::createDescriptor(200, nullptr, ok).get()),
              nullptr);
    auto od = zelM4FFBaseDescriptor::createDescriptor(1, nullptr, ok);
    EXPECT_NE(dynamic_cast<zelM4FFObjectDescriptor*>(od.get()), nullptr);
    EXPECT_EQ(od->getTag(), 0x11);
    EXPECT_EQ(zelM4FFBaseDescriptor::createDescriptor(2, nullptr, ok)->getTag(), 0x10);
    EXPECT_NE(dynamic_cast<zelM4FFES_Descriptor*>(
                  zelM4FFBaseDescriptor::createDescriptor(3, nullptr, ok).get()),
              nullptr);
    EXPECT_NE(dynamic_cast<zelM4FFUnknownDescriptor*>(
                  zelM4FFBaseDescriptor::createDescriptor(0x10, nullptr, ok).get()),
              nullptr);
}

TEST(DeliveryForm, ConfigurationsConvertTheirFlagsAndTimeStamps) {
    // Decoder configuration: upStream 1 and stream type 4 make 0x13; the reserved bit is always
    // set.
    const bytes config = deliver(concat({bytes{0x04, 13, 0x20, 0x12}, bytes(11, 0)}));
    // The failure markers of deliver are one byte long, so this stops the test before index 3 is
    // read.
    ASSERT_GE(config.size(), 4u);
    // Index 3 follows the tag, the size and the object type. The file holds (4 << 2) | (1 << 1) =
    // 0x12, and the reserved lowest bit turns it into 0x13.
    EXPECT_EQ(config[3], 0x13);
    // SL configurations other than the MP4 files' value are copied.
    EXPECT_EQ(deliver(bytes{0x06, 0x01, 0x01}), (bytes{0x06, 0x01, 0x01}));
    // Explicit SL configuration without time stamps of its own: two 10-bit start stamps.
    const bytes explicitSL = builder()
                                 .u8(0x06)
                                 .u8(19)
                                 .u8(0)
                                 .u8(0b11100000)
                                 .u32(90000)
                                 .u32(1000)
                                 .u8(10)
                                 .u8(0)
                                 .u8(0)
                                 .u8(0)
                                 .u16(0)
                                 .u8(0xFF)
                                 .u8(0xC0)
                                 .u8(0x10);
    ASSERT_TRUE(parses(explicitSL));
    zelM4FFByteReader reader(explicitSL.data(), explicitSL.size());
    bool ok = false;
    auto file = zelM4FFBaseDescriptor::parseDescriptor(reader, 0, ok);
    ASSERT_TRUE(ok);
    // Here file is the parsed file-form descriptor, not a movie. The cast relies on tag 0x06 being
    // parsed into the SL class. The conversion builds a second descriptor and leaves the parsed
    // one as it is.
    zelM4FFSLConfigDescriptor converted(static_cast<zelM4FFSLConfigDescriptor&>(*file), 600, 30000);
    EXPECT_EQ(converted.getSize(), 19u);
    zelM4FFBufferInputStream output(64, 64);
    zelM4FFDeliveryContext context;
    context.output = &output;
    // The return value counts the header too: 19 payload bytes, one tag byte and one size byte.
    ASSERT_EQ(converted.writeDeliveryForm(context), 21);
    const bytes delivered(output.data(), output.data() + output.getHeldBytes());
    // Offset 17 is payload byte 15, the low half of the 16-bit field before the stamps, whose two
    // lowest bits come out set. Two stamps of 10 bits fill 20 of the 24 bits after it: 0xFF 0xC0
    // 0x10 holds 1023, then 1, then four spare bits.
    EXPECT_EQ(bytes(delivered.begin() + 17, delivered.end()),
              (bytes{0x03, 0xFF, 0xC0, 0x10 & 0xF0}))
        << "reserved bits set; stamps 1023 and 1 in three bytes, the last four bits zero";
    bytes tooLong = explicitSL;
    // Byte 12 is the time stamp length, 10 in the valid descriptor. 65 bits is one more than a
    // 64-bit value can hold, and the parser refuses it.
    tooLong[12] = 65;
    EXPECT_FALSE(parses(tooLong));
}

// A movie with an object descriptor track (ID 1) whose single access unit is given, and
// video tracks 3 and 5 for its references.
struct odMovie {
    // Members are destroyed in reverse order, so the file goes before the folder it was opened
    // from. Keep the folder declared first.
    tempFolder folder;
    std::unique_ptr<zelM4FFFile> file;
    bool ok = false;

    // The mpod list turns the indexes inside the unit into track IDs and may name tracks that the
    // movie lacks. The file object exists even when opening fails, so a test can check ok and
    // still print the error.
    odMovie(const bytes& unit, std::vector<zelUInt32> mpod) {
        movieSpec movie;
        trackSpec od;
        od.id = 1;
        od.handler = "odsm";
        od.sizes = {static_cast<zelUInt32>(unit.size())};
        od.samples = {unit};
        od.mpod = std::move(mpod);
        od.esDescriptor = plainESDescriptor(1, 1);
        trackSpec video;
        video.id = 3;
        video.sizes = {4};
        trackSpec other = video;
        // A copy of track 3 that differs only in its ID, so a wrong track in a conversion shows up
        // in the ES_ID.
        other.id = 5;
        movie.tracks = {od, video, other};
        file = std::make_unique<zelM4FFFile>(folder.write("od.mp4", buildMovie(movie)),
                                             zelM4FFFile::openExisting, ok);
    }
};

// Gives the expected bytes for tests in which a command expands a reference to a track. Those
// tests then check the framing and the choice of track rather than repeat the descriptor's
// contents. The track must exist and have a stored ES descriptor, since neither pointer is
// checked.
bytes esOfTrack(zelM4FFFile& file, zelUInt32 trackId) {
    zelM4FFBufferInputStream output(4096, 4096);
    zelM4FFDeliveryContext context;
    context.file = &file;
    context.output = &output;
    // The delivered ES_ID comes from the context, not from the stored descriptor: ocrStored
    // further down stores 0 and is delivered with 0x00C9 for track 201.
    context.esId = trackId;
    file.getTrackAtom(trackId)->getESDescriptorAt(0)->writeDeliveryForm(context);
    return bytes(output.data(), output.data() + output.getHeldBytes());
}

TEST(DeliveryForm, ObjectDescriptorCommandsConvertAsTheirTagsSay) {
    struct Case {
        const char* what;
        bytes unit;
        std::vector<zelUInt32> mpod;
        bytes expected; // empty: the conversion fails
        bool expandsTrack3 = false;
    };
    // The first 16 bits are the 10-bit object descriptor ID 1, a clear URL flag and five set
    // reserved bits, together 0x005F. The child is a reference to the first mpod entry, as these
    // indexes count from 1.
    const bytes odWithRef = descriptor(
        0x11, concat({builder().u16((1 << 6) | 0x1F), descriptor(0x0F, builder().u16(1))}));
    // In the removal by reference, indexes 1 and 2 become the track IDs 10 and 20, and the tag
    // changes from 0x07 to 0x04. Six bytes of an object descriptor removal hold four 10-bit IDs,
    // here 1, 2, 3 and 0. The eight bits left over are written as zero, so 0x55 turns into 0x00
    // while the size stays 6.
    const Case cases[] = {
        {"an update with an object descriptor referring to track 3",
         descriptor(0x01, odWithRef),
         {3},
         {},
         true},
        {"an ES descriptor remove by reference",
         descriptor(0x07, builder().u16(2 << 6).u16(1).u16(2)),
         {10, 20},
         {0x04, 0x06, 0x00, 0x80, 0x00, 0x0A, 0x00, 0x14}},
        {"an object descriptor remove",
         descriptor(0x02, bytes{0x00, 0x40, 0x20, 0x0C}),
         {},
         {0x02, 0x04, 0x00, 0x40, 0x20, 0x0C}},
        {"an object descriptor remove of six bytes keeps its size",
         descriptor(0x02, bytes{0x00, 0x40, 0x20, 0x0C, 0x00, 0x55}),
         {},
         {0x02, 0x06, 0x00, 0x40, 0x20, 0x0C, 0x00, 0x00}},
        {"commands without a class pass through",
         concat({descriptor(0x04, bytes{1, 2}), descriptor(0x08, bytes{3})}),
         {},
         {0x04, 0x02, 1, 2, 0x08, 0x01, 3}},
        {"an IPMP update keeps only IPMP descriptors",
         descriptor(0x05, concat({descriptor(0x0B, builder().u8(7).u16(1).u8(9)),
                                  descriptor(0x40, bytes{1})})),
         {},
         {0x05, 0x06, 0x0B, 0x04, 7, 0, 1, 9}},
        {"an empty update", descriptor(0x01, {}), {}, {0x01, 0x00}},
        {"an empty access unit", {}, {}, {}},
        {"an ES descriptor remove with an odd byte",
         descriptor(0x07, builder().u16(2 << 6).u16(1).u8(2)),
         {3},
         {}},
        {"a reference beyond the mpod references",
         descriptor(0x01, descriptor(0x11, concat({builder().u16((1 << 6) | 0x1F),
                                                   descriptor(0x0F, builder().u16(2))}))),
         {3},
         {}},
        {"a reference of index 0",
         descriptor(0x01, descriptor(0x11, concat({builder().u16((1 << 6) | 0x1F),
                                                   descriptor(0x0F, builder().u16(0))}))),
         {3},
         {}},
        {"a last command one byte longer than the unit", bytes{0x01, 0x02, 0x00}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        odMovie movie(c.unit.empty() ? bytes{} : c.unit, c.mpod);
        ASSERT_TRUE(movie.ok) << movie.file->getError();
        int failure = 0;
        const std::vector<bytes> units = unitsOf(*movie.file, 1, &failure);
        // An empty expectation has three meanings. It stands for a failure, except for the case
        // that builds its expectation from track 3 and for the empty access unit, which converts
        // to an empty unit.
        const bool shouldFail = c.expected.empty() && !c.expandsTrack3 && !c.unit.empty();
        if (shouldFail) {
            EXPECT_EQ(failure, zelM4FFConversionFailed);
            // The unit that fails is the only one in the track, so nothing may be handed out
            // before the error.
            EXPECT_TRUE(units.empty());
            continue;
        }
        ASSERT_EQ(units.size(), 1u) << "status " << failure;
        if (c.expandsTrack3) {
            // Bytes 0 and 1 are the tag and the size, so the ES_ID is at 2 and 3.
            const bytes es = esOfTrack(*movie.file, 3);
            EXPECT_EQ(es[2], 0x00);
            EXPECT_EQ(es[3], 0x03) << "ES_ID 3";
            // Built from the inside out: the object descriptor holds two bytes of ID and flags and
            // then the ES descriptor, and the update wraps it. The sizes are cast to single bytes,
            // which is a valid size field only below 128.
            const bytes od =
                concat({bytes{0x01, static_cast<zelUInt8>(2 + es.size()), 0x00, 0x5F}, es});
            EXPECT_EQ(units[0], concat({bytes{0x01, static_cast<zelUInt8>(od.size())}, od}));
        } else {
            EXPECT_EQ(units[0], c.expected);
        }
    }
}

TEST(DeliveryForm, ESDescriptorUpdatesReadTheReferenceThatFollowsTheObjectDescriptorID) {
    // Encoders write the ES_ID_Ref right after the 10-bit ID and pad the command at its end
    // (the update at 1000 ms of the fixture od_esd_update: OD 20, index 4); a command padded
    // after the ID reads the same. Index 4 of the mpod references is track 3 here.
    const bytes fixture = fromHex("03060503C0800100");
    // 20 << 6 is 0x0500, so six zero bits follow the ID and the reference starts on a byte
    // boundary.
    const bytes aligned =
        descriptor(0x03, concat({builder().u16(20 << 6), descriptor(0x0F, builder().u16(4))}));
    for (const bytes& unit : {fixture, aligned}) {
        odMovie movie(unit, {10, 20, 30, 3});
        ASSERT_TRUE(movie.ok) << movie.file->getError();
        int failure = 0;
        const std::vector<bytes> units = unitsOf(*movie.file, 1, &failure);
        ASSERT_EQ(units.size(), 1u) << "status " << failure;
        const bytes es = esOfTrack(*movie.file, 3);
        // Both inputs must give the same output: ID 20 and six zero bits as 0x05 0x00, then the
        // whole ES descriptor on a byte boundary.
        const bytes body = concat({bytes{0x05, 0x00}, es});
        EXPECT_EQ(units[0], concat({bytes{0x03, static_cast<zelUInt8>(body.size())}, body}));
    }
    // The removal at 2000 ms is padded after the ID: OD 20, index 2 (track 5).
    odMovie removal(fromHex("070405000002"), {3, 5});
    ASSERT_TRUE(removal.ok) << removal.file->getError();
    // Index 2 of the references {3, 5} is track 5. The object descriptor ID passes unchanged and
    // the tag becomes 0x04.
    EXPECT_EQ(unitsOf(*removal.file, 1), std::vector<bytes>{fromHex("040405000005")});
}

TEST(DeliveryForm, TracksWithoutESDescriptorAreDescribedFromTheTrackOrLeftOut) {
    // The object descriptor update names a video track with an ES descriptor (3), an H.263
    // track whose "s263" entry has none (5) and a text track that no stream type fits (6).
    bytes update;
    // The counter serves as object descriptor ID and as reference index, so descriptors 1, 2 and 3
    // lead to tracks 3, 5 and 6 through the mpod list below.
    for (zelUInt16 reference = 1; reference <= 3; ++reference)
        update = concat(
            {update, descriptor(0x11, concat({builder().u16((reference << 6) | 0x1F),
                                              descriptor(0x0F, builder().u16(reference))}))});
    trackSpec od;
    od.id = 1;
    od.handler = "odsm";
    const bytes unit = descriptor(0x01, update);
    od.sizes = {static_cast<zelUInt32>(unit.size())};
    od.samples = {unit};
    od.mpod = {3, 5, 6};
    od.esDescriptor = plainESDescriptor(1, 1);
    trackSpec video;
    video.id = 3;
    video.sizes = {4};
    trackSpec h263 = video;
    h263.id = 5;
    h263.sampleEntry = "s263";
    trackSpec text = video;
    text.id = 6;
    text.handler = "text";
    text.sampleEntry = "tx3g";
    movieSpec movie;
    movie.tracks = {od, video, h263, text};
    tempFolder folder;
    bool ok = false;
    zelM4FFFile file(folder.write("od.mp4", buildMovie(movie)), zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << file.getError() << " (the initial descriptor names every track)";
    int failure = 0;
    const std::vector<bytes> units = unitsOf(file, 1, &failure);
    // One unit must come out: a referenced track that can't be described does not make the
    // conversion fail, unlike an index outside the mpod list.
    ASSERT_EQ(units.size(), 1u) << "status " << failure;

    const bytes video3 = esOfTrack(file, 3);
    bytes h263Es;
    {
        zelM4FFBufferInputStream output(4096, 4096);
        zelM4FFDeliveryContext context;
        context.file = &file;
        context.output = &output;
        context.esId = 5;
        // The delivery getter also makes a descriptor from the track when its sample entry stores
        // none. That is why esOfTrack, which reads the stored one, serves for track 3 but not
        // here.
        zelM4FFES_Descriptor* made = file.getTrackAtom(5)->getDeliveryESDescriptorAt(0);
        ASSERT_NE(made, nullptr);
        EXPECT_EQ(made->getDecoderConfig()->getObjectTypeIndication(), 0xFF)
            << "H.263 has no registered object type";
        EXPECT_EQ(made->getDecoderConfig()->getStreamType(), 0x04) << "a visual stream";
        ASSERT_GT(made->writeDeliveryForm(context), 0);
        h263Es.assign(output.data(), output.data() + output.getHeldBytes());
    }
    // No descriptor is made for the text track, and null is how the getter says so. Callers must
    // check for it before writing.
    EXPECT_EQ(file.getTrackAtom(6)->getDeliveryESDescriptorAt(0), nullptr);
    // Spreads the 10-bit ID over two bytes and sets the five reserved bits: ID 2 gives 0x00 0x9F.
    // With an empty es the size is 2 and the descriptor ends after them.
    const auto objectDescriptor = [](zelUInt16 id, const bytes& es) {
        return concat(
            {bytes{0x01, static_cast<zelUInt8>(2 + es.size()), static_cast<zelUInt8>(id >> 2),
                   static_cast<zelUInt8>((id << 6) | 0x1F)},
             es});
    };
    const bytes ods =
        concat({objectDescriptor(1, video3), objectDescriptor(2, h263Es), objectDescriptor(3, {})});
    EXPECT_EQ(units[0], concat({bytes{0x01, static_cast<zelUInt8>(ods.size())}, ods}))
        << "the text track's object descriptor comes without an ES descriptor";
}

TEST(DeliveryForm, AnH263TrackOfAStandardMuxerIsDescribedBesideItsAudio) {
    bool ok = false;
    zelM4FFFile file(dataDir + "h263_aac.3gp", zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << file.getError();
    ASSERT_EQ(file.getTrackCount(), 2u);
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        SCOPED_TRACE(entry.trackId);
        zelM4FFES_Descriptor* es = file.getTrackAtom(entry.trackId)->getDeliveryESDescriptorAt(0);
        ASSERT_NE(es, nullptr);
        zelM4FFBufferInputStream output(4096, 4096);
        zelM4FFDeliveryContext context;
        context.file = &file;
        context.output = &output;
        context.esId = entry.trackId;
        EXPECT_GT(es->writeDeliveryForm(context), 0);
        bool readable = false;
        zelM4FFTrackReader reader(&file, entry.trackId, readable);
        ASSERT_TRUE(readable) << reader.getError();
        zelUInt32 flags = 0;
        // Null pointers are passed for the values the test does not need. The first sample of
        // either track must be readable and marked as a sync sample.
        EXPECT_EQ(reader.readNextSample(nullptr, nullptr, nullptr, nullptr, nullptr, &flags),
                  zelM4FFReadOk);
        EXPECT_TRUE(flags & zelM4FFSyncSample);
    }
    const zelM4FFDecoderConfigDescriptor* video =
        file.getTrackAtom(1)->getDeliveryESDescriptorAt(0)->getDecoderConfig();
    EXPECT_EQ(video->getObjectTypeIndication(), 0xFF) << "the \"s263\" entry holds no descriptor";
    EXPECT_EQ(video->getStreamType(), 0x04);
    EXPECT_EQ(file.getTrackAtom(2)
                  ->getDeliveryESDescriptorAt(0)
                  ->getDecoderConfig()
                  ->getObjectTypeIndication(),
              0x40)
        << "the AAC track keeps its own descriptor";
}

// The limit is on the number of commands, not on their size. Each one is an empty update of two
// bytes, so 65536 of them take 131072 bytes and fit the output of 1 << 18 bytes.
TEST(DeliveryForm, AccessUnitsOfMoreThan65535CommandsFail) {
    bytes unit;
    for (int i = 0; i < 65536; ++i)
        unit.insert(unit.end(), {0x01, 0x00});
    zelM4FFBufferInputStream input(unit.data(), unit.size());
    zelM4FFBufferInputStream output(1 << 18, 1 << 18);
    // Starts as true, so the false checked below must come from the constructor. It is false again
    // for the second list, which has to set it to true.
    bool ok = true;
    zelM4FFODCommandList tooMany(nullptr, nullptr, 0, input, output, ok);
    EXPECT_FALSE(ok);
    // Leaves out the last command. 65535 is the largest 16-bit count and is still accepted.
    zelM4FFBufferInputStream fewer(unit.data(), unit.size() - 2);
    zelM4FFODCommandList enough(nullptr, nullptr, 0, fewer, output, ok);
    EXPECT_TRUE(ok);
    EXPECT_EQ(enough.getCommandCount(), 65535u);
}

TEST(DeliveryForm, AFailedConversionLeavesTheReaderOnTheSameSample) {
    // The reference asks for index 4 while the movie below has one mpod entry, so the conversion
    // can't succeed.
    const bytes unit =
        descriptor(0x01, descriptor(0x11, concat({builder().u16((1 << 6) | 0x1F),
                                                  descriptor(0x0F, builder().u16(4))})));
    odMovie movie(unit, {3});
    ASSERT_TRUE(movie.ok) << movie.file->getError();
    bool ok = false;
    zelM4FFTrackReader reader(movie.file.get(), 1, ok);
    ASSERT_TRUE(ok);
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0;
    EXPECT_EQ(reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr),
              zelM4FFConversionFailed);
    // A second call meets the same error, so neither the failure nor the repeated call moves the
    // reader on.
    EXPECT_EQ(reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr),
              zelM4FFConversionFailed);
    // With the conversion off, the reader hands out the stored file-form bytes, which gives a
    // caller a way past a unit that can't be converted. The track has a single sample, so a reader
    // that had advanced would have nothing left to return.
    reader.setObjectDescriptorConversion(false);
    ASSERT_EQ(reader.readNextSample(&data, &size, nullptr, nullptr, nullptr, nullptr),
              zelM4FFReadOk);
    EXPECT_EQ(bytes(data, data + size), unit) << "the same sample's bytes, not the next ones";
}

TEST(DeliveryForm, ESDescriptorsTakeTheirStreamsFromTheMovie) {
    struct Case {
        const char* what;
        zelUInt32 track; // the described track
        bytes es;        // its file-form ES descriptor
        std::vector<zelUInt32> sync;
        bytes expectedHead; // ES_ID, flags and the OCR stream
        zelUInt32 clock;    // the clock stream a delivery names for it, 0 for its own
    };
    // Flags 0x20 | 3 announce an OCR stream and keep 3 in the low bits. The stored stream 9 and
    // the low bits must both survive, which gives 0x23 0x00 0x09 in the last case.
    const bytes ocrStored =
        descriptor(0x03, concat({builder().u16(0).u8(0x20 | 3).u16(9),
                                 descriptor(0x04, concat({bytes{0x20, 0x11}, bytes(11, 0)})),
                                 descriptor(0x06, bytes{2})}));
    // Together the cases fix an order of choice: a stored OCR stream first, then a sync reference,
    // then the movie's clock track 101 (0x65). The clock track itself gets no OCR stream and flags
    // 0.
    const Case cases[] = {
        {"a stream off the clock track names the clock",
         201,
         plainESDescriptor(),
         {},
         {0x00, 0xC9, 0x20, 0x00, 0x65},
         101},
        {"the clock track has no OCR stream", 101, plainESDescriptor(), {}, {0x00, 0x65, 0x00}, 0},
        {"a sync reference names the OCR stream",
         201,
         plainESDescriptor(),
         {7},
         {0x00, 0xC9, 0x20, 0x00, 0x07},
         7},
        {"a stored OCR stream wins", 201, ocrStored, {7}, {0x00, 0xC9, 0x23, 0x00, 0x09}, 9},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        movieSpec movie;
        movie.timeScale = 600;
        trackSpec audio;
        audio.id = 101;
        audio.handler = "soun";
        audio.sizes = {4};
        trackSpec video;
        video.id = 201;
        video.timeScale = 30000;
        video.sizes = {4};
        (c.track == 101 ? audio : video).esDescriptor = c.es;
        // The sync references go on the video track in each case. They are empty when the clock
        // track is the one described.
        video.sync = c.sync;
        movie.tracks = {audio, video};
        tempFolder folder;
        bool ok = false;
        zelM4FFFile file(folder.write("movie.mp4", buildMovie(movie)), zelM4FFFile::openExisting,
                         ok);
        ASSERT_TRUE(ok) << file.getError();
        const bytes es = esOfTrack(file, c.track);
        // The 2 covers the tag and a one-byte size ahead of the compared head.
        ASSERT_GE(es.size(), 2 + c.expectedHead.size());
        EXPECT_EQ(bytes(es.begin() + 2,
                        es.begin() + 2 + static_cast<std::ptrdiff_t>(c.expectedHead.size())),
                  c.expectedHead);
        const std::vector<element> parts = elements(es);
        ASSERT_EQ(parts.size(), 1u);
        // The head ends where the optional fields end, so its length is also the offset of the
        // first child.
        const std::vector<element> children = elements(parts[0].payload, c.expectedHead.size());
        ASSERT_FALSE(children.empty());
        const element& sl = children.back();
        ASSERT_EQ(sl.tag, 0x06);
        ASSERT_EQ(sl.payload.size(), 16u);
        const zelUInt32 resolution = (zelUInt32(sl.payload[2]) << 24) |
                                     (zelUInt32(sl.payload[3]) << 16) |
                                     (zelUInt32(sl.payload[4]) << 8) | sl.payload[5];
        // The video track sets 30000. The audio track leaves its time scale at the builder's
        // default, which is 1000.
        EXPECT_EQ(resolution, c.track == 201 ? 30000u : 1000u);
        // Byte 9 is the lowest byte of the OCR resolution at 6 to 9: 600 is 0x258, so it is 0x58.
        EXPECT_EQ(sl.payload[9], 600 & 0xFF) << "OCR resolution: the movie time scale";
        const zelM4FFES_Descriptor* described =
            file.getTrackAtom(c.track)->getDeliveryESDescriptorAt(0);
        ASSERT_NE(described, nullptr);
        // The getter must name the same stream as the delivered bytes, with 0 for a track that
        // runs on its own clock.
        EXPECT_EQ(described->getDeliveryClockEsId(&file, c.track), c.clock);
    }
}

TEST(DeliveryForm, InitialDescriptorsExpandTheirTracksOrKeepTheirURL) {
    movieSpec movie;
    trackSpec one;
    one.sizes = {4};
    trackSpec two = one;
    two.id = 2;
    movie.tracks = {one, two};
    // Reserved bits 0000 in the file: the delivery form sets them.
    movie.iod = descriptor(
        0x10, concat({builder().u16(1 << 6).u8(0xFF).u8(0xFF).u8(0xFE).u8(0xFE).u8(0xFF),
                      descriptor(0x0E, builder().u32(1)), descriptor(0x0E, builder().u32(2)),
                      descriptor(0xC0, bytes{1, 2})}));
    tempFolder folder;
    bool ok = false;
    zelM4FFFile file(folder.write("movie.mp4", buildMovie(movie)), zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << file.getError();
    const bytes iod = iodOf(file);
    const std::vector<element> top = elements(iod);
    ASSERT_EQ(top.size(), 1u);
    // The ID field 0x0040 comes out as 0x004F with the four reserved bits set. The five profile
    // bytes are copied.
    EXPECT_EQ(bytes(top[0].payload.begin(), top[0].payload.begin() + 7),
              (bytes{0x00, 0x4F, 0xFF, 0xFF, 0xFE, 0xFE, 0xFF}));
    const std::vector<element> children = elements(top[0].payload, 7);
    ASSERT_EQ(children.size(), 3u);
    // Byte 1 is the low half of the ES_ID. The streams keep the order of their references, and the
    // extension descriptor follows them.
    EXPECT_EQ(children[0].payload[1], 1);
    EXPECT_EQ(children[1].payload[1], 2);
    EXPECT_EQ(children[2].tag, 0xC0);

    // With a URL the ES references stay out, the extension descriptors stay in.
    const bytes withUrl =
        descriptor(0x10, concat({builder().u16((1 << 6) | 0x20).u8(3).text("abc"),
                                 descriptor(0x0E, builder().u32(1)), descriptor(0xC0, bytes{7})}));
    // With a URL there are no profile bytes either. The size 9 is two bytes of ID and flags, the
    // length byte, three characters and the three-byte extension descriptor.
    EXPECT_EQ(deliver(withUrl, &file),
              (bytes{0x02, 0x09, 0x00, 0x6F, 0x03, 'a', 'b', 'c', 0xC0, 0x01, 7}));
    // Object content information inside an object descriptor passes byte for byte.
    const bytes od =
        descriptor(0x11, concat({builder().u16((3 << 6) | 0x1F), descriptor(0x44, bytes{5, 6})}));
    // (3 << 6) | 0x1F is 0xDF. The size is two bytes for that field and four for the child, and
    // only the outer tag changes, from 0x11 to 0x01.
    EXPECT_EQ(deliver(od, &file), (bytes{0x01, 0x06, 0x00, 0xDF, 0x44, 0x02, 5, 6}));
}

TEST(DeliveryForm, TheDeliveryFormReadsBackAndWritesTheSameBytes) {
    bool ok = false;
    zelM4FFFile file(dataDir + "media_video_audio.mp4", zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok);
    const bytes original = iodOf(file);
    zelM4FFBufferInputStream input(original.data(), original.size());
    // Reading the delivery form gives objects that can be edited and written again. The test first
    // shows that an unchanged descriptor gives identical bytes, then changes one stream.
    auto iod = zelM4FFInitialObjectDescriptor::readDeliveryForm(input, original.size(), ok);
    ASSERT_TRUE(ok);
    ASSERT_EQ(iod->getESReferences().size(), 2u);
    zelM4FFBufferInputStream output(4096, 4096);
    zelM4FFDeliveryContext context;
    context.file = &file;
    context.output = &output;
    ASSERT_GT(iod->writeDeliveryForm(context), 0);
    EXPECT_EQ(bytes(output.data(), output.data() + output.getHeldBytes()), original);

    // A URL of 50 characters on the scene stream grows its ES descriptor by 51 bytes.
    auto* scene = static_cast<zelM4FFES_DescriptorProxy*>(iod->getESReferences()[0].get());
    // The cast to the proxy class is unchecked, so these lines also confirm that the first
    // reference is the scene stream.
    EXPECT_EQ(scene->getESID(), 1u);
    EXPECT_EQ(scene->getDecoderConfig()->getStreamType(), 3u);
    // Flag, length and text are set separately and have to agree.
    scene->setURLFlag(1);
    scene->setURLLength(50);
    scene->setURL(std::string(50, 'u'));
    // Clears the first result, so the held bytes below are those of the second write alone.
    output.reset();
    ASSERT_GT(iod->writeDeliveryForm(context), 0);
    const bytes grown(output.data(), output.data() + output.getHeldBytes());
    // The initial descriptor's payload passes 127 bytes: its size field takes two bytes.
    EXPECT_EQ(grown.size(), original.size() + 52);
    EXPECT_EQ(original[1] + 51, 146);
    EXPECT_EQ(grown[1], 0x81);
    EXPECT_EQ(grown[2], 146 - 128);
    const std::vector<element> streams = elements(elements(grown)[0].payload, 7);
    ASSERT_EQ(streams.size(), 2u);
    // 0x40 for the new URL joins 0x20 for the OCR stream, which the edit must not disturb. The URL
    // length comes right after the flags.
    EXPECT_EQ(streams[0].payload[2], 0x60) << "URL and OCR flags";
    EXPECT_EQ(streams[0].payload[3], 50);
    // The input was read to its end above, so even three bytes are more than it has left.
    EXPECT_FALSE(zelM4FFInitialObjectDescriptor::readDeliveryForm(input, 3, ok))
        << "longer than available";
}

TEST(DeliveryForm, IPMPDescriptorsCarryTheirURLInBothForms) {
    // The size 23 is three fixed bytes and a URL of 20 characters. Tags and contents are the same
    // in both forms, so the input serves as the expected output.
    const bytes fileForm = concat({bytes{0x0B, 23, 0x01, 0x00, 0x00}, bytes(20, 'x')});
    EXPECT_EQ(deliver(fileForm), fileForm);
    EXPECT_EQ(deliver(bytes{0x0A, 0x01, 0x07}), (bytes{0x0A, 0x01, 0x07}));
}

} // namespace
