// Frames per second of the presenter drawing a lit, textured IndexedFaceSet of 10,000 triangles
// off screen at 640 x 480, next to the graphics engine drawing the same triangles raw (the mesh
// of gre_bench) in the same run; prints the presenter's frame time over the raw one. The scene's
// traversal, appearance, bindables and display-list replay are what the ratio adds.

#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/engine/zelImage.h"
#include "client2/engine/zelVertexArray.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelCompositionUnit.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelSceneSession.h"
#include "client2/systems/zelRootScene.h"

#include "support/rawLitMesh.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <vector>

namespace {

constexpr zelInt32 width = 640;
constexpr zelInt32 height = 480;
constexpr int checkerSide = 64;

// Seconds per frame of each way of drawing, the best of the repetitions (the first pays for
// the rasteriser's warm-up), for the ratio printed at the end.
double rawFrameSeconds = 0;
double presenterFrameSeconds = 0;

void keepBest(double& best, double seconds) {
    if (seconds > 0 && (best == 0 || seconds < best)) {
        best = seconds;
    }
}

// Runs the frames, waiting for the rasteriser after each (one pixel read back), and returns the
// seconds a frame took.
template <typename Frame>
double runFrames(benchmark::State& state, zelD3DRenderingEngine& engine, Frame frame) {
    zelUInt8 pixel[4];
    zelInt64 frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frame();
        engine.device().readBackBuffer(pixel, 1, 1);
        ++frames;
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["fps"] =
        benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    // Share of the frame the mesh covers (lit pixels), so that a frame drawing nothing cannot
    // pass for fast, and that both ways are seen to draw the same.
    state.counters["covered"] = bench::coveredShare(engine, width, height);
    if (engine.getLastError() != 0) {
        state.SkipWithError("the engine reported an error");
    }
    return frames > 0 ? elapsed.count() / static_cast<double>(frames) : 0;
}

void rawEngine(benchmark::State& state) {
    zelOffscreenWidget widget(width, height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, width, height, false)) {
        state.SkipWithError("no EGL display");
        return;
    }
    bench::rawLitMesh mesh(engine, checkerSide);
    keepBest(rawFrameSeconds, runFrames(state, engine, [&] { mesh.drawFrame(1.0f, 2000.0f); }));
}

// The checker picture held current, as a visual composer holds a decoded picture.
class CheckerComposer : public zelComposerInterface {
public:
    CheckerComposer() : m_picture(32, 0) {
        m_picture[9] = checkerSide;
        m_picture[11] = checkerSide;
        m_picture[12] = 1; // R G B
        const std::vector<zelUInt8> rgb = bench::checkerRgb(checkerSide);
        m_picture.insert(m_picture.end(), rgb.begin(), rgb.end());
        m_unit.data = m_picture.data();
        m_unit.size = static_cast<zelUInt32>(m_picture.size());
    }
    // Owned by its program: the handles that hold it only count.
    void lastReferenceReleased() override {}
    bool isUsable() const override { return true; }
    bool isPlaying() const override { return true; }
    double getMediaTime() const override { return 0; }
    double getDuration() const override { return 0; }
    zelCompositionUnit* lockCurrent(zelUInt32) override { return &m_unit; }

private:
    std::vector<zelUInt8> m_picture;
    zelCompositionUnit m_unit;
};

class BenchSession : public zelSceneSession {
public:
    int postBIFSCommand(zelCommandFrame*) override { return 0; }
    int streamControlList(std::unique_ptr<zelStreamControlList>) override { return 0; }
    int streamControl(const zelStreamControlRequest&) override { return 0; }
    zelComposerInterface* findMediaObject(zelInt32 objectId) override {
        return objectId == 5 ? &composer : nullptr;
    }
    zelSFNode* findChildSceneRoot(zelInt32 objectId) override {
        return objectId == 1 && scene ? scene->getRoot() : nullptr;
    }
    int handleServerCommand(const char*) override { return 0; }
    zelPresenterHook* getPresenter() override { return presenter; }

    CheckerComposer composer;
    zelScene* scene = nullptr;
    zelPresenterHook* presenter = nullptr;
};

// Puts the node into the holder field and the scene.
template <typename T> T* place(zelScene& scene, zelSFNode& field, T* node) {
    field.setValue(node);
    node->setScene(&scene);
    return node;
}
template <typename T> T* append(zelScene& scene, zelMFNode& list, T* node) {
    const zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    holder->setValue(node);
    node->setParent(holder.get());
    node->setScene(&scene);
    list.append(holder.get());
    return node;
}

// The grid as an IndexedFaceSet lit by one directional light, seen from where the raw engine
// looks at it, with the checker picture through an ImageTexture.
zelRef<zelScene> buildScene(BenchSession& session) {
    zelRef<zelScene> scene = zelMakeRef<zelScene>();
    scene->setSession(&session);
    auto* group = new zelGroup();
    const zelRef<zelSFNode> rootHolder = zelMakeRef<zelSFNode>();
    rootHolder->setValue(group);
    group->setParent(rootHolder.get());
    group->setScene(scene.get());
    scene->setRoot(rootHolder.get());
    zelMFNode& children = *group->getChildren();

    auto* viewpoint = append(*scene, children, new zelViewpoint());
    viewpoint->position.setValue(0, 0, 4);
    viewpoint->fieldOfView.setValue(0.9f);
    auto* light = append(*scene, children, new zelDirectionalLight());
    light->direction.setValue(-0.3f, -0.4f, -1.0f);
    auto* transform = append(*scene, children, new zelTransform());
    transform->rotation.setValue(1, 0, 0, -0.4f);
    auto* shape = append(*scene, *transform->getChildren(), new zelShape());
    auto* appearance = place(*scene, shape->appearance, new zelAppearance());
    auto* material = place(*scene, appearance->material, new zelMaterial());
    material->specularColor.setValue(0.6f, 0.6f, 0.6f);
    material->shininess.setValue(0.3f);
    auto* texture = place(*scene, appearance->texture, new zelImageTexture());
    zelSFUrl url;
    url.setObjectIdNoRoute(5);
    texture->url.insertValue(-1, &url);

    bench::wavyGrid grid = bench::buildWavyGrid();
    auto* faces = place(*scene, shape->geometry, new zelIndexedFaceSet());
    auto* coord = place(*scene, faces->coord, new zelCoordinate());
    coord->point.setValues(grid.positions.data(), static_cast<zelInt32>(grid.positions.size()),
                           true);
    auto* normal = place(*scene, faces->normal, new zelNormal());
    normal->vector.setValues(grid.normals.data(), static_cast<zelInt32>(grid.normals.size()), true);
    auto* points = place(*scene, faces->texCoord, new zelTextureCoordinate());
    points->point.setValues(grid.texCoords.data(), static_cast<zelInt32>(grid.texCoords.size()),
                            true);
    const std::vector<std::uint32_t>& indices = grid.indices;
    for (std::size_t i = 0; i < indices.size(); i += 3) {
        for (std::size_t k = 0; k < 3; ++k) {
            zelSFInt32 index;
            index.setValueNoRoute(static_cast<zelInt32>(indices[i + k]));
            faces->coordIndex.insertValue(-1, &index);
        }
        zelSFInt32 end;
        end.setValueNoRoute(-1);
        faces->coordIndex.insertValue(-1, &end);
    }
    return scene;
}

void presenterScene(benchmark::State& state) {
    zelOffscreenWidget widget(width, height);
    zelD3DRenderingEngine engine;
    if (!engine.init(&widget, width, height, false)) {
        state.SkipWithError("no EGL display");
        return;
    }
    BenchSession session;
    zelPresenter presenter;
    session.presenter = &presenter;
    presenter.setGraphicsEngine(&engine);
    presenter.init();
    {
        const zelRef<zelScene> scene = buildScene(session);
        session.scene = scene.get();
        const zelRef<zelScene> root = zelMakeRef<zelScene>();
        root->setSession(&session);
        zelNode* rootInline = nullptr;
        makeRootInline(*root, rootInline);
        setRootInlineObjectId(rootInline, 1);
        presenter.setRootInline(static_cast<zelInline*>(rootInline));
        keepBest(presenterFrameSeconds, runFrames(state, engine, [&] { presenter.renderFrame(); }));
        // What the tesselator made of the grid's 5,151 shared vertices.
        zelUInt32 vertices = 0;
        presenter.getRenderMaps()->meshCaches.forEach([&](zelMeshCache& cache) {
            for (const auto& set : cache.sets) {
                vertices += set->positions().vertexCount();
            }
        });
        state.counters["vertices"] = static_cast<double>(vertices);
        presenter.setRootInline(nullptr);
    }
}

BENCHMARK(rawEngine)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);
BENCHMARK(presenterScene)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (rawFrameSeconds > 0 && presenterFrameSeconds > 0) {
        std::printf("presenter frame time / raw engine frame time: %.3f (%.2f ms / %.2f ms)\n",
                    presenterFrameSeconds / rawFrameSeconds, presenterFrameSeconds * 1000,
                    rawFrameSeconds * 1000);
    }
    return 0;
}
