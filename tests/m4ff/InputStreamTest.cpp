/*
 * Checks the memory stream and the file stream against the same rules: reads and seeks return 0 or
 * zelM4FFStreamFailure, while appendFrom() returns the number of bytes taken over. The memory
 * stream is used in two ways, as a view of bytes that lie elsewhere and as a window that is filled
 * from another stream and keeps the positions of a longer one. The test data count upwards, so the
 * value of a byte tells where it was read from. Many checks follow a failed call with a successful
 * one, to show that the failure left the position and the held bytes alone.
 */
#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFFileInputStream.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cstdio>
#include <fstream>
#include <numeric>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

// Byte i holds i modulo 256, so the values start again at 0 after 255. Position 20000, for
// example, holds 32.
std::vector<zelUInt8> counting(std::size_t count) {
    std::vector<zelUInt8> bytes(count);
    std::iota(bytes.begin(), bytes.end(), zelUInt8(0));
    return bytes;
}

// Puts the bytes into a file of its own under /tmp and removes it again at the end of the test.
class TempFile {
public:
    explicit TempFile(const std::vector<zelUInt8>& bytes) {
        // An array rather than a pointer to a literal, because mkstemp() writes the name it chose
        // over the X characters.
        char pattern[] = "/tmp/kemro-m4ff-XXXXXX";
        const int fd = mkstemp(pattern);
        EXPECT_GE(fd, 0);
        close(fd);
        m_path = pattern;
        // The stream is a temporary and is closed at the end of this statement, so the bytes are
        // on file before a test opens it.
        std::ofstream(m_path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    ~TempFile() { std::remove(m_path.c_str()); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

TEST(BufferInputStream, ViewReadsSeeksAndEndsWithinItsBytes) {
    const auto bytes = counting(10);
    zelM4FFBufferInputStream view(bytes.data(), bytes.size());
    const zelUInt8* at = nullptr;
    EXPECT_FALSE(view.isEof());
    ASSERT_EQ(view.readPointer(&at, 10), 0u);
    // The pointer leads straight into the caller's bytes; nothing was copied.
    EXPECT_EQ(at, bytes.data());
    EXPECT_TRUE(view.isEof());
    zelUInt8 one = 0;
    EXPECT_EQ(view.readCopy(&one, 1), zelM4FFStreamFailure);
    // The position right behind the last byte can still be sought, one further cannot. The two
    // failed seeks leave the position at 10, so going back 4 lands on byte 6.
    EXPECT_EQ(view.seek(10, true), 0u);
    EXPECT_EQ(view.seek(11, true), zelM4FFStreamFailure);
    EXPECT_EQ(view.seek(-11, false), zelM4FFStreamFailure);
    EXPECT_EQ(view.seek(-4, false), 0u);
    ASSERT_EQ(view.readCopy(&one, 1), 0u);
    EXPECT_EQ(one, 6);
    EXPECT_EQ(view.tell(), 7u);
    EXPECT_EQ(view.appendBytes(bytes.data(), 1), zelM4FFStreamFailure) << "a view never grows";
}

TEST(BufferInputStream, WindowKeepsLogicalPositions) {
    const auto bytes = counting(200);
    zelM4FFBufferInputStream source(bytes.data(), bytes.size());
    // 5000 is the logical length, 256 the number of bytes the window can hold at once.
    zelM4FFBufferInputStream window(5000, 256);
    // The 200 bytes stand for positions 1000 to 1199, so position 1150 must yield the value 150.
    ASSERT_EQ(window.appendFrom(source, 200, 1000, zelM4FFInputStream::appendNewWindow), 200u);
    EXPECT_EQ(window.tell(), 1000u);
    EXPECT_EQ(window.length(), 5000u);
    EXPECT_EQ(window.seek(999, true), zelM4FFStreamFailure);
    // The end of the held bytes can be sought, but it is not the end of the stream, whose logical
    // length is 5000.
    EXPECT_EQ(window.seek(1200, true), 0u);
    EXPECT_FALSE(window.isEof());
    ASSERT_EQ(window.seek(1150, true), 0u);
    zelUInt8 byte = 0;
    ASSERT_EQ(window.readCopy(&byte, 1), 0u);
    EXPECT_EQ(byte, 150);
}

TEST(BufferInputStream, AppendsThatDoNotFitLeaveTheSourceUntouched) {
    const auto bytes = counting(100);
    zelM4FFBufferInputStream source(bytes.data(), bytes.size());
    zelM4FFBufferInputStream window(1000, 64);
    ASSERT_EQ(window.appendFrom(source, 40, 0, zelM4FFInputStream::appendNewWindow), 40u);
    // 40 held bytes and 30 more would exceed the capacity of 64. The source must stay at 40, or
    // the next append would skip bytes.
    EXPECT_EQ(window.appendFrom(source, 30, 0, zelM4FFInputStream::appendContinueWindow),
              zelM4FFStreamFailure);
    EXPECT_EQ(source.tell(), 40u);
    // 990 + 20 goes past the logical length of 1000, although 20 bytes would fit into the window.
    EXPECT_EQ(window.appendFrom(source, 20, 990, zelM4FFInputStream::appendNewWindow),
              zelM4FFStreamFailure)
        << "past the logical length";
    // 40 + 24 fills the window exactly. This also shows that the refused new window before it did
    // not drop the 40 bytes held.
    EXPECT_EQ(window.appendFrom(source, 24, 0, zelM4FFInputStream::appendContinueWindow), 24u);
    EXPECT_EQ(window.getHeldBytes(), 64u);
    zelM4FFBufferInputStream shortSource(bytes.data(), 3);
    EXPECT_EQ(window.appendFrom(shortSource, 4, 0, zelM4FFInputStream::appendNewWindow),
              zelM4FFStreamFailure)
        << "the source holds fewer bytes than asked";
    EXPECT_EQ(window.getHeldBytes(), 64u);
}

TEST(BufferInputStream, TakesStorageBackAsTheWindowGrowsAndKeepsItsBytes) {
    const auto bytes = counting(30000);
    zelM4FFBufferInputStream source(bytes.data(), bytes.size());
    zelM4FFBufferInputStream window(30000, 20000);
    // Gives back the memory but not the limit: the window may still hold 20000 bytes, and the
    // first append has to obtain storage again.
    window.releaseStorage();
    EXPECT_FALSE(window.holdsStorage());
    // A small window first, then pieces that outgrow what was taken for it, past a page each.
    ASSERT_EQ(window.appendFrom(source, 3000, 0, zelM4FFInputStream::appendNewWindow), 3000u);
    ASSERT_EQ(window.appendFrom(source, 6000, 0, zelM4FFInputStream::appendContinueWindow), 6000u);
    ASSERT_EQ(window.appendFrom(source, 11000, 0, zelM4FFInputStream::appendContinueWindow),
              11000u);
    EXPECT_EQ(window.appendFrom(source, 1, 0, zelM4FFInputStream::appendContinueWindow),
              zelM4FFStreamFailure)
        << "the capacity still holds";
    ASSERT_EQ(window.getHeldBytes(), 20000u);
    const zelUInt8* held = nullptr;
    ASSERT_EQ(window.readPointer(&held, 20000), 0u);
    // Compares all three pieces, so bytes taken over earlier must have survived each growth of the
    // storage.
    EXPECT_TRUE(std::equal(held, held + 20000, bytes.begin()));
    // Given back again, a new window starts small and reads on from the source.
    window.releaseStorage();
    // The refused append of one byte did not move the source, so it still stands at 20000, the
    // position given to the new window.
    ASSERT_EQ(window.appendFrom(source, 100, 20000, zelM4FFInputStream::appendNewWindow), 100u);
    ASSERT_EQ(window.readPointer(&held, 100), 0u);
    EXPECT_TRUE(std::equal(held, held + 100, bytes.begin() + 20000));
}

TEST(FileInputStream, ReadsCopiesAndPointersWithinTheFile) {
    const auto bytes = counting(100);
    TempFile file(bytes);
    bool ok = false;
    zelM4FFFileInputStream stream(file.path(), ok, 32768);
    ASSERT_TRUE(ok);
    EXPECT_EQ(stream.getName(), file.path());
    EXPECT_EQ(stream.length(), 100u);
    ASSERT_EQ(stream.seek(90, true), 0u);
    zelUInt8 copy[20] = {};
    // Only 10 bytes are left at position 90, so asking for 20 fails as a whole instead of giving a
    // part.
    EXPECT_EQ(stream.readCopy(copy, 20), zelM4FFStreamFailure);
    EXPECT_EQ(stream.tell(), 90u) << "a read past the end fails before reading";
    const zelUInt8* at = nullptr;
    ASSERT_EQ(stream.readPointer(&at, 10), 0u);
    EXPECT_EQ(at[0], 90);
    EXPECT_EQ(at[9], 99);
    EXPECT_TRUE(stream.isEof());
    EXPECT_EQ(stream.seek(1, false), zelM4FFStreamFailure);
    EXPECT_EQ(stream.seek(-100, false), 0u);
    ASSERT_EQ(stream.readCopy(copy, 20), 0u);
    EXPECT_EQ(copy[19], 19);

    zelM4FFBufferInputStream window(100, 100);
    // The copy before left the file at position 20, so the window starts with the byte of value
    // 20.
    ASSERT_EQ(window.appendFrom(stream, 30, 20, zelM4FFInputStream::appendNewWindow), 30u);
    EXPECT_EQ(window.data()[0], 20);
    // A file stream can be a source for appending but not a target.
    EXPECT_EQ(stream.appendFrom(window, 1, 0, 0), zelM4FFStreamFailure);
}

TEST(FileInputStream, ReportsFailureForLocationsItCannotOpen) {
    for (const char* name : {"/nonexistent/kemro.mp4", "", "http://127.0.0.1:9/none.mp4"}) {
        // Starts as true, so the failure has to come from the constructor. A missing path, an
        // empty name and a network location are all refused.
        bool ok = true;
        zelM4FFFileInputStream stream(name, ok, 32768);
        EXPECT_FALSE(ok) << name;
        EXPECT_EQ(stream.tell(), zelM4FFStreamFailure);
    }
}

} // namespace
