/*
 * Four threads read 32-bit words at once, each through a parser of its own, while the trace output
 * is captured. The captured text is then checked line by line against the one line each thread can
 * produce. Lines of different threads may interleave in any order.
 */
#include "runtime/zelBitParser.h"
#include "runtime/zelTraceRegistry.h"
#include "tests/runtime/TraceCapture.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// Readers on different threads trace at once; every line must come out whole.
TEST(TraceLines, StayWholeWhenReadersTraceOnSeveralThreads) {
    TraceCapture capture;
    getTraceRegistry()->setMask("zelBitParser", 8);
    constexpr int threads = 4;
    constexpr int linesPerThread = 400;

    std::vector<std::thread> workers;
    for (int t = 0; t < threads; ++t) {
        workers.emplace_back([t] {
            // Each read takes four equal bytes, so thread 2 gets 0x22222222 every time and all its
            // lines are identical.
            const std::vector<zelUInt8> bytes(linesPerThread * 4, static_cast<zelUInt8>(0x11 * t));
            zelBitParser parser(bytes.data(), bytes.size());
            const std::string name = "thread" + std::to_string(t);
            for (int i = 0; i < linesPerThread; ++i)
                parser.getBits(32, name.c_str());
        });
    }
    for (auto& w : workers)
        w.join();

    std::set<std::string> expected;
    for (int t = 0; t < threads; ++t) {
        const zelUInt32 value = 0x11111111u * static_cast<zelUInt32>(t);
        std::string line = "bit(32)";
        line.resize(16, ' ');
        line += "thread" + std::to_string(t);
        line.resize(40, ' ');
        line += std::to_string(static_cast<zelInt32>(value));
        line.resize(56, ' ');
        for (int b = 31; b >= 0; --b)
            line += (value >> b) & 1 ? '1' : '0';
        expected.insert(line);
    }

    std::istringstream out(capture.out());
    int count = 0;
    // The set accepts repeats and any order, so the total below is what catches lost or extra
    // lines.
    for (std::string line; std::getline(out, line); ++count)
        ASSERT_EQ(expected.count(line), 1u) << "garbled line: " << line;
    EXPECT_EQ(count, threads * linesPerThread);
}
