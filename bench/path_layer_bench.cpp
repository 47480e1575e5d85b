// What the retained path layer saves: frames of 20 filled and outlined circles off screen at
// 640 x 480, once with the paths unchanged (rasterised once, then only composited) and once with
// the model-view moving every frame (rasterised again every other frame). The counter
// "retained_speedup" is the ratio of the moving frame time to the unchanged one.
#include "client2/engine/zelPath.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

namespace {

constexpr zelInt32 width = 640;
constexpr zelInt32 height = 480;

zelPath circle(double cx, double cy, double r) {
    const double k = 0.5522847498 * r;
    zelPath path;
    path.moveTo(cx + r, cy);
    path.curve4(cx + r, cy + k, cx + k, cy + r, cx, cy + r);
    path.curve4(cx - k, cy + r, cx - r, cy + k, cx - r, cy);
    path.curve4(cx - r, cy - k, cx - k, cy - r, cx, cy - r);
    path.curve4(cx + k, cy - r, cx + r, cy - k, cx + r, cy);
    return path;
}

// Seconds a frame takes on average over the given number of frames.
double frameSeconds(zelD3DRenderingEngine& engine, const std::vector<zelPath>& paths, int frames,
                    bool moving) {
    const auto start = std::chrono::steady_clock::now();
    for (int frame = 0; frame < frames; ++frame) {
        engine.startScene();
        engine.clear(greClearColor | greClearDepth);
        engine.enter2DMode();
        engine.setMatrixMode(greProjection);
        engine.loadIdentity();
        engine.ortho2D(0, width, 0, height);
        engine.setMatrixMode(greModelView);
        engine.loadIdentity();
        if (moving) {
            engine.translate(static_cast<zelFloat32>(frame % 7), 0, 0);
        }
        for (const zelPath& path : paths) {
            engine.drawPath(path);
        }
        engine.finishScene();
        engine.present();
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    return elapsed.count() / frames;
}

void drawRetainedAndMovingPaths(benchmark::State& state) {
    zelOffscreenWidget widget(width, height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, width, height, false)) {
        state.SkipWithError("no EGL display");
        return;
    }
    engine.disable(greLighting);
    zelEngineMaterial material;
    engine.setMaterial(material);
    engine.setPathFillMode(2);
    engine.setLineWidth(3);
    std::vector<zelPath> paths;
    for (int i = 0; i < 20; ++i) {
        paths.push_back(circle(60 + 26 * i, 120 + 10 * (i % 5), 50));
    }
    double unchanged = 0;
    double moving = 0;
    for (auto _ : state) {
        unchanged = frameSeconds(engine, paths, 20, false);
        moving = frameSeconds(engine, paths, 20, true);
    }
    state.counters["unchanged_ms"] = unchanged * 1000;
    state.counters["moving_ms"] = moving * 1000;
    state.counters["retained_speedup"] = unchanged > 0 ? moving / unchanged : 0;
    engine.release();
}

} // namespace

BENCHMARK(drawRetainedAndMovingPaths)->Unit(benchmark::kMillisecond)->Iterations(3);

BENCHMARK_MAIN();
