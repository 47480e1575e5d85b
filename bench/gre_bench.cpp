// Frames per second of the graphics engine drawing 10,000 lit, textured triangles off screen at
// 640 x 480 on the platform's device (Mesa's software rasteriser on a machine without a GPU).
#include "client2/PRESENTATION/zelImage.h"
#include "client2/PRESENTATION/zelVertexArray.h"
#include "client2/PRESENTATION/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelYuvConvert.h"

#include "wavyGrid.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace {

constexpr zelInt32 width = 640;
constexpr zelInt32 height = 480;

// The shared wavy grid (10,000 triangles with normals and texture coordinates) as the engine's
// vertex arrays.
void buildMesh(zelVertexArrays& arrays, std::vector<zelUInt32>& indices) {
    static zelVertexArray_zelFloat32 texCoords;
    const bench::wavyGrid grid = bench::buildWavyGrid();
    const auto vertices = static_cast<zelUInt32>(grid.positions.size() / 3);
    arrays.flags = zelVertexArraysNormals | zelVertexArraysTexCoords;
    arrays.primitiveType = 3;
    arrays.coordinates.allocate(vertices * 3);
    arrays.normals.allocate(vertices * 3);
    texCoords.setComponents(2);
    texCoords.allocate(vertices * 2);
    arrays.texCoordSets = &texCoords;
    arrays.texCoordSetCount = 1;
    for (zelUInt32 i = 0; i < vertices * 3; ++i) {
        arrays.coordinates[i] = grid.positions[i];
        arrays.normals[i] = grid.normals[i];
    }
    for (zelUInt32 i = 0; i < vertices * 2; ++i) {
        texCoords[i] = grid.texCoords[i];
    }
    indices.assign(grid.indices.begin(), grid.indices.end());
}

void drawLitTexturedTriangles(benchmark::State& state) {
    zelOffscreenWidget widget(width, height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, width, height, false)) {
        state.SkipWithError("no EGL display");
        return;
    }
    std::vector<zelUInt8> checker(64 * 64 * 3);
    for (int i = 0; i < 64 * 64; ++i) {
        const bool on = ((i % 64) / 8 + (i / 64) / 8) % 2 != 0;
        checker[static_cast<size_t>(i * 3)] = on ? 230 : 40;
        checker[static_cast<size_t>(i * 3 + 1)] = on ? 200 : 60;
        checker[static_cast<size_t>(i * 3 + 2)] = on ? 120 : 160;
    }
    zelInt32 texture;
    engine.genTextures(1, &texture);
    zelImage picture;
    picture.pixels = checker.data();
    picture.width = picture.height = 64;
    engine.setTexture(texture, picture, 0, 0);

    zelVertexArrays arrays;
    std::vector<zelUInt32> indices;
    buildMesh(arrays, indices);
    const zelInt32 list = engine.genDisplayList();

    zelLight light;
    light.direction[0] = -0.3f;
    light.direction[1] = -0.4f;
    light.direction[2] = -1.0f;
    zelEngineMaterial material;
    material.shininess = 0.3f;
    material.specular[0] = material.specular[1] = material.specular[2] = 0.6f;
    bool compiled = false;
    zelUInt8 pixel[4];
    for (auto _ : state) {
        engine.startScene();
        engine.clear(greClearColor | greClearDepth);
        engine.setMatrixMode(greProjection);
        engine.loadIdentity();
        engine.perspective(0.9f, 4.0f / 3.0f, 0.5f, 50.0f);
        engine.setMatrixMode(greModelView);
        engine.loadIdentity();
        engine.enter3DMode();
        engine.enable(greLighting | greTexturing);
        engine.setLight(0, light);
        engine.enableLight(0);
        engine.setMaterial(material);
        engine.bindTexture(texture, 0);
        engine.setTextureEnvMode(0, 0);
        engine.translate(0, 0, -4);
        engine.rotate(-0.4f, 1, 0, 0);
        if (!compiled) {
            engine.drawElements(list, arrays, indices.data(),
                                static_cast<zelUInt32>(indices.size()));
            compiled = true;
        } else {
            engine.callDisplayList(list);
        }
        engine.finishScene();
        engine.present();
        // Wait for the rasteriser: read one pixel back.
        engine.device().readBackBuffer(pixel, 1, 1);
    }
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["triangles"] = static_cast<double>(indices.size() / 3);
    // Share of the frame the mesh covers, so that a frame drawing nothing cannot pass for fast.
    std::vector<zelUInt8> frame(static_cast<size_t>(width) * height * 4);
    engine.device().readBackBuffer(frame.data(), width, height);
    size_t covered = 0;
    for (size_t i = 0; i < frame.size(); i += 4) {
        covered += (frame[i] | frame[i + 1] | frame[i + 2]) != 0 ? 1 : 0;
    }
    state.counters["covered"] = static_cast<double>(covered) / (width * height);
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
