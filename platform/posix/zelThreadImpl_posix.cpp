#include "platform/posix/zelThreadImpl_posix.h"

#include "runtime/zelMutex.h"
#include "runtime/zelResults.h"
#include "runtime/zelTraceRegistry.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <ctime>
#include <memory>
#include <mutex>
#include <new>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/resource.h>
#include <unistd.h>

struct zelThreadImpl_posix::Shared {
    zelMutexObj mutex; // guards the handle, the state and applying priorities
    pthread_t handle{};
    std::atomic<bool> hasHandle{false};
    std::atomic<bool> finished{false};
    std::atomic<int> state{zel::threadState::idle};
    std::atomic<int> priorityType{zel::priority::normal};
    std::atomic<zelUInt32> threadId{0};
    int baseNice = 0; // the nice value the thread began with
    Entry entry = nullptr;
    void* argument = nullptr;
    // The new thread's first step, which start() waits for: whether the
    // priority of its type could be applied.
    std::mutex beganLock;
    std::condition_variable beganSignal;
    bool began = false;
    bool priorityApplied = false;
};

namespace {

// Each thread has its own nice value on Linux; the types step away from the
// one the thread inherited.
int niceOffset(int priorityType) {
    switch (priorityType) {
    case zel::priority::timeCritical:
        return -15;
    case zel::priority::highest:
        return -10;
    case zel::priority::aboveNormal:
        return -5;
    case zel::priority::belowNormal:
        return 5;
    case zel::priority::lowest:
        return 10;
    case zel::priority::idle:
        return 39; // clamped to the weakest nice value
    default:
        return 0;
    }
}

bool applyPriority(zelUInt32 threadId, int baseNice, int priorityType) {
    const int nice = std::clamp(baseNice + niceOffset(priorityType), -20, 19);
    return setpriority(PRIO_PROCESS, static_cast<id_t>(threadId), nice) == 0;
}

// Refusals are the caller's to handle, but they must not go unseen.
void traceRefusal(const char* operation, int line) {
    const std::string text = std::string("zelThread: ") + operation + " refused\n";
    getTraceRegistry()
        ->warning(nullptr, "platform/posix/zelThreadImpl_posix", line)
        .print(text.c_str());
}

int currentNice() {
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

void* threadMain(void* argument) {
    // The thread's own reference to the shared block comes through pthread's argument.
    const std::unique_ptr<std::shared_ptr<zelThreadImpl_posix::Shared>> handOver(
        static_cast<std::shared_ptr<zelThreadImpl_posix::Shared>*>(argument));
    const std::shared_ptr<zelThreadImpl_posix::Shared> shared = std::move(*handOver);
    bool applied = false;
    {
        zelMutexGuard guard(shared->mutex);
        const auto threadId = static_cast<zelUInt32>(gettid());
        shared->baseNice = currentNice();
        shared->threadId.store(threadId);
        // Raising a priority needs privileges the process may not have; the
        // thread runs either way, at the priority it began with.
        applied = applyPriority(threadId, shared->baseNice, shared->priorityType.load());
    }
    {
        const std::lock_guard<std::mutex> lock(shared->beganLock);
        shared->began = true;
        shared->priorityApplied = applied;
    }
    shared->beganSignal.notify_all();
    shared->entry(shared->argument);
    // Under the mutex, so that no priority is applied to the thread id once
    // the thread is leaving and the id may be reused.
    zelMutexGuard guard(shared->mutex);
    shared->finished.store(true, std::memory_order_release);
    return nullptr;
}

} // namespace

zelThreadImpl_posix::zelThreadImpl_posix(int priorityType) : m_shared(std::make_shared<Shared>()) {
    m_shared->priorityType.store(priorityType);
}

zelThreadImpl_posix::~zelThreadImpl_posix() {
    zelMutexGuard guard(m_shared->mutex);
    if (!m_shared->hasHandle.load())
        return;
    // A finished thread is joined so that nothing of it is left behind; a
    // running one goes on alone and keeps the shared block alive itself.
    if (m_shared->finished.load(std::memory_order_acquire))
        pthread_join(m_shared->handle, nullptr);
    else
        pthread_detach(m_shared->handle);
    m_shared->hasHandle.store(false);
}

int zelThreadImpl_posix::start(Entry entry, void* argument) {
    {
        zelMutexGuard guard(m_shared->mutex);
        if (m_shared->hasHandle.load())
            return zel::result::nothingToDo;
        m_shared->entry = entry;
        m_shared->argument = argument;
        std::unique_ptr<std::shared_ptr<Shared>> handOver(
            new (std::nothrow) std::shared_ptr<Shared>(m_shared));
        if (!handOver ||
            pthread_create(&m_shared->handle, nullptr, threadMain, handOver.get()) != 0) {
            m_shared->state.store(zel::threadState::error);
            return zel::result::failure;
        }
        // The new thread owns it now.
        static_cast<void>(handOver.release());
        m_shared->hasHandle.store(true);
        m_shared->state.store(zel::threadState::running);
    }
    // The thread applies its priority as its first step (only it knows its
    // id); its answer is start's. A refused priority still leaves the thread
    // running at the priority it began with.
    std::unique_lock<std::mutex> lock(m_shared->beganLock);
    m_shared->beganSignal.wait(lock, [this] { return m_shared->began; });
    if (m_shared->priorityApplied)
        return zel::result::success;
    lock.unlock();
    traceRefusal("priority", __LINE__);
    return zel::result::failure;
}

// POSIX has no safe way to end another thread from outside: cancelling it
// would leave the locks and objects it holds in an unknown state.
int zelThreadImpl_posix::terminate() {
    zelMutexGuard guard(m_shared->mutex);
    if (!m_shared->hasHandle.load())
        return zel::result::nothingToDo;
    traceRefusal("terminate", __LINE__);
    return zel::result::failure;
}

int zelThreadImpl_posix::setPriority(int priorityType) {
    zelMutexGuard guard(m_shared->mutex);
    m_shared->priorityType.store(priorityType);
    if (m_shared->state.load() == zel::threadState::idle)
        return zel::result::success;
    if (m_shared->finished.load())
        return zel::result::failure;
    const zelUInt32 threadId = m_shared->threadId.load();
    if (threadId == 0)
        return zel::result::success; // the thread applies it when it begins
    if (applyPriority(threadId, m_shared->baseNice, priorityType))
        return zel::result::success;
    traceRefusal("priority", __LINE__);
    return zel::result::failure;
}

int zelThreadImpl_posix::getPriority() const {
    return m_shared->priorityType.load();
}

int zelThreadImpl_posix::getState() const {
    return m_shared->state.load();
}

zelUInt32 zelThreadImpl_posix::getThreadId() const {
    return m_shared->threadId.load();
}

bool zelThreadImpl_posix::isFinished() const {
    return !m_shared->hasHandle.load() || m_shared->finished.load(std::memory_order_acquire);
}

// Stopping a thread at an arbitrary point has the same hazard as ending it.
int zelThreadImpl_posix::suspend() {
    zelMutexGuard guard(m_shared->mutex);
    if (!m_shared->hasHandle.load())
        return zel::result::nothingToDo;
    traceRefusal("suspend", __LINE__);
    return zel::result::failure;
}

int zelThreadImpl_posix::resume() {
    zelMutexGuard guard(m_shared->mutex);
    if (!m_shared->hasHandle.load())
        return zel::result::nothingToDo;
    traceRefusal("resume", __LINE__);
    return zel::result::failure;
}

zelThread* createThread(int priorityType) {
    try {
        return new zelThreadImpl_posix(priorityType);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

bool runCurrentThreadInRealTime() {
    sched_param parameter{};
    parameter.sched_priority = sched_get_priority_min(SCHED_FIFO);
    return parameter.sched_priority >= 0 &&
           pthread_setschedparam(pthread_self(), SCHED_FIFO, &parameter) == 0;
}

void sleepMs(zelUInt32 milliseconds) {
    if (milliseconds == 0) {
        sched_yield();
        return;
    }
    timespec left{static_cast<time_t>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000000L};
    while (clock_nanosleep(CLOCK_MONOTONIC, 0, &left, &left) == EINTR) {
    }
}
