// What the MP4 writer writes reads back as what was written.

#include "MovieBuilder.h"
#include "m4ff/zelM4FFCommands.h"
#include "m4ff/zelM4FFMediaAtoms.h"
#include "m4ff/zelM4FFMovieAtoms.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFSampleEntries.h"
#include "m4ff/zelM4FFSampleTableAtoms.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"
#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace m4fftest;

// KEMRO_TEST_DATA_DIR has to be defined as a string literal when this is compiled.
const std::string dataDir = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/";

// Demands that the descriptor use up the whole input: bytes left over give null just as a failed
// parse does, so a written size that is too small cannot pass unnoticed.
std::unique_ptr<zelM4FFBaseDescriptor> parse(const bytes& data) {
    zelM4FFByteReader reader(data.data(), data.size());
    bool ok = false;
    auto descriptor = zelM4FFBaseDescriptor::parseDescriptor(reader, 0, ok);
    return ok && reader.remaining() == 0 ? std::move(descriptor) : nullptr;
}

// Takes bitCount / 8 bytes from the front of the buffer, so the count and not the buffer's length
// decides what is compared. Bits of an unfinished last byte would be left out.
bytes bitArray(const zelM4FFBitWriter& writer) {
    const zelM4FFBitArray& array = writer.getBitArray();
    return bytes(array.buffer.begin(), array.buffer.begin() + array.bitCount / 8);
}

// The file form a descriptor writes through a file's writer (bound) or a given one.
bytes fileForm(zelM4FFBaseDescriptor& descriptor, bool bound) {
    bool ok = false;
    zelM4FFFile file("writer.mp4", zelM4FFFile::createNew, ok);
    descriptor.bindToFile(&file);
    // Sizes are computed before writing because each size is written ahead of the content it
    // measures.
    descriptor.computeSize();
    if (bound) {
        descriptor.writeMP4Stream();
        return written(file);
    }
    zelM4FFBitWriter writer;
    descriptor.writeMP4Stream(writer);
    return bitArray(writer);
}

// An empty result means the delivery form could not be written; callers take it as nothing to
// compare.
bytes deliveryForm(zelM4FFBaseDescriptor& descriptor) {
    zelM4FFBufferInputStream output(4096, 4096);
    zelM4FFDeliveryContext context;
    context.output = &output;
    if (descriptor.writeDeliveryForm(context) < 0)
        return {};
    return bytes(output.data(), output.data() + output.getHeldBytes());
}

TEST(RoundTrip, DescriptorsWriteTheirFileFormAndReadItBack) {
    // The child with tag 0x7F is not one of the named kinds, so this also checks that a
    // configuration keeps a child it does not know.
    const bytes config =
        descriptor(0x04, concat({builder().u8(0x40).u8(0x15).u24(6144).u32(128000).u32(96000),
                                 descriptor(0x05, bytes{0x12, 0x10}), descriptor(0x7F, bytes{1})}));
    // The size byte 27 is written by hand and must follow any change to the fields: 2 bytes up to
    // the flags, 8 for the two resolutions, 4 for the lengths, 2 for the packed field after them,
    // 8 for the time scale and durations, and 3 at the end.
    const bytes explicitSL = builder()
                                 .u8(0x06)
                                 .u8(27)
                                 .u8(0)
                                 .u8(0b11100001)
                                 .u32(90000)
                                 .u32(1000)
                                 .u8(10)
                                 .u8(0)
                                 .u8(0)
                                 .u8(0)
                                 .u16(0)
                                 .u32(90000)
                                 .u16(3000)
                                 .u16(3000)
                                 .u8(0xFF)
                                 .u8(0xC0)
                                 .u8(0x10);
    struct Case {
        const char* what;
        bytes original;
        bool bound; // written through the file's writer, or through a given writer
    };
    // In both kinds of object descriptor the first 16 bits are the ID shifted by six plus flag
    // bits, where 0x20 announces a URL: 0x2F and 0x3F are the URL cases, 0x1F the ones with
    // children. In the ES descriptor, 0xE0 sets all three flags, so the ID it depends on, the URL
    // and the OCR stream ID all follow. The IPMP cases spell out their sizes: 3 fixed bytes plus a
    // URL of 5 make 8, plus data of 2 make 5.
    const Case cases[] = {
        {"ES descriptor with dependence, URL, OCR stream and children",
         descriptor(0x03, concat({builder().u16(7).u8(0xE0 | 5).u16(3).u8(4).text("abcd").u16(9),
                                  config, explicitSL, descriptor(0x43, bytes{'e', 'n', 'g'}),
                                  descriptor(0x0A, bytes{4})})),
         true},
        {"initial object descriptor with references and extensions",
         descriptor(0x10,
                    concat({builder().u16((1 << 6) | 0x1F).u8(1).u8(2).u8(3).u8(4).u8(5),
                            descriptor(0x0E, builder().u32(1)), descriptor(0x0E, builder().u32(2)),
                            descriptor(0x0A, bytes{9}), descriptor(0xC0, bytes{1, 2})})),
         true},
        {"initial object descriptor with a URL",
         descriptor(0x10, builder().u16((1 << 6) | 0x2F).u8(2).text("ab")), true},
        {"decoder configuration", config, true},
        {"SL configuration", explicitSL, true},
        {"object descriptor with references",
         descriptor(0x11,
                    concat({builder().u16((3 << 6) | 0x1F), descriptor(0x0F, builder().u16(1)),
                            descriptor(0x0F, builder().u16(2))})),
         false},
        {"object descriptor with a URL",
         descriptor(0x11, builder().u16((3 << 6) | 0x3F).u8(3).text("x.y")), false},
        {"IPMP descriptor with a URL",
         concat({bytes{0x0B, 8, 1, 0, 0}, bytes{'a', 'b', 'c', 'd', 'e'}}), false},
        {"IPMP descriptor with data", bytes{0x0B, 5, 1, 0, 7, 0xAA, 0xBB}, false},
        {"unknown descriptor, bound", descriptor(0x40, bytes{1, 2, 3}), true},
        {"unknown descriptor, given writer", descriptor(0x40, bytes{1, 2, 3}), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto original = parse(c.original);
        ASSERT_TRUE(original);
        // The first written form, and not the original bytes, is the reference for the second: the
        // same descriptor may have size fields of another length once it is written, so the
        // original need not match byte for byte.
        const bytes first = fileForm(*original, c.bound);
        ASSERT_FALSE(first.empty());
        auto back = parse(first);
        ASSERT_TRUE(back) << "the written file form reads back";
        // The original's size was computed by fileForm, while the other comes from parsing, as
        // back has not been written yet. Equal values show that the computed size is the one that
        // reached the bytes.
        EXPECT_EQ(back->getSize(), original->getSize());
        EXPECT_EQ(fileForm(*back, c.bound), first);
        // Descriptors that need no movie deliver the same bytes either way.
        const bytes delivered = deliveryForm(*original);
        if (!delivered.empty()) {
            EXPECT_EQ(deliveryForm(*back), delivered);
        }
    }
}

TEST(RoundTrip, CreatedDescriptorsKeepWhatTheirCreatorSet) {
    bool ok = false;
    zelM4FFFile file("writer.mp4", zelM4FFFile::createNew, ok);
    // Tag 4 is the decoder configuration, which the cast below relies on. The file is passed in at
    // creation, so the descriptor can later write without being given a writer.
    auto created = zelM4FFBaseDescriptor::createDescriptor(4, &file, ok);
    auto& config = static_cast<zelM4FFDecoderConfigDescriptor&>(*created);
    config.setObjectTypeIndication(0x20);
    config.setStreamType(4);
    config.setBufferSizeDB(3000);
    config.setBitrates(500000, 250000);
    const zelUInt8 info[] = {0x00, 0x00, 0x01, 0xB0, 0x01};
    config.addDecSpecificInfo(info, sizeof info);
    config.computeSize();
    // 13 bytes of fixed fields, then the child: 5 bytes of tag and size, and 5 of data. The
    // descriptor's own tag and size are not counted.
    EXPECT_EQ(config.getSize(), 13u + 5 + 5);
    config.writeMP4Stream();
    auto back = parse(written(file));
    ASSERT_TRUE(back);
    const auto& read = static_cast<zelM4FFDecoderConfigDescriptor&>(*back);
    EXPECT_EQ(read.getObjectTypeIndication(), 0x20);
    EXPECT_EQ(read.getStreamType(), 4);
    EXPECT_EQ(read.getBufferSizeDB(), 3000u);
    EXPECT_EQ(read.getMaxBitrate(), 500000u);
    EXPECT_EQ(read.getAvgBitrate(), 250000u);
    ASSERT_TRUE(read.getDecSpecificInfo());
    // Larger than the 5 bytes expected, and zeroed, so the returned length is checked apart from
    // the content.
    zelUInt8 copy[8] = {};
    EXPECT_EQ(read.getDecSpecificInfo()->getData(copy), sizeof info);
    EXPECT_EQ(bytes(copy, copy + sizeof info), bytes(info, info + sizeof info));
}

TEST(RoundTrip, CommandsWriteTheirFileFormAndReadItBack) {
    // An update with two object descriptors, one naming a stream and one holding a URL, so both
    // forms pass through a command.
    const bytes update = descriptor(
        0x01, concat({descriptor(0x11, concat({builder().u16((1 << 6) | 0x1F),
                                               descriptor(0x0F, builder().u16(1))})),
                      descriptor(0x11, builder().u16((2 << 6) | 0x3F).u8(1).text("u"))}));
    // The IPMP descriptor has 4 bytes: an ID, a 16-bit type and a single byte of data.
    const bytes ipmp = descriptor(0x05, descriptor(0x0B, builder().u8(3).u16(1).u8(0xCC)));
    for (const bytes& original : {update, ipmp}) {
        zelM4FFByteReader reader(original.data(), original.size());
        bool ok = false;
        auto command = zelM4FFBaseCommand::parseCommand(reader, ok);
        ASSERT_TRUE(ok);
        command->computeSize();
        zelM4FFBitWriter writer;
        command->writeMP4Stream(writer);
        const bytes first = bitArray(writer);
        zelM4FFByteReader again(first.data(), first.size());
        auto back = zelM4FFBaseCommand::parseCommand(again, ok);
        ASSERT_TRUE(ok) << "the written file form reads back";
        // This has to come before computeSize is called on back, since it compares the size found
        // by parsing with the one computed for writing. Afterwards both would be computed and the
        // check would say less.
        EXPECT_EQ(back->getSize(), command->getSize());
        back->computeSize();
        zelM4FFBitWriter second;
        back->writeMP4Stream(second);
        EXPECT_EQ(bitArray(second), first);
    }
}

// Builds a track by hand from atoms of many kinds, sets only some of their fields, writes the tree
// once and reads it back. Fields that are checked but not set here, such as the track header's
// flags and the picture size, show the values a new atom starts with.
TEST(RoundTrip, CreatedAtomsWriteTheirFieldsAndReadThemBack) {
    bool ok = false;
    zelM4FFFile file("writer.mp4", zelM4FFFile::createNew, ok);
    zelM4FFAtom* trak = createAtom(&file, nullptr, 0, zelM4FFCode("trak"), 0, ok);
    auto* tkhd = static_cast<zelM4FFTrackHeaderAtom*>(
        createAtom(&file, trak, 0, zelM4FFCode("tkhd"), 0, ok));
    tkhd->setTrackId(7);
    tkhd->setDuration(1234);
    zelM4FFAtom* mdia = createAtom(&file, trak, 0, zelM4FFCode("mdia"), 0, ok);
    auto* mdhd = static_cast<zelM4FFMediaHeaderAtom*>(
        createAtom(&file, mdia, 0, zelM4FFCode("mdhd"), 0, ok));
    mdhd->setTimeScale(90000);
    mdhd->setDuration(180000);
    // The three values are the same ones that 0x15C7 packs, 5 bits each.
    mdhd->setLanguage(5, 14, 7);
    auto* hdlr =
        static_cast<zelM4FFHandlerAtom*>(createAtom(&file, mdia, 0, zelM4FFCode("hdlr"), 0, ok));
    hdlr->setHandlerType(zelM4FFCode("vide"));
    hdlr->setName("VideoHandler");
    zelM4FFAtom* edts = createAtom(&file, trak, 0, zelM4FFCode("edts"), 0, ok);
    auto* elst =
        static_cast<zelM4FFEditListAtom*>(createAtom(&file, edts, 0, zelM4FFCode("elst"), 0, ok));
    // A media time of -1 must come back negative, which shows that the field is read as signed.
    elst->appendEntry({1000, -1, 1, 0});
    elst->appendEntry({2000, 90000, 1, 0});
    auto* url = static_cast<zelM4FFDataEntryUrlAtom*>(
        createAtom(&file, trak, 0, zelM4FFCode("url "), 0, ok));
    url->setLocation("media.dat");
    auto* reference = static_cast<zelM4FFTrackReferenceTypeAtom*>(
        createAtom(&file, trak, 0, zelM4FFCode("mpod"), 0, ok));
    reference->appendTrackId(3);
    zelM4FFAtom* entry = createAtom(&file, trak, 0, zelM4FFCode("mp4v"), 0, ok);
    auto* esds =
        static_cast<zelM4FFESDAtom*>(createAtom(&file, entry, 0, zelM4FFCode("esds"), 0, ok));
    zelM4FFES_Descriptor* es = esds->getESDescriptor();
    ASSERT_TRUE(es);
    es->setURLFlag(1);
    // The length is set apart from the text and has to match it: "fourteen chars" has 14
    // characters.
    es->setURLLength(14);
    es->setURL("fourteen chars");
    // 12 bytes of atom header, 5 of descriptor tag and size, 3 of ES_ID and flags, then the length
    // byte and 14 characters. The two configurations are added only after this check, or they
    // would count as well.
    EXPECT_EQ(esds->computeSize(), 35u);
    // A visual entry takes 86 bytes before its children, and the "esds" adds 35.
    EXPECT_EQ(entry->computeSize(), 121u);
    // A readable ES descriptor needs both configurations.
    es->setDecoderConfig(std::make_unique<zelM4FFDecoderConfigDescriptor>());
    auto sl = std::make_unique<zelM4FFSLConfigDescriptor>();
    sl->setPredefined(2);
    es->setSLConfig(std::move(sl));
    // Bound again because the two configurations were made without a file and must write to the
    // same one as the rest.
    esds->bindToFile(&file);
    EXPECT_EQ(tkhd->computeSize(), 92u);
    // 32 bytes up to the name, 12 characters and the terminator.
    EXPECT_EQ(hdlr->computeSize(), 45u);

    // Computed again from the top, since the "esds" has grown since it was measured above and the
    // sizes of all atoms around it change with it.
    trak->computeSize();
    trak->write();
    // The tree is not a complete track: it is read back inside a plain container.
    bytes data = written(file);
    // Bytes 4 to 7 hold the outer atom's type, after its 32-bit size. Only the type changes, so
    // the size stays right and the children are read by the rules of "edts", which do not ask for
    // a full track.
    std::copy_n("edts", 4, data.begin() + 4);
    const tree back = readTree(data);
    ASSERT_TRUE(back.ok) << back.error;
    const zelM4FFAtom& root = *back.atoms[0];
    const auto& readTkhd =
        static_cast<const zelM4FFTrackHeaderAtom&>(*root.findChild(zelM4FFCode("tkhd")));
    EXPECT_EQ(readTkhd.getTrackId(), 7u);
    EXPECT_EQ(readTkhd.getDuration(), 1234u);
    EXPECT_EQ(readTkhd.getFlags(), 1u);
    const zelM4FFAtom& readMdia = *root.findChild(zelM4FFCode("mdia"));
    const auto& readMdhd =
        static_cast<const zelM4FFMediaHeaderAtom&>(*readMdia.findChild(zelM4FFCode("mdhd")));
    EXPECT_EQ(readMdhd.getTimeScale(), 90000u);
    EXPECT_EQ(readMdhd.getDuration(), 180000u);
    EXPECT_EQ(readMdhd.getLanguage(), (std::array<zelUInt8, 3>{5, 14, 7}));
    EXPECT_EQ(
        static_cast<const zelM4FFHandlerAtom&>(*readMdia.findChild(zelM4FFCode("hdlr"))).getName(),
        "VideoHandler");
    const auto& readElst = static_cast<const zelM4FFEditListAtom&>(
        *root.findChild(zelM4FFCode("edts"))->findChild(zelM4FFCode("elst")));
    ASSERT_EQ(readElst.getEntries().size(), 2u);
    EXPECT_EQ(readElst.getEntries()[0].mediaTime, -1);
    EXPECT_EQ(readElst.getEntries()[1].mediaTime, 90000);
    EXPECT_EQ(static_cast<const zelM4FFDataEntryUrlAtom&>(*root.findChild(zelM4FFCode("url ")))
                  .getLocation(),
              "media.dat");
    EXPECT_EQ(
        static_cast<const zelM4FFTrackReferenceTypeAtom&>(*root.findChild(zelM4FFCode("mpod")))
            .getTrackIds(),
        std::vector<zelUInt32>{3});
    const auto& readEntry =
        static_cast<const zelM4FFVisualSampleEntry&>(*root.findChild(zelM4FFCode("mp4v")));
    // 320 by 240 was not set above; it is what a new visual entry starts with.
    EXPECT_EQ(readEntry.getWidth(), 320u);
    EXPECT_EQ(readEntry.getHeight(), 240u);
    ASSERT_TRUE(readEntry.getESDescriptor());
    EXPECT_EQ(readEntry.getESDescriptor()->getURL(), "fourteen chars");
}

TEST(RoundTrip, ANewMovieWritesAndReadsBack) {
    bool ok = false;
    zelM4FFFile file("new.mp4", zelM4FFFile::createNew, ok);
    // A new file already has its movie atom with an "iods" inside, so only the descriptor has to
    // be supplied.
    auto* iods = static_cast<zelM4FFObjectDescriptorAtom*>(
        file.findAtom(zelM4FFCode("moov"))->findChild(zelM4FFCode("iods")));
    // Tag 0x10 is normally read as an initial object descriptor; here the tag goes with an unknown
    // descriptor that holds the payload as it is.
    auto payload = std::make_unique<zelM4FFUnknownDescriptor>(0x10);
    // An initial object descriptor of 20 payload bytes, held as raw bytes.
    const bytes twenty =
        concat({builder().u16(0x4F).u8(1).u8(2).u8(3).u8(4).u8(5), descriptor(0xC0, bytes(11, 7))});
    ASSERT_EQ(twenty.size(), 20u);
    payload->setPayload(twenty.data(), 20);
    iods->setDescriptor(std::move(payload));
    // 12 bytes of atom header, 5 of tag and size and the 20 payload bytes.
    EXPECT_EQ(iods->computeSize(), 37u);
    // Each atom is sized just before it is written, in file order, so the output is a whole file:
    // the movie atom, then an "mdat" that is only its 8-byte header.
    for (const auto& atom : file.getTopLevelAtoms()) {
        atom->computeSize();
        atom->write();
    }
    const tree back = readTree(written(file));
    ASSERT_TRUE(back.ok) << back.error;
    ASSERT_EQ(back.atoms.size(), 2u);
    const auto& mvhd =
        static_cast<const zelM4FFMovieHeaderAtom&>(*back.atoms[0]->findChild(zelM4FFCode("mvhd")));
    EXPECT_EQ(mvhd.getTimeScale(), 1000u);
    EXPECT_EQ(mvhd.getNextTrackId(), 1u);
    EXPECT_EQ(mvhd.getCreationTime(), file.getCreationTime());
    EXPECT_EQ(back.atoms[1]->getType(), zelM4FFCode("mdat"));
    EXPECT_EQ(back.atoms[1]->getTotalSize(), 8u);
}

// Binary mode keeps every byte as stored. A file that cannot be opened gives an empty result.
bytes fileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return bytes(std::istreambuf_iterator<char>(in), {});
}

// One line for each sample: track ID, decoding time and MD5 of the data. Positions in the file are
// left out, so two files laid out differently can still compare equal. A track that cannot be
// opened adds no lines and a failed read ends its track, so trouble shows as a shorter list and
// not as an error.
std::vector<std::string> sampleDigests(zelM4FFFile& file) {
    std::vector<std::string> digests;
    for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
        bool ok = false;
        zelM4FFTrackReader reader(&file, entry.trackId, ok);
        while (ok && !reader.isAtEnd()) {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0;
            zelUInt64 dts = 0;
            if (reader.readNextSample(&data, &size, &dts, nullptr, nullptr, nullptr) !=
                zelM4FFReadOk)
                break;
            digests.push_back(std::to_string(entry.trackId) + " " + std::to_string(dts) + " " +
                              zelMd5Hex(data, size));
        }
    }
    return digests;
}

TEST(RoundTrip, AMovieAtomWrittenAgainPlaysTheSameSamples) {
    // The movie atom is the file's last atom, so a rewritten one can replace it in place.
    const std::string original = dataDir + "mp4_sp_aac_iods.mp4";
    bool ok = false;
    zelM4FFFile file(original, zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << file.getError();
    zelM4FFAtom* moov = file.findAtom(zelM4FFCode("moov"));
    // The method depends on this: bytes after the movie atom would be lost, as only those before
    // it are copied.
    ASSERT_EQ(moov, file.getTopLevelAtoms().back().get());
    bool created = false;
    zelM4FFFile output("rewritten.mp4", zelM4FFFile::createNew, created);
    // Only the movie atom is pointed at the new output; the rest of the original file is not
    // written through it.
    moov->bindToFile(&output);
    moov->computeSize();
    moov->write();
    const bytes all = fileBytes(original);
    // Everything ahead of the movie atom keeps its place, so the chunk offsets in the rewritten
    // tables still point at the right media, whatever size the new movie atom has.
    const bytes rewritten = concat(
        {bytes(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(moov->getStartOffset())),
         written(output)});
    // Declared before the file that is opened from it, so it is destroyed after it and the folder
    // is removed last.
    tempFolder folder;
    zelM4FFFile again(folder.write("rewritten.mp4", rewritten), zelM4FFFile::openExisting, ok);
    ASSERT_TRUE(ok) << again.getError();
    EXPECT_EQ(sampleDigests(again), sampleDigests(file));
    const zelUInt8* first = nullptr;
    const zelUInt8* second = nullptr;
    const zelUInt64 length = file.getIODBytes(&first);
    // The lengths must match before the bytes are compared, because length is used to read from
    // both pointers.
    ASSERT_EQ(again.getIODBytes(&second), length);
    EXPECT_EQ(bytes(second, second + length), bytes(first, first + length));
}

// Only the movie atom is written here, without its media, so samples cannot be read back. The
// tables and references of each track are compared instead.
TEST(RoundTrip, SceneMovieAtomsWriteAndReadBackAtomForAtom) {
    for (const char* scene :
         {"media_video_audio", "grouping3d", "audio_nodes", "media_asp_video.hinted"}) {
        SCOPED_TRACE(scene);
        bool ok = false;
        zelM4FFFile file(dataDir + scene + ".mp4", zelM4FFFile::openExisting, ok);
        ASSERT_TRUE(ok) << file.getError();
        zelM4FFAtom* moov = file.findAtom(zelM4FFCode("moov"));
        zelM4FFFile output("rewritten.mp4", zelM4FFFile::createNew, ok);
        moov->bindToFile(&output);
        moov->computeSize();
        moov->write();
        const tree back = readTree(written(output));
        ASSERT_TRUE(back.ok) << back.error;
        const zelM4FFAtom& readMoov = *back.atoms[0];
        for (const zelM4FFFile::trackEntry& entry : file.getTrackList()) {
            const auto* before = file.getTrackAtom(entry.trackId);
            // The lookup goes by track ID and not by position. The cast gives null for a missing
            // track, which the assertion below catches before anything is read from it.
            const auto* after = dynamic_cast<const zelM4FFTrackAtom*>(
                readMoov.findChild(zelM4FFCode("trak"), entry.trackId));
            ASSERT_TRUE(after) << "track " << entry.trackId;
            EXPECT_EQ(after->getHandlerType(), before->getHandlerType());
            EXPECT_EQ(after->sampleSizes()->getSizes(), before->sampleSizes()->getSizes());
            EXPECT_EQ(after->timeToSample()->getTotalDuration(),
                      before->timeToSample()->getTotalDuration());
            EXPECT_EQ(after->chunkOffsets()->getChunkCount(),
                      before->chunkOffsets()->getChunkCount());
            EXPECT_EQ(after->sampleToChunkTable()->getEntryCount(),
                      before->sampleToChunkTable()->getEntryCount());
            EXPECT_EQ(after->getODTrackRefs(), before->getODTrackRefs());
            // Not every track need have an ES descriptor, so the check is only that both versions
            // have one or both lack it.
            EXPECT_EQ(after->getESDescriptorAt(0) != nullptr,
                      before->getESDescriptorAt(0) != nullptr);
        }
    }
}

} // namespace
