// The listener and the announcer on loopback inside a network namespace of
// the test's own (support/NetworkNamespace.h), with raw SAP datagrams as a
// foreign announcer would send them.

#include "NetworkNamespace.h"
#include "common/utils/sockets.h"
#include "server/sap/sapAnnouncer.h"
#include "server/sap/sapListener.h"

#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fstream>
#include <set>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

using namespace std::chrono_literals;
using zel::common::utils::datagramSocket;
using zel::common::utils::inetAddress;
using zel::sap::sapKey;

namespace {

// A session description that differs between calls in its s= line alone, which is the part
// recorder picks out to tell sessions apart. The name is put in as it stands, so it must not
// contain a line break.
std::string ismaSdp(const std::string& name) {
    return "v=0\r\n"
           "o=- 3930000000 3930000001 IN IP4 127.0.0.1\r\n"
           "s=" + name + "\r\n"
           "t=0 0\r\n"
           "a=ISMA-compliance:1,1.0,1\r\n"
           "m=video 0 RTP/AVP 97\r\n"
           "a=rtpmap:97 MP4V-ES/90000\r\n"
           "a=control:trackID=3\r\n"
           "a=mpeg4-esid:3\r\n";
}

// Builds a SAP packet: flags, an authentication length of 0, the hash and the IPv4 origin with the
// high byte first, then the payload type and the description. A hash of 0x002a becomes the bytes
// 00 2a, and the origin 0x7f000001 becomes 7f 00 00 01.
std::vector<zelUInt8> datagram(zelUInt8 flags, zelUInt16 hash, zelUInt32 origin,
                               const std::string& sdp) {
    std::vector<zelUInt8> out = {flags, 0, static_cast<zelUInt8>(hash >> 8),
                                 static_cast<zelUInt8>(hash),
                                 static_cast<zelUInt8>(origin >> 24),
                                 static_cast<zelUInt8>(origin >> 16),
                                 static_cast<zelUInt8>(origin >> 8),
                                 static_cast<zelUInt8>(origin)};
    // The payload type ends with a zero byte in the packet. It is appended by hand because a
    // string made from a literal stops before the terminator.
    const std::string type = std::string("application/sdp") + '\0';
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), sdp.begin(), sdp.end());
    return out;
}

// What the listener reported, in order: "new <key> <s=>" and "deleted <key>".
class recorder : public zel::sap::iSapListenerObserver {
public:
    void onAnnouncement(const sapKey& key, const char* text, zelUInt32 length,
                        zelUInt32) override {
        const std::string sdp(text, length);
        // The line break in the search text keeps an "s=" inside another line from matching. The
        // name runs from three characters after the match up to the carriage return, so
        // "\ns=first\r" gives "first". A description without such a line must not reach this
        // point.
        const std::size_t s = sdp.find("\ns=");
        add("new " + key.toString() + " " + sdp.substr(s + 3, sdp.find('\r', s) - s - 3));
    }
    void onAnnouncementDeleted(const sapKey& key, zelUInt32) override {
        add("deleted " + key.toString());
    }
    // Waits until `count` events came; all of them.
    std::vector<std::string> waitFor(std::size_t count, std::chrono::milliseconds within = 5s) {
        std::unique_lock<std::mutex> lock(m_lock);
        // A timeout is not reported: the list is then shorter than count, and it can also be
        // longer if more events came. Callers compare the size or the contents, and some wait for
        // an event that must not come.
        m_changed.wait_for(lock, within, [&] { return m_events.size() >= count; });
        return m_events;
    }

private:
    void add(const std::string& event) {
        // Events come from the listener's thread while the test waits in waitFor(), so the list is
        // changed under the lock and the waiter is woken for each one.
        std::lock_guard<std::mutex> guard(m_lock);
        m_events.push_back(event);
        m_changed.notify_all();
    }
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
};

class sender {
public:
    // Sends multicast through the loopback interface, where the listeners of these tests pick it
    // up.
    sender() { m_socket.setMulticastInterface("127.0.0.1"); }
    void send(const std::vector<zelUInt8>& bytes, const char* group = "224.2.127.254",
              zelUInt16 port = 9875) {
        // A failed ASSERT in a helper marks the test as failed but returns from send() only, so
        // the test body goes on.
        ASSERT_EQ(m_socket.sendTo(bytes.data(), bytes.size(), inetAddress(port, group)),
                  static_cast<long>(bytes.size()));
    }

private:
    datagramSocket m_socket;
};

constexpr zelUInt32 loopback = 0x7f000001;

// Linux keeps one directory per thread under /proc/self/task, named by the thread's id. Comparing
// two of these sets shows which thread was started in between.
std::set<std::string> threadsOfThisProcess() {
    std::set<std::string> out;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (struct dirent* entry = ::readdir(dir))
            if (entry->d_name[0] != '.')
                out.insert(entry->d_name);
        ::closedir(dir);
    }
    return out;
}

// The kernel counts a voluntary switch whenever a thread gives up the processor to wait, so the
// growth of this number shows how often the thread woke and slept again. A thread that no longer
// exists gives -1.
long wakeUps(const std::string& thread) {
    std::ifstream status("/proc/self/task/" + thread + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
            return std::stol(line.substr(line.find(':') + 1));
    return -1;
}

} // namespace

TEST(SapListener, ListsAnnouncementsOnceAndDropsWhatItMustNotHold) {
    kemro::test::networkNamespace space("listen");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        // Declared before the listener and so destroyed after it, because the listener reports to
        // it for as long as it lives. The listener itself is made inside enter(), so that the
        // thread it starts belongs to the namespace.
        recorder events;
        zel::sap::sapListenerImpl listener(&events);
        listener.setAddresses({inetAddress(9875, "224.2.127.254")}, 1);
        sender peer;
        // Until the listener has taken its socket in, announcements may be missed.
        for (int i = 0; i < 100 && listener.getListening().empty(); ++i)
            std::this_thread::sleep_for(10ms);

        peer.send(datagram(0x20, 0x002a, loopback, ismaSdp("first")));
        // A session is known by its origin and hash. This text differs but the key does not, so no
        // second event is expected.
        peer.send(datagram(0x20, 0x002a, loopback, ismaSdp("changed")));     // same key
        peer.send(datagram(0x20, 0x0000, loopback, ismaSdp("hash zero")));   // no hash
        peer.send(datagram(0x20, 0x0001, 0, ismaSdp("no origin")));          // origin 0: kept
        // The version is in the top three bits of the flags: 0x20 is version 1 and 0x40 is version
        // 2.
        peer.send(datagram(0x40, 0x0002, loopback, ismaSdp("version two"))); // V=2
        peer.send(datagram(0x20, 0x0003, loopback, "v=0\r\ns=not isma\r\n"));
        // A description of more than 17000 bytes, which the listener is expected to drop.
        peer.send(datagram(0x20, 0x0004, loopback, ismaSdp(std::string(17000, 'x'))));
        // 0x24 is version 1 with the deletion bit 0x04. Deleting a key that is not held must pass
        // without an event.
        peer.send(datagram(0x24, 0x0099, loopback, ismaSdp("never announced")));
        peer.send(datagram(0x21, 0x0006, loopback, ismaSdp("compressed"))); // C=1: unreadable
        peer.send(datagram(0x22, 0x0007, loopback, ismaSdp("encrypted")));  // E=1: unreadable
        // Sent last as a marker. Once it has been reported, the datagrams sent before it have been
        // dealt with, so an event that one of them wrongly caused would already stand in the list.
        peer.send(datagram(0x20, 0x0005, loopback, ismaSdp("second")));
        // An origin of 0.0.0.0 is what VLC sends: that announcement is listed by its hash.
        EXPECT_EQ(events.waitFor(3), (std::vector<std::string>{"new 7f000001-002a first",
                                                                 "new 00000000-0001 no origin",
                                                                 "new 7f000001-0005 second"}));
        EXPECT_EQ(listener.getEntryCount(), 3u);

        // The same key with the deletion bit set removes the entry that "first" created.
        peer.send(datagram(0x24, 0x002a, loopback, ismaSdp("first")));
        EXPECT_EQ(events.waitFor(4).back(), "deleted 7f000001-002a");
        // The key is reported as new again, which shows that the entry is really gone; one still
        // held would have kept this quiet, as it did for "changed".
        peer.send(datagram(0x20, 0x002a, loopback, ismaSdp("again")));
        EXPECT_EQ(events.waitFor(5).back(), "new 7f000001-002a again");
    })) << "the namespace could not be entered";
}

TEST(SapListener, SleepsWhileNothingIsAnnouncedAndWakesForCommandsAndDatagrams) {
    kemro::test::networkNamespace space("quiet");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        recorder events;
        // Taken just before the listener is built, so the one id missing from this set is the
        // listener's thread.
        const std::set<std::string> before = threadsOfThisProcess();
        zel::sap::sapListenerImpl listener(&events);
        std::string thread;
        for (const std::string& id : threadsOfThisProcess())
            if (!before.count(id))
                thread = id;
        ASSERT_FALSE(thread.empty());

        // The listener's thread may already be asleep with nothing to listen to, so this command
        // has to wake it.
        listener.setAddresses({inetAddress(9875, "224.2.127.254")}, 1);
        for (int i = 0; i < 500 && listener.getListening().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        ASSERT_EQ(listener.getListening().size(), 1u) << "the address command was not applied";

        // Listening with nothing announced and nothing held: no passes at all.
        const long start = wakeUps(thread);
        std::this_thread::sleep_for(1s);
        // The bound of 3 leaves room for a stray wake-up. A thread that looked for work every 100
        // ms would add about ten in this second.
        EXPECT_LE(wakeUps(thread) - start, 3) << "the listener woke while nothing happened";

        // A datagram still arrives at once.
        sender peer;
        peer.send(datagram(0x20, 7, loopback, ismaSdp("quiet")));
        EXPECT_EQ(events.waitFor(1, 5s).size(), 1u);
    })) << "the namespace could not be entered";
}

TEST(SapListener, HoldsAtMostAThousandSessionsAndForgetsThoseNotAnnouncedAgain) {
    kemro::test::networkNamespace space("bounds");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        recorder events;
        zel::sap::sapListenerImpl listener(&events);
        listener.setAddresses({inetAddress(9875, "224.2.127.254")}, 1);
        for (int i = 0; i < 100 && listener.getListening().empty(); ++i)
            std::this_thread::sleep_for(10ms);
        sender peer;
        // Starts at 1 because a hash of 0 is not listed, and ends one above the limit of 1000.
        for (zelUInt16 hash = 1; hash <= 1001; ++hash) {
            peer.send(datagram(0x20, hash, loopback, ismaSdp("s" + std::to_string(hash))));
            if (hash % 50 == 0) // let the listener keep up with the socket's buffer
                events.waitFor(hash, 2s);
        }
        // Waits for an event that should not come, so normally the whole second passes. It gives
        // the listener time to take in the last datagram and refuse it.
        events.waitFor(1001, 1s);
        EXPECT_EQ(listener.getEntryCount(), 1000u);

        // Nothing is announced again from here on, so with the shorter lifetime every entry held
        // runs out.
        listener.setEntryLifetime(300ms);
        // 1000 sessions reported as new and 1000 as deleted. The exact total also shows that
        // session 1001 neither was listed nor pushed another one out.
        const auto gone = events.waitFor(2000, 5s);
        EXPECT_EQ(gone.size(), 2000u);
        EXPECT_EQ(listener.getEntryCount(), 0u);
    })) << "the namespace could not be entered";
}

TEST(SapAnnouncer, AnnouncesUntilRemovedAndOnTheSapPort) {
    kemro::test::networkNamespace space("announce");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        recorder events;
        zel::sap::sapListenerImpl listener(&events);
        // Two groups, both on the SAP port, because the announcements below go to different
        // groups.
        listener.setAddresses({inetAddress(9875, "224.2.127.254"), inetAddress(9875, "239.1.2.3")},
                              1);
        // Waits for both sockets, since an announcement sent before its group is joined would be
        // missed.
        for (int i = 0; i < 100 && listener.getListening().size() < 2; ++i)
            std::this_thread::sleep_for(10ms);

        zel::sap::sapAnnouncer announcer;
        ASSERT_EQ(announcer.start(nullptr), 0);
        zelUInt16 first = 0;
        ASSERT_EQ(announcer.addAnnouncement(
                      std::make_unique<zel::sap::sapTextEntry>(ismaSdp("ours")), 200,
                      inetAddress(9875, "224.2.127.254"), inetAddress(0, "127.0.0.1"), first),
                  0);
        EXPECT_EQ(first, 1);
        // The key is made of the interface address given as origin and the hash that
        // addAnnouncement() handed back, here 7f000001-0001.
        const std::string key = sapKey{loopback, first}.toString();
        const std::vector<std::string> firstEvents = events.waitFor(1, 2s);
        ASSERT_FALSE(firstEvents.empty());
        EXPECT_EQ(firstEvents[0], "new " + key + " ours");

        // Another port in the destination still goes to the SAP port.
        zelUInt16 second = 0;
        ASSERT_EQ(announcer.addAnnouncement(
                      std::make_unique<zel::sap::sapTextEntry>(ismaSdp("elsewhere")), 200,
                      inetAddress(5000, "239.1.2.3"), inetAddress(0, "127.0.0.1"), second),
                  0);
        EXPECT_EQ(second, 2);
        EXPECT_EQ(events.waitFor(2, 2s).back(), "new " + (sapKey{loopback, second}).toString() +
                                                    " elsewhere");

        // Removing an announcement also tells the listeners, which is seen as the deletion event
        // that follows.
        EXPECT_EQ(announcer.removeAnnouncement(first), 0);
        EXPECT_EQ(events.waitFor(3, 2s).back(), "deleted " + key);
        // The hash is no longer known, so a second removal returns 1.
        EXPECT_EQ(announcer.removeAnnouncement(first), 1);

        // An announcer on no particular interface sends origin 0.0.0.0, as VLC does: listed
        // under its hash.
        zelUInt16 third = 0;
        ASSERT_EQ(announcer.addAnnouncement(
                      std::make_unique<zel::sap::sapTextEntry>(ismaSdp("anywhere")), 100,
                      inetAddress(9875, "224.2.127.254"), inetAddress(), third),
                  0);
        const auto seen = events.waitFor(4, 2s);
        ASSERT_EQ(seen.size(), 4u);
        // With no interface address the origin part of the key is 00000000, and the hash alone
        // tells the session apart.
        EXPECT_EQ(seen.back(), "new " + (sapKey{0u, third}).toString() + " anywhere");
        announcer.shutdown();
    })) << "the namespace could not be entered";
}

TEST(SapAnnouncer, SendsToTheDestinationsOwnPortWhenAskedTo) {
    kemro::test::networkNamespace space("ownport");
    if (!space.ready())
        GTEST_SKIP() << space.reason();
    ASSERT_TRUE(space.enter([&] {
        recorder onSapPort;
        recorder onOwnPort;
        // Both listeners join the same group and differ only in the port, so what each recorder
        // sees shows which port was used.
        zel::sap::sapListenerImpl sapPort(&onSapPort);
        zel::sap::sapListenerImpl ownPort(&onOwnPort);
        sapPort.setAddresses({inetAddress(9875, "239.1.2.4")}, 1);
        ownPort.setAddresses({inetAddress(5004, "239.1.2.4")}, 1);
        // Waits until both are listening, because the test also draws conclusions from what a
        // listener did not receive.
        for (int i = 0; i < 100 && (sapPort.getListening().empty() ||
                                    ownPort.getListening().empty());
             ++i)
            std::this_thread::sleep_for(10ms);

        zel::sap::sapAnnouncer announcer;
        ASSERT_EQ(announcer.start(nullptr), 0);
        zelUInt16 given = 0;
        ASSERT_EQ(announcer.addAnnouncement(
                      std::make_unique<zel::sap::sapTextEntry>(ismaSdp("own port")), 100,
                      inetAddress(5004, "239.1.2.4"), inetAddress(0, "127.0.0.1"), given,
                      zel::sap::sapAnnouncer::port::given),
                  0);
        // The destination's port 5004 is kept because port::given is passed; the calls in the test
        // above leave that argument out and end up on 9875.
        const auto seen = onOwnPort.waitFor(1, 2s);
        ASSERT_EQ(seen.size(), 1u);
        EXPECT_EQ(seen[0], "new " + (sapKey{loopback, given}).toString() + " own port");

        // Without a port of its own the destination is reached on the SAP port.
        zelUInt16 bare = 0;
        // Port 0 cannot be sent to, so even with port::given the announcer falls back to 9875.
        ASSERT_EQ(announcer.addAnnouncement(
                      std::make_unique<zel::sap::sapTextEntry>(ismaSdp("sap port")), 100,
                      inetAddress(0, "239.1.2.4"), inetAddress(0, "127.0.0.1"), bare,
                      zel::sap::sapAnnouncer::port::given),
                  0);
        const auto onSap = onSapPort.waitFor(1, 2s);
        ASSERT_EQ(onSap.size(), 1u);
        EXPECT_EQ(onSap[0], "new " + (sapKey{loopback, bare}).toString() + " sap port");
        // Neither went where it was not sent.
        EXPECT_EQ(onOwnPort.waitFor(2, 300ms).size(), 1u);
        // Each of these waits for a second event that must not come, and so takes its full 300 ms
        // when the test passes.
        EXPECT_EQ(onSapPort.waitFor(2, 300ms).size(), 1u);
        announcer.shutdown();
    })) << "the namespace could not be entered";
}
