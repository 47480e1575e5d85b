// Frames per second of the graphics engine drawing 10,000 lit, textured triangles off screen at
// 640 x 480 on the platform's device (Mesa's software rasteriser on a machine without a GPU).
#include "client2/engine/zelImage.h"
#include "client2/engine/zelVertexArray.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelYuvConvert.h"

#include "support/rawLitMesh.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr zelInt32 width = 640;
constexpr zelInt32 height = 480;

void drawLitTexturedTriangles(benchmark::State& state) {
    zelOffscreenWidget widget(width, height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, width, height, false)) {
        state.SkipWithError("no EGL display");
        return;
    }
    bench::rawLitMesh mesh(engine, 64);
    zelUInt8 pixel[4];
    for (auto _ : state) {
        mesh.drawFrame(0.5f, 50.0f);
        // Wait for the rasteriser: read one pixel back.
        engine.device().readBackBuffer(pixel, 1, 1);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(mesh.triangles());
    state.counters["covered"] = bench::coveredShare(engine, width, height);
    if (engine.getLastError() != 0) {
        state.SkipWithError("the engine reported an error");
    }
}

} // namespace

// One 720p picture into a 32-bit surface: the engine's converter, and its pixel-by-pixel
// reference for the ratio.
template <bool vector> void convertYuv720p(benchmark::State& state) {
    std::vector<zelUInt8> y(1280 * 720), u(640 * 360), v(640 * 360);
    for (size_t i = 0; i < y.size(); ++i)
        y[i] = static_cast<zelUInt8>(i * 7);
    for (size_t i = 0; i < u.size(); ++i) {
        u[i] = static_cast<zelUInt8>(i * 3);
        v[i] = static_cast<zelUInt8>(i * 5);
    }
    const zelYuvPlanes planes{y.data(), u.data(), v.data(), 1280, 640, 640};
    std::vector<zelUInt8> out(1280 * 720 * 4);
    for (auto _ : state) {
        if (vector)
            zelYuv420ToBgra(planes, 1280, 720, out.data(), 1280 * 4);
        else
            zel::gre::yuv::toBgraScalar(planes, 1280, 720, out.data(), 1280 * 4);
        benchmark::DoNotOptimize(out.data());
    }
}
BENCHMARK(convertYuv720p<true>)->Unit(benchmark::kMicrosecond);
BENCHMARK(convertYuv720p<false>)->Unit(benchmark::kMicrosecond);

BENCHMARK(drawLitTexturedTriangles)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
