/*
 * Four producer threads log to one service at once, and after shutdown both files are read back to
 * count the records. The counts hold only if shutdown has written out everything still pending,
 * since the files are read while the service object still exists.
 */
#include "runtime/log/zelLogService.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

TEST(LogServiceConcurrency, KeepsEveryRecordOfManyProducers) {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char pattern[] = "/tmp/kemro-logc-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    {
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
                    // True for i = 0, 10, ... 290, so each producer logs 30 errors and the four
                    // together 120.
                    if (i % 10 == 0)
                        service.logError(0x00000003u);
                }
            });
        for (std::thread& t : threads)
            t.join();
        ASSERT_EQ(service.shutdown(), 0);

        std::ifstream in(folder + "/access.log");
        int lines = 0;
        // Lines starting with # are not counted; an empty line would be, as its line[0] is the
        // null character.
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
