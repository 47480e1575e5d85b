#pragma once

#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "common/utils/zelService.h"
#include "server/sap/sapPacket.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

class zelSdpDescription;

namespace zel::sap {

using addressSet = std::set<zel::common::utils::inetAddress>;

// Told of sessions as they are first announced and as they go. Every call
// comes on the listener's thread holding none of the listener's locks, and
// carries the generation of the listener's table: a reset or a new address
// set begins a new generation, so an observer that began one can tell
// reports made before the listener took it in.
class iSapListenerObserver {
public:
    virtual ~iSapListenerObserver() = default;
    virtual void onAnnouncement(const sapKey& key, const char* text, zelUInt32 length,
                                zelUInt32 generation) = 0;
    virtual void onAnnouncementDeleted(const sapKey& key, zelUInt32 generation) = 0;
};

// Receives SAP announcements on a set of multicast addresses.
class sapListener {
public:
    virtual ~sapListener() = default;
    // Forgets every announcement and listens on the set from then on; the
    // generation that begins. 0.
    virtual int setAddresses(const addressSet& addresses, zelUInt32 generation) = 0;
    virtual void start() = 0;
    virtual void stop() = 0;
    // Forgets every announcement; the observer is not told.
    virtual void reset(zelUInt32 generation) = 0;
};

// One multicast group and port being listened to.
class sapMulticastHandler {
public:
    // Joins the group on the system's interfaces; isJoined() tells whether it worked.
    explicit sapMulticastHandler(const zel::common::utils::inetAddress& group);
    ~sapMulticastHandler();

    bool isJoined() const { return m_joined; }
    int getHandle() const { return m_socket.getHandle(); }
    const zel::common::utils::inetAddress& getGroup() const { return m_group; }
    // One pending datagram: its length, 0 for none, -1 on a read error.
    long receive(std::vector<zelUInt8>& buffer);

private:
    zel::common::utils::inetAddress m_group;
    zel::common::utils::multicastDatagramSocket m_socket;
    bool m_joined = false;
};

// The listener: its thread ("sapLsnr") waits on the sockets of the listen
// addresses and a wake handle for commands, and keeps each announced session
// once; it wakes for nothing else but the entries' ages while it holds any.
//
// What the network can make it hold is bounded: at most maxEntries sessions,
// none whose SDP text is above maxSdpLength, and an entry that is not
// announced again within the entry lifetime (an hour, RFC 2974) goes as if
// deleted. The table changes on the listener's thread only; other threads
// hand it commands through a short queue whose lock guards nothing else, so
// no call into the listener ever waits for its thread, and its thread calls
// the observer holding no lock.
class sapListenerImpl : public sapListener {
public:
    static constexpr std::size_t maxEntries = 1000;
    static constexpr std::size_t maxSdpLength = 16384;
    static constexpr std::chrono::milliseconds defaultLifetime{3600 * 1000};

    // Starts the thread at once.
    explicit sapListenerImpl(iSapListenerObserver* observer);
    ~sapListenerImpl() override;

    int setAddresses(const addressSet& addresses, zelUInt32 generation) override;
    void start() override;
    void stop() override;
    void reset(zelUInt32 generation) override;

    // For tests and tools: a shorter lifetime, and what the table holds now.
    void setEntryLifetime(std::chrono::milliseconds lifetime);
    std::size_t getEntryCount() const;
    // Takes one datagram as the sockets hand them to the listener's thread, on the caller's
    // thread: for tools and checks that feed announcements without a network.
    void receive(const std::vector<zelUInt8>& datagram) { dispatch(datagram); }
    std::vector<zel::common::utils::inetAddress> getListening() const;

private:
    class service;
    struct entry {
        std::chrono::steady_clock::time_point lastSeen;
    };
    struct command {
        enum class kind { addresses, reset, start, stop } what;
        zelUInt32 generation = 0;
        std::vector<std::unique_ptr<sapMulticastHandler>> handlers;
    };

    // On the listener's thread.
    void run();
    void applyCommands();
    void pollOnce();
    void dispatch(const std::vector<zelUInt8>& datagram);
    void expire();
    std::chrono::milliseconds expiryPeriod();
    // Queues a command for the listener's thread and wakes it.
    void post(command change);

    iSapListenerObserver* m_observer;
    int m_wake = -1;                        // wakes the thread for a command or the end
    std::atomic<bool> m_stopping{false};
    std::unique_ptr<service> m_service;

    std::mutex m_commandLock;
    std::deque<command> m_commands;
    std::chrono::milliseconds m_lifetime{defaultLifetime};

    // The listener's thread's own, apart from the counts read under the table lock.
    mutable std::mutex m_tableLock;
    std::map<sapKey, entry> m_table;
    std::vector<std::unique_ptr<sapMulticastHandler>> m_handlers;
    bool m_listening = true;
    zelUInt32 m_generation = 0;
    std::vector<zelUInt8> m_datagram;
    std::chrono::steady_clock::time_point m_lastExpiry;
};

} // namespace zel::sap
