#pragma once

#include "PresenterDoubles.h"
#include "RecordingEngine.h"
#include "SceneBuilders.h"

#include "client2/PRESENTATION/zelDisplayVisitor.h"
#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/scene/zelComposerInterface.h"
#include "client2/scene/zelCompositionUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

// The presenter on the recording engine, with scenes built in code: what the display visitor's
// test programs share.
namespace display_visitor_test {

// A decoded picture as the decoders hand it over: the 32-byte header, then the pixels.
inline std::vector<zelUInt8> picture(zelInt32 width, zelInt32 height, zelUInt8 code) {
    const std::size_t bytesPerPixel = code == 1 ? 3 : 4;
    std::vector<zelUInt8> data(32 + bytesPerPixel * width * height, 0x80);
    std::fill(data.begin(), data.begin() + 32, 0);
    data[8] = static_cast<zelUInt8>(width >> 8);
    data[9] = static_cast<zelUInt8>(width);
    data[10] = static_cast<zelUInt8>(height >> 8);
    data[11] = static_cast<zelUInt8>(height);
    data[12] = code;
    return data;
}

// A visual composer reduced to what the renderer asks of one: the current picture, locked
// while it is drawn, and the stream's state.
class ComposerDouble : public zelComposerInterface {
public:
    // Owned by the test: the handles that hold it only count.
    void lastReferenceReleased() override {}
    bool isUsable() const override { return true; }
    bool isPlaying() const override { return !stopped; }
    double getMediaTime() const override { return 0; }
    double getDuration() const override { return 0; }
    zelCompositionUnit* lockCurrent(zelUInt32) override {
        ++locks;
        if (pixels.empty()) {
            return nullptr;
        }
        unit.data = pixels.data();
        unit.size = static_cast<zelUInt32>(pixels.size());
        return &unit;
    }
    void unlockCurrent(zelUInt32) override { ++unlocks; }
    bool formatFlag() const override { return format; }
    bool isStopped() const override { return stopped; }

    // Makes the picture current at the time given.
    void show(std::vector<zelUInt8> data, zelInt64 time) {
        pixels = std::move(data);
        unit.time = time;
    }

    std::vector<zelUInt8> pixels;
    zelCompositionUnit unit;
    bool format = true;
    bool stopped = false;
    int locks = 0;
    int unlocks = 0;
};

class MediaSession : public PresentationSessionDouble {
public:
    zelComposerInterface* findMediaObject(zelInt32 objectId) override {
        const auto found = media.find(objectId);
        return found != media.end() ? found->second : nullptr;
    }
    std::map<zelInt32, zelComposerInterface*> media;
};

// The arguments of a recorded call, read back as numbers.
inline std::vector<float> argumentsOf(const std::string& call) {
    std::istringstream in(call);
    std::string name;
    in >> name;
    std::vector<float> values;
    float value;
    while (in >> value) {
        values.push_back(value);
    }
    return values;
}

// The presenter draws a scene built in code, shown through the root Inline as object
// descriptor 1, on the recording engine.
class DisplayVisitorOnRecordingEngine : public ::testing::Test {
protected:
    void open(zelInt32 width, zelInt32 height) {
        widget.resize(width, height);
        engine.init(&widget, width, height, false);
        presenter = std::make_unique<zelPresenter>();
        presenter->setGraphicsEngine(&engine);
        presenter->setAudioRenderer(audioRenderer);
        presenter->setSession(&presenterSession);
        ASSERT_EQ(presenter->init(), 0);
        // Nodes the scenes destroy give their render resources back.
        session.presenter = presenter.get();
        outerSession.presenter = presenter.get();
        inlineNode = outer.add(new zelInline());
        zelSFUrl url;
        url.setObjectIdNoRoute(1);
        ASSERT_TRUE(inlineNode->url.insertValue(-1, &url));
        presenter->setRootInline(inlineNode);
    }
    void TearDown() override { closePresenter(); }
    // The presenter goes; nodes destroyed later no longer reach it.
    void closePresenter() {
        session.presenter = nullptr;
        outerSession.presenter = nullptr;
        presenter.reset();
    }

    template <typename Root> void show(TestScene<Root>& scene) {
        scene.scene()->setSession(&session);
        outerSession.childRoots = [&scene](zelInt32 id) {
            return id == 1 ? scene.scene()->getRoot() : nullptr;
        };
    }
    void frame() {
        engine.clearCalls();
        presenter->renderFrame();
    }
    std::vector<std::string> calls(const std::string& name) const {
        std::vector<std::string> found;
        for (const std::string& call : engine.calls()) {
            if (call.compare(0, name.size() + 1, name + " ") == 0 || call == name) {
                found.push_back(call);
            }
        }
        return found;
    }
    // The calls from the first one named `from` to the next one named `to`, both included.
    std::vector<std::string> between(const std::string& from, const std::string& to) const {
        std::vector<std::string> found;
        bool inside = false;
        for (const std::string& call : engine.calls()) {
            const std::string name = call.substr(0, call.find(' '));
            if (!inside && name == from) {
                inside = true;
            }
            if (inside) {
                found.push_back(call);
                if (name == to && found.size() > 1) {
                    break;
                }
            }
        }
        return found;
    }

    template <typename Root, typename Geometry>
    zelShape* shapeWith(TestScene<Root>& scene, Geometry* geometry, zelMFNode* into = nullptr) {
        auto* shape = scene.add(new zelShape(), into);
        scene.set(shape->geometry, geometry);
        return shape;
    }
    template <typename Root>
    zelRectangle* rectangle(TestScene<Root>& scene, float w, float h, zelMFNode* into = nullptr) {
        auto* rect = new zelRectangle();
        rect->size.setValue(w, h);
        shapeWith(scene, rect, into);
        return rect;
    }

    FakeWidget widget{320, 240};
    RecordingEngine engine;
    PresenterSessionDouble presenterSession;
    MediaSession session;
    PresentationSessionDouble outerSession;
    TestScene<zelGroup> outer{&outerSession};
    zelInline* inlineNode = nullptr;
    std::unique_ptr<zelPresenter> presenter;
    // Handed to the presenter by open() when a test sets it first.
    zelAudioRenderer* audioRenderer = nullptr;
};

} // namespace display_visitor_test
