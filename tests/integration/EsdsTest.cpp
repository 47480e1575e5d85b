// The "esds" payloads of plain MP4 files (written by ffmpeg) read by the object descriptor
// reader, next to what the MP4 reader makes of the same atoms.

#include "client2/od/zelBitBuffer.h"
#include "client2/od/zelODBlock.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackAtom.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<zelUInt8>;

const std::string m4ffDir = std::string(KEMRO_TEST_DATA_DIR) + "/m4ff/";

// Reads four bytes as a big-endian number without checking bounds; findEsds calls it only while at
// least eight bytes remain.
zelUInt32 u32(const Bytes& data, std::size_t at) {
    return zelUInt32{data[at]} << 24 | zelUInt32{data[at + 1]} << 16 |
           zelUInt32{data[at + 2]} << 8 | data[at + 3];
}

// The "esds" payloads (after version and flags) in the order of the tracks, found by walking
// the boxes down to the sample entries; a box that claims more than its parent holds ends
// the walk of that parent.
void findEsds(const Bytes& data, std::size_t begin, std::size_t end, std::vector<Bytes>& out) {
    struct Container {
        const char* type;
        std::size_t skip; // bytes between the header and the first child
    };
    // The skip steps over the fixed fields that precede the child boxes. For "stsd" these are
    // version and flags (4 bytes) and the entry count (4 bytes), so its children start 16 bytes
    // after the box does.
    static const Container containers[] = {{"moov", 0}, {"trak", 0}, {"mdia", 0},  {"minf", 0},
                                           {"stbl", 0}, {"stsd", 8}, {"mp4v", 78}, {"mp4a", 28}};
    std::size_t at = begin;
    // The difference is unsigned, so at must never pass end; the size check below guarantees that.
    while (end - at >= 8) {
        const std::size_t size = u32(data, at);
        // A size below 8 would not even cover the header, and a size of 0 would keep the loop on
        // the same box for ever. The special sizes 0 and 1 therefore end the walk too.
        if (size < 8 || size > end - at)
            return;
        const char* type = reinterpret_cast<const char*>(&data[at + 4]);
        // Twelve bytes are the box header (8) plus version and flags (4). An "esds" of exactly 12
        // bytes yields an empty payload.
        if (std::strncmp(type, "esds", 4) == 0 && size >= 12)
            out.emplace_back(data.begin() + static_cast<long>(at + 12),
                             data.begin() + static_cast<long>(at + size));
        for (const Container& container : containers) {
            // A box too short for its fixed fields is not entered, because begin would then lie
            // past end and the unsigned difference would wrap.
            if (std::strncmp(type, container.type, 4) == 0 && size >= 8 + container.skip)
                findEsds(data, at + 8 + container.skip, at + size, out);
        }
        at += size;
    }
}

std::vector<Bytes> esdsOf(const std::string& name) {
    std::ifstream file(m4ffDir + name + ".mp4", std::ios::binary);
    // ASSERT cannot be used in a function that returns a value. If the file cannot be opened, the
    // result is empty and the caller's check of the payload count stops the test.
    EXPECT_TRUE(file.good()) << name;
    const Bytes data((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    std::vector<Bytes> found;
    findEsds(data, 0, data.size(), found);
    return found;
}

} // namespace

// Each payload is parsed, checked against the table, written back and compared with the original
// bytes. Where the MP4 reader opens the file, its own view of the same descriptor must agree field
// by field.
TEST(Esds, PlainFilesHoldVideoAndAudioEsDescriptorsTheMp4ReaderAgreesWith) {
    struct Case {
        const char* file;
        std::vector<zelUInt32> objectTypes; // per track
        bool opens;                         // the player refuses movies without an IOD
    };
    const Case cases[] = {
        {"mp4_sp_aac_iods", {0x20, 0x40}, true},
        {"mp4_sp_aac_noiods", {0x20, 0x40}, false},
        {"edit_empty_leading", {0x20, 0x40}, true},
        {"ctts_negative", {0x20}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::vector<Bytes> payloads = esdsOf(c.file);
        // Has to stop the test on a mismatch, since objectTypes is indexed by track below.
        ASSERT_EQ(payloads.size(), c.objectTypes.size());

        bool ok = false;
        zelM4FFFile file(m4ffDir + c.file + ".mp4", zelM4FFFile::openExisting, ok);
        // A refused file is still useful, as its payloads came from esdsOf and not from this
        // object.
        EXPECT_EQ(ok, c.opens) << file.getError();

        for (std::size_t track = 0; track < payloads.size(); ++track) {
            SCOPED_TRACE("track " + std::to_string(track + 1));
            const Bytes& payload = payloads[track];
            zelBitBuffer buffer;
            ASSERT_EQ(buffer.setData(payload.data(), static_cast<zelUInt32>(payload.size())), 0);
            zelES_Descriptor es;
            ASSERT_EQ(es.serialize(buffer, zel::od::reading), zel::od::ok);
            EXPECT_FALSE(buffer.hasOverrun());
            // The position counts bytes here, so equality means the descriptor accounts for the
            // whole payload with nothing trailing.
            EXPECT_EQ(buffer.getPosition(), payload.size());
            const zelUInt32 objectType = c.objectTypes[track];
            EXPECT_EQ(es.decoderConfig.objectTypeIndication.getValue(), objectType);
            // Stream type 5 is audio and 4 is visual, so the expected value follows from the
            // object type.
            EXPECT_EQ(es.decoderConfig.streamType.getValue(), objectType == 0x40 ? 5u : 4u);
            const zelDecoderSpecificInfo* info = es.decoderConfig.getDecoderSpecificInfo();
            ASSERT_NE(info, nullptr);
            if (objectType == 0x40) {
                // AAC LC: audio object type 2 in the first five bits.
                ASSERT_GE(info->data.getCount(), 2u);
                // For example, a first byte of 0x12 is 00010 010 in binary, and shifting out the
                // low three bits leaves 2.
                EXPECT_EQ(info->data.getBytes()[0] >> 3, 2);
            } else {
                // A visual object sequence start code.
                ASSERT_GE(info->data.getCount(), 4u);
                EXPECT_EQ(Bytes(info->data.getBytes(), info->data.getBytes() + 4),
                          Bytes({0x00, 0x00, 0x01, 0xB0}));
            }
            Bytes written;
            // Comparing whole payloads also covers the size fields, which must come back in the
            // same number of bytes as they were read.
            ASSERT_EQ(zel::od::writeBlock(es, written), zel::od::ok);
            EXPECT_EQ(written, payload);

            // What follows asks the MP4 reader for its tracks, which needs a file that opened.
            if (!ok)
                continue;
            // Pairs by position, so the track list must follow the order in which findEsds met the
            // tracks. A shorter list makes at() throw.
            const zelUInt32 trackId = file.getTrackList().at(track).trackId;
            const zelM4FFTrackAtom* atom = file.getTrackAtom(trackId);
            ASSERT_NE(atom, nullptr);
            zelM4FFES_Descriptor* fileEs = atom->getESDescriptorAt(0);
            ASSERT_NE(fileEs, nullptr);
            ASSERT_NE(fileEs->getDecoderConfig(), nullptr);
            EXPECT_EQ(fileEs->getDecoderConfig()->getObjectTypeIndication(), objectType);
            EXPECT_EQ(fileEs->getDecoderConfig()->getStreamType(),
                      es.decoderConfig.streamType.getValue());
            EXPECT_EQ(fileEs->getDecoderConfig()->getBufferSizeDB(),
                      es.decoderConfig.bufferSizeDB.getValue());
            EXPECT_EQ(fileEs->getDecoderConfig()->getAvgBitrate(),
                      es.decoderConfig.avgBitrate.getValue());
            const zelM4FFUnknownDescriptor* fileInfo =
                fileEs->getDecoderConfig()->getDecSpecificInfo();
            ASSERT_NE(fileInfo, nullptr);
            // Building vectors from both ranges compares the lengths as well as the contents.
            EXPECT_EQ(Bytes(fileInfo->getPayload(),
                            fileInfo->getPayload() + fileInfo->getPayloadLength()),
                      Bytes(info->data.getBytes(), info->data.getBytes() + info->data.getCount()));
        }
    }
}
