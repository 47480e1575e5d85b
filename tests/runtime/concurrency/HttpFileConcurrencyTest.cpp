/*
 * Reads files over HTTP from test servers in several threads, to check that each reader gets its
 * own bytes, that a server never has more than two responses active, and that a stalled server
 * holds up only its own file. A file is created for its URL, opened, and read until a successful
 * read gives zero bytes. Reader threads only record what happened; the results are checked after
 * they are joined.
 */
#include "../InternetTestPeers.h"

#include "runtime/zelFile.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(HttpFileConcurrency, ThreadsReadTheirOwnFilesWhileSharingTwoTransfers) {
    // Keeps the requests from going through a proxy named in the environment. It comes before the
    // server and the readers because setenv must not run while other threads use the environment.
    setenv("no_proxy", "*", 1);
    testPeers::httpServer server;
    ASSERT_NE(server.port(), 0);
    constexpr int fileCount = 3;
    std::string contents[fileCount];
    for (int i = 0; i < fileCount; ++i) {
        // Length and content differ for each file, so bytes that reach the wrong reader are
        // noticed.
        contents[i] = testPeers::randomBytes(512 * 1024 + i, 30 + i);
        server.put("/f" + std::to_string(i), contents[i]);
    }

    std::string read[fileCount];
    // Each thread writes only its own slot, so no lock is needed until the joins.
    int failures[fileCount] = {};
    std::vector<std::thread> readers;
    for (int i = 0; i < fileCount; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        readers.emplace_back([&, i] {
            const std::string url = server.url("/f" + std::to_string(i));
            std::unique_ptr<zelFile> file(createFileForUrl(url.c_str()));
            if (!file || file->open(url.c_str(), zelFile::openRead) != 0) {
                ++failures[i];
                return;
            }
            std::string chunk(40000, '\0');
            for (;;) {
                zelUInt32 got = 0;
                if (file->read(chunk.data(), static_cast<zelUInt32>(chunk.size()), &got) != 0) {
                    ++failures[i];
                    return;
                }
                if (got == 0)
                    return;
                // A read may fill only part of the chunk: 524288 bytes are 13 chunks of 40000 and
                // 4288 more.
                read[i].append(chunk.data(), got);
            }
        });
    }
    for (std::thread& reader : readers)
        reader.join();
    for (int i = 0; i < fileCount; ++i) {
        EXPECT_EQ(failures[i], 0) << i;
        EXPECT_TRUE(read[i] == contents[i]) << i << ": " << read[i].size() << " bytes";
    }
    EXPECT_LE(server.maxActiveResponses(), 2);
}

TEST(HttpFileConcurrency, AFileWhoseServerHangsHoldsUpNoOtherServersFiles) {
    setenv("no_proxy", "*", 1);
    testPeers::httpServer hanging;
    testPeers::httpServer good;
    ASSERT_NE(hanging.port(), 0);
    ASSERT_NE(good.port(), 0);
    const std::string whole = testPeers::randomBytes(700000, 41);
    hanging.put("/stuck", testPeers::randomBytes(300000, 40));
    good.put("/whole", whole);
    // The same number as the first read below, which uses up all that arrives before the stall, so
    // the next read has to wait.
    hanging.stallAt(100000);

    const std::string stuckUrl = hanging.url("/stuck");
    std::unique_ptr<zelFile> waiting(createFileForUrl(stuckUrl.c_str()));
    ASSERT_TRUE(waiting);
    ASSERT_EQ(waiting->open(stuckUrl.c_str(), zelFile::openRead), 0);
    std::string first(100000, '\0');
    zelUInt32 got = 0;
    ASSERT_EQ(waiting->read(first.data(), static_cast<zelUInt32>(first.size()), &got), 0);
    ASSERT_EQ(got, first.size());
    // This read waits on the hanging server until the file is cancelled.
    std::atomic<bool> returned{false};
    int result = 0;
    std::thread reader([&] {
        char byte = 0;
        zelUInt32 none = 0;
        result = waiting->read(&byte, 1, &none);
        returned = true;
    });

    // A file of another server, opened and read to its end while that read waits.
    const std::string wholeUrl = good.url("/whole");
    std::unique_ptr<zelFile> other(createFileForUrl(wholeUrl.c_str()));
    ASSERT_TRUE(other);
    std::string read;
    // An assertion here would return with the reader thread still joinable, and its destructor
    // would end the process. A failed open instead leaves the text empty, and the comparison below
    // fails.
    if (other->open(wholeUrl.c_str(), zelFile::openRead) == 0) {
        std::string chunk(50000, '\0');
        while (other->read(chunk.data(), static_cast<zelUInt32>(chunk.size()), &got) == 0 &&
               got > 0)
            read.append(chunk.data(), got);
    }
    // Taken before the cancel, which ends the waiting read in any case.
    const bool readWhileWaiting = !returned;
    // Has to come before the join, which would otherwise wait for a read that does not end.
    waiting->cancel();
    reader.join();
    EXPECT_TRUE(read == whole) << read.size() << " bytes";
    EXPECT_TRUE(readWhileWaiting) << "the hanging file's read ended first";
    // A cancelled read gives 1, so it can't be mistaken for the end of the file.
    EXPECT_EQ(result, 1);
}

} // namespace
