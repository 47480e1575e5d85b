/*
 * Tests the log service under two thread races: a writer thread that first runs after the start
 * has given up on it, and several threads logging at once. The first needs a subclass that delays
 * the writer on command, and checks that a shutdown still ends it. The second counts the records
 * in the files after all producers are joined and the service is shut down.
 */
#include "common/log/zelLogService.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// A log service whose writer thread is held back until the test lets it go,
// and whose start waits only briefly for it.
class heldBackLogService : public zelLogService {
public:
    heldBackLogService() { setStartTimeout(100); }
    int svc() override {
        // Holds the writer before the base loop; the flag is atomic because the test thread sets
        // it while this one polls.
        while (!m_go.load())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return zelLogService::svc();
    }
    void letGo() { m_go.store(true); }

private:
    std::atomic<bool> m_go{false};
};

TEST(LogServiceConcurrency, ShutsDownPromptlyAfterAStartThatGaveUp) {
    heldBackLogService service;
    EXPECT_EQ(service.start(), -1); // the writer did not run within the start's wait
    service.letGo();                // it runs now, after the start gave up
    // Runs apart so that a shutdown that hangs shows up as a timeout rather than blocking the
    // test.
    auto shutdown = std::async(std::launch::async, [&] { return service.shutdown(); });
    if (shutdown.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
        ADD_FAILURE() << "the writer loop runs on after its start gave up";
        service.sendQuit(); // ends it, so the test can end
    }
    EXPECT_EQ(shutdown.get(), 0);
    EXPECT_FALSE(service.isRunning());
    EXPECT_FALSE(service.isStarted());
}

TEST(LogServiceConcurrency, KeepsEveryRecordOfManyProducers) {
    char pattern[] = "/tmp/kemro-logc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
        // The inner block ends the service before its folder is removed.
        zelLogService service;
        zelLogChannelConfig access;
        access.enabled = true;
        access.flushPeriodSeconds = 1;
        access.fileName = folder + "/access.log";
        zelLogChannelConfig errors = access;
        errors.fileName = folder + "/error.log";
        service.configureChannel(zelLogService::accessChannel, access);
        service.configureChannel(zelLogService::errorChannel, errors);
        ASSERT_EQ(service.start(), 0);

        constexpr int producers = 4;
        constexpr int perProducer = 300;
        std::vector<std::thread> threads;
        for (int p = 0; p < producers; ++p)
            threads.emplace_back([&service, p] {
                for (int i = 0; i < perProducer; ++i) {
                    zelAccessLogEntry entry;
                    entry.uriStem = "/p" + std::to_string(p) + "/" + std::to_string(i);
                    service.logAccess(entry);
                    // Indexes 0, 10 and so on to 290 match: 30 errors from each producer, 120 in
                    // all.
                    if (i % 10 == 0)
                        service.logError(0x00000003u);
                }
            });
        // Joined first, because a stopped service refuses records.
        for (std::thread& t : threads)
            t.join();
        ASSERT_EQ(service.shutdown(), 0);

        std::ifstream in(folder + "/access.log");
        int lines = 0;
        // Adds 1 for each line that is not a header line; the folder is new, so nothing older is
        // counted.
        for (std::string line; std::getline(in, line);)
            lines += line[0] != '#';
        EXPECT_EQ(lines, producers * perProducer);
        std::ifstream errorLog(folder + "/error.log");
        int errorLines = 0;
        for (std::string line; std::getline(errorLog, line);)
            errorLines += line[0] != '#';
        EXPECT_EQ(errorLines, producers * perProducer / 10);
    }
    std::system(("rm -rf '" + folder + "'").c_str());
}

} // namespace
