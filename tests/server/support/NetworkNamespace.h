#pragma once

// A network namespace of the test's own, with loopback up and the multicast
// range routed on it, so that SAP datagrams stay on this host and reach no
// real network. Making one needs root and iproute2; where it cannot be made,
// reason() says why and the test skips.

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace kemro::test {

class networkNamespace {
public:
    explicit networkNamespace(const std::string& suffix) {
        if (geteuid() != 0) {
            m_reason = "making network namespaces needs root";
            return;
        }
        if (!run("ip -V")) {
            m_reason = "the ip command (iproute2) is not installed";
            return;
        }
        const std::string name = "kemro-sap-" + std::to_string(getpid()) + "-" + suffix;
        if (!run("ip netns add " + name)) {
            m_reason = "no network namespace can be made here (ip netns add failed)";
            return;
        }
        m_name = name;
        if (!run("ip -n " + name + " link set lo up") ||
            !run("ip -n " + name + " route add 224.0.0.0/4 dev lo")) {
            m_reason = "loopback cannot carry multicast in the namespace";
            return;
        }
        m_ready = true;
    }
    ~networkNamespace() {
        if (!m_name.empty())
            run("ip netns del " + m_name);
    }

    bool ready() const { return m_ready; }
    const std::string& reason() const { return m_reason; }
    const std::string& name() const { return m_name; }

    // Runs `body` on a thread that has entered the namespace: the sockets
    // it makes, and the threads it starts, belong to the namespace. False
    // when the namespace could not be entered.
    bool enter(const std::function<void()>& body) const {
        bool entered = false;
        std::thread thread([&] {
            const int fd = open(("/run/netns/" + m_name).c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0)
                return;
            entered = setns(fd, CLONE_NEWNET) == 0;
            close(fd);
            if (entered)
                body();
        });
        thread.join();
        return entered;
    }

private:
    static bool run(const std::string& command) {
        return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
    }

    std::string m_name;
    std::string m_reason;
    bool m_ready = false;
};

} // namespace kemro::test
