#include "../InternetTestPeers.h"

#include "runtime/zelFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(HttpFileConcurrency, ThreadsReadTheirOwnFilesWhileSharingTwoTransfers) {
    setenv("no_proxy", "*", 1);
    testPeers::httpServer server;
    ASSERT_NE(server.port(), 0);
    constexpr int fileCount = 3;
    std::string contents[fileCount];
    for (int i = 0; i < fileCount; ++i) {
        contents[i] = testPeers::randomBytes(512 * 1024 + i, 30 + i);
        server.put("/f" + std::to_string(i), contents[i]);
    }

    std::string read[fileCount];
    int failures[fileCount] = {};
    std::vector<std::thread> readers;
    for (int i = 0; i < fileCount; ++i) {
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

} // namespace
