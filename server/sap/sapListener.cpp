#include "server/sap/sapListener.h"

#include "common/utils/messageBlock.h"
#include "common/utils/zelSocketApi.h"
#include "protocols/sdp/zelSdpParser.h"

#include <cerrno>

using zel::common::utils::inetAddress;
using zel::common::utils::messageBlock;

namespace zel::sap {

namespace {

constexpr std::size_t maxDatagram = 65536;

} // namespace

sapMulticastHandler::sapMulticastHandler(const inetAddress& group) : m_group(group) {
    m_joined = m_socket.join(group, nullptr) >= 0;
    if (m_joined)
        zel::sys::setNonBlocking(m_socket.getHandle(), true);
}

sapMulticastHandler::~sapMulticastHandler() {
    if (m_joined)
        m_socket.leave(m_group, nullptr);
}

long sapMulticastHandler::receive(std::vector<zelUInt8>& buffer) {
    buffer.resize(maxDatagram);
    const long n = m_socket.receiveFrom(buffer.data(), buffer.size(), nullptr);
    if (n < 0)
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    buffer.resize(static_cast<std::size_t>(n));
    return n;
}

// The thread of the listener, ended by its quit message.
class sapListenerImpl::service : public zelService {
public:
    explicit service(sapListenerImpl& owner) : zelService("SAP Listener Svc", 0, false), m_owner(owner) {}
    ~service() override { shutdown(); }

    int start(void* /*argument*/) override { return startService(0); }
    int svc() override {
        if (!markRunning())
            return -1;
        m_owner.run();
        return 0;
    }
    // The thread waits on its sockets and the owner's wake handle, not on its message queue:
    // the flag and a wake end it, the quit message only completes the service's protocol.
    int shutdown() override {
        m_owner.m_stopping = true;
        zel::sys::signalWakeHandle(m_owner.m_wake);
        return postQuitAndWait(new messageBlock(1));
    }

private:
    sapListenerImpl& m_owner;
};

sapListenerImpl::sapListenerImpl(iSapListenerObserver* observer)
    : m_observer(observer), m_wake(zel::sys::createWakeHandle()),
      m_service(std::make_unique<service>(*this)) {
    m_lastExpiry = std::chrono::steady_clock::now();
    m_service->start(nullptr);
}

sapListenerImpl::~sapListenerImpl() {
    m_service->shutdown();
    m_service.reset();
    zel::sys::closeWakeHandle(m_wake);
}

void sapListenerImpl::post(command change) {
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        m_commands.push_back(std::move(change));
    }
    zel::sys::signalWakeHandle(m_wake);
}

int sapListenerImpl::setAddresses(const addressSet& addresses, zelUInt32 generation) {
    command change{command::kind::addresses, generation, {}};
    // The sockets are made here, in the caller's network, and handed over.
    for (const inetAddress& address : addresses) {
        auto handler = std::make_unique<sapMulticastHandler>(address);
        if (handler->isJoined())
            change.handlers.push_back(std::move(handler));
    }
    post(std::move(change));
    return 0;
}

void sapListenerImpl::start() {
    post({command::kind::start, 0, {}});
}

void sapListenerImpl::stop() {
    post({command::kind::stop, 0, {}});
}

void sapListenerImpl::reset(zelUInt32 generation) {
    post({command::kind::reset, generation, {}});
}

void sapListenerImpl::setEntryLifetime(std::chrono::milliseconds lifetime) {
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        m_lifetime = lifetime;
    }
    zel::sys::signalWakeHandle(m_wake);
}

std::size_t sapListenerImpl::getEntryCount() const {
    std::lock_guard<std::mutex> guard(m_tableLock);
    return m_table.size();
}

std::vector<inetAddress> sapListenerImpl::getListening() const {
    std::lock_guard<std::mutex> guard(m_tableLock);
    std::vector<inetAddress> out;
    for (const auto& handler : m_handlers)
        out.push_back(handler->getGroup());
    return out;
}

void sapListenerImpl::run() {
    while (!m_stopping) {
        applyCommands();
        pollOnce();
        expire();
    }
}

void sapListenerImpl::applyCommands() {
    std::deque<command> commands;
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        commands.swap(m_commands);
    }
    for (command& next : commands) {
        std::vector<std::unique_ptr<sapMulticastHandler>> gone;
        std::lock_guard<std::mutex> guard(m_tableLock);
        switch (next.what) {
        case command::kind::addresses:
            gone.swap(m_handlers);
            m_handlers = std::move(next.handlers);
            m_table.clear();
            m_generation = next.generation;
            break;
        case command::kind::reset:
            m_table.clear();
            m_generation = next.generation;
            break;
        case command::kind::start:
            m_listening = true;
            break;
        case command::kind::stop:
            m_listening = false;
            break;
        }
    }
}

void sapListenerImpl::pollOnce() {
    // Sleeps until a datagram, a command or the next look at the entries' ages: no passes while
    // nothing happens (an empty table needs no look at all).
    std::vector<zel::sys::pollEntry> entries;
    bool listening;
    bool empty;
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        listening = m_listening;
        empty = m_table.empty();
    }
    if (listening)
        for (const auto& handler : m_handlers)
            entries.push_back({handler->getHandle(), zel::sys::pollRead, 0});
    const std::size_t sockets = entries.size();
    entries.push_back({m_wake, zel::sys::pollRead, 0});
    const int timeoutMs = empty ? -1 : static_cast<int>(expiryPeriod().count());
    if (zel::sys::pollSockets(entries.data(), entries.size(), timeoutMs) <= 0)
        return;
    if (entries[sockets].ready)
        zel::sys::drainWakeHandle(m_wake);
    entries.resize(sockets);
    std::vector<std::size_t> failed;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].ready)
            continue;
        const long n = m_handlers[i]->receive(m_datagram);
        if (n < 0)
            failed.push_back(i);
        else if (n > 0)
            dispatch(m_datagram);
    }
    // A socket that fails to read is no longer listened to, until the next address set.
    if (!failed.empty()) {
        std::lock_guard<std::mutex> guard(m_tableLock);
        for (auto it = failed.rbegin(); it != failed.rend(); ++it)
            m_handlers.erase(m_handlers.begin() + static_cast<std::ptrdiff_t>(*it));
    }
}

void sapListenerImpl::dispatch(const std::vector<zelUInt8>& datagram) {
    sapPacket packet;
    if (packet.parse(datagram.data(), datagram.size()) != 0)
        return;
    // An origin of 0.0.0.0 is what some senders (VLC) write: the hash alone must name the
    // announcement then.
    if (packet.getHash() == 0)
        return;
    const sapKey key = packet.getKey();
    const sapPayload* payload = packet.getPayload();
    const auto now = std::chrono::steady_clock::now();
    zelUInt32 generation;
    if (packet.isDeletion()) {
        {
            std::lock_guard<std::mutex> guard(m_tableLock);
            if (m_table.erase(key) == 0)
                return;
            generation = m_generation;
        }
        if (m_observer)
            m_observer->onAnnouncementDeleted(key, generation);
        return;
    }
    // A compressed or encrypted payload is not a text this listener can read (RFC 2974 lets a
    // receiver that cannot decrypt or inflate it drop it): it is not listed as if it were one.
    if (!payload || payload->getLength() > maxSdpLength || payload->isCompressed() ||
        payload->isEncrypted())
        return;
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        const auto found = m_table.find(key);
        if (found != m_table.end()) {
            // A repeat keeps the entry alive and is not parsed again.
            found->second.lastSeen = now;
            return;
        }
        if (m_table.size() >= maxEntries)
            return;
    }
    const char* text = reinterpret_cast<const char*>(payload->getData());
    // Any sender's valid description is listed, not only those in this server's own form.
    if (zelSdpParser::parseAny(text, payload->getLength()).empty())
        return;
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        m_table[key] = {now};
        generation = m_generation;
    }
    if (m_observer)
        m_observer->onAnnouncement(key, text, payload->getLength(), generation);
}

std::chrono::milliseconds sapListenerImpl::expiryPeriod() {
    std::lock_guard<std::mutex> guard(m_commandLock);
    // About once a second, or as often as a short lifetime needs.
    return std::max(std::chrono::milliseconds(1),
                    std::min(std::chrono::milliseconds(1000), m_lifetime / 4));
}

void sapListenerImpl::expire() {
    const auto now = std::chrono::steady_clock::now();
    std::chrono::milliseconds lifetime;
    {
        std::lock_guard<std::mutex> guard(m_commandLock);
        lifetime = m_lifetime;
    }
    if (now - m_lastExpiry < expiryPeriod())
        return;
    m_lastExpiry = now;
    std::vector<sapKey> gone;
    zelUInt32 generation;
    {
        std::lock_guard<std::mutex> guard(m_tableLock);
        for (auto it = m_table.begin(); it != m_table.end();) {
            if (now - it->second.lastSeen >= lifetime) {
                gone.push_back(it->first);
                it = m_table.erase(it);
            } else {
                ++it;
            }
        }
        generation = m_generation;
    }
    if (m_observer)
        for (const sapKey& key : gone)
            m_observer->onAnnouncementDeleted(key, generation);
}

} // namespace zel::sap
