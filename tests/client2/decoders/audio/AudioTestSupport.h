/*
 * Shared support for the audio decoder tests: it loads test streams, cuts them into ADTS frames,
 * derives the decoder configuration from a header, and feeds units to a decoder. The decoded
 * 16-bit stereo samples can then be split into channels and measured for frequency and level, or
 * compared with the output of an external command.
 */
#pragma once

#include "client2/decoders/zelStreamDecoder.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Helpers of the audio decoder tests.
namespace audiotest {

inline std::string dataPath(const std::string& name) {
    return std::string(KEMRO_TEST_DATA_DIR) + "/audio/" + name;
}

// A file that cannot be opened gives an empty vector, not an error, so callers have to check what
// they got.
inline std::vector<zelUInt8> readData(const std::string& name) {
    std::ifstream in(dataPath(name), std::ios::binary);
    return std::vector<zelUInt8>((std::istreambuf_iterator<char>(in)), {});
}

// Standard output of a shell command as 16-bit samples; empty when it fails.
inline std::vector<zelInt16> runForSamples(const std::string& command) {
    std::vector<zelInt16> samples;
    std::FILE* pipe = popen((command + " 2>/dev/null").c_str(), "r");
    if (!pipe)
        return samples;
    zelInt16 chunk[32768];
    size_t got;
    while ((got = std::fread(chunk, 2, 32768, pipe)) > 0)
        samples.insert(samples.end(), chunk, chunk + got);
    // The exit status is known only after the pipe is closed. A failing command may already have
    // written samples, and these are discarded.
    if (pclose(pipe) != 0)
        samples.clear();
    return samples;
}

// The offset and size of an ADTS frame in its file, header included.
struct span {
    size_t offset;
    size_t size;
};

// The ADTS frames of a file.
inline std::vector<span> adtsFrames(const std::vector<zelUInt8>& bytes) {
    std::vector<span> frames;
    size_t at = 0;
    // Seven bytes are the shortest ADTS header; the loop ends at the first position without the
    // twelve set sync bits.
    while (at + 7 <= bytes.size() && bytes[at] == 0xFF && (bytes[at + 1] & 0xF0) == 0xF0) {
        // The 13-bit frame length spans three bytes. With 0x80, 0x2E, 0x7F at offsets 3 to 5 it is
        // 0 + 368 + 3 = 371, header included.
        const size_t length = (static_cast<size_t>(bytes[at + 3] & 3) << 11) |
                              (static_cast<size_t>(bytes[at + 4]) << 3) | (bytes[at + 5] >> 5);
        // A length under 7 could stall the loop at 0, and one past the end marks a truncated last
        // frame.
        if (length < 7 || at + length > bytes.size())
            break;
        frames.push_back({at, length});
        at += length;
    }
    return frames;
}

// The AudioSpecificConfig that an ADTS header describes.
inline std::vector<zelUInt8> configOfAdts(const zelUInt8* header) {
    const int profile = header[2] >> 6;
    const int frequency = (header[2] >> 2) & 15;
    const int channels = ((header[2] & 1) << 2) | (header[3] >> 6);
    // ADTS stores the object type minus one. Profile 1, frequency index 3 and 2 channels give
    // 0x11, 0x90.
    return {static_cast<zelUInt8>(((profile + 1) << 3) | (frequency >> 1)),
            static_cast<zelUInt8>(((frequency & 1) << 7) | (channels << 3))};
}

inline int configure(zelStreamDecoder& decoder, const std::vector<zelUInt8>& config) {
    const zelUInt8* info = config.data();
    const zelUInt32 size = static_cast<zelUInt32>(config.size());
    return decoder.setDecoderConfig(1, &info, &size);
}

// The used argument works both ways: it enters decode as the capacity of the output and comes back
// as the number of bytes written.
inline int decodeUnit(zelStreamDecoder& decoder, const zelUInt8* data, size_t size,
                      std::vector<zelUInt8>& output, zelUInt32& used) {
    const zelUInt32 n = static_cast<zelUInt32>(size);
    used = static_cast<zelUInt32>(output.size());
    return decoder.decode(1, &data, &n, output.data(), &used, nullptr);
}

// One channel of interleaved stereo samples.
inline std::vector<double> channel(const std::vector<zelInt16>& stereo, int which) {
    std::vector<double> samples;
    for (size_t i = which; i < stereo.size(); i += 2)
        samples.push_back(stereo[i]);
    return samples;
}

// The frequency of a steady tone from its rising zero crossings, interpolated between
// samples, over [from, to).
inline double toneFrequency(const std::vector<double>& s, size_t from, size_t to, double rate) {
    double first = -1, last = -1;
    int crossings = 0;
    for (size_t i = from + 1; i < to && i < s.size(); ++i) {
        if (s[i - 1] < 0 && s[i] >= 0) {
            // Places the crossing where the line between both samples meets zero: -1 followed by 3
            // gives a quarter of a sample after i - 1.
            const double t = (i - 1) + s[i - 1] / (s[i - 1] - s[i]);
            if (first < 0)
                first = t;
            last = t;
            ++crossings;
        }
    }
    // N crossings enclose N - 1 periods; fewer than two give no period, hence 0.
    return crossings > 1 ? (crossings - 1) * rate / (last - first) : 0.0;
}

// Needs from < to and to no larger than the number of samples, as neither is checked.
inline double rms(const std::vector<double>& s, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from; i < to; ++i)
        sum += s[i] * s[i];
    return std::sqrt(sum / static_cast<double>(to - from));
}

} // namespace audiotest
