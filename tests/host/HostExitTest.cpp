#include "host/zelHostExit.h"

#include <gtest/gtest.h>

#include <pthread.h>

#include <future>
#include <thread>

namespace {

// A thread of the test's own, named as given, that ends once released.
class NamedThread {
public:
    explicit NamedThread(const char* name)
    {
        std::promise<void> named;
        std::future<void> isNamed = named.get_future();
        std::shared_future<void> released = m_release.get_future().share();
        m_thread = std::thread([name, released, named = std::move(named)]() mutable {
            ::pthread_setname_np(::pthread_self(), name);
            named.set_value();
            released.wait();
        });
        isNamed.wait();
    }
    ~NamedThread()
    {
        release();
        if (m_thread.joinable())
            m_thread.join();
    }
    // Lets the thread end on its own, as a thread nobody joins does.
    void releaseDetached()
    {
        m_thread.detach();
        release();
    }

private:
    void release()
    {
        if (!m_released) {
            m_released = true;
            m_release.set_value();
        }
    }
    std::promise<void> m_release;
    bool m_released = false;
    std::thread m_thread;
};

TEST(HostExit, FindsAThreadByTheNameTheKernelKeeps)
{
    NamedThread thread("kemroExitCheck1");
    // Names are compared as the kernel keeps them: their first 15 characters.
    EXPECT_FALSE(zelHostExit::awaitThreadGone("kemroExitCheck1", 0));
    EXPECT_FALSE(zelHostExit::awaitThreadGone("kemroExitCheck1 and more", 0));
    EXPECT_TRUE(zelHostExit::awaitThreadGone("kemroExitCheck", 0));
    EXPECT_TRUE(zelHostExit::awaitThreadGone("kemroExitCheck2", 0));
}

TEST(HostExit, WaitsUntilAThreadNobodyJoinsHasGone)
{
    NamedThread thread("kemroExitCheck2");
    EXPECT_FALSE(zelHostExit::awaitThreadGone("kemroExitCheck2", 1));
    thread.releaseDetached();
    // Generous: the thread has only its end to run.
    EXPECT_TRUE(zelHostExit::awaitThreadGone("kemroExitCheck2", 60000));
}

} // namespace
