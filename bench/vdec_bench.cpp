// Decode speed of the visual decoders (not run by CTest):
//   cmake -DKEMRO_BUILD_BENCHMARKS=ON ... && build/release/vdec_bench
// BM_DecodeStream decodes the file KEMRO_BENCH_STREAM names with the decoder its headers ask
// for (short-header streams the simple one); bench/vdec_vs_ffmpeg.sh runs it next to ffmpeg on
// 720p streams and prints the ratio.
#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"
#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/common/zelIDCT.h"
#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"
#include "client2/decoders/video/simple/zelVisualStream.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Reads and splits the file before timing starts, so the loop measures decoder work and no file
// access. The units are offsets into the stream buffer, which therefore has to outlive the loop
// unchanged.
template <typename Decoder> void decodeFile(benchmark::State& state, const std::string& path) {
    std::vector<zelUInt8> stream;
    if (!zel::vdec::readWholeFile(path, stream)) {
        state.SkipWithError("stream missing");
        return;
    }
    const auto es = zel::vdec::splitVisualStream(stream.data(), stream.size());
    std::vector<zelUInt8> buffer;
    for (auto _ : state) {
        // A new decoder for each pass keeps state of the previous pass out of the next; its set-up
        // and release are therefore part of the measured time.
        Decoder decoder;
        decoder.init(1);
        const zelUInt8* config = es.config.data();
        const zelUInt32 configSize = static_cast<zelUInt32>(es.config.size());
        decoder.setDecoderConfig(1, &config, &configSize);
        // The buffer lives outside the loop, so a later pass with the same output size allocates
        // nothing.
        buffer.resize(decoder.getOutputSize());
        for (const auto& unit : es.units) {
            const zelUInt8* p = stream.data() + unit.offset;
            const zelUInt32 n = unit.size;
            // Passed by address, so it is set back to the full buffer size before each unit
            // instead of carrying over what the last call left there.
            zelUInt32 used = static_cast<zelUInt32>(buffer.size());
            benchmark::DoNotOptimize(decoder.decode(1, &p, &n, buffer.data(), &used, nullptr));
        }
        decoder.release();
    }
    // Each unit counts as one frame, whatever decode returned: 30 units over 10 iterations give
    // 300, which the library divides by the elapsed seconds.
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(es.units.size()) *
                                                        static_cast<double>(state.iterations()),
                                                    benchmark::Counter::kIsRate);
}

void decodeStream(benchmark::State& state, const char* name) {
    decodeFile<zelScalableVideoDecoder>(state, std::string(KEMRO_TEST_DATA_DIR) + "/vdec/" + name);
}

void BM_Decode320x240(benchmark::State& state) {
    decodeStream(state, "mp4v_sp_320x240.m4v");
}
void BM_Decode176x144(benchmark::State& state) {
    decodeStream(state, "mp4v_sp_176x144.m4v");
}
void BM_DecodeAsp320x240(benchmark::State& state) {
    decodeFile<zelASPVideoDecoder>(state, std::string(KEMRO_TEST_DATA_DIR) +
                                              "/vdec/mp4v_asp_qpel_bf2.m4v");
}

// The stream KEMRO_BENCH_STREAM names, with the simple decoder for layers of version 1 and the
// advanced simple one for the others.
void BM_DecodeStream(benchmark::State& state) {
    const char* path = std::getenv("KEMRO_BENCH_STREAM");
    if (!path) {
        state.SkipWithError("KEMRO_BENCH_STREAM names no stream");
        return;
    }
    // This copy serves only to pick the decoder; decodeFile reads the file again for itself.
    std::vector<zelUInt8> stream;
    zel::vdec::readWholeFile(path, stream);
    const auto es = zel::vdec::splitVisualStream(stream.data(), stream.size());
    const int version = es.shortHeader ? 1
                                       : zel::vdec::aspLayerVersion(
                                             es.config.data(), static_cast<zelUInt32>(es.config.size()));
    if (version > 1)
        decodeFile<zelASPVideoDecoder>(state, path);
    else
        decodeFile<zelScalableVideoDecoder>(state, path);
}

void BM_InverseDct(benchmark::State& state) {
    alignas(16) zelInt16 in[64];
    alignas(16) zelInt16 out[64];
    // Fixed input within -100..99, the same on each run: i = 5 gives 185 - 100 = 85, i = 6 gives
    // 22 - 100 = -78.
    for (int i = 0; i < 64; ++i)
        in[i] = static_cast<zelInt16>((i * 37) % 200 - 100);
    for (auto _ : state) {
        zel::vdec::idct::transform(in, out);
        benchmark::DoNotOptimize(out);
    }
}

} // namespace

BENCHMARK(BM_Decode320x240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode176x144)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeAsp320x240)->Unit(benchmark::kMillisecond);
// Wall-clock time drives the iteration count and the frames/s rate here, so time spent on other
// threads while the caller waits is counted too.
BENCHMARK(BM_DecodeStream)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_InverseDct);
BENCHMARK_MAIN();
