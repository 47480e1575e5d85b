/*
 * Sends session announcements periodically from one thread and withdraws them with a deletion
 * packet. The public calls wrap their work in a command block, post it to the service's queue and
 * wait on a future, so the maps need no lock. The thread waits for a command no longer than the
 * earliest timer allows, then fires what is due; a fired timer sends its session's packet and sets
 * the next one. The service must be started before a session can be added.
 */
#include "server/sap/sapAnnouncer.h"

#include "common/utils/messageBlock.h"
#include "runtime/zelClock.h"

#include <cerrno>
#include <future>

using zel::common::utils::inetAddress;
using zel::common::utils::messageBlock;

namespace zel::sap {

namespace {

// A command for the announcer's thread: the work and where its result goes.
// A block without work is the quit message.
class commandBlock : public messageBlock {
public:
    explicit commandBlock(std::function<int()> work)
        : messageBlock(nullptr, 0), m_work(std::move(work)) {}
    bool isQuit() const { return !m_work; }
    void run() { m_done.set_value(m_work()); }
    std::future<int> result() { return m_done.get_future(); }

private:
    std::function<int()> m_work;
    std::promise<int> m_done;
};

zelTimeValue now() {
    zelTimeValue time;
    clockNowTimeval(time.seconds, time.microseconds);
    return time;
}

// Works in 64 bits because ms times 1000 can exceed 32, then carries whole seconds: 900000
// microseconds plus 250 ms makes 1150000, so one second is added and 150000 remain.
zelTimeValue later(zelTimeValue time, zelUInt32 ms) {
    const zelInt64 micro = static_cast<zelInt64>(time.microseconds) + static_cast<zelInt64>(ms) * 1000;
    time.seconds += static_cast<zelInt32>(micro / 1000000);
    time.microseconds = static_cast<zelInt32>(micro % 1000000);
    return time;
}

} // namespace

sapAnnouncer::sapAnnouncer() : zelService("SAP Announcer Svc", 0, false) {}

sapAnnouncer::~sapAnnouncer() {
    shutdown();
}

int sapAnnouncer::start(void* /*argument*/) {
    return startService(0);
}

int sapAnnouncer::shutdown() {
    return postQuitAndWait(new commandBlock(nullptr));
}

int sapAnnouncer::svc() {
    if (!markRunning())
        return -1;
    for (;;) {
        messageBlock* block = nullptr;
        zelTimeValue deadline;
        const bool timed = !m_timers.empty();
        if (timed)
            deadline = m_timers.begin()->first;
        // Without timers no deadline is passed, so only a command ends the wait. A nonzero result
        // means there is no block to run, and the pass goes straight to the timers.
        if (getMessage(block, timed ? &deadline : nullptr) == 0) {
            auto* command = static_cast<commandBlock*>(block);
            if (command->isQuit()) {
                delete block;
                break;
            }
            command->run();
            delete block;
        }
        // Runs after commands as well as after timeouts, so a busy queue does not hold back due
        // packets and a session just added is sent in the same pass.
        fireDue();
    }
    // Withdrawn sessions are announced as gone when the announcer ends.
    while (!m_announcements.empty())
        remove(m_announcements.begin()->first);
    return 0;
}

int sapAnnouncer::runOnThread(std::function<int()> work) {
    auto* command = new commandBlock(std::move(work));
    // The future is taken before posting, because once the block is queued the thread may run and
    // delete it at any moment. A block that could not be queued still belongs to this method.
    std::future<int> result = command->result();
    if (!isStarted() || putMessage(command) != 0) {
        delete command;
        return -1;
    }
    return result.get();
}

int sapAnnouncer::addAnnouncement(std::unique_ptr<sapEntry> entry, zelUInt32 periodMs,
                                  const inetAddress& destination,
                                  const inetAddress& interfaceAddress, zelUInt16& identifier,
                                  port destinationPort) {
    inetAddress to = destination;
    if (destinationPort == port::sap || to.getPort() == 0)
        to.setPort(sapPort);
    zelUInt16 chosen = 0;
    // Capturing locals by reference works because this call blocks until the work has run. If add
    // fails, the entry was not moved and is destroyed when this method returns.
    const int result = runOnThread(
        [&] { return add(entry, periodMs, to, interfaceAddress, chosen); });
    identifier = chosen;
    // A negative result, meaning the work never ran, is reported as 1, while 203 passes through
    // unchanged.
    return result < 0 ? 1 : result;
}

int sapAnnouncer::removeAnnouncement(zelUInt16 identifier) {
    const int result = runOnThread([&] { return remove(identifier); });
    return result < 0 ? 1 : result;
}

int sapAnnouncer::add(std::unique_ptr<sapEntry>& entry, zelUInt32 periodMs,
                      const inetAddress& destination, const inetAddress& interfaceAddress,
                      zelUInt16& identifier) {
    auto session = std::make_unique<announcement>();
    inetAddress local = interfaceAddress;
    local.setPort(0);
    if (!local.isValid())
        local.set(0, 0u);
    if (session->socket.bind(local) != 0 && errno != EADDRINUSE)
        return socketFailed;
    session->socket.setMulticastTtl(255);
    if (local.getIp() != 0)
        session->socket.setMulticastInterface(local.getIpText().c_str());
    zelUInt16 next = m_lastIdentifier;
    bool found = false;
    // Searches onward from the last identifier, trying each of 1 to 65535 at most once: after
    // 65535 comes 1. Zero is skipped, since the listener ignores packets with hash 0.
    for (int tries = 0; tries < 65535 && !found; ++tries) {
        next = next == 65535 ? 1 : static_cast<zelUInt16>(next + 1);
        found = m_announcements.count(next) == 0;
    }
    if (!found)
        return 1;
    m_lastIdentifier = next;
    session->identifier = next;
    session->entry = std::move(entry);
    session->periodMs = periodMs;
    session->destination = destination;
    m_announcements[next] = std::move(session);
    m_timers.emplace(now(), next);
    identifier = next;
    return 0;
}

int sapAnnouncer::remove(zelUInt16 identifier) {
    const auto found = m_announcements.find(identifier);
    if (found == m_announcements.end())
        return 1;
    // Timers go along with the session; one left behind would fire for a later session that was
    // given the same identifier.
    for (auto it = m_timers.begin(); it != m_timers.end();)
        it = it->second == identifier ? m_timers.erase(it) : std::next(it);
    // The deletion is sent before the erase, which destroys the socket and entry it needs.
    sendPacket(*found->second, true);
    m_announcements.erase(found);
    return 0;
}

void sapAnnouncer::fireDue() {
    // The time is read once, so a timer set again for a later moment waits for the next pass
    // instead of extending this loop.
    const zelTimeValue time = now();
    while (!m_timers.empty() && !(time < m_timers.begin()->first)) {
        const zelUInt16 identifier = m_timers.begin()->second;
        m_timers.erase(m_timers.begin());
        const auto found = m_announcements.find(identifier);
        if (found == m_announcements.end())
            continue;
        sendPacket(*found->second, false);
        // Counts the period from now, not from the missed deadline, so a delayed thread does not
        // send a burst to catch up.
        m_timers.emplace(later(now(), found->second->periodMs), identifier);
    }
}

int sapAnnouncer::sendPacket(announcement& session, bool deletion) {
    const zelUInt8* data = nullptr;
    zelUInt32 length = 0;
    if (deletion)
        session.entry->getDeletion(data, length);
    else
        session.entry->getAnnouncement(data, length);
    // The payload only points at the entry's bytes, so the entry must outlive the packet, which is
    // serialized before this method returns.
    auto payload = std::make_unique<sapPayload>(data, length, false, false, "application/sdp");
    inetAddress origin;
    if (session.socket.getLocalAddress(origin) != 0)
        origin.set(0, 0u);
    const sapPacket packet(deletion ? sapPacket::deletion : sapPacket::announcement,
                           session.identifier, origin, std::move(payload));
    const std::vector<zelUInt8> bytes = packet.serialize();
    const long sent = session.socket.sendTo(bytes.data(), bytes.size(), session.destination);
    return sent == static_cast<long>(bytes.size()) ? 0 : sendFailed;
}

} // namespace zel::sap
