/*
 * Exercises the manager that turns a requested path or location into a numbered link and counts
 * the holds on it. A request goes through resolve(), which decodes it, admits it if it lies in the
 * root folder or was allowed beforehand, and gives back a handle; describing, reading and
 * releasing then work by that handle. Holds come from resolve() and from track readers, and the
 * link goes with the last of them. The root folder or the allowed names therefore have to be set
 * before resolving. Loopback servers and background readers stand in for remote sources and
 * players.
 */
#include "server/mediaSvc/mediaManager.h"
#include "TrackReading.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "runtime/zelInternet.h"
#include "tests/runtime/InternetTestPeers.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using zel::mediaSvc::mediaManager;

namespace {

const std::string fixture = std::string(KEMRO_TEST_DATA_DIR) + "/server/mp4_sp_aac_iods.mp4";

// A root folder holding copies of the fixture under the names a test needs,
// and a folder next to it that is not the root.
class MediaManagerRoot : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kemro-media-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        base = pattern;
        root = base / "root";
        outside = base / "outside";
        fs::create_directories(root / "sub");
        fs::create_directories(outside);
    }
    // remove_all deletes a symbolic link itself and does not follow it, so the links that tests
    // place in the root cannot lead it elsewhere.
    void TearDown() override { fs::remove_all(base); }

    // copy_file throws if the target exists, so a name can be placed only once per test. The copy
    // takes on the fixture's permissions; setting them makes it writable even when the fixture is
    // read-only.
    std::string place(const fs::path& path) {
        fs::copy_file(fixture, path);
        fs::permissions(path, fs::perms::owner_read | fs::perms::owner_write);
        return path.string();
    }

    fs::path base;
    fs::path root;
    fs::path outside;
    mediaManager manager{"", 1, zelTimeValue{0, 500000}};
};

std::string escapeBlanks(const std::string& path) {
    std::string out;
    for (char c : path)
        out += c == ' ' ? std::string("%20") : std::string(1, c);
    return out;
}

TEST_F(MediaManagerRoot, GivesOneLinkPerNameWithAHoldPerResolve) {
    const std::string a = place(root / "a.mp4");
    const std::string b = place(root / "b.mp4");
    manager.setRootFolder(root.string());

    zelUInt32 first = 0;
    zelUInt32 again = 0;
    // The request prefix is cut off, so this request and the bare path below name the same file.
    ASSERT_EQ(manager.resolve("zivevudi&path=" + a, first), 0);
    // Another spelling of the same file is the same link.
    ASSERT_EQ(manager.resolve((root / "sub" / ".." / "a.mp4").string(), again), 0);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(again, first);
    EXPECT_EQ(manager.getHolders(first), 2u);
    zelUInt32 second = 0;
    ASSERT_EQ(manager.resolve(b, second), 0);
    EXPECT_EQ(second, 2u);

    zelSdpDescription description;
    EXPECT_EQ(manager.describe(first, description, 0), 0);
    EXPECT_EQ(description.getMediaCount(0), 2);
    EXPECT_EQ(manager.describe(first, description, 2), 1);
    zelInt32 state = -1;
    EXPECT_EQ(manager.getLinkState(first, state), 0);
    // No state was set by the test: resolve() has already started the link.
    EXPECT_EQ(state, 1);

    manager.releaseLink(first);
    EXPECT_EQ(manager.getLinkCount(), 2u);
    manager.releaseLink(first);
    EXPECT_EQ(manager.getLinkCount(), 1u);
    EXPECT_EQ(manager.getLinkState(first, state), 1);
    // A new resolve makes a new link with a new handle.
    ASSERT_EQ(manager.resolve(a, again), 0);
    // 1 and 2 were given out before; the number of the link that went is not used again.
    EXPECT_EQ(again, 3u);
}

TEST_F(MediaManagerRoot, KeepsALinkWhileItsReadersAreOut) {
    const std::string a = place(root / "a.mp4");
    manager.setRootFolder(root.string());
    zelUInt32 handle = 0;
    ASSERT_EQ(manager.resolve(a, handle), 0);
    zelRef<zel::mediaSvc::trackReader> reader = manager.createTrackReader(handle, 1);
    ASSERT_TRUE(reader);
    EXPECT_FALSE(manager.createTrackReader(99, 1));
    // This gives back the only hold from resolve(). The reader has a hold of its own, so the link
    // stays and reading goes on.
    manager.releaseLink(handle);
    EXPECT_EQ(manager.getLinkCount(), 1u);

    const zelUInt8* data = nullptr;
    zelUInt32 size = 0, duration = 0, flags = 0;
    zelUInt64 dts = 0, cts = 0;
    EXPECT_EQ(reader->readNextAU(data, size, dts, cts, duration, flags), 0);
    EXPECT_GT(size, 0u);
    manager.releaseTrackReader(std::move(reader));
    EXPECT_EQ(manager.getLinkCount(), 0u);
}

TEST_F(MediaManagerRoot, TakesBackOnlyTheHoldsItGaveOut) {
    const std::string a = place(root / "a.mp4");
    manager.setRootFolder(root.string());
    zelUInt32 handle = 0;
    ASSERT_EQ(manager.resolve(a, handle), 0);
    zelRef<zel::mediaSvc::trackReader> reader = manager.createTrackReader(handle, 2);
    ASSERT_TRUE(reader);
    EXPECT_EQ(manager.getHolders(handle), 2u);
    // Giving the handle back more often than it was taken cannot take the reader's link away.
    for (int i = 0; i < 3; ++i)
        manager.releaseLink(handle);
    // Holds by handle and holds by reader are counted apart. The first release takes the holders
    // from 2 to 1; the other two find no hold from resolve() left and change nothing.
    EXPECT_EQ(manager.getLinkCount(), 1u);
    EXPECT_EQ(manager.getHolders(handle), 1u);
    zelUInt32 again = 0;
    ASSERT_EQ(manager.resolve(a, again), 0);
    EXPECT_EQ(again, handle);

    // A reader given back twice is one hold given back.
    zelRef<zel::mediaSvc::trackReader> copy = reader;
    manager.releaseTrackReader(std::move(reader));
    // The copy is the same reader, already given back by the call before, so this changes nothing,
    // and null is ignored too. Of the two holds, the one from the new resolve is left.
    manager.releaseTrackReader(std::move(copy));
    manager.releaseTrackReader(nullptr);
    EXPECT_EQ(manager.getHolders(handle), 1u);
    manager.releaseLink(again);
    EXPECT_EQ(manager.getLinkCount(), 0u);
    zelInt32 state = -1;
    EXPECT_EQ(manager.getLinkState(handle, state), 1);
}

TEST_F(MediaManagerRoot, OpensOnlyRegularFilesInsideTheRoot) {
    const std::string inside = place(root / "a.mp4");
    const std::string away = place(outside / "away.mp4");
    fs::create_symlink(away, root / "link-out.mp4");
    fs::create_symlink(inside, root / "link-in.mp4");
    // Opening a FIFO for reading would block: a test that hangs here opened it.
    ASSERT_EQ(::mkfifo((root / "fifo.mp4").c_str(), 0600), 0);
    manager.setRootFolder(root.string());

    struct Case {
        const char* what;
        std::string path;
        bool resolves;
    };
    const Case cases[] = {
        {"a file of the root", inside, true},
        {"a link to a file of the root", (root / "link-in.mp4").string(), true},
        {"a way out with ..", (root / ".." / "outside" / "away.mp4").string(), false},
        {"escaped dots", escapeBlanks((root).string()) + "/%2e%2e/outside/away.mp4", false},
        {"a file outside", away, false},
        {"a link out of the root", (root / "link-out.mp4").string(), false},
        {"a FIFO", (root / "fifo.mp4").string(), false},
        {"a device", "/dev/zero", false},
        {"the root itself", root.string(), false},
        {"a folder of the root", (root / "sub").string(), false},
        {"a URL", "http://127.0.0.1:9/a.mp4", false},
        {"a URL naming a file of the root", "file://" + inside, false},
        {"nothing", "", false},
        {"a missing file", (root / "missing.mp4").string(), false},
    };
    for (const Case& c : cases) {
        zelUInt32 handle = 0;
        EXPECT_EQ(manager.resolve(c.path, handle) == 0, c.resolves) << c.what;
        // A link that resolved is given back at once, so the count of 0 after the loop shows that
        // refused names left no link behind.
        if (c.resolves)
            manager.releaseLink(handle);
        else
            EXPECT_EQ(handle, 0u) << c.what;
    }
    EXPECT_EQ(manager.getLinkCount(), 0u);
}

TEST_F(MediaManagerRoot, OpensRegisteredFilesAndNothingWithoutARoot) {
    const std::string away = place(outside / "away.mp4");
    zelUInt32 handle = 0;
    // No root folder is set, so no path opens until allowFile() admits it by name.
    EXPECT_NE(manager.resolve(away, handle), 0);
    manager.allowFile(away);
    EXPECT_EQ(manager.resolve(away, handle), 0);
    // Registering a file opens no other file of its folder.
    const std::string neighbour = place(outside / "neighbour.mp4");
    EXPECT_NE(manager.resolve(neighbour, handle), 0);
}

// A listening socket on 127.0.0.1 that counts the connections made to it and closes each at once
// (an HTTP answer without a byte, so a fetch of it fails fast).
class countingListener {
public:
    // The port is left 0, so the system picks a free one and getsockname reads it back. If a step
    // fails, port stays 0 and no thread starts, so a test has to check port first.
    countingListener() {
        m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (m_fd < 0 || ::bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::listen(m_fd, 8) != 0 ||
            ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
            return;
        port = ntohs(address.sin_port);
        m_thread = std::thread([this] {
            while (!m_stop) {
                pollfd wait{m_fd, POLLIN, 0};
                // The wait of 20 ms lets the loop look at m_stop again when nobody connects; a
                // blocking accept would keep the destructor's join waiting.
                if (::poll(&wait, 1, 20) != 1)
                    continue;
                const int peer = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
                if (peer >= 0) {
                    // Counted before the close, so that a client which sees the connection end
                    // finds it counted.
                    ++connections;
                    ::close(peer);
                }
            }
        });
    }
    ~countingListener() {
        // The order matters: the thread has to see the flag and end before the socket it polls is
        // closed. There is no thread to join if the constructor gave up early.
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    int port = 0;
    std::atomic<int> connections{0};

private:
    int m_fd = -1;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

TEST_F(MediaManagerRoot, FetchesOnlyTheLocationsItsPlayersAskedFor) {
    manager.setRootFolder(root.string());
    const countingListener peer;
    ASSERT_NE(peer.port, 0);
    const std::string base = "http://127.0.0.1:" + std::to_string(peer.port);
    const std::string asked = base + "/asked.mp4?a=1&b=2";
    manager.allowLocation(asked);
    manager.allowLocation("gopher://127.0.0.1/asked.mp4"); // not a location the server fetches
    struct Case {
        const char* what;
        std::string path;
        bool fetched;
    };
    // The whole location has to match, query included, after escapes are decoded:
    // asked.mp4%3Fa=1%26b=2 becomes asked.mp4?a=1&b=2. The other requests have to be refused
    // before a connection is made, which the peer's count shows.
    const Case cases[] = {
        {"a location no player asked for", "zivevudi&path=" + base + "/other.mp4", false},
        {"an asked location with another query", "zivevudi&path=" + base + "/asked.mp4?a=1",
         false},
        {"an asked location without the request prefix", asked, false},
        {"a scheme the server does not fetch", "zivevudi&path=gopher://127.0.0.1/asked.mp4",
         false},
        {"the asked location", "zivevudi&path=" + base + "/asked.mp4%3Fa=1%26b=2", true},
    };
    for (const Case& c : cases) {
        const int before = peer.connections;
        zelUInt32 handle = 0;
        // The peer answers nothing: even the asked location does not open.
        EXPECT_NE(manager.resolve(c.path, handle), 0) << c.what;
        EXPECT_EQ(peer.connections > before, c.fetched) << c.what;
    }
    EXPECT_EQ(manager.getLinkCount(), 0u);
}

TEST_F(MediaManagerRoot, CancelsTheReadsOfOneLocationAtOnceAndNoOther) {
    setenv("no_proxy", "*", 1); // the servers are on loopback
    // A minute without a byte before a read gives up on its own.
    zelInternetTimeouts timeouts;
    timeouts.stallMs = 60000;
    setInternetTimeouts(timeouts);
    testPeers::httpServer stalling;
    testPeers::httpServer sending;
    ASSERT_NE(stalling.port(), 0);
    ASSERT_NE(sending.port(), 0);
    const std::string movie = testPeers::fileContents(fixture);
    stalling.put("/a.mp4", movie);
    sending.put("/a.mp4", movie);
    const std::string stalled = stalling.url("/a.mp4");
    const std::string other = sending.url("/a.mp4");
    manager.allowLocation(stalled);
    manager.allowLocation(other);
    zelUInt32 stalledLink = 0;
    zelUInt32 otherLink = 0;
    // Both are resolved while the servers still send whole files; the stall set afterwards meets
    // the reader, not the opening of the link.
    ASSERT_EQ(manager.resolve("zivevudi&path=" + stalled, stalledLink), 0);
    ASSERT_EQ(manager.resolve("zivevudi&path=" + other, otherLink), 0);
    // Both tracks' samples pass the middle of the file, where the server stops sending.
    stalling.stallAt(static_cast<long long>(movie.size() / 2));
    kemro::test::readingToTheEnd waiting(manager.createTrackReader(stalledLink, 1));
    kemro::test::readingToTheEnd reading(manager.createTrackReader(otherLink, 1));
    ASSERT_TRUE(waiting.started()) << "the reader's file opened";
    EXPECT_EQ(waiting.ended().wait_for(std::chrono::milliseconds(300)), std::future_status::timeout)
        << "the reader waits in the middle of the file";

    manager.cancelReadsOf(other + "?no"); // no link of that name: nothing happens
    manager.cancelReadsOf(stalled);
    // 30 seconds is half of the stall timeout of 60000 ms, so an end within it comes from the
    // cancel and not from the timeout.
    ASSERT_EQ(waiting.ended().wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the read still waits";
    const auto [status, failure] = waiting.ended().get();
    EXPECT_EQ(status, zel::mediaSvc::readNoChunk);
    EXPECT_EQ(failure, "was let go of while it played (its reads were cancelled)");
    ASSERT_EQ(reading.ended().wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(reading.ended().get().first, zel::mediaSvc::readEndOfStream)
        << "the other location's reader read on to its end";
    EXPECT_GT(reading.units(), waiting.units());
    // Puts the defaults back: the timeouts are set outside the manager, so later tests would
    // otherwise get the long ones.
    setInternetTimeouts({});
}

TEST_F(MediaManagerRoot, ResolvesNamesWithBlanksHashesPercentsQuestionMarksAndNonAscii) {
    manager.setRootFolder(root.string());
    struct Case {
        std::string file;
        std::string requested; // as the request's path spells it
    };
    // A bare "?" is part of a file name here, not the start of a query, and "+" stays a plus
    // rather than becoming a blank.
    const Case cases[] = {
        {"two  blanks.mp4", "two%20%20blanks.mp4"},
        {"hash#1.mp4", "hash%231.mp4"},
        {"per%cent.mp4", "per%25cent.mp4"},
        {"100%.mp4", "100%.mp4"}, // a lone "%" stays as it is
        {"what?.mp4", "what%3F.mp4"},
        {"what?.mp4", "what?.mp4"},
        {"pl+us.mp4", "pl+us.mp4"},
        {"caf\xc3\xa9 \xe6\x97\xa5.mp4", "caf%C3%A9%20%E6%97%A5.mp4"},
    };
    for (const Case& c : cases) {
        // Two cases share what?.mp4, and placing it twice would throw.
        if (!fs::exists(root / c.file))
            place(root / c.file);
        zelUInt32 handle = 0;
        EXPECT_EQ(manager.resolve("zivevudi&path=" + root.string() + "/" + c.requested, handle), 0)
            << c.requested;
        manager.releaseLink(handle);
    }
}

TEST(MediaManager, DecodesEveryEscapeOfAResourcePath) {
    mediaManager manager("/base", 1, zelTimeValue{0, 500000});
    EXPECT_EQ(manager.resolvePath("zivevudi&path=/a%20%20b"), "/base/a  b");
    EXPECT_EQ(manager.resolvePath("/a%2fb%41"), "/base/a/bA");
    // The prefix counts only at the very start; elsewhere it is part of the path. The base folder
    // is put in front as plain text, without adding a slash.
    EXPECT_EQ(manager.resolvePath("x&zivevudi&path=/a"), "/basex&zivevudi&path=/a");
    // An escape needs two hex digits, so "%", "%4" and "%zz" stay as written.
    EXPECT_EQ(manager.resolvePath("/50%"), "/base/50%");
    EXPECT_EQ(manager.resolvePath("/50%4"), "/base/50%4");
    EXPECT_EQ(manager.resolvePath("/5%zz"), "/base/5%zz");
}

TEST(MediaManager, StartsAndStopsItsThread) {
    mediaManager manager("", 1, zelTimeValue{0, 10000});
    ASSERT_EQ(manager.open(), 0);
    // A second open() is refused and leaves the running thread alone.
    EXPECT_EQ(manager.open(), -1);
    EXPECT_TRUE(manager.isRunning());
    EXPECT_EQ(manager.shutdown(), 0);
    EXPECT_FALSE(manager.isRunning());
}

} // namespace
