// `kemrotool demo`: a short tour of what the engine can do so far.

#include "runtime/zelClock.h"
#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskThreadPool.h"
#include "runtime/zelThread.h"
#include "runtime/zelThreadSignal.h"
#include "runtime/zelUrl.h"
#include "tools/kemrotool.h"

#include <atomic>
#include <cstdio>
#include <memory>

namespace {

// Prints when it ran; the last one wakes the demo.
class DemoTask : public zelTask {
public:
    DemoTask(const char* name, zelInt64 due, std::atomic<int>& left, zelThreadSignal& done)
        : m_name(name), m_left(left), m_done(done) {
        setDueTime(due);
        setGroup(getTaskGroup(zelTaskCategoryDataPlane));
    }
    void run() override {
        std::printf("engine runtime: task %-6s due %4lld ms, ran at %4lld ms\n", m_name,
                    static_cast<long long>(getDueTime()), static_cast<long long>(getStartTime()));
        if (--m_left == 0)
            m_done.set();
    }

private:
    const char* m_name;
    std::atomic<int>& m_left;
    zelThreadSignal& m_done;
};

int runDemo(int /*argc*/, char** /*argv*/) {
    std::unique_ptr<zelMutex> mutex(createMutex(nullptr));
    if (!mutex)
        return failWith("cannot create a mutex");
    std::printf("engine runtime: recursive mutex lock -> %d\n", mutex->lock(-1));
    mutex->unlock();

    const zelUrl url("RTSP://viewer@media.example:8554/live/cam1?res=high");
    std::printf("engine runtime: URL %s -> scheme \"%s\", user \"%s\", host \"%s\", port %u, "
                "path \"%s\", query \"%s\"\n",
                url.getUrl().getText(), url.getScheme().getText(), url.getUser().getText(),
                url.getHost().getText(), static_cast<unsigned>(url.getPort()),
                url.getPath().getText(), url.getQuery().getText());

    clockInit();
    if (startTaskThreads(playerTaskThreadConfig()) != zel::taskResult::ok)
        return failWith("cannot start the task threads");
    for (int waited = 0; waited < 3000 && !allTaskThreadsStarted(); waited += 10)
        sleepMs(10);
    std::unique_ptr<zelThreadSignal> done(createThreadSignal());
    if (!done || done->create(true, false) != zel::result::success) {
        stopTaskThreads();
        return failWith("cannot create an event");
    }
    zelInt64 now = 0;
    clockNowMs(now);
    std::atomic<int> left{3};
    const struct {
        const char* name;
        zelInt64 delay;
    } tasks[] = {{"third", 300}, {"first", 100}, {"second", 200}};
    for (const auto& task : tasks) {
        auto* posted = new DemoTask(task.name, now + task.delay, left, *done);
        if (posted->post() != 0) {
            delete posted;
            --left;
        }
    }
    const int waited = left > 0 ? done->wait(2000) : 0;
    stopTaskThreads();
    return waited == 0 ? 0 : failWith("the tasks did not run in time");
}

const kemroCommandRegistrar registrar({"demo", "", "show what the engine can do so far", runDemo});

} // namespace
