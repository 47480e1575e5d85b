/*
 * Checks the zelFile objects made by createFileForUrl and createLocalFile against real files in a
 * folder created afresh for each test. The tests prepare files with put, work on them through
 * open, seek, read and write, and look at the outcome with contents. A written file is read back
 * only after reset has destroyed its zelFile, so the comparison does not depend on buffering.
 * Calls return 0 for success and 1 for failure, while sizes and positions come back through
 * pointers.
 */
#include "runtime/zelFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>

namespace {

class LocalFile : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kemro-file-XXXXXX";
        // mkdtemp replaces the X characters in place, so the pattern must be a writable array and
        // is copied only after the call.
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    std::string path(const char* name) const { return m_folder + "/" + name; }
    static void put(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary) << text;
    }
    static std::string contents(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    std::string m_folder;
};

TEST_F(LocalFile, ReadOnlyOpenFailsForAMissingFile) {
    // The values differ only in the bits 4 and 16; none of them makes a missing file acceptable.
    for (zelUInt32 flags : {1u, 5u, 21u}) {
        std::unique_ptr<zelFile> file(createFileForUrl(path("missing").c_str()));
        ASSERT_NE(file, nullptr);
        EXPECT_EQ(file->open(path("missing").c_str(), flags), 1) << flags;
    }
}

TEST_F(LocalFile, WriteOnlyOpenCreatesAndKeepsContents) {
    put(path("kept"), "hello");
    std::unique_ptr<zelFile> file(createFileForUrl(path("kept").c_str()));
    ASSERT_EQ(file->open(path("kept").c_str(), 2), 0);
    zelUInt32 written = 0;
    // One byte replaces the first of five and the rest stays, so this open must not truncate.
    ASSERT_EQ(file->write("J", 1, &written), 0);
    file.reset();
    EXPECT_EQ(contents(path("kept")), "Jello");

    std::unique_ptr<zelFile> created(createFileForUrl(path("new").c_str()));
    ASSERT_EQ(created->open(path("new").c_str(), 2), 0);
    ASSERT_EQ(created->write("abc", 3, &written), 0);
    EXPECT_EQ(written, 3u);
    created.reset();
    EXPECT_EQ(contents(path("new")), "abc");
}

TEST_F(LocalFile, ReadsSeeksAndTracksItsPosition) {
    put(path("data"), "0123456789");
    std::unique_ptr<zelFile> file(createFileForUrl(path("data").c_str()));
    ASSERT_EQ(file->open(path("data").c_str(), 21), 0);
    EXPECT_EQ(file->setBufferSize(32768), 0);
    zelUInt64 size = 0;
    ASSERT_EQ(file->getSize(&size), 0);
    EXPECT_EQ(size, 10u);

    char buffer[16] = {};
    zelUInt32 got = 0;
    ASSERT_EQ(file->seek(4, zelFile::seekFromStart), 0);
    // Asks for 16 bytes with 6 left after offset 4: a short read succeeds, and got tells how many
    // bytes arrived.
    ASSERT_EQ(file->read(buffer, 16, &got), 0);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(std::string(buffer, got), "456789");
    zelUInt64 position = 0;
    file->getPosition(&position);
    EXPECT_EQ(position, 10u);

    // From the end, 10 - 3 gives 7; the relative seek then gives 5, where the next two bytes are
    // "56".
    ASSERT_EQ(file->seek(-3, zelFile::seekFromEnd), 0);
    file->getPosition(&position);
    EXPECT_EQ(position, 7u);
    ASSERT_EQ(file->seek(-2, zelFile::seekFromCurrent), 0);
    ASSERT_EQ(file->read(buffer, 2, &got), 0);
    EXPECT_EQ(std::string(buffer, got), "56");

    // A seek past the end is accepted and a read there succeeds with 0 bytes. The refused negative
    // seek leaves the position at 100.
    ASSERT_EQ(file->seek(100, zelFile::seekFromStart), 0);
    ASSERT_EQ(file->read(buffer, 4, &got), 0);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(file->seek(-1, zelFile::seekFromStart), 1);
    file->getPosition(&position);
    EXPECT_EQ(position, 100u);
}

TEST_F(LocalFile, ReadsAndWritesWhereTheLastSeekOrTransferLeftIt) {
    put(path("data"), "0123456789");
    std::unique_ptr<zelFile> file(createFileForUrl(path("data").c_str()));
    ASSERT_EQ(file->open(path("data").c_str(), zelFile::openRead | zelFile::openWrite), 0);
    char buffer[16] = {};
    zelUInt32 got = 0;
    zelUInt32 written = 0;
    // Each step starts where the one before it left the file, seek, read or write.
    ASSERT_EQ(file->seek(2, zelFile::seekFromStart), 0);
    // Replaces bytes 2 and 3 and leaves the position at 4, so the read returns "45" and ends at 6.
    ASSERT_EQ(file->write("ab", 2, &written), 0);
    ASSERT_EQ(file->read(buffer, 2, &got), 0);
    EXPECT_EQ(std::string(buffer, got), "45");
    // 6 - 5 is 1, and three bytes from there span old and new data.
    ASSERT_EQ(file->seek(-5, zelFile::seekFromCurrent), 0);
    ASSERT_EQ(file->read(buffer, 3, &got), 0);
    EXPECT_EQ(std::string(buffer, got), "1ab");
    // Offset 12 is two past the end, so the write extends the file to 13 bytes and leaves a gap at
    // 10 and 11 that reads as zeros.
    ASSERT_EQ(file->seek(12, zelFile::seekFromStart), 0);
    ASSERT_EQ(file->write("z", 1, &written), 0);
    zelUInt64 position = 0;
    file->getPosition(&position);
    EXPECT_EQ(position, 13u);
    // 13 - 4 is 9, the last of the original digits.
    ASSERT_EQ(file->seek(-4, zelFile::seekFromEnd), 0);
    ASSERT_EQ(file->write("Y", 1, &written), 0);
    file.reset();
    // The length is given because the expected text contains zero bytes, at which a plain C string
    // would end.
    EXPECT_EQ(contents(path("data")), std::string("01ab45678Y\0\0z", 13));
}

TEST_F(LocalFile, AcceptsEscapedBlanksAndFileUrls) {
    put(path("with blank"), "x");
    // The name on disk has a real blank, so open must decode %20 to find it.
    const std::string escaped = path("with%20blank");
    std::unique_ptr<zelFile> file(createFileForUrl(escaped.c_str()));
    EXPECT_EQ(file->open(escaped.c_str(), 1), 0);
    const std::string url = "file://" + path("with blank");
    std::unique_ptr<zelFile> byUrl(createFileForUrl(url.c_str()));
    EXPECT_EQ(byUrl->open(url.c_str(), 1), 0);
}

TEST_F(LocalFile, RefusesFoldersAndUnopenedUse) {
    std::unique_ptr<zelFile> file(createLocalFile());
    EXPECT_EQ(file->open(m_folder.c_str(), 1), 1);
    char byte;
    // Starts at 7 to show that a failed read sets the count to 0 instead of leaving it untouched.
    zelUInt32 got = 7;
    EXPECT_EQ(file->read(&byte, 1, &got), 1);
    EXPECT_EQ(got, 0u);
    zelUInt64 size;
    EXPECT_EQ(file->getSize(&size), 1);
}

} // namespace
