/*
 * Scriptable doubles for the surroundings of an application session, with the helpers to wait on
 * them. SessionBench::services wires the terminal, guide, audio and presenter into one services
 * object; the session calls them, and they record the calls and give back results the test preset.
 * Recorded call lists sit behind a mutex of their own and are read as copies, so a test can
 * inspect them while other threads still add to them. The graphics stub goes another way:
 * startStubGraphics installs it in the shared graphics context, where the bench's services look
 * the engine up.
 */
#include "RecordingHost.h"

#include "client2/gre/context.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientAppSession.h"
#include "runtime/zelResults.h"

#include <algorithm>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <thread>

namespace systemstest {

namespace {

// Text beyond 1023 characters is cut, since the buffer also holds the terminator. The caller
// starts and ends the argument list.
std::string format(const char* format, va_list args) {
    char text[1024];
    std::vsnprintf(text, sizeof text, format, args);
    return text;
}

} // namespace

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tested once more after the deadline, so one that came true during the
        // last sleep still counts. It is also tested at least once when the limit is zero.
        if (std::chrono::steady_clock::now() > end)
            return condition();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// --- RecordingUserInterface ------------------------------------------------------------------

int RecordingUserInterface::messageBox(const char* text, const char* caption, zelInt32 style) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    // A null caption and an empty one are both stored as ""; only the flag tells them apart.
    m_boxes.push_back({text != nullptr ? text : "", caption != nullptr ? caption : "",
                       caption != nullptr, style});
    return m_answer.load();
}

int RecordingUserInterface::statistics(const std::vector<zelChannelStats*>&) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    ++m_statistics;
    return 0;
}

int RecordingUserInterface::error(zelInt32 code, const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    // Formatting happens before the mutex is taken, so the lock covers just the append.
    const std::string text = format(fmt, args);
    va_end(args);
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_errors.emplace_back(code, text);
    return 0;
}

int RecordingUserInterface::status(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = format(fmt, args);
    va_end(args);
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_statuses.push_back(text);
    return 0;
}

void RecordingUserInterface::log(const char* fmt, ...) {
    va_list args;
    va_start(args, fmt);
    const std::string text = format(fmt, args);
    va_end(args);
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_logs.push_back(text);
}

int RecordingUserInterface::storeValue(zelInt32 value) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_values.push_back(value);
    return 0;
}

std::vector<RecordingUserInterface::Box> RecordingUserInterface::boxes() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_boxes;
}

std::vector<std::string> RecordingUserInterface::logs() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_logs;
}

std::vector<std::pair<zelInt32, std::string>> RecordingUserInterface::errors() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_errors;
}

int RecordingUserInterface::statisticsCalls() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_statistics;
}

// --- TrackingMutex and RecordingPresenter ----------------------------------------------------

int TrackingMutex::lock(int timeoutMs) {
    const int result = m_lock.lock(timeoutMs);
    // An abandoned lock has been acquired too, so it counts as held. On a timeout the depth and
    // owner stay untouched, as they belong to the thread that has the lock.
    if (result == zel::wait::signalled || result == zel::wait::abandoned) {
        ++m_depth;
        m_owner.store(std::this_thread::get_id());
    }
    return result;
}

bool TrackingMutex::unlock() {
    // The owner is cleared before the release; done afterwards, it could wipe the id the next
    // holder had just stored. After two locks the depth is 2, so the first unlock leaves 1 and the
    // owner in place.
    if (--m_depth == 0)
        m_owner.store(std::thread::id());
    return m_lock.unlock();
}

// Needs no lock: only the calling thread ever stores its own id, and the empty id of a free lock
// equals no running thread's.
bool TrackingMutex::heldByCaller() const { return m_owner.load() == std::this_thread::get_id(); }

void RecordingPresenter::note(const std::string& call) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(call);
}

std::vector<std::string> RecordingPresenter::calls() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

int RecordingPresenter::count(const std::string& call) const {
    const std::vector<std::string> all = calls();
    // The whole string has to match: "resize" does not count an entry "resize 640x480".
    return static_cast<int>(std::count(all.begin(), all.end(), call));
}

int RecordingPresenter::init() {
    // Noted before the result is given, so a failing init shows up in the calls as well.
    note("init");
    return initResult;
}

int RecordingPresenter::start() {
    note("start");
    return 0;
}

void RecordingPresenter::stop() { note("stop"); }
void RecordingPresenter::renderFrame() { note("renderFrame"); }
void RecordingPresenter::resize(zelInt32 width, zelInt32 height) {
    note("resize " + std::to_string(width) + "x" + std::to_string(height));
}
void RecordingPresenter::enterFullScreenMode() {
    // The flag and the note come before the hook, so code run from it already sees the new mode
    // and the recorded call. No recorder mutex is held then, so the hook may call calls() or
    // count().
    m_fullScreen = true;
    note("enterFullScreenMode");
    if (duringModeSwitch)
        duringModeSwitch();
}
void RecordingPresenter::enterWindowedMode() {
    m_fullScreen = false;
    note("enterWindowedMode");
    if (duringModeSwitch)
        duringModeSwitch();
}
void RecordingPresenter::toggleFullScreen() {
    m_fullScreen = !m_fullScreen;
    note("toggleFullScreen");
    if (duringModeSwitch)
        duringModeSwitch();
}
namespace {

// Whether some thread holds the scene lock: another thread cannot take it at once. Held by the
// caller where the caller holds the presenter lock, since that is taken second.
bool sceneLockHeld() {
    bool free = false;
    std::thread probe([&free] {
        // A timeout of 0 tries without waiting, so the probe ends even when the thread joining it
        // holds the scene lock. A lock it does get is released on the same thread.
        if (lockSceneGraph(0) == zel::wait::signalled) {
            free = true;
            unlockSceneGraph();
        }
    });
    // The join also orders the probe's write to the flag before the read below.
    probe.join();
    return !free;
}

} // namespace

void RecordingPresenter::resetRenderState() {
    // The presenter lock is tested first, so the probe thread starts only when that lock is held.
    // A reset lacking both locks adds one, not two.
    if (!m_lock.heldByCaller() || !sceneLockHeld())
        ++m_unlockedResets;
    note("resetRenderState");
}
void RecordingPresenter::resetViewportState() {
    if (!m_lock.heldByCaller() || !sceneLockHeld())
        ++m_unlockedResets;
    note("resetViewportState");
}
void RecordingPresenter::setDisplaySize(bool fixed, zelInt32 width, zelInt32 height) {
    // The bool is written as a digit: a fixed 640 by 480 gives "setDisplaySize 1 640x480".
    note("setDisplaySize " + std::to_string(fixed) + " " + std::to_string(width) + "x" +
         std::to_string(height));
}
void RecordingPresenter::releaseNode(const zelNode*) { note("releaseNode"); }

// --- RecordingAudio --------------------------------------------------------------------------

void RecordingAudio::note(const std::string& call) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.push_back(call);
}

std::vector<std::string> RecordingAudio::calls() const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

int RecordingAudio::count(const std::string& call) const {
    const std::vector<std::string> all = calls();
    return static_cast<int>(std::count(all.begin(), all.end(), call));
}

int RecordingAudio::open(zelInt32 channels, zelInt32 rate, zelInt32 bits, zelWidget*,
                         zelUserInterface*) {
    // The arguments become part of the entry, so count() needs them too: "open 2 48000 16" for two
    // channels at 48000 with 16 bits.
    note("open " + std::to_string(channels) + " " + std::to_string(rate) + " " +
         std::to_string(bits));
    return openResult;
}

void RecordingAudio::resynchronize(zelInt64) { note("resynchronize"); }

// --- Program guide and terminal --------------------------------------------------------------

int FakeProgramGuide::configure(const zel::config::params&) {
    const std::lock_guard<std::mutex> guard(m_state->mutex);
    return m_state->configureResult;
}

int FakeProgramGuide::open() {
    const std::lock_guard<std::mutex> guard(m_state->mutex);
    ++m_state->opened;
    return 0;
}

void FakeProgramGuide::close() {
    const std::lock_guard<std::mutex> guard(m_state->mutex);
    ++m_state->closed;
}

bool FakeProgramGuide::isInProgramGuide(const char* url) {
    const std::lock_guard<std::mutex> guard(m_state->mutex);
    // The URL must equal an announced entry exactly; a prefix or different case is not found. It
    // must not be null, as it is compared with strings.
    return std::find(m_state->announced.begin(), m_state->announced.end(), url) !=
           m_state->announced.end();
}

void FakeTerminalContext::loadConfiguration(zel::config::params&) {}

int FakeTerminalContext::start(const zel::config::params& tree) {
    // Kept so that getConfiguration gives back the tree the session started with.
    m_configuration = tree;
    ++starts;
    return 1;
}

int FakeTerminalContext::stop() {
    ++stops;
    return 1;
}

// --- Graphics --------------------------------------------------------------------------------

std::atomic<bool> StubGraphicsEngine::failInit{false};
std::atomic<int> StubGraphicsEngine::inits{0};
std::atomic<bool> StubGraphicsEngine::holdInit{false};

bool StubGraphicsEngine::init(zelWidget*, zelInt32, zelInt32, bool) {
    // Counted before the hold, so a test can wait for the count to rise and know that an
    // initialisation is under way. The failure flag is read only after the hold ends, so it can
    // still be changed meanwhile.
    ++inits;
    while (holdInit.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    m_error = failInit.load() ? greErrorInit : 0;
    return m_error == 0;
}

bool StubGraphicsEngine::init(zelWidget* widget, bool fullScreen) {
    return init(widget, 0, 0, fullScreen);
}

// Reading clears the error: after a failed init the first call gives greErrorInit and the next
// gives 0.
zelInt32 StubGraphicsEngine::getLastError() { return std::exchange(m_error, 0); }

void startStubGraphics(bool createEngine) {
    zel::gre::context* context = zel::gre::context::instance();
    // The context is shared by the process, so an earlier run is stopped before the factory
    // changes.
    context->stop();
    // The unary plus turns each captureless lambda into a plain function pointer, giving both
    // branches of the conditional one common type.
    context->setEngineFactory(createEngine ? +[]() -> std::unique_ptr<zelGraphicsEngine> {
        return std::make_unique<StubGraphicsEngine>();
    }
                                           : +[]() -> std::unique_ptr<zelGraphicsEngine> {
                                                 return nullptr;
                                             });
    context->start(zel::config::params());
}

void stopGraphics() { zel::gre::context::instance()->stop(); }

// --- Listener --------------------------------------------------------------------------------

void RecordingServiceListener::serviceAttached(const zelSvcSessionCall& call) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    // Only the child's pointer is kept, enough to compare identities; the listener does not keep
    // the session alive.
    m_calls.emplace_back("attached", call.child);
}

void RecordingServiceListener::serviceDetached(const zelSvcSessionCall& call) {
    const std::lock_guard<std::mutex> guard(m_mutex);
    m_calls.emplace_back("detached", call.child);
}

std::vector<std::pair<std::string, const zelClientSession*>> RecordingServiceListener::calls()
    const {
    const std::lock_guard<std::mutex> guard(m_mutex);
    return m_calls;
}

// --- SessionBench ----------------------------------------------------------------------------

SessionBench::SessionBench() = default;
SessionBench::~SessionBench() = default;

// The result points into this bench and its lambdas capture it, so the bench must stay in place
// and outlive the session using them.
zelAppSessionServices SessionBench::services() {
    zelAppSessionServices services;
    services.terminal = &terminal;
    services.graphicsEngine = [] { return zel::gre::context::instance()->getEngine(); };
    services.createProgramGuide = [this] { return std::make_unique<FakeProgramGuide>(guide); };
    // The flag is read at each call, so audio can go missing after the services were handed out.
    services.audioEngine = [this]() -> zelAudioRenderer* { return audioMissing ? nullptr : &audio; };
    services.createPresenter = [this] {
        auto made = std::make_unique<RecordingPresenter>();
        // Copied when the presenter is made, so the test has to set the wanted result before that.
        made->initResult = presenterInitResult;
        // The session owns the presenter; this pointer follows the latest one made and dangles
        // once that is destroyed.
        presenter = made.get();
        return made;
    };
    return services;
}

} // namespace systemstest
