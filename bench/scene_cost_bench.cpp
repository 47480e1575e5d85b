// What a scene costs as it grows (not run by CTest):
//   cmake -DCMAKE_BUILD_TYPE=Release -DKEMRO_BUILD_BENCHMARKS=ON ... && build/release/scene_cost_bench
// Each case decodes a valid command stream, runs its frames on the scene as a
// session would, and tears the scene down: n NodeInserts appended to one list,
// n FieldInserts appended to one float list, a scene of n DEF'd nodes, the same
// scene emptied by n NodeDeletes from the front of its list, and n TimeSensors
// chained by n - 1 routes, deleted one by one. Every
// case is timed at 10k, 100k and 1M; nodes (or values) per second should stay
// flat as n grows, which is the point: cost linear in the scene's size.
//   /usr/bin/time -v build/release/scene_cost_bench --benchmark_filter='/1000000'
// gives the peak memory of the largest cases.
//   build/release/scene_cost_bench --write-fuzz-seed fuzz/seeds/bifs/large_scene
// writes the large seed of the BIFS fuzz target from the same builder.
#include "tests/client2/decoders/bifs/LargeSceneStreams.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/scene/zelCommandFrame.h"
#include "runtime/zelRef.h"
#include "runtime/zelTraceRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace {

using largeStreams::Stream;

// Decodes and runs every unit; false when a unit was not read to its end.
bool play(const Stream& stream, zelInt64& nodes) {
    zelBifsDecoder decoder;
    decoder.setObjectType(1);
    const zelUInt8* info = stream.config.data();
    const auto infoSize = static_cast<zelUInt32>(stream.config.size());
    decoder.setDecoderConfig(1, &info, &infoSize);
    zelRef<zelScene> scene;
    bool complete = true;
    for (const auto& unit : stream.units) {
        const zelRef<zelCommandFrame> frame =
            decoder.decodeUnit(unit.data(), static_cast<zelUInt32>(unit.size()));
        complete = complete && decoder.lastUnitComplete();
        if (!frame)
            continue;
        frame->execute(scene.get());
        if (zelScene* replaced = frame->getDecodedScene())
            scene = zelRef<zelScene>(replaced);
    }
    nodes = scene ? scene->getNodeCount() : 0;
    complete = complete && scene && scene->isWithinLimits();
    // The scene goes with the decoder's and this reference: the tear-down is timed too.
    return complete;
}

template <Stream (*Make)(long)> void runCase(benchmark::State& state) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    getTraceRegistry()->redirectForTesting(sink, sink);
    static std::map<long, Stream> streams;
    const long n = static_cast<long>(state.range(0));
    if (!streams.count(n))
        streams[n] = Make(n);
    const Stream& stream = streams[n];
    zelInt64 nodes = 0;
    for (auto _ : state) {
        if (!play(stream, nodes)) {
            state.SkipWithError("the stream did not decode whole");
            return;
        }
    }
    state.counters["items/s"] = benchmark::Counter(
        static_cast<double>(n) * static_cast<double>(state.iterations()),
        benchmark::Counter::kIsRate);
    state.counters["nodes"] = static_cast<double>(nodes);
    state.counters["stream_MB"] = static_cast<double>(stream.bytes()) / (1 << 20);
}

Stream appendedNodes(long n) {
    return largeStreams::appendedNodes(n);
}
Stream appendedValues(long n) {
    return largeStreams::appendedValues(n);
}
Stream definedNodes(long n) {
    return largeStreams::definedNodes(n);
}
Stream deletedNodes(long n) {
    return largeStreams::deletedNodes(n);
}
Stream routedSensors(long n) {
    return largeStreams::routedSensors(n);
}

void BM_AppendNodes(benchmark::State& state) {
    runCase<appendedNodes>(state);
}
void BM_AppendValues(benchmark::State& state) {
    runCase<appendedValues>(state);
}
void BM_DefinedNodes(benchmark::State& state) {
    runCase<definedNodes>(state);
}
void BM_DeleteNodes(benchmark::State& state) {
    runCase<deletedNodes>(state);
}
void BM_RoutedSensors(benchmark::State& state) {
    runCase<routedSensors>(state);
}

BENCHMARK(BM_AppendNodes)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AppendValues)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DefinedNodes)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeleteNodes)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RoutedSensors)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--write-fuzz-seed") == 0) {
        const std::vector<std::uint8_t> seed = largeStreams::fuzzInput(largeStreams::fuzzSeed());
        std::ofstream out(argv[2], std::ios::binary);
        out.write(reinterpret_cast<const char*>(seed.data()),
                  static_cast<std::streamsize>(seed.size()));
        return out ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
