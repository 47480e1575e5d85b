/*
 * Checks a file reader that takes a size limit, using one table of paths: ordinary files around
 * the limit, and things that are not readable files at all. Each row gives the expected cause and
 * the length of text left behind.
 */
#include "runtime/zelBoundedFile.h"

#include "tests/runtime/ScratchFolder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using runtimetest::scratchFolder;

TEST(BoundedFile, ReadsAWholeFileUpToItsLimitAndRefusesEverythingElse) {
    const scratchFolder folder("kemro-bounded");
    const std::string fifo = folder.path() + "/pipe.sdp";
    // No process ever writes to this pipe, so a plain blocking open for reading would hang the
    // test.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string sparse = folder.path() + "/huge.sdp";
    {
        const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT, 0600);
        ASSERT_GE(fd, 0);
        // Extends the file to 1 GiB without writing data, which makes an oversized file cheaply.
        ASSERT_EQ(ftruncate(fd, 1LL << 30), 0);
        ::close(fd);
    }
    struct Case {
        std::string path;
        std::size_t limit;
        zel::boundedRead expected;
        std::size_t size;
    };
    // The limit is inclusive: 100 bytes pass and 101 are refused.
    const Case cases[] = {
        {folder.file("small.sdp", "v=0\r\n"), 100, zel::boundedRead::ok, 5},
        {folder.file("exact.sdp", std::string(100, 'x')), 100, zel::boundedRead::ok, 100},
        {folder.file("over.sdp", std::string(101, 'x')), 100, zel::boundedRead::tooLarge, 0},
        {folder.file("empty.sdp", ""), 100, zel::boundedRead::empty, 0},
        {folder.path() + "/missing.sdp", 100, zel::boundedRead::missing, 0},
        {folder.path(), 100, zel::boundedRead::directory, 0},
        {fifo, 100, zel::boundedRead::notRegular, 0},
        {"/dev/zero", 100, zel::boundedRead::notRegular, 0},
        {sparse, 65536, zel::boundedRead::tooLarge, 0},
        {"", 100, zel::boundedRead::missing, 0},
    };
    for (const Case& c : cases) {
        // The old content must be gone after a failure too, where the expected size is 0.
        std::string text = "stale";
        EXPECT_EQ(zel::readBoundedFile(c.path, c.limit, text), c.expected) << c.path;
        EXPECT_EQ(text.size(), c.size) << c.path;
    }
}

TEST(BoundedFile, NamesEachCauseInWordsThatFollowThePath) {
    EXPECT_STREQ(zel::describeBoundedRead(zel::boundedRead::directory), "is a directory");
    EXPECT_STREQ(zel::describeBoundedRead(zel::boundedRead::missing), "does not exist");
    EXPECT_STREQ(zel::describeBoundedRead(zel::boundedRead::notRegular), "is not a regular file");
}

} // namespace
