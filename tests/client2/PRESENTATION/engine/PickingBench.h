#pragma once

#include "../SceneBuilders.h"

#include "client2/PRESENTATION/zelPointerInputManager.h"
#include "client2/PRESENTATION/zelRenderMaps.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/scene/zelFieldText.h"

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

// The off-screen widget, with every cursor it was asked to show.
class CursorRecordingWidget : public zelOffscreenWidget {
public:
    using zelOffscreenWidget::zelOffscreenWidget;
    int setCursor(zelInt32 kind) override {
        cursors.push_back(kind);
        return zelOffscreenWidget::setCursor(kind);
    }
    std::vector<zelInt32> cursors;
};

// A screen without a window system: an off-screen widget of the screen's size whose display
// mode is the screen itself, the picture fitted into it keeping its aspect (as on a desktop,
// where no display mode is changed).
class ScreenWidget : public zelOffscreenWidget {
public:
    using zelOffscreenWidget::zelOffscreenWidget;
    int chooseFullScreenMode(zelInt32& width, zelInt32& height, zelInt32& drawWidth,
                             zelInt32& drawHeight) const override {
        const zelInt32 screenWidth = clientWidth();
        const zelInt32 screenHeight = clientHeight();
        if (width * screenHeight >= height * screenWidth) {
            drawWidth = screenWidth;
            drawHeight = height * screenWidth / width;
        } else {
            drawHeight = screenHeight;
            drawWidth = width * screenHeight / height;
        }
        width = screenWidth;
        height = screenHeight;
        return 0;
    }
};

// The real engine, with the drawing area of a full-screen mode that scales and offsets the
// picture inside the screen, stood in for: widget pixel w shows drawing pixel
// (w - offset) / scale. (The engine in full screen does it itself: PickingBench::enterFullScreen.)
class ScaledAreaEngine : public zelD3DRenderingEngine {
public:
    void screenToWindow(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                        zelFloat32& height) override {
        if (scale == 1 && offsetX == 0 && offsetY == 0) {
            zelD3DRenderingEngine::screenToWindow(x, y, width, height);
            return;
        }
        x = (x - offsetX) / scale;
        y = (y - offsetY) / scale;
        width /= scale;
        height /= scale;
    }
    zelFloat32 offsetX = 0;
    zelFloat32 offsetY = 0;
    zelFloat32 scale = 1;
};

// Picking on the real engine over the platform's device (Mesa's EGL pbuffers, off screen), with
// the cameras recorded in the render maps the way the display visitor records them after drawing
// a frame: a 2-D camera in widget pixels with the origin in the middle, and a 3-D camera looking
// down -z from a viewpoint on the z axis. Pointer positions come from projecting known geometry
// with the engine. `ok` is false when no EGL display can be had.
class PickingBench : public zelPickingSource {
public:
    static constexpr zelInt32 width = 160;
    static constexpr zelInt32 height = 120;

    PickingBench() : engine(std::make_unique<ScaledAreaEngine>()) {
        ok = engine->init(&widget, width, height, false);
    }

    // Puts the real engine into full screen on the screen: the drawing area keeps the bench's
    // size, scaled and offset onto the display mode the screen chooses for it.
    bool enterFullScreen(zelWidget& screen) {
        engine->release();
        ok = engine->init(&screen, width, height, true);
        return ok && engine->isFullScreen();
    }

    zelGraphicsEngine* getGraphicsEngine() override { return ok ? engine.get() : nullptr; }
    zelRenderMaps* getRenderMaps() override { return &maps; }
    zelNode* getSceneRoot() override { return root; }

    // Records the camera of a 2-D root or layer (pixels, origin in the middle, y up).
    zelCamera& camera2D(zelNode* node) {
        return record(node, [this] { engine->ortho2D(-width / 2.0f, width / 2.0f,
                                                     -height / 2.0f, height / 2.0f); },
                      [] {});
    }
    // Records the camera of a 3-D root or layer seen from (0, 0, eyeZ).
    zelCamera& camera3D(zelNode* node, zelFloat32 eyeZ = 5) {
        return record(node,
                      [this] {
                          engine->perspective(0.7853982f, static_cast<zelFloat32>(width) / height,
                                              0.1f, 100.0f);
                      },
                      [this, eyeZ] { engine->translate(0, 0, -eyeZ); });
    }

    // Widget pixel (top row 0) where the camera shows the point, unrounded.
    void pixelOf(const zelCamera& camera, zelFloat32 x, zelFloat32 y, zelFloat32 z, zelFloat32& px,
                 zelFloat32& py) {
        zelMatrix4f mv;
        zelMatrix4f projection;
        camera.getModelView(mv);
        camera.getProjection(projection);
        const zelCamera::Viewport& v = camera.getViewport();
        const zelFloat32 viewport[4] = {static_cast<zelFloat32>(v.x), static_cast<zelFloat32>(v.y),
                                        static_cast<zelFloat32>(v.width),
                                        static_cast<zelFloat32>(v.height)};
        zelFloat32 wz = 0;
        engine->project(x, y, z, mv.m, projection.m, viewport, px, py, wz);
        py = static_cast<zelFloat32>(height) - py;
        px = engine->offsetX + engine->scale * px;
        py = engine->offsetY + engine->scale * py;
        px = screenOffsetX + screenScale * px;
        py = screenOffsetY + screenScale * py;
    }
    // Where the full-screen picture is on the screen, as the test works it out.
    zelFloat32 screenOffsetX = 0;
    zelFloat32 screenOffsetY = 0;
    zelFloat32 screenScale = 1;

    CursorRecordingWidget widget{width, height};
    std::unique_ptr<ScaledAreaEngine> engine;
    zelRenderMaps maps;
    zelNode* root = nullptr;
    bool ok = false;

private:
    template <typename Projection, typename ModelView>
    zelCamera& record(zelNode* node, Projection projection, ModelView modelView) {
        auto camera = std::make_unique<zelCamera>();
        zelFloat32 m[16];
        engine->setMatrixMode(greProjection);
        engine->loadIdentity();
        projection();
        engine->getMatrix(m);
        camera->setProjection(m, 1);
        engine->setMatrixMode(greModelView);
        engine->loadIdentity();
        modelView();
        engine->getMatrix(m);
        camera->setModelView(m, 1);
        engine->loadIdentity();
        engine->setMatrixMode(greProjection);
        engine->loadIdentity();
        engine->setMatrixMode(greModelView);
        camera->setViewport(0, 0, width, height);
        zelCamera& result = *camera;
        maps.cameras.put(node, std::move(camera));
        return result;
    }
};

// Records every eventOut as "NODE.field value", the node named by its DEF name.
class EventOutRecorder : public zelSensorOutputListener {
public:
    void eventOut(zelNode* sensor, zelField* field) override {
        std::string line = sensor->getName() ? sensor->getName() : "?";
        line += ".";
        line += field->getName() ? field->getName() : "?";
        // Times differ run to run: a touchTime is recorded by name only. Vectors to 0.01, which
        // is far finer than a pixel of the scenes here and far coarser than float noise.
        switch (field->getTypeCode()) {
        case zel::fieldType::SFTime:
            break;
        case zel::fieldType::SFVec2f:
            line += vector(static_cast<zelSFVec2f*>(field)->getValue(), 2);
            break;
        case zel::fieldType::SFVec3f:
            line += vector(static_cast<zelSFVec3f*>(field)->getValue(), 3);
            break;
        default:
            line += " " + zel::text::formatFieldValue(*field);
        }
        lines.push_back(line);
    }
    std::vector<std::string> take() {
        std::vector<std::string> out;
        out.swap(lines);
        return out;
    }
    std::vector<std::string> lines;

private:
    static std::string vector(const float* v, int n) {
        std::string text;
        for (int i = 0; i < n; ++i) {
            char buffer[32];
            const double rounded = std::round(v[i] * 100.0) / 100.0;
            std::snprintf(buffer, sizeof buffer, " %g", rounded == 0 ? 0.0 : rounded);
            text += buffer;
        }
        return text;
    }
};

// A node of type T named for the recorder, set into the scene under `into`.
template <typename T, typename Root>
T* named(TestScene<Root>& scene, const char* name, zelMFNode* into = nullptr) {
    T* node = scene.add(new T(), into);
    node->setName(name);
    return node;
}

// A Shape with the geometry under `into`.
template <typename Geometry, typename Root>
Geometry* shapeWith(TestScene<Root>& scene, zelMFNode* into, const char* name = nullptr) {
    zelShape* shape = scene.add(new zelShape(), into);
    auto* geometry = new Geometry();
    scene.set(shape->geometry, geometry);
    if (name)
        geometry->setName(name);
    return geometry;
}
