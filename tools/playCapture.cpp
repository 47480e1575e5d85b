#include "tools/playCapture.h"

#include "client2/PRESENTATION/zelPresenter.h"
#include "client2/engine/zelWidget.h"
#include "client2/gre/zelD3DRenderingEngine.h"
#include "client2/gre/zelPngFile.h"
#include "client2/scene/zelScene.h"
#include "client2/systems/zelClientAppSession.h"
#include "client2/systems/zelDecodeStageBase.h"
#include "client2/systems/zelEsChannel.h"
#include "control/engine/zelPlayerPresenter.h"
#include "control/engine/zelPlayerServices.h"
#include "runtime/zelClock.h"
#include "tools/playOutput.h"

#include <algorithm>
#include <chrono>
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kemroplay {

FrameCapture::FrameCapture(zelClientAppSession& session, std::string framesDir, zelInt64 everyMs,
                           zelInt64 slowFramesMs)
    : m_session(session), m_framesDir(std::move(framesDir)), m_everyMs(everyMs),
      m_slowFramesMs(slowFramesMs) {}

void FrameCapture::start(bool window) {
    if (zelPlayerPresenter* presenter = zelPlayerPresenterOf(m_session)) {
        // Captures read every frame period back, a frame drawn for each. A window draws every
        // period too until its first frame shows whether the device hears when the window
        // system drops the window's contents (observe).
        m_window = window;
        presenter->presenter().setDrawUnchanged(!m_framesDir.empty() || window);
        presenter->setFrameObserver([this](zelInt64) { observe(); });
    }
}

void FrameCapture::observe() {
    const zelRef<zelClientSession> child = m_session.getChildSession();
    const zelRef<zelScene> scene = child ? child->getSceneRef() : zelRef<zelScene>();
    if (!scene || scene->getRoot() == nullptr)
        return;
    // A frame drawn while the surface still takes the size the scene asked for shows none of the
    // scene: the presenter only asked for the size in it. Full screen, the window covers the
    // screen and the scene is drawn at its own size, scaled: the presenter tells.
    zelPlayerPresenter* shown = zelPlayerPresenterOf(m_session);
    zelWidget* widget = m_session.getWidget();
    const bool fullScreen = shown != nullptr && shown->presenter().isFullScreen();
    if (fullScreen && shown->presenter().lastFrameHeldBack())
        return;
    if (!fullScreen && shown != nullptr && widget != nullptr &&
        (widget->clientWidth() != shown->presenter().getOutputWidth() ||
         widget->clientHeight() != shown->presenter().getOutputHeight()))
        return;
    // A tick in which nothing changed draws nothing: no frame to count or read back.
    if (shown != nullptr && !shown->presenter().lastFrameDrawn())
        return;
    m_presented.fetch_add(1);
    if (m_slowFramesMs > 0)
        // A presenter slower than the pictures: the checks see pictures lost and counted.
        std::this_thread::sleep_for(std::chrono::milliseconds(m_slowFramesMs));
    zelInt64 expected = -1;
    if (m_firstFrameAt.compare_exchange_strong(expected, steadyMs()))
        wakeLoop();
    const zelInt64 origin = m_origin.load();
    const bool capturing = !m_framesDir.empty() && origin != unknownOrigin;
    const bool keepLast = m_lastWanted.load();
    const bool keepTimes = m_keepTimes.load();
    if (m_window && !m_windowChecked) {
        // A window whose device hears of exposures shows an unchanged frame again only when the
        // window system dropped it; one that is not read back needs nothing more.
        m_windowChecked = true;
        const auto* device =
            dynamic_cast<zelD3DRenderingEngine*>(zelPlayerServices::instance().graphicsEngine());
        if (device != nullptr && shown != nullptr && device->tellsExposures() &&
            m_framesDir.empty() && !keepTimes)
            shown->presenter().setDrawUnchanged(false);
    }
    if (!capturing && !keepLast && !keepTimes)
        return;
    auto* gl = dynamic_cast<zelD3DRenderingEngine*>(zelPlayerServices::instance().graphicsEngine());
    if (gl == nullptr || shown == nullptr)
        return;
    const zelInt32 width = shown->presenter().getOutputWidth();
    const zelInt32 height = shown->presenter().getOutputHeight();
    if (width <= 0 || height <= 0)
        return;
    zelInt64 frameMs = shown->presenter().frameStartedAt() - origin;
    const zelDecodeStageBase* stage = m_sceneStage.load();
    const zelInt64 pendingDue =
        stage != nullptr ? stage->pendingDue() : std::numeric_limits<zelInt64>::max();
    // On the frames' line: a pause moves the unit's time on with it.
    const zelInt64 pending = pendingDue == std::numeric_limits<zelInt64>::max() ||
                                     origin == unknownOrigin
                                 ? pendingDue
                                 : pendingDue - origin;
    auto pixels = std::make_shared<std::vector<zelUInt8>>(std::size_t(width) * height * 4);
    if (!gl->device().readBackBuffer(pixels->data(), width, height))
        return;
    // The picture is on the surface once the engine has finished drawing it, which the read
    // back waits for: its present time is taken after it, never before its pixels are there.
    double presentedMs = 0.0;
    clockNowMsDouble(presentedMs);
    if (keepTimes) {
        std::uint64_t sum = 0;
        for (std::size_t i = 0; i < pixels->size(); i += 4)
            sum += std::uint64_t((*pixels)[i]) + (*pixels)[i + 1] + (*pixels)[i + 2];
        const double brightness = double(sum) / (3.0 * double(std::size_t(width) * height));
        const std::lock_guard<std::mutex> guard(m_timesLock);
        m_times.push_back({presentedMs, shown->presenter().frameStartedAt(), brightness});
        if (!capturing && !keepLast)
            return;
    }
    Capture capture{frameMs, width, height, std::move(pixels)};
    const std::lock_guard<std::mutex> guard(m_mutex);
    // A scene unit due before the frame but not yet taken holds the frame's time just short of
    // it; one behind the frames before (a seek, a play again from the start) does not, nor one a
    // stream that no longer decodes holds for good (a second past its time).
    constexpr zelInt64 stalledMs = 1000;
    if (pending != std::numeric_limits<zelInt64>::max() && pending - 1 < frameMs &&
        frameMs - pending < stalledMs && (!m_holding || pending - 1 >= m_held.ms))
        capture.ms = frameMs = pending - 1;
    if (capturing) {
        const Capture& standing = m_holding ? m_held : capture;
        while (m_nextCapture < frameMs && m_nextCapture <= m_endAt.load()) {
            Capture named = standing;
            named.ms = m_nextCapture;
            m_captures.push_back(std::move(named));
            m_nextCapture += m_everyMs;
        }
        m_held = capture;
        m_holding = true;
    }
    if (keepLast) {
        m_last = std::move(capture);
        m_lastWanted.store(false);
        m_lastTaken.notify_all();
    }
}

void FrameCapture::seeChannel(zelEsChannel& channel) {
    // The scene stream's time line, once its first unit is taken: time 0 of the presentation.
    zelInt64 origin = 0;
    const auto* stage = dynamic_cast<const zelDecodeStageBase*>(channel.decodeStage());
    if (channel.streamType() == 3 && m_origin.load() == unknownOrigin && stage != nullptr &&
        stage->timeLine(origin)) {
        m_origin.store(origin);
        m_sceneStage.store(stage);
    }
    if (stage != nullptr && stage == m_sceneStage.load())
        m_sceneStageSeen = true;
}

void FrameCapture::endLook() {
    // A scene stream gone (the stage with it) is no longer asked.
    if (!m_sceneStageSeen)
        m_sceneStage.store(nullptr);
    m_sceneStageSeen = false;
}

zelInt64 FrameCapture::presentationMs(zelInt64 nowMs) const {
    const zelInt64 first = m_firstFrameAt.load();
    if (first < 0)
        return -1;
    if (m_origin.load() == unknownOrigin)
        return nowMs - first;
    zelInt64 engineNow = 0;
    clockNowMs(engineNow);
    return std::max<zelInt64>(0, engineNow - m_origin.load());
}

void FrameCapture::writeCaptures() {
    std::deque<Capture> ready;
    {
        const std::lock_guard<std::mutex> guard(m_mutex);
        ready.swap(m_captures);
    }
    for (const Capture& capture : ready) {
        char name[32];
        std::snprintf(name, sizeof name, "/%06" PRId64 ".png", capture.ms);
        const std::string path = m_framesDir + name;
        if (capture.rgba == m_lastWritten && !m_lastWrittenPath.empty()) {
            std::remove(path.c_str());
            if (link(m_lastWrittenPath.c_str(), path.c_str()) == 0)
                continue;
        }
        if (zel::gre::writePng(path, capture.width, capture.height, capture.rgba->data())) {
            m_lastWritten = capture.rgba;
            m_lastWrittenPath = path;
        }
    }
}

void FrameCapture::finish(bool window, const std::function<void()>& betweenFrames) {
    if (m_finished)
        return;
    m_finished = true;
    // Where the run ended on the presentation's clock: the frame shown then stood until it.
    zelInt64 endMs = 0;
    clockNowMs(endMs);
    endMs -= m_origin.load() == unknownOrigin ? endMs : m_origin.load();
    zelPlayerPresenter* presenter = zelPlayerPresenterOf(m_session);
    if (!window && m_firstFrameAt.load() >= 0) {
        // Off screen, the frame shown at the end is saved; a render thread that no longer draws
        // leaves none.
        std::unique_lock<std::mutex> lock(m_mutex);
        m_lastWanted.store(true);
        if (presenter != nullptr)
            presenter->presenter().requestRedraw();
        m_lastTaken.wait_for(lock, std::chrono::seconds(1), [&] { return !m_lastWanted.load(); });
        m_lastWanted.store(false);
    }
    if (presenter != nullptr) {
        // The presenter draws each frame under its lock and tells it before letting go.
        const zelMutexGuard between(presenter->getLock());
        presenter->setFrameObserver(nullptr);
        if (betweenFrames)
            betweenFrames();
    } else if (betweenFrames) {
        betweenFrames();
    }
    {
        // The frame held last stood until the end: it takes the names up to the end (a scene
        // that does not change is not drawn again).
        const std::lock_guard<std::mutex> guard(m_mutex);
        const zelInt64 lastName = std::min(std::max(m_held.ms, endMs), m_endAt.load());
        while (m_holding && m_nextCapture <= lastName) {
            Capture named = m_held;
            named.ms = m_nextCapture;
            m_captures.push_back(std::move(named));
            m_nextCapture += m_everyMs;
        }
    }
    writeCaptures();
}

namespace {

// Where the last frame of a run without --frames goes: the user's cache folder
// ($XDG_CACHE_HOME/Kemro, else ~/.cache/Kemro), made when missing; the working folder when
// there is no home to hold it.
std::string lastFrameFolder() {
    std::string cache;
    if (const char* xdg = std::getenv("XDG_CACHE_HOME"); xdg != nullptr && xdg[0] == '/')
        cache = xdg;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] == '/')
        cache = std::string(home) + "/.cache";
    else
        return ".";
    const std::string folder = cache + "/Kemro";
    for (std::size_t at = 1; (at = folder.find('/', at)) != std::string::npos; ++at)
        ::mkdir(folder.substr(0, at).c_str(), 0755);
    ::mkdir(folder.c_str(), 0755);
    return folder;
}

} // namespace

void FrameCapture::saveLast(bool window) {
    if (window || !m_last.rgba || m_last.rgba->empty())
        return;
    const std::string path = (m_framesDir.empty() ? lastFrameFolder() : m_framesDir) +
                             "/last-frame.png";
    if (zel::gre::writePng(path, m_last.width, m_last.height, m_last.rgba->data()))
        std::fprintf(stderr, "kemrotool: play: last frame -> %s\n", path.c_str());
}

} // namespace kemroplay

namespace kemroplay {

bool FrameCapture::writeTimes(const std::string& path,
                              const std::vector<zel::are::DeviceBlock>& blocks) const {
    std::FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr)
        return false;
    zelInt64 origin = 0;
    if (this->origin(origin))
        std::fprintf(out, "origin %" PRId64 "\n", origin);
    {
        const std::lock_guard<std::mutex> guard(m_timesLock);
        for (const Shown& shown : m_times)
            std::fprintf(out, "frame %.3f %" PRId64 " %.2f\n", shown.presentedMs, shown.startedMs,
                         shown.brightness);
    }
    for (const zel::are::DeviceBlock& block : blocks)
        std::fprintf(out, "device %.3f %llu %u\n", block.ms,
                     static_cast<unsigned long long>(block.firstFrame), block.frames);
    return std::fclose(out) == 0;
}

} // namespace kemroplay
