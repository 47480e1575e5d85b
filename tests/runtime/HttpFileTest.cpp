/*
 * Checks files opened by URL against loopback HTTP servers, comparing both the bytes delivered and
 * the requests that reached the server. A test puts a body on a server, opens it through
 * createFileForUrl and open, reads and seeks, then looks at the request log to see when a new
 * transfer was started and from which offset. The files share transfers and connections with one
 * another, so several tests depend on the order in which files are opened, read and destroyed. The
 * Range header in the log is the evidence for where a transfer resumed.
 */
#include "InternetTestPeers.h"

#include "runtime/zelFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

using testPeers::httpServer;

// The server is a member, so it is listening before SetUp runs and outlives the file objects,
// which are locals of the test bodies.
class HttpFile : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("no_proxy", "*", 1); // the peers are on loopback
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/kemro-http-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // The server reports a failed start only through port 0, so this stops the test before it
        // builds URLs that lead nowhere.
        ASSERT_NE(m_server.port(), 0);
    }
    void TearDown() override { std::system(("rm -rf '" + m_folder + "'").c_str()); }

    std::string scratch(const char* name) const { return m_folder + "/" + name; }

    // Null stands for both failures, no file object for the URL and an open that returned nonzero,
    // so one ASSERT_TRUE in a test covers the two. The caller owns the result.
    static std::unique_ptr<zelFile> opened(const std::string& url) {
        std::unique_ptr<zelFile> file(createFileForUrl(url.c_str()));
        if (file && file->open(url.c_str(), zelFile::openRead) != 0)
            file.reset();
        return file;
    }

    // The count is an upper limit: the result is cut to what read reported, so it is shorter near
    // the end of the file and empty at the end. Reaching the end must still return 0, which is why
    // a read that is expected to fail calls read directly.
    static std::string readSome(zelFile& file, zelUInt32 count) {
        std::string bytes(count, '\0');
        zelUInt32 got = 0;
        EXPECT_EQ(file.read(bytes.data(), count, &got), 0);
        bytes.resize(got);
        return bytes;
    }

    // The engine's requests for the path; curl's are not counted.
    std::vector<httpServer::request> requestsFor(const std::string& path) const {
        std::vector<httpServer::request> found;
        for (const auto& r : m_server.requests())
            if (r.path == path && r.agent == "Kemro client agent")
                found.push_back(r);
        return found;
    }

    httpServer m_server;
    std::string m_folder;
};

TEST_F(HttpFile, ReadsTheSameBytesAsCurlAndSeeksWithARange) {
    // The size is 3145745 bytes, so the last read comes up short for the chunk sizes used below.
    const std::string content = testPeers::randomBytes(3 * 1024 * 1024 + 17, 1);
    m_server.put("/media/clip.mp4", content);
    const std::string url = m_server.url("/media/clip.mp4");

    const auto file = opened(url);
    ASSERT_TRUE(file);
    zelUInt64 size = 0;
    EXPECT_EQ(file->getSize(&size), 0);
    EXPECT_EQ(size, content.size());

    std::string bytes;
    // The chunk sizes run 1000, 3001, 9004, 27013, 81040, 43121 and so on. The remainder keeps
    // them between 1 and 100000, so reads fall across whatever block boundaries the transfer has.
    for (zelUInt32 chunk = 1000; bytes.size() < content.size(); chunk = chunk * 3 % 100000 + 1)
        bytes += readSome(*file, chunk);
    EXPECT_EQ(readSome(*file, 100), ""); // at the end, without asking the server
    EXPECT_EQ(testPeers::sha256(bytes, scratch("ours")),
              testPeers::sha256(testPeers::curlDownload(url, scratch("curl")), scratch("theirs")));
    EXPECT_EQ(bytes, content);
    // One request without a range covers the open, getSize, the sequential reads and the read at
    // the end.
    ASSERT_EQ(requestsFor("/media/clip.mp4").size(), 1u);
    EXPECT_EQ(requestsFor("/media/clip.mp4")[0].range, "");

    ASSERT_EQ(file->seek(1000000, zelFile::seekFromStart), 0);
    EXPECT_EQ(readSome(*file, 5000), content.substr(1000000, 5000));
    // This lands on 3145645, so the 5000 bytes asked for shrink to the last 100 and the position
    // ends at the file size.
    ASSERT_EQ(file->seek(-100, zelFile::seekFromEnd), 0);
    EXPECT_EQ(readSome(*file, 5000), content.substr(content.size() - 100));
    const auto requests = requestsFor("/media/clip.mp4");
    // The first transfer plus one for each of the two seeks. The ranges are open-ended, since the
    // length of later reads is not known when the request is made.
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[1].range, "bytes=1000000-");
    EXPECT_EQ(requests[2].range, "bytes=" + std::to_string(content.size() - 100) + "-");
    zelUInt64 position = 0;
    file->getPosition(&position);
    EXPECT_EQ(position, content.size());
}

TEST_F(HttpFile, ThreeFilesShareTwoTransfersAndResumeWhereTheyWere) {
    const char* const paths[] = {"/a.mp4", "/b.mp4", "/c.mp4"};
    std::string contents[3];
    std::unique_ptr<zelFile> files[3];
    for (int i = 0; i < 3; ++i) {
        // A different seed per file makes the bodies differ, so data delivered to the wrong file
        // shows up. At 4 MiB a body is far larger than the server's 64 KiB send buffer, which
        // helps keep a response in progress between reads.
        contents[i] = testPeers::randomBytes(4 * 1024 * 1024, 10 + i);
        m_server.put(paths[i], contents[i]);
    }
    std::string read[3];
    for (int i = 0; i < 3; ++i) {
        files[i] = opened(m_server.url(paths[i]));
        ASSERT_TRUE(files[i]) << paths[i];
        read[i] = readSome(*files[i], 100000);
    }
    // Opening c closed a's transfer: a reopens at its position, which in turn closes c's.
    for (int round = 0; round < 3; ++round)
        for (int i = 0; i < 3; ++i)
            read[i] += readSome(*files[i], 70000);
    // Each file has read 100000 + 3 * 70000 = 310000 bytes by now, and they must join without a
    // gap or a repeat although transfers were closed in between.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read[i], contents[i].substr(0, read[i].size())) << paths[i];

    EXPECT_LE(m_server.maxActiveResponses(), 2);
    const auto a = requestsFor("/a.mp4");
    // The count is a lower bound because later rounds may reopen the file again; only the first
    // resume has a fixed offset, the 100000 bytes the caller had consumed.
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[0].range, "");
    EXPECT_EQ(a[1].range, "bytes=100000-");
    const auto c = requestsFor("/c.mp4");
    ASSERT_GE(c.size(), 2u);
    EXPECT_EQ(c[1].range, "bytes=100000-");
}

TEST_F(HttpFile, ReopensOnlyWhenASeekMovedThePosition) {
    const std::string content = testPeers::randomBytes(200000, 2);
    m_server.put("/f", content);
    const auto file = opened(m_server.url("/f"));
    ASSERT_TRUE(file);
    EXPECT_EQ(readSome(*file, 1000), content.substr(0, 1000));
    // Both seeks name the position the file already has, 1000, so the next read has to go on with
    // the same transfer.
    ASSERT_EQ(file->seek(1000, zelFile::seekFromStart), 0);
    ASSERT_EQ(file->seek(0, zelFile::seekFromCurrent), 0);
    EXPECT_EQ(readSome(*file, 1000), content.substr(1000, 1000));
    EXPECT_EQ(requestsFor("/f").size(), 1u);

    // Away and back to where the transfer stands, or a little ahead, reads on through it.
    ASSERT_EQ(file->seek(5000, zelFile::seekFromCurrent), 0);
    ASSERT_EQ(file->seek(2000, zelFile::seekFromStart), 0);
    EXPECT_EQ(readSome(*file, 1000), content.substr(2000, 1000));
    // The transfer stands at 3000 here, so 57000 bytes are skipped by reading through them instead
    // of by a new request.
    ASSERT_EQ(file->seek(60000, zelFile::seekFromStart), 0);
    EXPECT_EQ(readSome(*file, 1000), content.substr(60000, 1000));
    EXPECT_EQ(requestsFor("/f").size(), 1u);
    // Back is a real seek: a new transfer at the position.
    ASSERT_EQ(file->seek(2000, zelFile::seekFromStart), 0);
    EXPECT_EQ(readSome(*file, 1000), content.substr(2000, 1000));
    EXPECT_EQ(readSome(*file, 1000), content.substr(3000, 1000));
    const auto requests = requestsFor("/f");
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].range, "bytes=2000-");

    EXPECT_EQ(file->seek(-1, zelFile::seekFromStart), 1);
    // Seeking beyond the end succeeds, here to 200010; it is the next read that returns 0 bytes,
    // still with status 0.
    EXPECT_EQ(file->seek(content.size() + 10, zelFile::seekFromStart), 0);
    EXPECT_EQ(readSome(*file, 10), ""); // past the end: nothing, and no request
    EXPECT_EQ(requestsFor("/f").size(), 2u);
    // Starting from 7 proves that the refused write itself sets the count to 0.
    zelUInt32 written = 7;
    EXPECT_EQ(file->write("x", 1, &written), 1);
    EXPECT_EQ(written, 0u);
}

TEST_F(HttpFile, FailsForMissingFilesAndServersThatIgnoreRanges) {
    EXPECT_FALSE(opened(m_server.url("/missing")));

    httpServer noRanges(false);
    const std::string content = testPeers::randomBytes(500000, 3);
    noRanges.put("/whole", content);
    const auto file = opened(noRanges.url("/whole"));
    ASSERT_TRUE(file);
    // Far enough ahead to ask for a range, which this server answers from byte 0.
    ASSERT_EQ(file->seek(400000, zelFile::seekFromStart), 0);
    char buffer[100];
    zelUInt32 got = 0;
    EXPECT_EQ(file->read(buffer, sizeof buffer, &got), 1); // a 200 answer would repeat byte 0
    EXPECT_EQ(got, 0u);
    // The failed read must leave the position at the requested 400000, and the file must stay
    // usable: from offset 0 a whole-file answer is the right one, so the last read succeeds.
    zelUInt64 position = 0;
    file->getPosition(&position);
    EXPECT_EQ(position, 400000u);
    ASSERT_EQ(file->seek(0, zelFile::seekFromStart), 0);
    EXPECT_EQ(readSome(*file, 100), content.substr(0, 100));

    // Nothing listens on a port that was just given up.
    std::string unreachable;
    {
        // The URL is copied out before the server is destroyed at the end of this block, which
        // closes its port.
        httpServer gone;
        unreachable = gone.url("/x");
    }
    EXPECT_FALSE(opened(unreachable));
}

TEST_F(HttpFile, FilesOfOtherServersUseTheirOwnConnection) {
    httpServer other;
    m_server.put("/one", "first server");
    other.put("/two", "second server");
    const auto one = opened(m_server.url("/one"));
    const auto two = opened(other.url("/two"));
    ASSERT_TRUE(one);
    ASSERT_TRUE(two);
    EXPECT_EQ(readSome(*one, 100), "first server");
    EXPECT_EQ(readSome(*two, 100), "second server");
    ASSERT_EQ(other.requests().size(), 1u);
    EXPECT_EQ(other.requests()[0].host, "127.0.0.1:" + std::to_string(other.port()));

    // The same server under another name is another connection too.
    const auto named = opened("http://localhost:" + std::to_string(m_server.port()) + "/one?x=1");
    ASSERT_TRUE(named);
    // This copies the entry, because requests() returns a temporary vector. Opening alone already
    // sends the request, so the last entry belongs to the localhost file. The server drops the
    // query when it looks the file up but logs the full path.
    const auto last = m_server.requests().back();
    EXPECT_EQ(last.host, "localhost:" + std::to_string(m_server.port()));
    EXPECT_EQ(last.path, "/one?x=1");
}

TEST_F(HttpFile, ClosesAServersConnectionWithItsLastFileAndKeepsTheOthers) {
    httpServer other;
    m_server.put("/one", "first server");
    other.put("/two", "second server");
    auto one = opened(m_server.url("/one"));
    auto two = opened(other.url("/two"));
    // A second file on the same server, so that destroying the first one below must not take the
    // connection away from it.
    auto again = opened(other.url("/two"));
    ASSERT_TRUE(one && two && again);
    EXPECT_EQ(readSome(*one, 5), "first");

    // The first server's last file goes; the other server's files read on.
    one.reset();
    EXPECT_EQ(readSome(*two, 100), "second server");
    two.reset();
    EXPECT_EQ(readSome(*again, 6), "second");
    // A file opened again gives back what it held and takes it anew.
    ASSERT_EQ(again->open(m_server.url("/one").c_str(), zelFile::openRead), 0);
    EXPECT_EQ(readSome(*again, 100), "first server");
    const auto last = opened(m_server.url("/one"));
    ASSERT_TRUE(last);
    EXPECT_EQ(readSome(*last, 100), "first server");
    // Three separate opens of this path were made, by one, again and last.
    EXPECT_GE(requestsFor("/one").size(), 3u);
}

TEST_F(HttpFile, StartsAgainAfterTheLastFileIsGone) {
    m_server.put("/f", "again and again");
    for (int i = 0; i < 2; ++i) {
        // The file is destroyed at the end of each turn, so the second turn opens with no other
        // file left.
        const auto file = opened(m_server.url("/f"));
        ASSERT_TRUE(file);
        EXPECT_EQ(readSome(*file, 100), "again and again");
    }
    // An unopened file can be deleted, and its reads fail.
    std::unique_ptr<zelFile> unopened(createFileForUrl("HTTP://127.0.0.1/"));
    ASSERT_TRUE(unopened);
    char byte;
    zelUInt32 got = 0;
    EXPECT_EQ(unopened->read(&byte, 1, &got), 1);
}

} // namespace
