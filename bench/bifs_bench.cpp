// Decode speed of the BIFS scene decoder over the scene streams of the fixture
// set (not run by CTest):
//   cmake -DKEMRO_BUILD_BENCHMARKS=ON ... && build/release/bifs_bench
// Each iteration decodes every scene stream and runs its frames, as a session
// would; reported as access units and bytes per second.
#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelSceneStreamFile.h"
#include "client2/scene/zelCommandFrame.h"
#include "runtime/zelRef.h"
#include "runtime/zelTraceRegistry.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <dirent.h>
#include <string>
#include <vector>

namespace {

// A directory that cannot be opened gives an empty list, which the benchmark reports as an error.
// readdir promises no order, so the streams may come in a different order on another machine; the
// totals do not depend on it.
std::vector<zel::bifs::zelSceneStream> loadStreams() {
    const std::string dir = std::string(KEMRO_TEST_DATA_DIR) + "/bifs/";
    std::vector<zel::bifs::zelSceneStream> streams;
    if (DIR* d = opendir(dir.c_str())) {
        while (const dirent* entry = readdir(d)) {
            const std::string name = entry->d_name;
            // The length test comes first because size() - 5 would wrap round for a shorter name.
            // For "a.bifs" the comparison starts at index 1.
            if (name.size() < 5 || name.compare(name.size() - 5, 5, ".bifs") != 0)
                continue;
            zel::bifs::zelSceneStream stream;
            if (zel::bifs::readSceneStreamFile(dir + name, stream))
                streams.push_back(std::move(stream));
        }
        closedir(d);
    }
    return streams;
}

// Decoder and scene live for one stream only, so nothing carries over between streams. The units
// must run in order, since each frame acts on the scene left by those before it.
void decodeStream(const zel::bifs::zelSceneStream& stream) {
    zelBifsDecoder decoder;
    zel::bifs::configureDecoder(decoder, stream);
    zelRef<zelScene> scene;
    for (const zel::bifs::zelSceneUnit& unit : stream.units) {
        const zelRef<zelCommandFrame> frame = decoder.decodeUnit(unit.data, unit.size);
        if (!frame)
            continue;
        // The scene is null until a frame has delivered one, so the first frame executes against
        // null. A scene delivered here becomes the target from the next unit on.
        frame->execute(scene.get());
        if (zelScene* replaced = frame->getDecodedScene())
            scene = zelRef<zelScene>(replaced);
    }
    benchmark::DoNotOptimize(scene.get());
}

void BM_DecodeFixtureScenes(benchmark::State& state) {
    static std::FILE* sink = std::fopen("/dev/null", "w");
    getTraceRegistry()->redirectForTesting(sink, sink);
    const std::vector<zel::bifs::zelSceneStream> streams = loadStreams();
    if (streams.empty()) {
        state.SkipWithError("no scene streams in the test data");
        return;
    }
    // Totals of a single pass, counted outside the timed loop. With 12 units and 100 iterations,
    // the rate is 1200 units over the measured time.
    std::size_t units = 0;
    std::size_t bytes = 0;
    for (const auto& stream : streams) {
        units += stream.units.size();
        for (const auto& unit : stream.units)
            bytes += unit.size;
    }
    for (auto _ : state) {
        for (const auto& stream : streams)
            decodeStream(stream);
    }
    state.counters["AU/s"] =
        benchmark::Counter(static_cast<double>(units) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes * state.iterations()));
}
BENCHMARK(BM_DecodeFixtureScenes)->Iterations(100)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
