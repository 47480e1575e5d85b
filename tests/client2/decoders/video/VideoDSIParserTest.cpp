/*
 * Tests the parser that finds picture size and layer version in an MPEG-4 video configuration,
 * where result 0 means success and 1 failure. Hand-written headers come from layerFields through
 * makeConfig and bitWriter, which sets them down bit by bit; real ones are cut from the fixture
 * streams by configurationOf. Most inputs then go through probe into a parser whose fields are
 * compared with the written values, or with what ffprobe reports for the same stream. The last
 * test cuts the real headers at each length to find where parsing starts to succeed.
 */
#include "client2/decoders/video/zelPictureHeader.h"
#include "client2/decoders/video/zelVideoDSIParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Writes fields most significant bit first, as the headers are coded.
class bitWriter {
public:
    // Appends the low bits of value, highest first, and returns the writer so that calls can be
    // chained. Bits of value above the given count are dropped.
    bitWriter& put(zelUInt32 value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            // m_used counts the bits taken in the last byte. At 0 there is no partly filled byte,
            // so a new zero byte is opened and just the 1 bits need to be set in it.
            if (m_used == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1)
                m_bytes.back() |= static_cast<zelUInt8>(0x80 >> m_used);
            m_used = (m_used + 1) & 7;
        }
        return *this;
    }
    // Stuffing as the headers end: a 0 and then 1s up to the byte boundary.
    bitWriter& stuff() {
        // The 0 is written even when the writer is already at a byte boundary, which then gives a
        // whole extra byte 0x7F.
        put(0, 1);
        while (m_used != 0)
            put(1, 1);
        return *this;
    }
    const std::vector<zelUInt8>& bytes() const { return m_bytes; }

private:
    std::vector<zelUInt8> m_bytes;
    int m_used = 0;
};

struct layerFields {
    bool sequenceHeader = true;
    zelUInt32 profile = 8;
    int verid = 0; // 0: no is_object_layer_identifier
    zelUInt32 typeIndication = 1;
    zelUInt32 shape = 0;
    zelUInt32 resolution = 30;
    bool fixedRate = true;
    zelUInt32 width = 352;
    zelUInt32 height = 288;
};

// Builds the start codes and fields in the order in which a parser meets them, since no field
// carries a label and one wrong width shifts whatever follows. fixedIncrementBits, if given,
// receives the width of the increment, and stays untouched when fixedRate is false.
std::vector<zelUInt8> makeConfig(const layerFields& f, int* fixedIncrementBits = nullptr) {
    bitWriter w;
    if (f.sequenceHeader) {
        w.put(0x1B0, 32).put(f.profile, 8);
        // The six bits and their stuffing fill one byte, so the sequence headers take 10 bytes and
        // the next start code is byte-aligned.
        w.put(0x1B5, 32).put(0, 1).put(1, 4).put(0, 1).stuff();
    }
    w.put(0x100, 32);
    w.put(0x120, 32).put(0, 1).put(f.typeIndication, 8);
    if (f.verid) {
        w.put(1, 1).put(static_cast<zelUInt32>(f.verid), 4).put(1, 3);
    } else {
        w.put(0, 1);
    }
    w.put(1, 4);                     // square pixels
    w.put(1, 1).put(1, 2).put(1, 1); // control parameters: 4:2:0, low delay
    w.put(0, 1);                     // no VBV parameters
    w.put(f.shape, 2);
    w.put(1, 1).put(f.resolution, 16).put(1, 1);
    w.put(f.fixedRate ? 1 : 0, 1);
    if (f.fixedRate) {
        // A recognisable increment after the size field: all ones, then width 0x1FFF would show
        // a reader that takes one bit too many or too few.
        int bits = 1;
        // Finds the bits needed for the values 0 to resolution - 1, at least 1. For 30 the highest
        // value is 29, which needs 5 bits; 32 still needs 5 and 33 needs 6. Resolution 0 wraps to
        // 0xFFFFFFFF here and stops at 16.
        while (bits < 16 && ((f.resolution - 1) >> bits) != 0)
            ++bits;
        if (fixedIncrementBits)
            *fixedIncrementBits = bits;
        w.put(1, bits);
    }
    // The size fields are written for shape 0 alone, each between marker bits that are 1.
    if (f.shape == 0)
        w.put(1, 1).put(f.width, 13).put(1, 1).put(f.height, 13).put(1, 1);
    w.put(0, 1).put(1, 1).put(0, 1); // progressive, OBMC off, no sprite
    w.stuff();
    return w.bytes();
}

int probe(const std::vector<zelUInt8>& bytes, zelVideoDSIParser& parser) {
    // An exact-size copy on the heap, so that a read past the end shows under ASan.
    std::vector<zelUInt8> copy(bytes);
    return parser.parse(copy.empty() ? nullptr : copy.data(), static_cast<zelUInt32>(copy.size()));
}

TEST(VideoDSIParser, ReadsTheSizeAndVersionOfHandWrittenLayers) {
    struct testCase {
        const char* what;
        layerFields fields;
        int result;
        zelUInt32 width, height, versionNotOne;
    };
    layerFields plain;
    layerFields noSequence = plain;
    noSequence.sequenceHeader = false;
    layerFields version2 = plain;
    version2.verid = 2;
    layerFields version1 = plain;
    version1.verid = 1;
    layerFields fgs = plain;
    fgs.typeIndication = 18;
    layerFields binaryShape = plain;
    binaryShape.shape = 1;
    layerFields resolution32 = plain;
    resolution32.resolution = 32;
    layerFields resolution1 = plain;
    resolution1.resolution = 1;
    layerFields odd = plain;
    odd.width = 8191;
    odd.height = 1;
    layerFields zeroResolution = plain;
    zeroResolution.resolution = 0;
    // Failure is expected for object type 18 and for resolution 0. The binary shape differs: it
    // parses with result 0 but leaves the size at 0 by 0, so callers can't take success as proof
    // of a size.
    const testCase cases[] = {
        {"with the sequence header", plain, 0, 352, 288, 0},
        {"starting at the video object", noSequence, 0, 352, 288, 0},
        {"verid 2", version2, 0, 352, 288, 1},
        {"verid 1 given", version1, 0, 352, 288, 0},
        {"fine granularity scalable", fgs, 1, 0, 0, 0},
        {"binary shape", binaryShape, 0, 0, 0, 0},
        {"resolution 32", resolution32, 0, 352, 288, 0},
        {"resolution 1", resolution1, 0, 352, 288, 0},
        {"the largest width", odd, 0, 8191, 1, 0},
        {"resolution 0", zeroResolution, 1, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        zelVideoDSIParser parser;
        EXPECT_EQ(probe(makeConfig(c.fields), parser), c.result);
        // The 99s show that getSize really writes both values, also when they are 0.
        zelUInt32 w = 99, h = 99;
        parser.getSize(w, h);
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
        EXPECT_EQ(parser.versionNotOne, c.versionNotOne);
    }
}

TEST(VideoDSIParser, ReadsAsManyFixedIncrementBitsAsTheResolutionNeeds) {
    // The values sit around powers of two, where a width that is off by one shows: 2 needs 1 bit
    // and 3 needs 2, 32 needs 5 and 33 needs 6.
    const zelUInt32 resolutions[] = {1, 2, 3, 30, 32, 33, 1000, 65535};
    const int expectedBits[] = {1, 1, 2, 5, 5, 6, 10, 16};
    for (size_t i = 0; i < std::size(resolutions); ++i) {
        layerFields f;
        f.resolution = resolutions[i];
        // Alternating bits reveal a misplaced read: between its 1 markers, a 13-bit window one bit
        // early would give 0x1AAA and one bit late 0x0AAB.
        f.width = 0x1555;
        int bits = 0;
        zelVideoDSIParser parser;
        EXPECT_EQ(probe(makeConfig(f, &bits), parser), 0) << resolutions[i];
        EXPECT_EQ(bits, expectedBits[i]);
        EXPECT_EQ(parser.width, 0x1555u) << resolutions[i];
    }
}

TEST(VideoDSIParser, ClearsAnEarlierResultBeforeItParses) {
    zelVideoDSIParser parser;
    layerFields f;
    // Version 2 makes the first parse leave versionNotOne at 1, so that all three fields checked
    // below have something to clear.
    f.verid = 2;
    ASSERT_EQ(probe(makeConfig(f), parser), 0);
    const std::vector<zelUInt8> garbage = {0x00, 0x00, 0x01, 0xB6, 0x12, 0x34};
    EXPECT_EQ(probe(garbage, parser), 1);
    EXPECT_EQ(parser.width, 0u);
    EXPECT_EQ(parser.height, 0u);
    EXPECT_EQ(parser.versionNotOne, 0u);
}

TEST(VideoDSIParser, EmptyDataParsesWithoutReading) {
    zelVideoDSIParser parser;
    // No data counts as success with no size, unlike the garbage above, which has bytes but no
    // layer and fails.
    EXPECT_EQ(parser.parse(nullptr, 0), 0);
    EXPECT_EQ(parser.width, 0u);
}

TEST(VideoDSIParser, AVideoObjectWithoutLayerHeaderIsASimpleProfileShortHeader) {
    for (zelUInt32 profile : {3u, 8u}) {
        bitWriter w;
        w.put(0x1B0, 32).put(profile, 8);
        w.put(0x1B5, 32).put(0, 1).put(1, 4).put(0, 1).stuff();
        // Where a layer start code would follow the video object, other data comes. With profile 3
        // that is accepted and sets versionNotOne to 1; with profile 8 it fails. Neither gives a
        // width.
        w.put(0x100, 32).put(0x00008020, 32).put(0x12345678, 32);
        zelVideoDSIParser parser;
        EXPECT_EQ(probe(w.bytes(), parser), profile == 3 ? 0 : 1) << profile;
        EXPECT_EQ(parser.versionNotOne, profile == 3 ? 1u : 0u);
        EXPECT_EQ(parser.width, 0u);
    }
}

TEST(VideoDSIParser, SkipsUserDataBeforeTheLayer) {
    layerFields f;
    std::vector<zelUInt8> bytes = makeConfig(f);
    // After the video object start code (bytes 10 to 13 of the headers above), user data.
    const std::vector<zelUInt8> userData = {0x00, 0x00, 0x01, 0xB2, 'x', 'y', 'z', 0x00};
    bytes.insert(bytes.begin() + 14, userData.begin(), userData.end());
    zelVideoDSIParser parser;
    EXPECT_EQ(probe(bytes, parser), 0);
    EXPECT_EQ(parser.width, 352u);
}

TEST(VideoDSIParser, WritesThePictureHeaderOfItsSize) {
    zelVideoDSIParser parser;
    layerFields f;
    f.width = 0x1234;
    f.height = 0x0567;
    ASSERT_EQ(probe(makeConfig(f), parser), 0);
    zelUInt8 header[zel::picture::headerSize];
    // The filler shows that the whole header is written, including the bytes that must be 0.
    std::fill(std::begin(header), std::end(header), 0xEE);
    parser.writePictureHeader(header);
    // Width and height are stored high byte first at offsets 8 and 10. The 18 bytes not listed are
    // 0.
    const zelUInt8 expected[32] = {0, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34, 0x05, 0x67, 3, 8};
    EXPECT_TRUE(std::equal(std::begin(header), std::end(header), expected));
}

// The fixture streams' configuration: every byte before the first VOP or GOV start code.
std::vector<zelUInt8> configurationOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<zelUInt8> bytes((std::istreambuf_iterator<char>(in)), {});
    // Written as i + 3 < size because size - 3 would wrap for a file of fewer than three bytes.
    // Without a match the whole file is returned, and a file that can't be opened gives an empty
    // vector.
    for (size_t i = 0; i + 3 < bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1 &&
            (bytes[i + 3] == 0xB6 || bytes[i + 3] == 0xB3)) {
            bytes.resize(i);
            break;
        }
    }
    return bytes;
}

std::string ffprobeSize(const std::string& path) {
    // Prints the size as width,height, the same form as the string the test builds from the
    // parser's fields. If the command can't run, the text stays empty and the caller's assertion
    // catches it.
    const std::string command = "ffprobe -v error -select_streams v:0 -show_entries "
                                "stream=width,height -of csv=p=0 '" + path + "' 2>/dev/null";
    std::string text;
    if (std::FILE* pipe = popen(command.c_str(), "r")) {
        char line[64];
        while (std::fgets(line, sizeof line, pipe))
            text += line;
        pclose(pipe);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    return text;
}

std::vector<std::string> fixtureStreams() {
    std::vector<std::string> names;
    const std::string folder = std::string(KEMRO_TEST_DATA_DIR) + "/vdec";
    if (DIR* dir = opendir(folder.c_str())) {
        while (const dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name.size() > 4 && name.compare(name.size() - 4, 4, ".m4v") == 0)
                names.push_back(folder + "/" + name);
        }
        closedir(dir);
    }
    return names;
}

TEST(VideoDSIParser, ReadsTheSizeFfprobeReportsForEveryFixtureStream) {
    const auto streams = fixtureStreams();
    // A missing folder gives an empty list, which would let the loop pass without checking
    // anything.
    ASSERT_GE(streams.size(), 10u);
    for (const auto& path : streams) {
        SCOPED_TRACE(path);
        const std::vector<zelUInt8> config = configurationOf(path);
        zelVideoDSIParser parser;
        ASSERT_EQ(probe(config, parser), 0);
        const std::string expected = ffprobeSize(path);
        ASSERT_FALSE(expected.empty()) << "ffprobe gave no size";
        EXPECT_EQ(std::to_string(parser.width) + "," + std::to_string(parser.height), expected);
    }
}

TEST(VideoDSIParser, FailsOnEveryTruncationOfTheFixtureHeaders) {
    for (const auto& path : fixtureStreams()) {
        SCOPED_TRACE(path);
        const std::vector<zelUInt8> config = configurationOf(path);
        zelVideoDSIParser whole;
        ASSERT_EQ(probe(config, whole), 0);
        // The shortest prefix that parses holds the whole size; every shorter one must fail,
        // and every longer one give the same answer.
        size_t shortest = config.size();
        // Starts at 1 because an empty buffer parses with result 0 and would be taken for the
        // shortest prefix.
        for (size_t n = 1; n <= config.size(); ++n) {
            zelVideoDSIParser parser;
            const int result = probe(std::vector<zelUInt8>(config.begin(), config.begin() + n),
                                     parser);
            // config.size() doubles as the mark for "none found yet", so just the first success
            // sets the limit.
            if (result == 0 && shortest == config.size())
                shortest = n;
            if (n < shortest) {
                EXPECT_EQ(result, 1) << n;
            } else {
                EXPECT_EQ(result, 0) << n;
                EXPECT_EQ(parser.width, whole.width) << n;
                EXPECT_EQ(parser.versionNotOne, whole.versionNotOne) << n;
            }
        }
        // The loop accepts whatever length succeeds first, so this bound makes sure that at least
        // 20 shorter prefixes were tried and failed.
        EXPECT_GT(shortest, 20u);
    }
}

} // namespace
