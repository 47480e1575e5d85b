#pragma once

#include "runtime/zelTypes.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

struct JSContext;
struct zelScriptView;

// The one script thread of the process and the one engine context it owns.
// Every engine call runs on that thread: callers hand their work over and wait,
// lending the global scene lock to the thread for the call, so that scene code a
// script reaches re-enters the lock while no other thread can take it. Work
// started on the script thread itself (a script's eventOut routed into another
// Script node) runs inline.
//
// The first engine object starts the thread and the context; they stay, idle
// once the last has gone, until the process ends. A watchdog on the waiting
// side interrupts a call that runs past its limit; the context's heap limit and
// native stack quota make hogs and deep recursion fail their call rather than
// the process. The engine's heap limit
// covers only its collected heap, not the malloc'd element and string storage
// of its objects, so a call that is still running when the watchdog first looks
// at it (10 ms in) has the process's heap noted then, and is ended once the heap
// has grown past the limit since. Short calls, nearly all of them, never ask
// the allocator for its statistics.
class zelScriptRuntime {
public:
    static constexpr std::size_t heapLimitBytes = 64u << 20;

    // One user's hold on the runtime. While users hold it the thread and context
    // serve them; when the last lets go, what scripts left is collected and the
    // thread and context wait for the next.
    class user {
    public:
        user() = default;
        user(user&& other) noexcept : m_runtime(std::exchange(other.m_runtime, nullptr)) {}
        user& operator=(user&& other) noexcept {
            if (this != &other) {
                reset();
                m_runtime = std::exchange(other.m_runtime, nullptr);
            }
            return *this;
        }
        user(const user&) = delete;
        user& operator=(const user&) = delete;
        ~user() { reset(); }

        void reset();
        zelScriptRuntime* get() const { return m_runtime; }
        zelScriptRuntime* operator->() const { return m_runtime; }
        zelScriptRuntime& operator*() const { return *m_runtime; }
        explicit operator bool() const { return m_runtime != nullptr; }

    private:
        friend class zelScriptRuntime;
        explicit user(zelScriptRuntime* runtime) : m_runtime(runtime) {}
        zelScriptRuntime* m_runtime = nullptr;
    };

    // Counts one user; starts the thread and context for the first. Empty when
    // the engine cannot be set up.
    static user acquire();

    // At the process's end: the thread and context a script's work left idle.
    static void stopForExit(std::unique_ptr<zelScriptRuntime> runtime);

    // Wall-clock limit of one script call (1 s unless set).
    static void setCallLimit(std::chrono::milliseconds limit);
    static std::chrono::milliseconds getCallLimit();
    // Test support: a full collection after every call, so that anything not
    // rooted is found at once.
    // How often the process's heap statistics were read since the process began.
    static unsigned long long heapLooks();
    static void setCollectAfterCalls(bool flag);

    // Runs work on the script thread, with the scene lock held for it.
    void run(const std::function<void()>& work);
    // Runs work that touches no scene (setting a script up, compiling its source) on the script
    // thread without taking the scene lock: whoever holds it goes on meanwhile. The work runs no
    // script code and lends nothing; the jobs of both kinds run one at a time.
    void runWithoutScene(const std::function<void()>& work);
    // The runtime whose script thread this is; null on every other thread.
    static zelScriptRuntime* ofThisThread();
    bool onScriptThread() const { return std::this_thread::get_id() == m_threadId; }
    JSContext* context() const { return m_context; }

    // A call of script code on the script thread: a deadline on the watchdog's
    // stack. expired() tells whether the watchdog stopped it.
    class Call {
    public:
        explicit Call(zelScriptRuntime& runtime);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;
        bool expired() const { return m_expired; }
        // Whether the call was ended for the memory it took.
        bool overHeap() const { return m_overHeap; }

    private:
        friend class zelScriptRuntime;
        zelScriptRuntime& m_runtime;
        std::chrono::steady_clock::time_point m_deadline;
        // The process heap when the watchdog first looked at the call.
        std::size_t m_heapAtStart = 0;
        bool m_heapNoted = false;
        bool m_expired = false;
        bool m_overHeap = false;
    };

    // From a finalizer: the view is deleted on the script thread at the end of
    // the current call, under the scene lock, never inside the collection.
    void queueRelease(zelScriptView* view);
    // Deletes the queued views (script thread, scene lock held).
    void drainReleases();
    // After a call: a collection when asked for, or once scripts made enough objects since the
    // last one, then the queued releases.
    void afterCall();
    // A script object holding a view was made (script thread only).
    void objectMade() { ++m_madeSinceCollection; }
    // The script objects made between two collections at most: the collector's own triggers
    // look at its heap and the memory it is told of, which these small objects grow too slowly
    // to reach for hours, while each holds a field, its links and its elements outside it.
    static constexpr unsigned objectsPerCollection = 1024;
    // How many collections ran because scripts made that many objects, since the process began.
    static unsigned long long objectCollections();

private:
    zelScriptRuntime() = default;
    bool start();
    void stop();
    void threadMain();
    void runJob(const std::function<void()>& work, bool lendSceneLock);
    static bool interruptCallback(JSContext* cx);

    std::thread m_thread;
    std::thread::id m_threadId;
    JSContext* m_context = nullptr;

    // One job at a time, after the scene lock for a job that lends it.
    std::mutex m_jobMutex;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_done;
    const std::function<void()>* m_job = nullptr;
    bool m_jobDone = false;
    bool m_quit = false;
    bool m_ready = false;
    bool m_startFailed = false;
    std::vector<Call*> m_calls; // innermost last; guarded by m_mutex
    // A call was ended for its memory: collect after the job (script thread only).
    bool m_collectNow = false;
    // Script objects made since the last collection (script thread only).
    unsigned m_madeSinceCollection = 0;

    std::mutex m_releaseMutex;
    std::vector<zelScriptView*> m_releases;
};
