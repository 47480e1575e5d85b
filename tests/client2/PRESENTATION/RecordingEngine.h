/*
 * Imitates a graphics device for tests by writing requests down as lines of text and keeping just
 * enough state to answer like one. An override typically calls log first, which stores the line
 * under m_mutex and then runs onCall, and afterwards updates the matrix stacks, viewport, id sets
 * or kept copies that the reading methods return. generate and erase serve the four kinds of id,
 * apply serves the transforms, and initialise serves both init overloads. Failures come from
 * counters and a queue that the test fills beforehand, and an error code waits in m_error until
 * getLastError takes it.
 */
#pragma once

#include "client2/PRESENTATION/zelGeometry.h"
#include "client2/engine/zelGraphicsEngine.h"
#include "client2/engine/zelImage.h"
#include "client2/engine/zelPath.h"
#include "client2/engine/zelWidget.h"
#include "client2/scene/zelMFTypes.h"

#include <atomic>
#include <cmath>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

// A graphics engine that records every call with its arguments ("translate 1 2 3") and answers
// as scripted: real matrix and attribute stacks, real ids for textures, pixel buffers, video
// ports and display lists (live ones can be listed), and failed initialisations, failed scene
// starts and lost devices on demand. The stand-in for the conditions a real device cannot be
// made to produce, and for counting what the presenter asks of the engine. Calls may come from
// the render thread while a test reads: every record is kept under one lock.
class RecordingEngine : public zelGraphicsEngine {
public:
    // Scripted answers.
    std::atomic<int> initFailures{0}; // the next n initialisations fail; -1 for ever
    // Each failing startScene takes one off: with 2, the next two starts fail and the third
    // succeeds.
    std::atomic<int> startSceneFailures{0};
    // present() pops this under m_mutex, a lock that tests cannot take, so fill it before another
    // thread presents. With {false, true} the first present reports no loss, the second reports
    // one, and later ones report none.
    std::deque<bool> lostOnPresent;              // front answers first, then not lost
    std::atomic<int> frameDelayMs{0};            // how long a scene start takes (on the test clock)
    // Runs after the call is recorded and before startSceneFailures is looked at, so it can still
    // make this very start fail.
    std::function<void()> onStartScene;          // runs inside startScene, when set
    // Runs at every call recorded, with its record, on the caller's thread (no lock held).
    std::function<void(const std::string&)> onCall;
    std::atomic<bool> powerOfTwoTextures{false}; // fitTextureSize rounds sides up to powers of 2
    std::atomic<bool> texturesHaveAlpha{true};
    std::atomic<bool> pixelBuffersHaveAlpha{true};
    std::atomic<bool> keepsLastFrame{false}; // showLastFrameAgain shows it (and counts)
    std::atomic<int> shownAgain{0};
    std::atomic<bool> tellsExposures{false}; // takeExposure knows; otherwise unknown
    // Stays set while tellsExposures is false, because takeExposure then returns before it reads
    // this flag.
    std::atomic<bool> exposed{false};        // what takeExposure tells next (once)

    std::vector<std::string> calls() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_calls;
    }
    void clearCalls() {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_calls.clear();
    }
    // How often a call with this name (the first word of its record) was made.
    int count(const std::string& name) const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        int n = 0;
        for (const std::string& call : m_calls) {
            // The whole first word has to match: "translate" counts "translate 1 2 3", while
            // "setFog" does not count "setFogMode 1". Names without arguments are caught by the
            // equality test.
            if (call == name || call.compare(0, name.size() + 1, name + " ") == 0) {
                ++n;
            }
        }
        return n;
    }
    // These return copies taken under the lock, so a test can walk the ids while the render thread
    // goes on creating and deleting them.
    std::set<zelInt32> liveTextures() const { return locked(m_textures); }
    std::set<zelInt32> livePixelBuffers() const { return locked(m_pixelBuffers); }
    std::set<zelInt32> liveVideoPorts() const { return locked(m_videoPorts); }
    std::set<zelInt32> liveDisplayLists() const { return locked(m_displayLists); }
    // Fonts created and not yet deleted. Unlike the id sets, this count is not brought to 0 by
    // release().
    size_t liveFonts() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_fonts.size();
    }
    // The width createFont reports for a string: this many units per character.
    static constexpr zelInt32 widthPerCharacter = 10;
    // The top of the stack that the current matrix mode selects, so the answer depends on the last
    // setMatrixMode.
    zelMatrix4f currentMatrix() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return stack().back();
    }
    // A picture handed to setTexture or setPixelBuffer (the pixels are not kept).
    struct Upload {
        zelInt32 id;
        zelInt32 format;
        zelInt32 width;
        zelInt32 height;
        bool pixelBuffer;
    };
    // One entry for each setTexture or setPixelBuffer, in call order. Entries remain after the id
    // is deleted and after clearCalls, so compare sizes before and after a step to see what it
    // uploaded.
    std::vector<Upload> uploads() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_uploads;
    }
    // The texture coordinates of the last drawTexturedRect.
    std::vector<zelFloat32> lastTexCoords() const {
        // Empty until the first drawTexturedRect, then eight values, replaced by each later one.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_texCoords;
    }
    // The material records in the order they were set.
    std::vector<zelEngineMaterial> materials() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_materials;
    }
    // The light indices enabled now, and the record last set under an index.
    std::set<zelInt32> enabledLights() const { return locked(m_enabledLights); }
    // An index that was never set gives a default zelLight, so this cannot tell an unset light
    // from one set to the defaults. Whether the light is enabled is kept apart, in
    // m_enabledLights.
    zelLight lightRecord(zelInt32 index) const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        const auto found = m_lights.find(index);
        return found != m_lights.end() ? found->second : zelLight{};
    }
    // The description of the last font created, and the last path drawn.
    zelFontDescription lastFontDescription() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_lastFont;
    }
    zelPath lastPath() const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return m_lastPath;
    }
    // Forgets every display list, as a reset device does, keeping everything else.
    void loseDisplayLists() {
        // Leaves no line in calls(), and the forgotten ids are not handed out again because
        // m_nextId keeps counting. A list id held from before therefore fails isDisplayList from
        // here on.
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_displayLists.clear();
    }
    zelInt32 width() const { return m_width; }
    zelInt32 height() const { return m_height; }

    // Lifecycle.
    bool isFullScreen() override { return m_fullScreen.load(); }
    // This overload records the size as well: 640 by 480 in a window reads "init 640 480 0", where
    // the other overload writes just "init 0". count("init") counts both, failed attempts
    // included.
    bool init(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) override {
        log("init", width, height, fullScreen ? 1 : 0);
        return initialise(widget, width, height, fullScreen);
    }
    bool init(zelWidget* widget, bool fullScreen) override {
        log("init", fullScreen ? 1 : 0);
        // Without a widget the size becomes 0 by 0, and initialise gives the viewport the same
        // size.
        const zelInt32 w = widget != nullptr ? widget->clientWidth() : 0;
        const zelInt32 h = widget != nullptr ? widget->clientHeight() : 0;
        return initialise(widget, w, h, fullScreen);
    }
    // Drops the live ids and the full-screen flag but keeps the records, fonts, matrices, lights,
    // widget and size. A test can thus still read afterwards what was asked for.
    void release() override {
        log("release");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_textures.clear();
        m_pixelBuffers.clear();
        m_videoPorts.clear();
        m_displayLists.clear();
        m_fullScreen = false;
    }
    // Takes over the new size and stretches the viewport to it, leaving the viewport's origin
    // alone. Textures, pixel buffers and display lists survive; a test that wants lists gone calls
    // loseDisplayLists itself.
    zelInt32 reset(zelInt32 width, zelInt32 height) override {
        log("reset", width, height);
        m_width = width;
        m_height = height;
        m_viewport[2] = static_cast<zelFloat32>(width);
        m_viewport[3] = static_cast<zelFloat32>(height);
        return 0;
    }
    zelWidget* getWidget() override { return m_widget.load(); }
    void setLog(zelUserInterface* userInterface) override {
        (void)userInterface;
        log("setLog");
    }
    // Loss is told through the return value of present() alone; this answer does not follow
    // lostOnPresent.
    bool isDeviceLost() override { return false; }
    bool restoreSurfaces() override { return true; }
    // The flag stays set for the rest of the engine's life, since neither init nor release clears
    // it. A test that needs a running engine again makes a new one.
    void stop() override {
        log("stop");
        m_stopping = true;
    }
    bool isStopping() const override { return m_stopping.load(); }

    // Transforms on real stacks.
    bool setMatrixMode(zelInt32 mode) override {
        log("setMatrixMode", mode);
        m_mode = mode;
        return true;
    }
    zelInt32 getMatrixMode() override { return m_mode; }
    bool pushMatrix() override {
        log("pushMatrix");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto& s = stack();
        // The new top starts as a copy of the old one, so transforms after a push build on the
        // current matrix and popMatrix brings the earlier one back.
        s.push_back(s.back());
        return true;
    }
    bool popMatrix() override {
        log("popMatrix");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto& s = stack();
        // The bottom matrix is never popped. That keeps each stack non-empty, which every use of
        // stack().back() relies on; an extra pop returns false and leaves an underflow error
        // instead.
        if (s.size() <= 1) {
            setError(greErrorStackUnderflow);
            return false;
        }
        s.pop_back();
        return true;
    }
    bool loadIdentity() override {
        log("loadIdentity");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        stack().back().setIdentity();
        return true;
    }
    zelInt32 loadMatrix(const zelFloat32 matrix[16]) override {
        log("loadMatrix");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        stack().back().loadMatrix(matrix, 1);
        return 0;
    }
    zelInt32 multMatrix(const zelFloat32 matrix[16]) override {
        log("multMatrix");
        zelMatrix4f m;
        m.loadMatrix(matrix, 1);
        apply(m);
        return 0;
    }
    void getMatrix(zelFloat32 matrix[16]) override {
        log("getMatrix");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (int i = 0; i < 16; ++i) {
            matrix[i] = stack().back().m[i];
        }
    }
    // Reads the stored viewport without leaving a line in calls(), so asking for it does not
    // disturb a test that compares the whole record.
    void getViewport(zelFloat32& x, zelFloat32& y, zelFloat32& width, zelFloat32& height) override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        x = m_viewport[0];
        y = m_viewport[1];
        width = m_viewport[2];
        height = m_viewport[3];
    }
    // The angle goes straight into cos and sin, so it is in radians. The axis is normalized first
    // because the formula below holds for unit axes.
    void rotate(zelFloat32 angle, zelFloat32 x, zelFloat32 y, zelFloat32 z) override {
        log("rotate", angle, x, y, z);
        zelVec3f axis{x, y, z};
        normalize(axis);
        const zelFloat32 c = std::cos(angle), s = std::sin(angle), t = 1 - c;
        zelMatrix4f r;
        const zelFloat32 ax = axis.x, ay = axis.y, az = axis.z;
        // The axis-angle rotation matrix, written row by row. A quarter turn about z has c = 0, s
        // = 1 and t = 1, which makes the first row 0 -1 0 0 and the second 1 0 0 0: x turns
        // towards y.
        const zelFloat32 values[16] = {t * ax * ax + c,
                                       t * ax * ay - s * az,
                                       t * ax * az + s * ay,
                                       0,
                                       t * ax * ay + s * az,
                                       t * ay * ay + c,
                                       t * ay * az - s * ax,
                                       0,
                                       t * ax * az - s * ay,
                                       t * ay * az + s * ax,
                                       t * az * az + c,
                                       0,
                                       0,
                                       0,
                                       0,
                                       1};
        r.loadMatrix(values, 1);
        apply(r);
    }
    void translate(zelFloat32 x, zelFloat32 y, zelFloat32 z) override {
        log("translate", x, y, z);
        zelMatrix4f t;
        // Cells 3, 7 and 11 are the last column when the sixteen values are read row by row. The
        // other cells keep what the default constructor gives them, which has to be the identity
        // for this to be a pure translation.
        t.m[3] = x;
        t.m[7] = y;
        t.m[11] = z;
        apply(t);
    }
    void scale(zelFloat32 x, zelFloat32 y, zelFloat32 z) override {
        log("scale", x, y, z);
        zelMatrix4f s;
        // The factors go on the diagonal, and the fourth diagonal cell stays as constructed.
        s.m[0] = x;
        s.m[5] = y;
        s.m[10] = z;
        apply(s);
    }
    void setViewport(zelFloat32 x, zelFloat32 y, zelFloat32 width, zelFloat32 height) override {
        log("setViewport", x, y, width, height);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_viewport[0] = x;
        m_viewport[1] = y;
        m_viewport[2] = width;
        m_viewport[3] = height;
    }
    // Recorded but not multiplied into a stack, and the same goes for ortho2D, ortho and lookAt.
    // currentMatrix therefore shows the effect of load, mult, rotate, translate and scale, not of
    // these.
    void perspective(zelFloat32 fieldOfView, zelFloat32 aspect, zelFloat32 zNear,
                     zelFloat32 zFar) override {
        log("perspective", fieldOfView, aspect, zNear, zFar);
    }
    void ortho2D(zelFloat32 left, zelFloat32 right, zelFloat32 bottom, zelFloat32 top) override {
        log("ortho2D", left, right, bottom, top);
    }

    // Render state with a real attribute stack (the viewport is what the presentation pushes).
    zelInt32 pushAttributes(zelUInt32 mask) override {
        log("pushAttributes", mask);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        Attributes a;
        a.mask = mask;
        for (int i = 0; i < 4; ++i) {
            a.viewport[i] = m_viewport[i];
        }
        m_attributes.push_back(a);
        return 0;
    }
    zelInt32 popAttributes(zelUInt32 mask) override {
        log("popAttributes", mask);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // A pop without a matching push changes nothing; it returns the underflow code and also
        // leaves it for getLastError.
        if (m_attributes.empty()) {
            setError(greErrorStackUnderflow);
            return greErrorStackUnderflow;
        }
        const Attributes a = m_attributes.back();
        m_attributes.pop_back();
        // The mask given to the push decides, not the one passed to this call, which is merely
        // recorded. After a push without the viewport bit, a viewport set since then stays in
        // force.
        if ((a.mask & greAttribViewport) != 0) {
            for (int i = 0; i < 4; ++i) {
                m_viewport[i] = a.viewport[i];
            }
        }
        return 0;
    }
    void setClearColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) override {
        log("setClearColor", r, g, b, a);
    }
    bool clear(zelInt32 bits) override {
        log("clear", bits);
        return true;
    }

    // Ids.
    bool genTextures(zelInt32 count, zelInt32* ids) override {
        return generate("genTextures", m_textures, count, ids);
    }
    bool deleteTextures(zelInt32 count, const zelInt32* ids) override {
        return erase("deleteTextures", m_textures, count, ids);
    }
    bool isTexture(zelInt32 id) override { return locked(m_textures).count(id) != 0; }
    bool genPixelBuffers(zelInt32 count, zelInt32* ids) override {
        return generate("genPixelBuffers", m_pixelBuffers, count, ids);
    }
    bool deletePixelBuffers(zelInt32 count, const zelInt32* ids) override {
        return erase("deletePixelBuffers", m_pixelBuffers, count, ids);
    }
    bool isPixelBuffer(zelInt32 id) override { return locked(m_pixelBuffers).count(id) != 0; }
    bool genVideoPorts(zelInt32 count, zelInt32* ids) override {
        return generate("genVideoPorts", m_videoPorts, count, ids);
    }
    bool deleteVideoPorts(zelInt32 count, const zelInt32* ids) override {
        return erase("deleteVideoPorts", m_videoPorts, count, ids);
    }
    // generate overwrites the 0, and since ids start at 1 the caller never gets 0 from here.
    zelInt32 genDisplayList() override {
        zelInt32 id = 0;
        generate("genDisplayList", m_displayLists, 1, &id);
        return id;
    }
    void deleteDisplayList(zelInt32 id) override {
        erase("deleteDisplayList", m_displayLists, 1, &id);
    }
    bool isDisplayList(zelInt32 id) override { return locked(m_displayLists).count(id) != 0; }

    // Frames.
    bool startScene() override {
        log("startScene");
        // The callback runs on the calling thread with no lock taken here, so it may call back
        // into the engine or block while a test reads the records.
        if (onStartScene) {
            onStartScene();
        }
        // The failed start is already in calls(), so count("startScene") counts attempts and not
        // successes.
        if (startSceneFailures.load() != 0) {
            startSceneFailures.fetch_sub(1);
            setError(greErrorDevice);
            return false;
        }
        return true;
    }
    bool finishScene() override {
        log("finishScene");
        return true;
    }
    exposure takeExposure() override {
        if (!tellsExposures.load())
            return exposure::unknown;
        // The exchange reads and clears the flag in one step, so one exposure is told once even if
        // the test sets it from another thread; the next call answers none.
        return exposed.exchange(false) ? exposure::exposed : exposure::none;
    }
    // A refusal leaves neither a line nor a count, so shownAgain and count("showLastFrameAgain")
    // tell how often the frame really was shown again, apart from what clearCalls removed.
    bool showLastFrameAgain() override {
        if (!keepsLastFrame.load())
            return false;
        log("showLastFrameAgain");
        shownAgain.fetch_add(1);
        return true;
    }
    // Returns true when the device was lost, the reverse of the success flags that startScene and
    // finishScene return. An empty queue means no loss.
    bool present() override {
        log("present");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (lostOnPresent.empty()) {
            return false;
        }
        const bool lost = lostOnPresent.front();
        lostOnPresent.pop_front();
        return lost;
    }
    void frameMarker(zelInt32 flag) override { log("frameMarker", flag); }

    // Errors and limits.
    zelInt32 getLastError() override {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Reading takes the error away: a second call returns 0 unless something has failed in
        // between.
        const zelInt32 e = m_error;
        m_error = 0;
        return e;
    }
    // Fixed answers for callers that ask about limits. The stacks here do not enforce them, so a
    // push beyond 32 matrices or 16 attribute records still succeeds.
    zelInt32 getMaxStackDepth(zelInt32) override { return 32; }
    zelInt32 getMaxAttributeDepth() override { return 16; }
    zelInt32 getMaxLights() override { return 8; }

    // The rest only records.
    void invalidateOverlay() override { log("invalidateOverlay"); }
    void enter2DMode() override { log("enter2DMode"); }
    void enter3DMode() override { log("enter3DMode"); }
    // The four references come back as the caller set them, so the conversion acts as an identity.
    // screenToWindow behaves the same.
    void windowToScreen(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                        zelFloat32& height) override {
        (void)x;
        (void)y;
        (void)width;
        (void)height;
        log("windowToScreen");
    }
    void screenToWindow(zelFloat32& x, zelFloat32& y, zelFloat32& width,
                        zelFloat32& height) override {
        (void)x;
        (void)y;
        (void)width;
        (void)height;
        log("screenToWindow");
    }
    void ortho(zelFloat32 left, zelFloat32 right, zelFloat32 bottom, zelFloat32 top,
               zelFloat32 zNear, zelFloat32 zFar) override {
        log("ortho", left, right, bottom, top, zNear, zFar);
    }
    void lookAt(zelFloat32 eyeX, zelFloat32 eyeY, zelFloat32 eyeZ, zelFloat32 centerX,
                zelFloat32 centerY, zelFloat32 centerZ, zelFloat32 upX, zelFloat32 upY,
                zelFloat32 upZ) override {
        log("lookAt", eyeX, eyeY, eyeZ, centerX, centerY, centerZ, upX, upY, upZ);
    }
    // No projection is computed here or in project and projectToWindow: the output references keep
    // the values they came in with, so a caller must initialise them before reading them.
    void unProject(zelFloat32 windowX, zelFloat32 windowY, zelFloat32 windowZ,
                   const zelFloat32 modelView[16], const zelFloat32 projection[16],
                   const zelFloat32 viewport[4], zelFloat32& x, zelFloat32& y,
                   zelFloat32& z) override {
        (void)modelView;
        (void)projection;
        (void)viewport;
        (void)x;
        (void)y;
        log("unProject", windowX, windowY, windowZ, z);
    }
    void project(zelFloat32 x, zelFloat32 y, zelFloat32 z, const zelFloat32 modelView[16],
                 const zelFloat32 projection[16], const zelFloat32 viewport[4], zelFloat32& windowX,
                 zelFloat32& windowY, zelFloat32& windowZ) override {
        (void)modelView;
        (void)projection;
        (void)viewport;
        (void)windowX;
        (void)windowY;
        (void)windowZ;
        log("project", x, y, z);
    }
    void projectToWindow(zelFloat32 x, zelFloat32 y, const zelFloat32 modelView[16],
                         const zelFloat32 projection[16], const zelFloat32 viewport[4],
                         zelFloat32& windowX, zelFloat32& windowY) override {
        (void)modelView;
        (void)projection;
        (void)viewport;
        (void)windowX;
        (void)windowY;
        log("projectToWindow", x, y);
    }
    void setClearDepth(zelFloat32 depth) override { log("setClearDepth", depth); }
    void setLineWidth(zelFloat32 width) override { log("setLineWidth", width); }
    void setLineColor(zelFloat32 r, zelFloat32 g, zelFloat32 b) override {
        log("setLineColor", r, g, b);
    }
    bool setFillMode(zelInt32 mode) override {
        log("setFillMode", mode);
        return true;
    }
    void setPathFillMode(zelInt32 mode) override { log("setPathFillMode", mode); }
    void setFillOnly(zelInt32 flag) override { log("setFillOnly", flag); }
    bool setFrontFace(zelInt32 face) override {
        log("setFrontFace", face);
        return true;
    }
    zelInt32 getFrontFace() override {
        log("getFrontFace");
        return 0;
    }
    bool setCullFace(zelInt32 face) override {
        log("setCullFace", face);
        return true;
    }
    // The line holds just the index; the values are copied into m_lights, where a later call for
    // the same index replaces them. Setting a light does not enable it.
    void setLight(zelInt32 index, const zelLight& light) override {
        log("setLight", index);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_lights[index] = light;
    }
    // Enabling twice keeps one entry, so a single disableLight turns the light off again.
    bool enableLight(zelInt32 index) override {
        log("enableLight", index);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_enabledLights.insert(index);
        return true;
    }
    bool disableLight(zelInt32 index) override {
        log("disableLight", index);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_enabledLights.erase(index);
        return true;
    }
    bool setShadeModel(zelInt32 model) override {
        log("setShadeModel", model);
        return true;
    }
    bool setAmbientLight(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) override {
        log("setAmbientLight", r, g, b, a);
        return true;
    }
    bool setMaterial(const zelEngineMaterial& material) override {
        log("setMaterial");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_materials.push_back(material);
        return true;
    }
    bool setFogColor(zelFloat32 r, zelFloat32 g, zelFloat32 b, zelFloat32 a) override {
        log("setFogColor", r, g, b, a);
        return true;
    }
    // This overload shares its name with the one above but records no values, so
    // count("setFogColor") adds the two together while the text tells them apart.
    bool setFogColor(const zelFloat32 color[4]) override {
        (void)color;
        log("setFogColor");
        return true;
    }
    bool setFogMode(zelInt32 mode) override {
        log("setFogMode", mode);
        return true;
    }
    bool setFogStart(zelFloat32 start) override {
        log("setFogStart", start);
        return true;
    }
    bool setFogEnd(zelFloat32 end) override {
        log("setFogEnd", end);
        return true;
    }
    bool setFogDensity(zelFloat32 density) override {
        log("setFogDensity", density);
        return true;
    }
    bool setDepthFunc(zelInt32 function) override {
        log("setDepthFunc", function);
        return true;
    }
    bool setBlendFunc(zelInt32 source, zelInt32 dest) override {
        log("setBlendFunc", source, dest);
        return true;
    }
    void enableTextureUnit(zelUInt32 bits, zelInt32 unit) override {
        log("enableTextureUnit", bits, unit);
    }
    void enable(zelUInt32 bits) override { log("enable", bits); }
    void disableTextureUnit(zelUInt32 bits, zelInt32 unit) override {
        log("disableTextureUnit", bits, unit);
    }
    void disable(zelUInt32 bits) override { log("disable", bits); }
    // The line carries no picture data, so size and format go to m_uploads instead. The id is not
    // checked against m_textures; a test that cares compares the upload with liveTextures().
    void setTexture(zelInt32 id, const zelImage& image, zelInt32 unused1,
                    zelInt32 unused2) override {
        log("setTexture", id, unused1, unused2);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_uploads.push_back(Upload{id, image.format, image.width, image.height, false});
    }
    void bindTexture(zelInt32 id, zelInt32 unit) override { log("bindTexture", id, unit); }
    void unbindTexture(zelInt32 id, zelInt32 unit) override { log("unbindTexture", id, unit); }
    void setMagFilter(zelInt32 filter, zelInt32 unit) override {
        log("setMagFilter", filter, unit);
    }
    void setMinFilter(zelInt32 filter, zelInt32 unit) override {
        log("setMinFilter", filter, unit);
    }
    void setTextureEnvMode(zelInt32 mode, zelInt32 unit) override {
        log("setTextureEnvMode", mode, unit);
    }
    void setWrapS(zelInt32 wrap, zelInt32 unit) override { log("setWrapS", wrap, unit); }
    void setWrapT(zelInt32 wrap, zelInt32 unit) override { log("setWrapT", wrap, unit); }
    void setWrap(zelInt32 wrapS, zelInt32 wrapT, zelInt32 unit) override {
        log("setWrap", wrapS, wrapT, unit);
    }
    bool textureHasAlpha(zelInt32 id) override {
        log("textureHasAlpha", id);
        return texturesHaveAlpha.load();
    }
    // True means the size fits as it is, and the two output references are then left untouched.
    // With powerOfTwoTextures set, the answer is false with both outputs filled, even for sides
    // that already are powers of two.
    bool fitTextureSize(zelInt32 width, zelInt32 height, zelInt32& fittedWidth,
                        zelInt32& fittedHeight) override {
        log("fitTextureSize", width, height);
        if (!powerOfTwoTextures.load()) {
            return true;
        }
        // Doubles from 1 until the side is covered: 100 gives 128, 64 stays 64, and 0 or less
        // gives 1. Sides must not exceed 2 to the 30th, the largest power of two that a signed
        // 32-bit value holds.
        auto fit = [](zelInt32 side) {
            zelInt32 fitted = 1;
            while (fitted < side) {
                fitted *= 2;
            }
            return fitted;
        };
        fittedWidth = fit(width);
        fittedHeight = fit(height);
        return false;
    }
    // The overlay flag prints as 0 or 1. The upload is marked as a pixel buffer, which is what
    // tells it from a texture in uploads().
    void setPixelBuffer(zelInt32 id, const zelImage& image, bool overlay) override {
        log("setPixelBuffer", id, overlay);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_uploads.push_back(Upload{id, image.format, image.width, image.height, true});
    }
    bool pixelBufferHasAlpha(zelInt32 id) override {
        log("pixelBufferHasAlpha", id);
        return pixelBuffersHaveAlpha.load();
    }
    zelInt32 getVideoPortCount() override {
        log("getVideoPortCount");
        return 0;
    }
    void placeVideoPort(zelInt32 id, zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                        zelFloat32 y1) override {
        log("placeVideoPort", id, x0, y0, x1, y1);
    }
    bool showVideoPort(zelInt32 id) override {
        log("showVideoPort", id);
        return true;
    }
    bool hideVideoPort(zelInt32 id) override {
        log("hideVideoPort", id);
        return true;
    }
    // A fixed answer that does not follow showVideoPort and hideVideoPort; what was shown or
    // hidden is to be read from calls().
    bool isVideoPortVisible(zelInt32 id) override {
        log("isVideoPortVisible", id);
        return true;
    }
    bool enableOverlay(zelInt32 flag) override {
        log("enableOverlay", flag);
        return true;
    }
    zelInt32 drawArrays(zelInt32 list, const zelVertexArrays& arrays) override {
        (void)arrays;
        log("drawArrays", list);
        return 0;
    }
    void drawElements(zelInt32 list, const zelVertexArrays& arrays, const zelUInt32* indices,
                      zelUInt32 count) override {
        (void)arrays;
        (void)indices;
        log("drawElements", list, count);
    }
    void drawTexturedRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1,
                          const zelFloat32 texCoords[8]) override {
        log("drawTexturedRect", x0, y0, x1, y1);
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // texCoords must point at eight values. They are copied, so the caller's array need not
        // outlive the call.
        m_texCoords.assign(texCoords, texCoords + 8);
    }
    void drawRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1) override {
        log("drawRect", x0, y0, x1, y1);
    }
    void drawScreenRect(zelFloat32 x0, zelFloat32 y0, zelFloat32 x1, zelFloat32 y1,
                        const zelFloat32 texCoords[8]) override {
        (void)texCoords;
        log("drawScreenRect", x0, y0, x1, y1);
    }
    void drawPixelBuffer(zelInt32 id, zelFloat32 x0, zelFloat32 y0, zelFloat32 x1,
                         zelFloat32 y1) override {
        log("drawPixelBuffer", id, x0, y0, x1, y1);
    }
    zelInt32 callDisplayList(zelInt32 id) override {
        log("callDisplayList", id);
        return 0;
    }

    // Fonts are records of their own; the call shows the description's height, escapement,
    // weight, italic flag and family.
    zelFont* createFont(const zelFontDescription& d, const zelMFString& strings,
                        zelInt32* widths) override {
        // The cast makes the italic flag print as a number whatever its type is.
        log("createFont", d.height, d.escapement, d.weight, int(d.italic), d.family);
        // widths needs room for one value per string. The length is counted in bytes: "abc" gives
        // 30, and a null or empty string gives 0.
        for (zelInt32 i = 0; i < strings.getCount(); ++i) {
            const char* text = strings.getText(i);
            widths[i] = text != nullptr
                            ? widthPerCharacter * static_cast<zelInt32>(std::string(text).size())
                            : 0;
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_lastFont = d;
        auto font = std::make_unique<zelFont>();
        // The raw pointer is taken before the move empties font; it serves both as the map key and
        // as the handle returned. The engine owns the font until deleteFont or its own
        // destruction.
        zelFont* const made = font.get();
        m_fonts[made] = std::move(font);
        return made;
    }
    void deleteFont(zelFont* font) override {
        log("deleteFont");
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // Erasing destroys the font, so the pointer must not be used afterwards. A pointer the map
        // does not hold changes nothing but is still recorded.
        m_fonts.erase(font);
    }
    // Records whether a font was given and not its address, which would differ from run to run and
    // make the text useless for comparison.
    void setFont(zelFont* font) override { log("setFont", font != nullptr ? 1 : 0); }
    // A null text is recorded as an empty one, which leaves two spaces in a row before the scale:
    // "drawText 1 2  1".
    void drawText(zelFloat32 x, zelFloat32 y, const char* text, zelFloat32 scale) override {
        log("drawText", x, y, text != nullptr ? text : "", scale);
    }
    // The line gives the two counts; the path itself is copied so that lastPath() can show its
    // contents after the caller has changed or dropped its own.
    void drawPath(const zelPath& path) override {
        log("drawPath", path.count(), path.contourCount());
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_lastPath = path;
    }
    void flushPathCache() override { log("flushPathCache"); }

private:
    std::map<zelFont*, std::unique_ptr<zelFont>> m_fonts;
    zelFontDescription m_lastFont;
    zelPath m_lastPath;
    std::map<zelInt32, zelLight> m_lights;
    std::set<zelInt32> m_enabledLights;

    // One level of the attribute stack: the mask it was pushed with and the viewport at that
    // moment.
    struct Attributes {
        zelUInt32 mask = 0;
        zelFloat32 viewport[4] = {0, 0, 0, 0};
    };

    // Joins the name and arguments with single spaces. Numbers take the stream's default format of
    // six significant digits, so 0.5f reads "0.5" and a third reads "0.333333"; expected texts in
    // tests must be written that way.
    template <typename... Args> void log(const char* name, Args... args) {
        std::ostringstream text;
        text << name;
        ((text << ' ' << args), ...);
        {
            // The lock covers the push alone and is dropped before onCall runs, so the callback
            // can wait for another thread that reads the records.
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            m_calls.push_back(text.str());
        }
        // In the transforms, uploads and deletions the line is logged before the state changes, so
        // a callback that inspects the engine there sees it as it was before the call. An engine
        // call made inside the callback is logged too and runs the callback again.
        if (onCall) {
            onCall(text.str());
        }
    }
    void setError(zelInt32 error) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        // The first error is kept until it is read; later ones are dropped meanwhile, so
        // getLastError names the earliest failure since the last read.
        if (m_error == 0) {
            m_error = error;
        }
    }
    // A mode other than projection or model view selects the texture stack. Callers hold m_mutex
    // while they use the reference, since another thread may push and move the elements.
    std::vector<zelMatrix4f>& stack() {
        return m_mode == greProjection  ? m_projection
               : m_mode == greModelView ? m_modelView
                                        : m_texture;
    }
    const std::vector<zelMatrix4f>& stack() const {
        return m_mode == greProjection  ? m_projection
               : m_mode == greModelView ? m_modelView
                                        : m_texture;
    }
    // The shared end of multMatrix, rotate, translate and scale: it changes the top matrix in
    // place and leaves the levels below it alone.
    void apply(const zelMatrix4f& m) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        multiplyInPlace(stack().back(), m);
    }
    bool initialise(zelWidget* widget, zelInt32 width, zelInt32 height, bool fullScreen) {
        // Set before the failure test, so getWidget returns the new widget even when this
        // initialisation fails.
        m_widget = widget;
        if (initFailures.load() != 0) {
            // A positive count runs down to 0, while a negative one is left alone and so fails for
            // ever. A failure leaves size, viewport and full-screen flag as they were.
            if (initFailures.load() > 0) {
                initFailures.fetch_sub(1);
            }
            setError(greErrorInit);
            return false;
        }
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        m_width = width;
        m_height = height;
        m_viewport[0] = m_viewport[1] = 0;
        m_viewport[2] = static_cast<zelFloat32>(width);
        m_viewport[3] = static_cast<zelFloat32>(height);
        m_fullScreen = fullScreen;
        return true;
    }
    // Takes the set by reference and copies it here, so that the copying happens under the lock; a
    // caller that copied it first would race with generate and erase.
    std::set<zelInt32> locked(const std::set<zelInt32>& ids) const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        return ids;
    }
    // Writes one line per id and not per call: asking for two textures first gives ids 1 and 2 and
    // the lines "genTextures 1" and "genTextures 2". A count of 0 leaves no line. The lock spans
    // the loop, so the ids of one call are consecutive. The id is live before it is logged.
    bool generate(const char* name, std::set<zelInt32>& ids, zelInt32 count, zelInt32* out) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        for (zelInt32 i = 0; i < count; ++i) {
            out[i] = ++m_nextId;
            ids.insert(out[i]);
            log(name, out[i]);
        }
        return true;
    }
    // Also one line per id. The result is true when each id was live, so an unknown id, or the
    // same id given twice, makes it false.
    bool erase(const char* name, std::set<zelInt32>& ids, zelInt32 count, const zelInt32* in) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        bool all = true;
        for (zelInt32 i = 0; i < count; ++i) {
            log(name, in[i]);
            // erase has to stand left of the &&: the other way round, the first unknown id would
            // stop the ones after it from being erased.
            all = ids.erase(in[i]) != 0 && all;
        }
        return all;
    }

    // Recursive because generate and erase call log while they hold it, and log locks it again.
    // Mutable so that the const readers can take it.
    mutable std::recursive_mutex m_mutex;
    std::vector<std::string> m_calls;
    std::atomic<zelWidget*> m_widget{nullptr};
    std::atomic<bool> m_fullScreen{false};
    std::atomic<bool> m_stopping{false};
    // Selects the stack for each matrix call. It starts at model view, so transforms made before
    // the first setMatrixMode land there.
    std::atomic<zelInt32> m_mode{greModelView};
    std::atomic<zelInt32> m_width{0};
    std::atomic<zelInt32> m_height{0};
    zelFloat32 m_viewport[4] = {0, 0, 0, 0};
    // Each stack starts with one matrix and popMatrix refuses to remove it, so back() is valid at
    // any time.
    std::vector<zelMatrix4f> m_modelView{zelMatrix4f()};
    std::vector<zelMatrix4f> m_projection{zelMatrix4f()};
    std::vector<zelMatrix4f> m_texture{zelMatrix4f()};
    std::vector<Attributes> m_attributes;
    // 0 means no error is waiting.
    zelInt32 m_error = 0;
    // One counter for textures, pixel buffers, video ports and display lists: after textures 1 and
    // 2 the first display list is 3. An id used with the wrong kind is thus never mistaken for a
    // live one.
    zelInt32 m_nextId = 0;
    std::set<zelInt32> m_textures, m_pixelBuffers, m_videoPorts, m_displayLists;
    std::vector<zelEngineMaterial> m_materials;
    std::vector<Upload> m_uploads;
    std::vector<zelFloat32> m_texCoords;
};
