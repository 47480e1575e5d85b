#pragma once

#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/decoders/video/simple/zelVisualStream.h"

#include "runtime/zelMd5.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

// Helpers shared by the visual decoder tests.
namespace vdectest {

inline std::string dataPath(const std::string& name) {
    return std::string(KEMRO_TEST_DATA_DIR) + "/vdec/" + name;
}

inline std::vector<zelUInt8> readData(const std::string& name) {
    std::vector<zelUInt8> bytes;
    zel::vdec::readWholeFile(dataPath(name), bytes);
    return bytes;
}

// The reference decode's MD5 of each picture of a stream (NAME.md5 beside NAME.m4v).
inline std::vector<std::string> referenceChecksums(const std::string& stream) {
    std::ifstream in(dataPath(stream.substr(0, stream.rfind('.')) + ".md5"));
    std::vector<std::string> sums;
    int index;
    std::string sum;
    while (in >> index >> sum)
        sums.push_back(sum);
    return sums;
}

// Decodes a whole elementary stream and returns its pictures (planar YUV 4:2:0 without the
// header) in display order: the black picture that starts the output is dropped and the last
// reference picture is flushed.
struct decodedStream {
    bool configured = false;
    int width = 0;
    int height = 0;
    std::vector<std::vector<zelUInt8>> pictures;
};

// Decoder is zelScalableVideoDecoder or zelASPVideoDecoder.
template <typename Decoder = zelScalableVideoDecoder>
decodedStream decodeStream(const zelUInt8* data, size_t size,
                           zel::vdec::postFilter filter = zel::vdec::postFilter::off) {
    decodedStream result;
    const zel::vdec::visualStream es = zel::vdec::splitVisualStream(data, size);
    Decoder decoder;
    decoder.init(1);
    decoder.setPostFilter(filter);
    const zelUInt8* config = es.config.data();
    const zelUInt32 configSize = static_cast<zelUInt32>(es.config.size());
    if (es.config.empty() || decoder.setDecoderConfig(1, &config, &configSize) != 0) {
        decoder.release();
        return result;
    }
    result.configured = true;
    result.width = decoder.baseLayer()->width;
    result.height = decoder.baseLayer()->height;
    std::vector<zelUInt8> buffer(decoder.getOutputSize());
    bool sawBlack = false;
    auto keep = [&](zelUInt32 used) {
        EXPECT_LE(used, buffer.size());
        result.pictures.emplace_back(buffer.begin() + zel::vdec::pictureHeaderSize,
                                     buffer.begin() + used);
    };
    for (const auto& unit : es.units) {
        const zelUInt8* p = data + unit.offset;
        const zelUInt32 n = unit.size;
        zelUInt32 used = static_cast<zelUInt32>(buffer.size());
        const int bits = decoder.decode(1, &p, &n, buffer.data(), &used, nullptr);
        if (!(bits & zel::vdec::result::pictureWritten))
            continue;
        if (!sawBlack && !(bits & zel::vdec::result::bidirectionalVop)) {
            sawBlack = true;
            continue;
        }
        keep(used);
    }
    zelUInt32 used = static_cast<zelUInt32>(buffer.size());
    if (decoder.drain(buffer.data(), &used) & zel::vdec::result::pictureWritten)
        keep(used);
    decoder.release();
    return result;
}

inline double psnr(const std::vector<zelUInt8>& a, const zelUInt8* b) {
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        const double d = static_cast<double>(a[i]) - b[i];
        squares += d * d;
    }
    if (squares == 0)
        return 99.0;
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(a.size()) / squares);
}

// ffmpeg's decode of a stream as raw YUV 4:2:0 (every picture, in display order); empty when
// ffmpeg cannot be run.
inline std::vector<zelUInt8> ffmpegDecode(const std::string& path) {
    const std::string command =
        "ffmpeg -nostdin -v error -i '" + path +
        "' -fps_mode passthrough -f rawvideo -pix_fmt yuv420p - 2>/dev/null";
    std::vector<zelUInt8> bytes;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return bytes;
    zelUInt8 chunk[65536];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof(chunk), pipe)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    if (pclose(pipe) != 0)
        bytes.clear();
    return bytes;
}

// A stream of the test data with the picture size it must decode to.
struct fixtureStream {
    const char* name;
    int width;
    int height;
};

// Test names from fixture file names: letters and digits, the rest as '_'.
inline std::string fixtureTestName(const testing::TestParamInfo<fixtureStream>& info) {
    std::string name = info.param.name;
    for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)))
            c = '_';
    }
    return name;
}

// Checks a decoded fixture against the reference decode: as many pictures as its checksums,
// each equal to the reference picture or, where ffmpeg is at hand to decode it, within 45 dB
// PSNR of it (inverse DCTs may round differently within the accuracy the standard allows).
template <typename Decoder = zelScalableVideoDecoder>
void expectMatchesReference(const fixtureStream& f) {
    const auto stream = readData(f.name);
    ASSERT_FALSE(stream.empty());
    const auto decoded = decodeStream<Decoder>(stream.data(), stream.size());
    ASSERT_TRUE(decoded.configured);
    EXPECT_EQ(decoded.width, f.width);
    EXPECT_EQ(decoded.height, f.height);
    const auto sums = referenceChecksums(f.name);
    ASSERT_FALSE(sums.empty());
    ASSERT_EQ(decoded.pictures.size(), sums.size());

    const size_t pictureSize = static_cast<size_t>(f.width) * f.height * 3 / 2;
    std::vector<size_t> differing;
    for (size_t i = 0; i < sums.size(); ++i) {
        ASSERT_EQ(decoded.pictures[i].size(), pictureSize);
        if (zelMd5Hex(decoded.pictures[i].data(), pictureSize) != sums[i])
            differing.push_back(i);
    }
    if (differing.empty())
        return;
    const auto reference = ffmpegDecode(dataPath(f.name));
    if (reference.empty())
        GTEST_SKIP() << "ffmpeg is needed to compare " << differing.size() << " pictures";
    ASSERT_EQ(reference.size(), pictureSize * sums.size());
    for (size_t i : differing) {
        const zelUInt8* expected = reference.data() + i * pictureSize;
        // The checksums pin down the reference itself.
        ASSERT_EQ(zelMd5Hex(expected, pictureSize), sums[i]) << "reference picture " << i;
        EXPECT_GE(psnr(decoded.pictures[i], expected), 45.0) << "picture " << i;
    }
}

// Writes bit fields most significant bit first, for hand-made headers.
class bitWriter {
public:
    void put(zelUInt32 value, int count) {
        for (int i = count - 1; i >= 0; --i)
            bit((value >> i) & 1);
    }
    void bit(zelUInt32 b) {
        if (m_used % 8 == 0)
            m_bytes.push_back(0);
        if (b)
            m_bytes.back() |= static_cast<zelUInt8>(0x80 >> (m_used % 8));
        ++m_used;
    }
    // Stuffing up to the next byte boundary: a 0 and then 1s.
    void stuff() {
        bit(0);
        while (m_used % 8)
            bit(1);
    }
    void bytes(std::initializer_list<zelUInt8> list) {
        for (zelUInt8 b : list)
            put(b, 8);
    }
    const std::vector<zelUInt8>& data() const { return m_bytes; }

private:
    std::vector<zelUInt8> m_bytes;
    size_t m_used = 0;
};

// Fields of a hand-made video object layer header.
struct volFields {
    int verid = 1; // visual object verid (0: no identifier)
    int resolution = 15;
    int width = 176;
    int height = 144;
    int interlaced = 0;
    int obmcDisable = 1;
    int sprite = 0;
    int not8Bit = 0;
    int quantPrecision = 5;
    int bitsPerPixel = 8;
    int quantType = 0;
    std::vector<int> intraMatrix; // loaded values in zigzag order, 0-terminated when short
    int scalability = 0;
    int shape = 0;
};

inline std::vector<zelUInt8> makeConfig(const volFields& f) {
    bitWriter w;
    w.put(0x1B0, 32);
    w.put(1, 8);
    w.put(0x1B5, 32);
    if (f.verid) {
        w.put(1, 1);
        w.put(static_cast<zelUInt32>(f.verid), 4);
        w.put(1, 3);
    } else {
        w.put(0, 1);
    }
    w.put(1, 4);
    w.put(0, 1);
    w.stuff();
    w.put(0x100, 32);
    w.put(0x120, 32);
    w.put(0, 1);
    w.put(1, 8);
    w.put(0, 1);
    w.put(1, 4);
    w.put(0, 1);
    w.put(static_cast<zelUInt32>(f.shape), 2);
    w.put(1, 1);
    w.put(static_cast<zelUInt32>(f.resolution), 16);
    w.put(1, 1);
    w.put(0, 1);
    if (f.shape == 0) {
        w.put(1, 1);
        w.put(static_cast<zelUInt32>(f.width), 13);
        w.put(1, 1);
        w.put(static_cast<zelUInt32>(f.height), 13);
        w.put(1, 1);
    }
    w.put(static_cast<zelUInt32>(f.interlaced), 1);
    w.put(static_cast<zelUInt32>(f.obmcDisable), 1);
    w.put(static_cast<zelUInt32>(f.sprite), 1);
    w.put(static_cast<zelUInt32>(f.not8Bit), 1);
    if (f.not8Bit) {
        w.put(static_cast<zelUInt32>(f.quantPrecision), 4);
        w.put(static_cast<zelUInt32>(f.bitsPerPixel), 4);
    }
    w.put(static_cast<zelUInt32>(f.quantType), 1);
    if (f.quantType) {
        w.put(f.intraMatrix.empty() ? 0 : 1, 1);
        for (int v : f.intraMatrix)
            w.put(static_cast<zelUInt32>(v), 8);
        w.put(0, 1);
    }
    w.put(1, 1); // complexity_estimation_disable
    w.put(1, 1); // resync_marker_disable
    w.put(0, 1); // data_partitioned
    w.put(static_cast<zelUInt32>(f.scalability), 1);
    if (f.scalability) {
        w.put(0, 1);
        w.put(0, 4);
        w.put(0, 1);
        w.put(2, 5);
        w.put(1, 5);
        w.put(2, 5);
        w.put(1, 5);
        w.put(0, 1);
    }
    w.stuff();
    return w.data();
}

} // namespace vdectest
