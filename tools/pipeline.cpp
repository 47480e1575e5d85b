// `kemrotool pipeline FILE.mp4 [--ms N]`: plays an MP4 file through a client session on the file
// delivery (no network, no server) with the process's decoders, for N ms (by default the file's
// duration and 1 s more). A renderer stand-in locks and unlocks each visual stream's current
// picture every 66 ms. The session's stream control plays the channels. Then it prints
//   iod od <id>
//   es <id> oti 0x<oti> <KIND> "<decoder>" units <n> decoded <n> presented <n> eos <0|1>
// one line per channel still there at the end (object descriptor removes end channels while
// the file plays), in ES id order: units handed over by the delivery, units its decoder
// decoded in full, units presented without the skip flag, and whether the stream reported its end.

#include "tools/kemrotool.h"

#include "client2/delivery/file/zelFileDeliverySession.h"
#include "client2/systems/zelClientContext.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelComposers.h"
#include "client2/systems/zelDecodeStageBase.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelStreamObject.h"
#include "config/params.h"
#include "m4ff/zelM4FFFile.h"
#include "runtime/zelClock.h"
#include "runtime/zelRef.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskThreadPool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using clock_type = std::chrono::steady_clock;

std::vector<zelEsChannel*> channelsOf(zelClientSession& session) {
    std::vector<zelEsChannel*> all;
    for (zelStreamObject* object : session.getStreamObjects())
        for (zelEsChannel* channel : object->channels())
            all.push_back(channel);
    return all;
}

// Runs a call on the control-plane worker and waits for it: there the session's objects and
// channels cannot go while the call looks at them (object descriptor removes run there too).
class controlCall : public zelTask {
public:
    controlCall(std::function<void()> call, std::shared_ptr<std::promise<void>> done)
        : m_call(std::move(call)), m_done(std::move(done)) {}
    void run() override {
        m_call();
        m_done->set_value();
    }
    static void runAndWait(std::function<void()> call) {
        auto done = std::make_shared<std::promise<void>>();
        std::future<void> ran = done->get_future();
        auto* task = new controlCall(std::move(call), done);
        task->setGroup(getTaskGroup(zelTaskCategoryControlPlane));
        zelInt64 now = 0;
        clockNowMs(now);
        task->setDueTime(now);
        if (task->post() != 0) {
            delete task;
            return;
        }
        ran.wait();
    }

private:
    std::function<void()> m_call;
    std::shared_ptr<std::promise<void>> m_done;
};

// The composers of the visual streams, each held while the renderer stand-in may draw it.
class pictureSources {
public:
    ~pictureSources() { replace({}); }
    // On the control worker: the visual composers of the session's channels now.
    void refresh(zelClientSession& session) {
        std::vector<zelRef<zelPipelineComposer>> now;
        for (zelEsChannel* channel : channelsOf(session)) {
            zelPipelineComposer* composer = channel->composer();
            if (composer && channel->streamType() == 4)
                now.emplace_back(composer);
        }
        replace(std::move(now));
    }
    // Locks and unlocks each current picture, as a display drawing a frame does.
    void drawFrame() {
        const std::lock_guard<std::mutex> guard(m_mutex);
        for (const zelRef<zelPipelineComposer>& composer : m_composers) {
            composer->lockCurrent(1);
            composer->unlockCurrent(1);
        }
    }

private:
    void replace(std::vector<zelRef<zelPipelineComposer>> composers) {
        {
            const std::lock_guard<std::mutex> guard(m_mutex);
            m_composers.swap(composers);
        }
    }
    std::mutex m_mutex;
    std::vector<zelRef<zelPipelineComposer>> m_composers;
};

int runPipeline(int argc, char** argv) {
    if (argc < 2)
        return failWith("usage: kemrotool pipeline FILE.mp4 [--ms N]");
    const std::string path = argv[1];
    long long runMs = -1;
    for (int i = 2; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ms") == 0 && i + 1 < argc) {
            char* end = nullptr;
            runMs = std::strtoll(argv[++i], &end, 10);
            if (*end != '\0' || runMs < 0)
                return failWith("--ms takes a number of milliseconds, not \"%s\"", argv[i]);
        } else {
            return failWith("unknown option \"%s\"", argv[i]);
        }
    }
    {
        bool ok = false;
        zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
        if (!ok) {
            // The reason for a file that cannot be opened names it already.
            const std::string& reason = file.getError();
            if (reason.find(path) != std::string::npos)
                return failWith("%s", reason.c_str());
            return failWith("%s: %s", path.c_str(), reason.c_str());
        }
        if (runMs < 0)
            runMs =
                file.getTimeScale() != 0
                    ? static_cast<long long>(file.getDuration() * 1000 / file.getTimeScale()) + 1000
                    : 1000;
    }

    if (startTaskThreads(playerTaskThreadConfig()) != 0)
        return failWith("the task workers could not be started");
    const zel::config::params settings;
    zel::cl::context::instance()->start(settings);

    int result = 0;
    {
        zelRef<zelClientSession> session = zelMakeRef<zelClientSession>(nullptr);
        auto owned = std::make_unique<zelFileDeliverySession>(session.get());
        zelFileDeliverySession& delivery = *owned;
        session->setDeliverySession(std::move(owned));
        session->serviceAttach(("file://" + path).c_str(), 0, 0);
        const auto attachDeadline = clock_type::now() + std::chrono::seconds(10);
        while (session->getCompletedTaskCount() < 1 && clock_type::now() < attachDeadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        if (session->processInitialObjectDescriptor() != 0) {
            result = failWith("%s: the file delivery could not attach it", path.c_str());
        } else {
            std::atomic<bool> rendering{true};
            pictureSources pictures;
            // 15 frames a second.
            std::thread renderer([&] {
                while (rendering.load()) {
                    pictures.drawFrame();
                    std::this_thread::sleep_for(std::chrono::milliseconds(66));
                }
            });
            const auto end = clock_type::now() + std::chrono::milliseconds(runMs);
            while (clock_type::now() < end) {
                controlCall::runAndWait([&] { pictures.refresh(*session); });
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            rendering.store(false);
            renderer.join();

            std::string report =
                "iod od " + std::to_string(session->getObjectDescriptorId()) + "\n";
            controlCall::runAndWait([&] {
                std::vector<zelEsChannel*> channels = channelsOf(*session);
                std::sort(channels.begin(), channels.end(),
                          [](const zelEsChannel* a, const zelEsChannel* b) {
                              return a->esId() < b->esId();
                          });
                for (zelEsChannel* channel : channels) {
                    zelChannelStats& stats = channel->stats();
                    const auto* composer =
                        dynamic_cast<const zelComposerBase*>(channel->composer());
                    const auto* stage =
                        dynamic_cast<const zelDecodeStageBase*>(channel->decodeStage());
                    char line[256];
                    std::snprintf(
                        line, sizeof line,
                        "es %u oti 0x%02X %s \"%s\" units %llu decoded %llu presented %u eos %d\n",
                        channel->esId(), channel->objectTypeIndication(), stats.kindName(),
                        stats.decoderName(),
                        static_cast<unsigned long long>(delivery.unitsSent(channel->esId())),
                        static_cast<unsigned long long>(stage ? stage->decodedCount() : 0),
                        composer ? composer->presentedCount() : 0u,
                        composer && composer->isEnded() ? 1 : 0);
                    report += line;
                }
            });
            std::fputs(report.c_str(), stdout);
        }
        session->shutdown();
    }
    zel::cl::context::instance()->stop();
    stopTaskThreads();
    return result;
}

const kemroCommandRegistrar registrar({"pipeline", "FILE.mp4 [--ms N]",
                                       "play a file through the sessions and decoders, then "
                                       "count each channel's units",
                                       runPipeline, "--ms="});

} // namespace
