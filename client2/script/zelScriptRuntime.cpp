#include "client2/script/zelScriptRuntime.h"

#include "client2/scene/zelScene.h"
#include "client2/script/zelScriptView.h"

#include <js/GCAPI.h>
#include <js/Initialization.h>
#include <js/Interrupt.h>
#include <js/Stack.h>
#include <jsapi.h>

#include <atomic>
#include <cstdlib>
#include <malloc.h>
#include <memory>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define KEMRO_SANITIZER_ALLOCATOR 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define KEMRO_SANITIZER_ALLOCATOR 1
#endif
#endif
#ifdef KEMRO_SANITIZER_ALLOCATOR
// The sanitizers' allocator, which takes malloc's place, counts for itself (GCC installs no
// header for it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

// Deep recursion fails its call well before the thread's stack (8 MiB) ends,
// with room for the frames the sanitizers add.
constexpr std::size_t stackQuotaBytes = 2u << 20;

std::mutex g_lifeMutex;
std::unique_ptr<zelScriptRuntime> g_runtime;
int g_users = 0;
std::atomic<long long> g_callLimitMs{1000};
std::atomic<bool> g_collectAfterCalls{false};
thread_local zelScriptRuntime* t_runtime = nullptr;

void shutDownAtExit();

// How often the waiting side looks at a running call: often enough that a call allocating
// as fast as it can is stopped not far past its memory budget.
constexpr auto watchInterval = std::chrono::milliseconds(10);

std::atomic<unsigned long long> g_heapLooks{0};
std::atomic<unsigned long long> g_objectCollections{0};

// The bytes the process's allocator has handed out and not taken back.
std::size_t heapInUse() {
    g_heapLooks.fetch_add(1, std::memory_order_relaxed);
#ifdef KEMRO_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

bool initEngineOnce() {
    static const bool ok = [] {
        if (!JS_Init())
            return false;
        // The engine's helper threads must end before its statics are torn down.
        // The context left idle is ended then too, with the scene lock lent to its
        // thread: the lock, made first, is torn down after that.
        (void)getSceneGraphLock();
        std::atexit(shutDownAtExit);
        return true;
    }();
    return ok;
}

void shutDownAtExit() {
    std::unique_ptr<zelScriptRuntime> left;
    {
        const std::lock_guard<std::mutex> guard(g_lifeMutex);
        left = std::move(g_runtime);
    }
    if (left)
        zelScriptRuntime::stopForExit(std::move(left));
    JS_ShutDown();
}

} // namespace

zelScriptRuntime::user zelScriptRuntime::acquire() {
    const std::lock_guard<std::mutex> guard(g_lifeMutex);
    if (!g_runtime) {
        if (!initEngineOnce())
            return user();
        std::unique_ptr<zelScriptRuntime> runtime(new zelScriptRuntime());
        if (!runtime->start())
            return user();
        // Held to the process's end (stopForExit), shared by every user.
        g_runtime = std::move(runtime);
    }
    ++g_users;
    return user(g_runtime.get());
}

void zelScriptRuntime::user::reset() {
    if (std::exchange(m_runtime, nullptr) == nullptr)
        return;
    zelScriptRuntime* idle = nullptr;
    {
        const std::lock_guard<std::mutex> guard(g_lifeMutex);
        if (!g_runtime || --g_users > 0)
            return;
        // Work of the script thread that ended the last user is collected after it.
        if (g_runtime->onScriptThread())
            return;
        idle = g_runtime.get();
    }
    // The thread and context stay for the next user, or to the process's end: a presentation
    // played again from its start ends its scripts and starts them anew, and would otherwise
    // set up a context, compile the engine's own code and start a thread each time. What the
    // ended scripts held is collected now, their views released.
    idle->run([idle] {
        JS_GC(idle->m_context);
        idle->drainReleases();
    });
}

void zelScriptRuntime::stopForExit(std::unique_ptr<zelScriptRuntime> runtime) {
    runtime->stop();
}

void zelScriptRuntime::setCallLimit(std::chrono::milliseconds limit) {
    g_callLimitMs.store(limit.count() > 0 ? limit.count() : 1);
}

std::chrono::milliseconds zelScriptRuntime::getCallLimit() {
    return std::chrono::milliseconds(g_callLimitMs.load());
}

unsigned long long zelScriptRuntime::heapLooks() {
    return g_heapLooks.load(std::memory_order_relaxed);
}

void zelScriptRuntime::setCollectAfterCalls(bool flag) {
    g_collectAfterCalls.store(flag);
}

bool zelScriptRuntime::start() {
    m_thread = std::thread([this] { threadMain(); });
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_ready || m_startFailed; });
    if (m_startFailed) {
        lock.unlock();
        m_thread.join();
        return false;
    }
    m_threadId = m_thread.get_id();
    return true;
}

void zelScriptRuntime::stop() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_quit = true;
    }
    m_wake.notify_all();
    // The context's last collection finalizes views; their releases touch the
    // scene, so the thread ends with the scene lock lent to it.
    const zelMutexGuard sceneLock(getSceneGraphLock());
    getSceneGraphLock().lendTo(m_thread.get_id());
    m_thread.join();
    getSceneGraphLock().takeBack();
}

zelScriptRuntime* zelScriptRuntime::ofThisThread() {
    return t_runtime;
}

void zelScriptRuntime::threadMain() {
    t_runtime = this;
    JSContext* cx = JS_NewContext(heapLimitBytes);
    bool ok = cx != nullptr;
    if (ok) {
        JS_SetNativeStackQuota(cx, stackQuotaBytes);
        JS_SetGCParameter(cx, JSGC_MAX_BYTES, heapLimitBytes);
        ok = JS::InitSelfHostedCode(cx) && JS_AddInterruptCallback(cx, interruptCallback);
        JS_SetContextPrivate(cx, this);
    }
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (ok) {
            m_context = cx;
            m_ready = true;
        } else {
            m_startFailed = true;
        }
    }
    m_done.notify_all();
    if (!ok) {
        if (cx)
            JS_DestroyContext(cx);
        return;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_quit || (m_job && !m_jobDone); });
        if (m_job && !m_jobDone) {
            const std::function<void()>* job = m_job;
            lock.unlock();
            (*job)();
            lock.lock();
            m_jobDone = true;
            m_done.notify_all();
            continue;
        }
        if (m_quit)
            break;
    }
    lock.unlock();
    // The quitting side lent the scene lock before it joined.
    JS_DestroyContext(cx);
    m_context = nullptr;
    drainReleases();
}

void zelScriptRuntime::run(const std::function<void()>& work) {
    if (onScriptThread()) {
        work();
        return;
    }
    const zelMutexGuard guard(getSceneGraphLock());
    runJob(work, true);
}

void zelScriptRuntime::runWithoutScene(const std::function<void()>& work) {
    if (onScriptThread()) {
        work();
        return;
    }
    runJob(work, false);
}

void zelScriptRuntime::runJob(const std::function<void()>& work, bool lendSceneLock) {
    zelMutex& sceneLock = getSceneGraphLock();
    const std::lock_guard<std::mutex> job(m_jobMutex);
    std::unique_lock<std::mutex> lock(m_mutex);
    const bool lent = lendSceneLock && sceneLock.lendTo(m_threadId);
    m_job = &work;
    m_jobDone = false;
    m_wake.notify_all();
    // The waiting side is the watchdog: while a call runs it has the engine
    // interrupt it at short intervals, and the interrupt ends the call once it is
    // past its deadline or its memory budget.
    while (!m_jobDone) {
        auto until = std::chrono::steady_clock::now() + watchInterval;
        if (!m_calls.empty() && m_calls.back()->m_deadline < until)
            until = m_calls.back()->m_deadline;
        m_done.wait_until(lock, until);
        if (!m_jobDone && !m_calls.empty())
            JS_RequestInterruptCallback(m_context);
    }
    m_job = nullptr;
    lock.unlock();
    if (lent)
        sceneLock.takeBack();
}

zelScriptRuntime::Call::Call(zelScriptRuntime& runtime)
    : m_runtime(runtime), m_deadline(std::chrono::steady_clock::now() + getCallLimit()) {
    const std::lock_guard<std::mutex> lock(m_runtime.m_mutex);
    m_runtime.m_calls.push_back(this);
}

zelScriptRuntime::Call::~Call() {
    const std::lock_guard<std::mutex> lock(m_runtime.m_mutex);
    m_runtime.m_calls.pop_back();
}

bool zelScriptRuntime::interruptCallback(JSContext* cx) {
    auto* runtime = static_cast<zelScriptRuntime*>(JS_GetContextPrivate(cx));
    const std::lock_guard<std::mutex> lock(runtime->m_mutex);
    if (runtime->m_calls.empty())
        return true;
    Call* call = runtime->m_calls.back();
    // Returning false ends the script without an exception it could catch.
    if (std::chrono::steady_clock::now() >= call->m_deadline) {
        call->m_expired = true;
        return false;
    }
    // The memory since the watchdog first looked at the outermost call of the
    // job: scripts an eventOut reached inline share the budget of the call that
    // reached them.
    Call* outermost = runtime->m_calls.front();
    const std::size_t now = heapInUse();
    if (!outermost->m_heapNoted) {
        outermost->m_heapAtStart = now;
        outermost->m_heapNoted = true;
        return true;
    }
    const std::size_t start = outermost->m_heapAtStart;
    if (now > start && now - start > heapLimitBytes) {
        call->m_overHeap = true;
        runtime->m_collectNow = true;
        return false;
    }
    return true;
}

void zelScriptRuntime::queueRelease(zelScriptView* view) {
    const std::lock_guard<std::mutex> lock(m_releaseMutex);
    m_releases.push_back(view);
}

void zelScriptRuntime::drainReleases() {
    for (;;) {
        std::vector<zelScriptView*> batch;
        {
            const std::lock_guard<std::mutex> lock(m_releaseMutex);
            batch.swap(m_releases);
        }
        if (batch.empty())
            return;
        // Releasing a node can end another Script node, whose collection may
        // queue more views: loop until none is left.
        for (zelScriptView* view : batch)
            delete view;
    }
}

unsigned long long zelScriptRuntime::objectCollections() {
    return g_objectCollections.load(std::memory_order_relaxed);
}

void zelScriptRuntime::afterCall() {
    // What a call stopped for its memory left behind goes at once; so do the objects scripts
    // made call after call, before they pile up.
    const bool madeMany = m_madeSinceCollection >= objectsPerCollection;
    const bool collect = g_collectAfterCalls.load() || m_collectNow || madeMany;
    m_collectNow = false;
    if (collect) {
        if (madeMany)
            g_objectCollections.fetch_add(1, std::memory_order_relaxed);
        m_madeSinceCollection = 0;
        JS_GC(m_context);
    } else {
        JS_MaybeGC(m_context);
    }
    drainReleases();
}
