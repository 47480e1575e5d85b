// Multicast membership on hosts of our own: network namespaces that the test
// makes and removes, joined by veth pairs, so that no datagram and no
// membership report reaches a real network.

#include "common/utils/sockets.h"
#include "common/utils/zelSocketApi.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

using namespace zel::common::utils;

namespace {

bool run(const std::string& command) {
    return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Namespaces named after this process, removed (with their veth ends) when
// the object goes, whatever happened in between.
class namespaces {
public:
    ~namespaces() {
        for (const std::string& name : m_names)
            run("ip netns del " + name);
    }
    // The new namespace's name, or empty when none could be made.
    std::string add(const std::string& suffix) {
        const std::string name = "kemro-mc-" + std::to_string(getpid()) + "-" + suffix;
        if (!run("ip netns add " + name))
            return {};
        m_names.push_back(name);
        return name;
    }

private:
    std::vector<std::string> m_names;
};

// Runs `body` on a thread of its own that has entered the namespace: sockets
// made there, and the interface list read there, belong to it.
void inNamespace(const std::string& name, const std::function<void()>& body) {
    std::thread thread([&] {
        const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << name << ": " << std::strerror(errno);
        const int entered = setns(fd, CLONE_NEWNET);
        const int error = errno;
        close(fd);
        ASSERT_EQ(entered, 0) << name << ": " << std::strerror(error);
        body();
    });
    thread.join();
}

// True when a datagram with `text` arrives within the time; anything else
// that arrives fails the test.
bool receives(multicastDatagramSocket& member, const std::string& text, int timeoutMs) {
    zel::sys::pollEntry entry{member.getHandle(), zel::sys::pollRead, 0};
    if (zel::sys::pollSockets(&entry, 1, timeoutMs) != 1)
        return false;
    char buffer[256] = {};
    const long n = member.receiveFrom(buffer, sizeof buffer - 1, nullptr);
    EXPECT_EQ(std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0), text);
    return n > 0;
}

constexpr int arrives = 3000;  // ms to wait for a datagram that must come
constexpr int staysAway = 300; // ms to wait for one that must not

} // namespace

TEST(MulticastNamespace, JoinsAndLeavesOnTheInterfacesOfAHost) {
    if (geteuid() != 0)
        GTEST_SKIP() << "making network namespaces needs root";
    if (!run("ip -V"))
        GTEST_SKIP() << "the ip command (iproute2) is not installed";
    namespaces made;
    // host: loopback and two interfaces; peer: the other ends; lone: loopback only.
    const std::string host = made.add("host");
    if (host.empty())
        GTEST_SKIP() << "no network namespace can be made here (ip netns add failed)";
    const std::string peer = made.add("peer");
    const std::string lone = made.add("lone");
    ASSERT_FALSE(peer.empty());
    ASSERT_FALSE(lone.empty());
    for (const std::string& command : {
             "ip -n " + host + " link set lo up",
             "ip -n " + host + " link add a1 type veth peer name b1 netns " + peer,
             "ip -n " + host + " link add a2 type veth peer name b2 netns " + peer,
             "ip -n " + host + " addr add 10.211.1.1/24 dev a1",
             "ip -n " + host + " addr add 10.211.2.1/24 dev a2",
             "ip -n " + peer + " addr add 10.211.1.2/24 dev b1",
             "ip -n " + peer + " addr add 10.211.2.2/24 dev b2",
             "ip -n " + host + " link set a1 up",
             "ip -n " + host + " link set a2 up",
             "ip -n " + peer + " link set b1 up",
             "ip -n " + peer + " link set b2 up",
         })
        ASSERT_TRUE(run(command)) << command;

    const inetAddress group(47001, "239.255.77.1");
    datagramSocket overB1;
    datagramSocket overB2;
    inNamespace(peer, [&] {
        ASSERT_EQ(overB1.setMulticastInterface("10.211.1.2"), 0);
        ASSERT_EQ(overB2.setMulticastInterface("10.211.2.2"), 0);
        ASSERT_EQ(overB1.setMulticastTtl(1), 0);
        ASSERT_EQ(overB2.setMulticastTtl(1), 0);
    });
    const auto sendBoth = [&](const std::string& tag) {
        const std::string first = tag + " over a1";
        const std::string second = tag + " over a2";
        ASSERT_EQ(overB1.sendTo(first.data(), first.size(), group),
                  static_cast<long>(first.size()));
        ASSERT_EQ(overB2.sendTo(second.data(), second.size(), group),
                  static_cast<long>(second.size()));
    };

    // Without an interface: every interface but loopback.
    multicastDatagramSocket member;
    inNamespace(host, [&] {
        std::vector<inetAddress> interfaces;
        ASSERT_EQ(getInterfaceList(interfaces), 0);
        std::vector<std::string> texts;
        for (const inetAddress& address : interfaces)
            texts.push_back(address.getIpText());
        std::sort(texts.begin(), texts.end());
        EXPECT_EQ(texts, (std::vector<std::string>{"10.211.1.1", "10.211.2.1", "127.0.0.1"}));
        EXPECT_EQ(member.join(group, nullptr), 1);
    });
    sendBoth("joined");
    EXPECT_TRUE(receives(member, "joined over a1", arrives));
    EXPECT_TRUE(receives(member, "joined over a2", arrives));

    inNamespace(host, [&] { EXPECT_EQ(member.leave(group, nullptr), 1); });
    sendBoth("left");
    EXPECT_FALSE(receives(member, "", staysAway));
    inNamespace(host, [&] {
        errno = 0;
        EXPECT_EQ(member.leave(group, nullptr), -1); // no membership is left to drop
        EXPECT_EQ(errno, ENODEV);
    });

    // With an interface: that one only.
    EXPECT_EQ(member.join(group, "10.211.2.1"), 0);
    sendBoth("one");
    EXPECT_TRUE(receives(member, "one over a2", arrives));
    EXPECT_FALSE(receives(member, "", staysAway));
    EXPECT_EQ(member.leave(group, "10.211.2.1"), 0);
    EXPECT_EQ(member.leave(group, "10.211.2.1"), -1);

    // A host with at most one interface joins on the system's default one.
    inNamespace(lone, [&] {
        std::vector<inetAddress> interfaces;
        ASSERT_EQ(getInterfaceList(interfaces), 0);
        EXPECT_TRUE(interfaces.empty()); // loopback is still down
        multicastDatagramSocket nowhere;
        errno = 0;
        EXPECT_EQ(nowhere.join(group, nullptr), -1); // no route to the group: no default
        EXPECT_EQ(errno, ENODEV);
    });
    ASSERT_TRUE(run("ip -n " + lone + " link set lo up"));
    ASSERT_TRUE(run("ip -n " + lone + " route add 224.0.0.0/4 dev lo"));
    multicastDatagramSocket alone;
    datagramSocket local;
    inNamespace(lone, [&] {
        std::vector<inetAddress> interfaces;
        ASSERT_EQ(getInterfaceList(interfaces), 0);
        ASSERT_EQ(interfaces.size(), 1u);
        EXPECT_EQ(alone.join(group, nullptr), 1);
        ASSERT_EQ(local.setMulticastInterface("127.0.0.1"), 0);
    });
    const std::string text = "on the default interface";
    ASSERT_EQ(local.sendTo(text.data(), text.size(), group), static_cast<long>(text.size()));
    EXPECT_TRUE(receives(alone, text, arrives));
    inNamespace(lone, [&] { EXPECT_EQ(alone.leave(group, nullptr), 1); });
}
