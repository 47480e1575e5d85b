/*
 * Plays the drawing device and the log for tests, noting what the engine asks for and replying
 * with what the test has set up. Calls with a scripted outcome go mostly through answer, which
 * records the name and takes the next result from that call's queue; the others store their
 * arguments, add a line to calls or simply succeed. Nothing is drawn. A test fills the scripted
 * fields before it drives the engine, then reads calls and the stored state. Recorded text is
 * matched whole, so tests depend on its exact wording.
 */
#pragma once

#include "client2/engine/zelUserInterface.h"
#include "client2/gre/zelDirect3D.h"
#include "client2/gre/zelMatrixMath.h"

#include <cstdarg>
#include <cstdio>
#include <deque>
#include <map>
#include <string>
#include <vector>

// A device that records the calls the engine makes and answers as scripted: the stand-in for
// failures real drivers cannot be made to produce (lost surfaces, refused modes, missing
// devices).
class RecordingDevice : public zelDirect3D {
public:
    // A surface in plain memory. The pixels live as long as the surface, and a test can read or
    // change them directly without locking.
    class Surface : public zelSurface {
    public:
        // The buffer starts zeroed and has no row padding; 16 x 16 pixels of 32 bits take 1024
        // bytes.
        Surface(zelInt32 w, zelInt32 h, const zelSurfaceFormat& f)
            : m_w(w), m_h(h), m_format(f),
              pixels(static_cast<size_t>(w) * static_cast<size_t>(h) * (f.bitCount / 8)) {}
        zelInt32 width() const override { return m_w; }
        zelInt32 height() const override { return m_h; }
        const zelSurfaceFormat& format() const override { return m_format; }
        // A scripted failure leaves bits and pitch unset, so the caller must check the result
        // first. The pitch is the bare row length: 64 pixels of 32 bits give 256.
        zelDeviceResult lock(bool, zelUInt8*& bits, zelInt32& pitch) override {
            if (lockResult != deviceOk) {
                return lockResult;
            }
            bits = pixels.data();
            pitch = m_w * static_cast<zelInt32>(m_format.bitCount / 8);
            return deviceOk;
        }
        void unlock() override {}
        zelInt32 m_w, m_h;
        zelSurfaceFormat m_format;
        std::vector<zelUInt8> pixels;
        // Unlike the queues of the device, this answer is not used up: it holds for every lock
        // until the test changes it.
        zelDeviceResult lockResult = deviceOk;
    };

    class VertexBuffer : public zelVertexBuffer {
    public:
        // The byte count is worked out by createVertexBuffer from the format; this class does not
        // check that the two agree.
        VertexBuffer(zelUInt32 f, zelUInt32 n, size_t bytes)
            : m_format(f), m_count(n), data(bytes) {}
        zelUInt32 format() const override { return m_format; }
        zelUInt32 vertexCount() const override { return m_count; }
        zelDeviceResult lock(zelUInt8*& bits) override {
            bits = data.data();
            return deviceOk;
        }
        void unlock() override {}
        void optimize() override {}
        zelUInt32 m_format, m_count;
        std::vector<zelUInt8> data;
    };

    // Scripted answers.
    std::deque<zelDeviceResult> createDirectDrawResults; // front answers first, then deviceOk
    std::deque<zelDeviceResult> beginSceneResults;
    std::deque<zelDeviceResult> endSceneResults;
    std::deque<zelDeviceResult> presentResults;
    std::deque<zelDeviceResult> cooperativeResults;
    // While this queue is empty a probe succeeds without being recorded, so "probe" appears in
    // calls only for scripted answers.
    std::deque<zelDeviceResult> backBufferResults;
    std::deque<zelDeviceResult> createBackBufferResults;
    // One hardware device by default. A test that needs a machine without devices empties this
    // list, which doEnumerateDevices copies out.
    std::vector<zelDeviceInfo> devices = {makeDevice(zelDeviceKind::transformAndLighting, true)};
    std::vector<zelSurfaceFormat> formats = {format(32, 0xFF000000, 0xFF0000, 0xFF00, 0xFF)};
    // No alpha mask here, so format leaves the alpha flag out, unlike the texture format above.
    zelSurfaceFormat primaryFormat = format(32, 0, 0xFF0000, 0xFF00, 0xFF);
    zelSurfaceFormat plainFormat = format(32, 0, 0xFF0000, 0xFF00, 0xFF);
    zelTextureCaps textureCaps{false, false, 4096, 4096};
    zelOverlayCaps overlayCaps;
    zelFloat32 halfPixel = 0.5f;
    // Makes setting, reading and multiplying transforms all fail, and leaves the stored matrices
    // as they were.
    bool failTransforms = false;

    // What happened.
    std::vector<std::string> calls;
    // Holds the last value set for each state; the order of the changes can be read from calls.
    std::map<zelInt32, zelUInt32> renderStates;
    // The key is the stage followed by the state.
    std::map<std::pair<zelInt32, zelInt32>, zelUInt32> stageStates;
    // setLight indexes this directly, so light numbers must lie between 0 and 9.
    zelDeviceLight lights[10];
    zelDeviceMaterial material;
    zelInt32 deviceViewportValues[4] = {0, 0, 0, 0};
    // Pointers as the engine passed them, not owned here; they do not keep a texture alive.
    zelSurface* boundTextures[8] = {};
    // The indices of the latest indexed draw; each such draw replaces them.
    std::vector<zelUInt32> drawnIndices;
    zelUInt32 drawnCount = 0;

    static zelDeviceInfo makeDevice(zelDeviceKind kind, bool hardware) {
        zelDeviceInfo d;
        d.kind = kind;
        d.hardware = hardware;
        // The name is made from the number of the kind, so the "createDevice" entries in calls
        // tell which device was tried.
        std::snprintf(d.name, sizeof d.name, "device %d", static_cast<int>(kind));
        return d;
    }
    static zelSurfaceFormat format(zelUInt32 bits, zelUInt32 a, zelUInt32 r, zelUInt32 g,
                                   zelUInt32 b) {
        zelSurfaceFormat f;
        // The alpha flag follows from the mask, so a format built here never has the flag without
        // a mask or a mask without the flag.
        f.flags = pixelFormatRGB | (a != 0 ? zelUInt32{pixelFormatAlpha} : 0u);
        f.bitCount = bits;
        f.alphaMask = a;
        f.redMask = r;
        f.greenMask = g;
        f.blueMask = b;
        return f;
    }
    // Compares whole entries: "setTexture" finds nothing, "setTexture 0" finds the calls for stage
    // 0.
    size_t count(const std::string& call) const {
        size_t n = 0;
        for (const std::string& c : calls) {
            n += c == call ? 1 : 0;
        }
        return n;
    }
    // Lets a test read a matrix without handling a result. With failTransforms set it gives back a
    // default-made matrix.
    zelMatrix transform(zelTransformState state) {
        zelMatrix m;
        getTransform(state, m);
        return m;
    }

    bool readBackBuffer(zelUInt8*, zelInt32, zelInt32) override { return false; }
    zelDeviceResult beginScene() override { return answer("beginScene", beginSceneResults); }
    zelDeviceResult endScene() override { return answer("endScene", endSceneResults); }
    zelDeviceResult setTransform(zelTransformState state, const zelMatrix& matrix) override {
        if (failTransforms) {
            return deviceFailed;
        }
        m_transforms[state] = matrix;
        return deviceOk;
    }
    zelDeviceResult getTransform(zelTransformState state, zelMatrix& matrix) override {
        if (failTransforms) {
            return deviceFailed;
        }
        // The map creates an entry for a state that was never set, so reading one succeeds with a
        // value-initialised matrix.
        matrix = m_transforms[state];
        return deviceOk;
    }
    zelDeviceResult multiplyTransform(zelTransformState state, const zelMatrix& matrix) override {
        if (failTransforms) {
            return deviceFailed;
        }
        // The new matrix is the left factor and the stored one the right. Matrix products depend
        // on the order, so swapping the arguments would change what tests see.
        m_transforms[state] = zel::gre::multiply(matrix, m_transforms[state]);
        return deviceOk;
    }
    zelDeviceResult setRenderState(zelRenderState state, zelUInt32 value) override {
        renderStates[state] = value;
        // Only the state's number goes into the record; the value has to be looked up in
        // renderStates.
        calls.push_back("renderState " + std::to_string(state));
        return deviceOk;
    }
    zelDeviceResult setLight(zelInt32 index, const zelDeviceLight& light) override {
        lights[index] = light;
        return deviceOk;
    }
    zelDeviceResult lightEnable(zelInt32, bool) override { return deviceOk; }
    zelDeviceResult setMaterial(const zelDeviceMaterial& m) override {
        material = m;
        return deviceOk;
    }
    zelDeviceResult setTexture(zelInt32 stage, zelSurface* texture) override {
        boundTextures[stage] = texture;
        calls.push_back("setTexture " + std::to_string(stage));
        return deviceOk;
    }
    zelDeviceResult setTextureStageState(zelInt32 stage, zelTextureStageState state,
                                         zelUInt32 value) override {
        stageStates[{stage, state}] = value;
        calls.push_back("stage " + std::to_string(stage));
        return deviceOk;
    }
    zelDeviceResult createVertexBuffer(zelUInt32 fvf, zelUInt32 n, bool systemMemory,
                                       std::unique_ptr<zelVertexBuffer>& buffer) override {
        calls.push_back(systemMemory ? "vertexBuffer system" : "vertexBuffer device");
        // Every vertex has 12 bytes of position. A normal adds 12, each of the two colours 4 and
        // each texture coordinate set 8, so position, normal and one set make 32 bytes and 100
        // vertices 3200.
        zelUInt32 stride = 12 + ((fvf & fvfNormal) ? 12 : 0) + ((fvf & fvfDiffuse) ? 4 : 0) +
                           ((fvf & fvfSpecular) ? 4 : 0) + ((fvf >> fvfTexCountShift) & 0xF) * 8;
        buffer = std::make_unique<VertexBuffer>(fvf, n, static_cast<size_t>(n) * stride);
        return deviceOk;
    }
    zelDeviceResult drawPrimitive(zelPrimitiveType, zelUInt32, const void*, zelUInt32) override {
        calls.push_back("drawPrimitive");
        return deviceOk;
    }
    zelDeviceResult drawVertexBuffer(zelPrimitiveType, zelVertexBuffer*, zelUInt32,
                                     zelUInt32 n) override {
        calls.push_back("drawVertexBuffer");
        // Keeps the vertex count of the latest buffer draw, shared with the indexed draw below.
        // drawPrimitive does not change it.
        drawnCount = n;
        return deviceOk;
    }
    zelDeviceResult drawIndexedVertexBuffer(zelPrimitiveType, zelVertexBuffer*, zelUInt32,
                                            zelUInt32 n, const zelUInt32* indices,
                                            zelUInt32 indexCount) override {
        calls.push_back("drawIndexed");
        drawnCount = n;
        // Copied, because the caller's index array need not outlive the call.
        drawnIndices.assign(indices, indices + indexCount);
        return deviceOk;
    }
    zelDeviceResult createPlainSurface(zelInt32 w, zelInt32 h, zelUInt32,
                                       std::unique_ptr<zelSurface>& surface) override {
        surface = std::make_unique<Surface>(w, h, plainFormat);
        // The caller owns the surface; this pointer is good only as long as the caller keeps it.
        lastPlainSurface = surface.get();
        return deviceOk;
    }
    void evictManagedTextures() override {}
    zelFloat32 pixelCenterOffset() const override { return halfPixel; }
    // Returns what doSetViewport last stored, or zeros if no viewport was set and the test gave no
    // values.
    void deviceViewport(zelInt32& x, zelInt32& y, zelInt32& w, zelInt32& h) override {
        x = deviceViewportValues[0];
        y = deviceViewportValues[1];
        w = deviceViewportValues[2];
        h = deviceViewportValues[3];
    }

protected:
    // Records the call before choosing the result, so failed attempts count too. With one failure
    // queued, the first call returns it and removes it, and later calls return deviceOk.
    zelDeviceResult answer(const char* call, std::deque<zelDeviceResult>& results) {
        calls.push_back(call);
        if (results.empty()) {
            return deviceOk;
        }
        const zelDeviceResult r = results.front();
        results.pop_front();
        return r;
    }
    zelDeviceResult doCreateDirectDraw() override {
        return answer("createDirectDraw", createDirectDrawResults);
    }
    zelDeviceResult doSetCooperativeLevel(bool) override { return deviceOk; }
    zelDeviceResult doSetDisplayMode(zelInt32, zelInt32, zelInt32) override { return deviceOk; }
    zelDeviceResult doCreatePrimary(bool) override {
        calls.push_back("createPrimary");
        return deviceOk;
    }
    zelDeviceResult doCreateBackBuffer(zelInt32, zelInt32, zelUInt32 caps) override {
        // One attempt leaves two entries, the kind of memory and then "createBackBuffer". Only
        // caps exactly equal to memorySystem count as system memory; any other value is recorded
        // as video.
        calls.push_back(caps == memorySystem ? "backBuffer system" : "backBuffer video");
        return answer("createBackBuffer", createBackBufferResults);
    }
    zelDeviceResult doCreateClipper() override { return deviceOk; }
    zelDeviceResult doPrimaryFormat(zelSurfaceFormat& f) override {
        f = primaryFormat;
        return deviceOk;
    }
    zelDeviceResult doFill(zelInt32, zelUInt32) override { return deviceOk; }
    zelDeviceResult doPresent() override { return answer("present", presentResults); }
    zelDeviceResult doRestoreAllSurfaces() override {
        calls.push_back("restore");
        return deviceOk;
    }
    zelDeviceResult doProbeBackBuffer() override {
        return backBufferResults.empty() ? deviceOk : answer("probe", backBufferResults);
    }
    // Takes its queue's results like answer but records nothing, so repeated polling does not fill
    // calls.
    zelDeviceResult doTestCooperativeLevel() override {
        if (cooperativeResults.empty()) {
            return deviceOk;
        }
        const zelDeviceResult r = cooperativeResults.front();
        cooperativeResults.pop_front();
        return r;
    }
    void doReleaseDirectDraw() override { calls.push_back("releaseDirectDraw"); }
    zelDeviceResult doOverlayCaps(zelOverlayCaps& caps) override {
        caps = overlayCaps;
        return deviceOk;
    }
    zelDeviceResult doCreateOverlay(zelInt32 w, zelInt32 h, zelUInt32,
                                    std::unique_ptr<zelSurface>& s) override {
        // Overlays are 16 bits deep whatever format was asked for, and have no colour masks; a
        // width of 320 gives a pitch of 640.
        s = std::make_unique<Surface>(w, h, format(16, 0, 0, 0, 0));
        return deviceOk;
    }
    zelDeviceResult doUpdateOverlay(zelSurface*, const zelDeviceRect*, const zelDeviceRect*, bool,
                                    zelUInt32) override {
        calls.push_back("updateOverlay");
        return deviceOk;
    }
    zelDeviceResult doColorFillBackBuffer(const zelDeviceRect&, zelUInt32) override {
        // Recorded as "colorKey", which is the text a test has to count for this fill.
        calls.push_back("colorKey");
        return deviceOk;
    }
    zelDeviceResult doBlitToBackBuffer(zelSurface*, const zelDeviceRect& dest,
                                       const zelDeviceRect& source) override {
        calls.push_back("blit");
        // Only the rectangles of the latest blit are kept; the source surface is not.
        lastBlitDest = dest;
        lastBlitSource = source;
        return deviceOk;
    }
    void doScreenSize(zelInt32& w, zelInt32& h) override {
        w = 1024;
        h = 768;
    }
    zelDeviceResult doCreateVideoPort(zelInt32, zelInt32, std::unique_ptr<zelSurface>&) override {
        // With this and doVideo refusing, the engine meets a device without video input.
        return deviceUnsupported;
    }
    zelDeviceResult doVideo(bool) override { return deviceUnsupported; }
    zelDeviceResult doQueryDirect3D() override { return deviceOk; }
    void doEnumerateDevices(std::vector<zelDeviceInfo>& list) override { list = devices; }
    zelDeviceResult doCreateDevice(const zelDeviceInfo& d) override {
        // Creation succeeds for any device, and the entry carries the name that makeDevice built.
        calls.push_back(std::string("createDevice ") + d.name);
        return deviceOk;
    }
    void doReleaseDevice() override { calls.push_back("releaseDevice"); }
    void doZBufferDepths(std::vector<zelUInt32>& depths) override { depths = {16, 24, 32}; }
    zelDeviceResult doCreateZBuffer(zelUInt32, zelUInt32) override { return deviceOk; }
    void doTextureFormats(std::vector<zelSurfaceFormat>& f) override { f = formats; }
    void doTextureCaps(zelTextureCaps& caps) override { caps = textureCaps; }
    zelDeviceResult doClear(zelUInt32 flags, zelUInt32, zelFloat32) override {
        calls.push_back("clear " + std::to_string(flags));
        return deviceOk;
    }
    zelDeviceResult doSetViewport(zelInt32 x, zelInt32 y, zelInt32 w, zelInt32 h) override {
        // Stored for deviceViewport, so the engine reads back exactly the rectangle it set.
        deviceViewportValues[0] = x;
        deviceViewportValues[1] = y;
        deviceViewportValues[2] = w;
        deviceViewportValues[3] = h;
        calls.push_back("viewport");
        return deviceOk;
    }
    zelDeviceResult doCreateTextureSurface(zelInt32 w, zelInt32 h, const zelSurfaceFormat& f, bool,
                                           std::unique_ptr<zelSurface>& s) override {
        // The surface takes the requested format as it is, without checking it against formats or
        // textureCaps.
        s = std::make_unique<Surface>(w, h, f);
        return deviceOk;
    }

public:
    zelDeviceRect lastBlitDest;
    zelSurface* lastPlainSurface = nullptr;
    zelDeviceRect lastBlitSource;

private:
    // Transforms by state, reached from tests through transform.
    std::map<zelInt32, zelMatrix> m_transforms;
};

// Collects the texts written to the log sink.
class RecordingLog : public zelUserInterface {
public:
    // Formats the text at once, as the arguments are gone after the call. Texts longer than 511
    // characters are cut to fit the buffer.
    void log(const char* format, ...) override {
        char text[512];
        va_list args;
        va_start(args, format);
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        lines.emplace_back(text);
    }
    // Compares the finished text, so a test gives the line with its values filled in, not the
    // format string.
    size_t count(const std::string& line) const {
        size_t n = 0;
        for (const std::string& l : lines) {
            n += l == line ? 1 : 0;
        }
        return n;
    }
    std::vector<std::string> lines;
};
