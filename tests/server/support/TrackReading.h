#pragma once

// Reads a track reader's units on a thread of its own until one fails, for the tests of a read
// that waits on a remote file's server and the cancel that ends it.

#include "runtime/zelRef.h"
#include "server/mediaSvc/trackReader.h"

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

namespace kemro::test {

// ended() gives the status of the read that failed and what the reader said of its source then.
// The thread is joined once it ended, or left behind for a reader that hangs, so that the test
// fails instead of hanging too.
class readingToTheEnd {
public:
    explicit readingToTheEnd(zelRef<zel::mediaSvc::trackReader> reader)
        : m_units(std::make_shared<std::atomic<int>>(0)) {
        auto done = std::make_shared<std::promise<std::pair<int, std::string>>>();
        m_ended = done->get_future().share();
        m_thread = std::thread([done, reader, units = m_units] {
            const zelUInt8* data = nullptr;
            zelUInt32 size = 0, duration = 0, flags = 0;
            zelUInt64 dts = 0, cts = 0;
            int status = 0;
            while ((status = reader->readNextAU(data, size, dts, cts, duration, flags)) == 0)
                ++*units;
            done->set_value({status, reader->sourceFailure()});
        });
    }
    ~readingToTheEnd() {
        if (m_ended.wait_for(std::chrono::seconds(0)) == std::future_status::ready)
            m_thread.join();
        else
            m_thread.detach();
    }
    readingToTheEnd(const readingToTheEnd&) = delete;
    readingToTheEnd& operator=(const readingToTheEnd&) = delete;

    const std::shared_future<std::pair<int, std::string>>& ended() const { return m_ended; }
    // The units read so far.
    int units() const { return m_units->load(); }
    // Waits (up to 20 s) until the reader has read a unit: its file is open.
    bool started() const {
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (units() < 1 && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        return units() >= 1;
    }

private:
    std::shared_ptr<std::atomic<int>> m_units;
    std::shared_future<std::pair<int, std::string>> m_ended;
    std::thread m_thread;
};

} // namespace kemro::test
