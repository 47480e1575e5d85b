/*
 * Runs the FTP file reader against a real server started for each test in a temporary folder.
 * Tests put random files under the served root, open them by URL, and compare the bytes read with
 * the originals. The server's log shows which commands were sent, so a resumed transfer can be
 * told from one that began again at the start. Without the Python server package the tests are
 * skipped.
 */
#include "InternetTestPeers.h"

#include "runtime/zelFile.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

class FtpFile : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testPeers::ftpServer::available())
            GTEST_SKIP() << "python3 with pyftpdlib is not installed";
        // Turns off proxies set in the environment for curl-style clients, so that requests go
        // straight to the test server.
        setenv("no_proxy", "*", 1);
        char pattern[] = "/tmp/kemro-ftp-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_folder = pattern;
        // Only the root folder is served. The log and the scratch files lie beside it, where FTP
        // requests do not see them.
        mkdir((m_folder + "/root").c_str(), 0700);
        mkdir((m_folder + "/root/media").c_str(), 0700);
        m_server =
            std::make_unique<testPeers::ftpServer>(m_folder + "/root", m_folder + "/ftp.log");
        ASSERT_NE(m_server->port(), 0) << m_server->log();
    }
    void TearDown() override {
        // The server is stopped before its folder is deleted. TearDown also runs after a skipped
        // SetUp, when m_folder is still empty and nothing must be removed.
        m_server.reset();
        if (!m_folder.empty())
            std::system(("rm -rf '" + m_folder + "'").c_str());
    }

    std::string put(const std::string& name, std::size_t size, unsigned seed) {
        const std::string bytes = testPeers::randomBytes(size, seed);
        std::ofstream(m_folder + "/root/" + name, std::ios::binary) << bytes;
        return bytes;
    }
    std::string scratch(const char* name) const { return m_folder + "/" + name; }

    // Gives null both when no file object could be created and when opening fails, so tests can
    // check for a refusal with one EXPECT_FALSE.
    static std::unique_ptr<zelFile> opened(const std::string& url) {
        std::unique_ptr<zelFile> file(createFileForUrl(url.c_str()));
        if (file && file->open(url.c_str(), zelFile::openRead) != 0)
            file.reset();
        return file;
    }

    static std::string readSome(zelFile& file, zelUInt32 count) {
        std::string bytes(count, '\0');
        zelUInt32 got = 0;
        EXPECT_EQ(file.read(bytes.data(), count, &got), 0);
        // Shortens the buffer to the count actually delivered, so a short read shows as a shorter
        // string and the end of the file as an empty one.
        bytes.resize(got);
        return bytes;
    }

    std::string m_folder;
    std::unique_ptr<testPeers::ftpServer> m_server;
};

TEST_F(FtpFile, ReadsTheSameBytesAsCurlFromTheUrlsPortAndResumesAtASeek) {
    const std::string content = put("media/clip.mp4", 2 * 1024 * 1024 + 5, 4);
    const std::string url = m_server->url("/media/clip.mp4");
    const auto file = opened(url);
    ASSERT_TRUE(file) << m_server->log();
    zelUInt64 size = 0;
    EXPECT_EQ(file->getSize(&size), 0);
    EXPECT_EQ(size, content.size());

    std::string bytes;
    // Neither the file size of 2097157 bytes nor the step of 65539 is a round number, so the last
    // read comes up short and has to be handled.
    while (bytes.size() < content.size())
        bytes += readSome(*file, 65536 + 3);
    EXPECT_EQ(readSome(*file, 10), "");
    EXPECT_EQ(testPeers::sha256(bytes, scratch("ours")),
              testPeers::sha256(testPeers::curlDownload(url, scratch("curl")), scratch("theirs")));
    EXPECT_EQ(bytes, content);

    // Seeks back after the end was reached. The second read continues at 1505000, and the REST
    // command in the log shows that the server was asked to start at the new offset.
    ASSERT_EQ(file->seek(1500000, zelFile::seekFromStart), 0);
    EXPECT_EQ(readSome(*file, 5000), content.substr(1500000, 5000));
    EXPECT_EQ(readSome(*file, 5000), content.substr(1505000, 5000));
    EXPECT_NE(m_server->log().find("<- REST 1500000"), std::string::npos);
    EXPECT_NE(m_server->log().find("<- SIZE clip.mp4"), std::string::npos);
}

TEST_F(FtpFile, ThreeFilesShareTwoTransfersAndResumeWhereTheyWere) {
    std::string contents[3];
    std::unique_ptr<zelFile> files[3];
    std::string read[3];
    for (int i = 0; i < 3; ++i) {
        const std::string name = "f" + std::to_string(i);
        contents[i] = put(name, 3 * 1024 * 1024, 20 + i);
        files[i] = opened(m_server->url("/" + name));
        ASSERT_TRUE(files[i]) << m_server->log();
        // Leaves each file in the middle of its transfer, at byte 100000, while the next one is
        // opened.
        read[i] = readSome(*files[i], 100000);
    }
    // Two rounds of 50000 on top of the first 100000 give the 200000 bytes compared below. Taking
    // turns forces the files to compete for the transfers, and the different seeds would expose
    // data delivered to the wrong file.
    for (int round = 0; round < 2; ++round)
        for (int i = 0; i < 3; ++i)
            read[i] += readSome(*files[i], 50000);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(read[i], contents[i].substr(0, 200000)) << i;
    // The first file's transfer was closed for the third's and resumed at its position.
    EXPECT_NE(m_server->log().find("<- REST 100000"), std::string::npos);
}

TEST_F(FtpFile, LogsInWithTheUrlsAccountAndFailsForMissingFiles) {
    const std::string content = put("private.bin", 1000, 5);
    const auto file = opened(m_server->url("/private.bin", "kemro:secret@"));
    ASSERT_TRUE(file) << m_server->log();
    EXPECT_EQ(readSome(*file, 2000), content);
    EXPECT_NE(m_server->log().find("USER 'kemro' logged in"), std::string::npos);

    EXPECT_FALSE(opened(m_server->url("/missing.bin")));
    // The server's refusal, with its reply code, says why.
    std::unique_ptr<zelFile> missing(createFileForUrl(m_server->url("/missing.bin").c_str()));
    ASSERT_TRUE(missing);
    // Opened by hand because opened() drops the object on failure, and its error text is needed
    // next.
    EXPECT_NE(missing->open(m_server->url("/missing.bin").c_str(), zelFile::openRead), 0);
    EXPECT_EQ(missing->getErrorText().rfind("the server answered FTP 550", 0), 0u)
        << missing->getErrorText();
    EXPECT_FALSE(opened(m_server->url("/private.bin", "kemro:wrong@")));
    EXPECT_FALSE(opened(m_server->url("/media"))); // a folder is no file

    // An empty file must still open; its first read reports success with zero bytes, unlike the
    // missing file above.
    put("empty.bin", 0, 6);
    const auto empty = opened(m_server->url("/empty.bin"));
    ASSERT_TRUE(empty);
    EXPECT_EQ(readSome(*empty, 10), "");
}

} // namespace
