/*
 * Runs a worker's loop: run the timers that are due, take one message, carry it out on the session
 * its handle names, until a quit arrives. Other threads reach the sessions by queueing messages,
 * or directly through createSession and findSession. The session table, the groups and the
 * creation numbers are shared under m_tableLock, while the timers have no lock and belong to the
 * worker's thread, which publishes their count in an atomic. Sessions being ended are moved out of
 * the table under the lock and released after it.
 */
#include "client2/delivery/rtpclient/zelClientRTPService.h"

#include "client2/delivery/rtpclient/zelClientRTPClient.h"
#include "client2/delivery/zelClientDeliveryConfig.h"
#include "runtime/zelClock.h"

#include <algorithm>
#include <new>

zelClientRTPService::zelClientRTPService(zelUInt8 number, zelUInt8 identifier, bool dedicated,
                                         zelClientRTPClient* owner)
    : zelService("clientRTP", identifier, dedicated), m_number(number), m_owner(owner),
      m_sessions(static_cast<zelUInt16>(256)) {}

zelClientRTPService::~zelClientRTPService() {
    shutdown();
}

// The test and the start share one lock, so two callers cannot both get past the test; the second
// gets -1.
int zelClientRTPService::start(void* /*argument*/) {
    zelMutexGuard guard(m_serviceLock);
    if (isStarted())
        return -1;
    return startService(raisedWaterMark);
}

// The quit goes through the queue like other messages, because svc leaves its loop only when
// handle meets one.
int zelClientRTPService::shutdown() {
    zelClientRTPMessage quit;
    quit.type = zelClientRTPMessage::kind::quit;
    return postQuitAndWait(new zelClientRTPServiceMessage(std::move(quit)));
}

int zelClientRTPService::stop(int /*flags*/) {
    // Sessions end on the worker's thread, where they were used; queued packets go with the queue.
    removeAll();
    stopService();
    return 0;
}

// The sessions are collected under the lock and released outside it, which leaves their
// destructors free to call methods that take the lock, such as leaveSlaveModeForGroup. The timers
// are cleared last, so that none set up to then remains.
void zelClientRTPService::removeAll() {
    std::vector<std::shared_ptr<zelClientRTPSession>> ended;
    {
        zelMutexGuard guard(m_tableLock);
        for (auto& session : m_sessions)
            ended.push_back(std::move(session));
        m_sessions.eraseRange(m_sessions.begin(), m_sessions.end());
        m_groups.clear();
        m_createdAs.clear();
    }
    ended.clear();
    m_timers.clear();
    m_timerCount = 0;
}

// Ends the sessions whose creation number is at most last: with last 5, sessions 4 and 5 go and 6
// stays. The map is ordered by handle, not by creation number, so the walk cannot stop at the
// first later session.
void zelClientRTPService::removeCreatedUpTo(zelUInt64 last) {
    std::vector<std::shared_ptr<zelClientRTPSession>> ended;
    std::vector<zelUInt32> handles;
    {
        zelMutexGuard guard(m_tableLock);
        for (auto it = m_createdAs.begin(); it != m_createdAs.end();) {
            if (it->second > last) {
                ++it;
                continue;
            }
            const auto found = m_sessions.find(it->first);
            if (found != m_sessions.end()) {
                ended.push_back(std::move(*found));
                m_sessions.erase(found);
            }
            handles.push_back(it->first);
            it = m_createdAs.erase(it);
        }
        // Ended handles leave every group here, since a reset does not know which groups its
        // sessions had joined. A group left empty is erased.
        for (auto group = m_groups.begin(); group != m_groups.end();) {
            auto& list = group->second;
            list.erase(std::remove_if(list.begin(), list.end(),
                                      [&](zelUInt32 h) {
                                          return std::find(handles.begin(), handles.end(), h) !=
                                                 handles.end();
                                      }),
                       list.end());
            group = list.empty() ? m_groups.erase(group) : std::next(group);
        }
    }
    ended.clear();
    // Only the timers of the ended handles are dropped; sessions that outlive the reset keep
    // theirs.
    for (auto it = m_timers.begin(); it != m_timers.end();)
        it = std::find(handles.begin(), handles.end(), it->second) != handles.end()
                 ? m_timers.erase(it)
                 : std::next(it);
    m_timerCount = static_cast<zelUInt32>(m_timers.size());
}

// False before svc has run and after its loop has ended, as the default id matches no running
// thread.
bool zelClientRTPService::onThisThread() const {
    return m_thread.load() == std::this_thread::get_id();
}

zelUInt32 zelClientRTPService::createSession(const zelClientRTPSessionSetup& setup,
                                             zelUInt16& udpPort) {
    constexpr zelUInt32 none = zelHandleTable<int>::invalidHandle;
    if (!isStarted())
        return none;
    zelMutexGuard guard(m_tableLock);
    if (m_sessions.size() >= maxSessions)
        return none;
    // An empty slot goes in first because the session needs its handle when it is constructed. The
    // lock is held until the slot is filled or erased, so no other thread finds the null.
    const auto inserted = m_sessions.insert(m_sessions.end(), nullptr);
    if (inserted.second == none)
        return none;
    auto session = std::make_shared<zelClientRTPSession>(*this, inserted.second);
    if (session->init(setup, udpPort, shared_from_this()) != 0) {
        m_sessions.erase(inserted.first);
        return none;
    }
    *inserted.first = std::move(session);
    // Counting starts at 1, so a reset queued before the first session carries 0 and ends nothing.
    m_createdAs[inserted.second] = ++m_created;
    return inserted.second;
}

// Returns a shared pointer, so the session stays valid for the caller after the lock is released,
// even if it leaves the table.
std::shared_ptr<zelClientRTPSession> zelClientRTPService::findSession(zelUInt32 handle) {
    zelMutexGuard guard(m_tableLock);
    const auto it = m_sessions.find(handle);
    return it == m_sessions.end() ? nullptr : *it;
}

// Pending timers take precedence: 10 sessions with 3 timers count as 3, the same sessions with no
// timer as 10. The atomic count lets other threads ask without touching m_timers.
zelUInt32 zelClientRTPService::getLoad() {
    const zelUInt32 timers = m_timerCount.load();
    if (timers != 0)
        return timers;
    zelMutexGuard guard(m_tableLock);
    return m_sessions.size();
}

// Once queued, the block belongs to the queue and svc deletes it after handling; a refused one is
// still ours and is deleted here.
int zelClientRTPService::post(zelClientRTPMessage message) {
    auto* block = new (std::nothrow) zelClientRTPServiceMessage(std::move(message));
    if (!block)
        return -1;
    if (putMessage(block) != 0) {
        delete block;
        return -1;
    }
    return 0;
}

int zelClientRTPService::postReset(std::shared_ptr<std::promise<void>> done) {
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::reset;
    message.done = std::move(done);
    {
        // Read under the lock that createSession counts under, and at the time of the call. If 5
        // is read here and a sixth session is created before the worker takes the message, the
        // sixth survives.
        zelMutexGuard guard(m_tableLock);
        message.createdUpTo = m_created;
    }
    return post(std::move(message));
}

// Runs on the receiving thread and does not look the session up. Dropping a packet, because the
// worker is not started or the configuration drops input, counts as success; only a failed post
// gives -1.
int zelClientRTPService::postPacket(zelUInt32 handle, std::vector<zelUInt8> packet, bool isRtp,
                                    const zel::common::utils::inetAddress& sender) {
    if (!isStarted())
        return 0;
    zelClientDeliveryConfig* const config = m_owner->getDeliveryConfig();
    if (config && config->getDropInput())
        return 0;
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::packet;
    message.handle = handle;
    message.packet = std::move(packet);
    message.isRtp = isRtp;
    message.sender = sender;
    return post(std::move(message));
}

// The started and drop-input checks are made once for the whole batch, so it is dropped or queued
// as one.
int zelClientRTPService::postPackets(std::vector<zelClientRTPDelivery> batch,
                                     const zel::common::utils::inetAddress& sender) {
    if (batch.empty() || !isStarted())
        return 0;
    zelClientDeliveryConfig* const config = m_owner->getDeliveryConfig();
    if (config && config->getDropInput())
        return 0;
    zelClientRTPMessage message;
    message.type = zelClientRTPMessage::kind::packets;
    message.batch = std::move(batch);
    message.sender = sender;
    return post(std::move(message));
}

int zelClientRTPService::svc() {
    m_thread.store(std::this_thread::get_id());
    if (!markRunning())
        return -1;
    for (bool quit = false; !quit;) {
        // Due timers run before each message, so a steady flow of packets cannot hold them up.
        runDueTimers();
        zel::common::utils::messageBlock* block = nullptr;
        // The wait ends at the earliest timer at the latest; with none pending, no deadline is
        // passed. Messages that add or remove timers run on this thread, so the deadline is
        // computed afresh on each turn.
        const bool haveTimer = !m_timers.empty();
        const zelTimeValue deadline = haveTimer ? m_timers.begin()->first : zelTimeValue();
        if (getMessage(block, haveTimer ? &deadline : nullptr) != 0)
            continue; // a timer fell due
        m_messagesTaken.fetch_add(1, std::memory_order_relaxed);
        // A block of another type is counted and deleted without being handled.
        if (auto* message = dynamic_cast<zelClientRTPServiceMessage*>(block))
            handle(message->message(), quit);
        delete block;
    }
    // Cleared so that a later thread given the same id is not taken for the worker.
    m_thread.store(std::thread::id());
    return 0;
}

// Quit, reset, destroy and packets are dealt with before the common session lookup. For destroy
// this matters: done is set even when the handle is stale, so the waiting caller does not sit out
// its full timeout.
void zelClientRTPService::handle(zelClientRTPMessage& message, bool& quit) {
    using kind = zelClientRTPMessage::kind;
    if (message.type == kind::quit) {
        quit = true;
        return;
    }
    if (message.type == kind::reset) {
        // The promise may be set only after this returns, because the waiter takes it to mean that
        // the sessions are gone.
        removeCreatedUpTo(message.createdUpTo);
        if (message.done)
            message.done->set_value();
        return;
    }
    if (message.type == kind::destroy) {
        destroySession(message.handle, message.group);
        if (message.done)
            message.done->set_value();
        return;
    }
    if (message.type == kind::packets) {
        // Each packet's session is looked up separately, so a stale reference loses its own packet
        // and not the rest of the batch.
        for (zelClientRTPDelivery& delivery : message.batch)
            if (const auto session = findSession(static_cast<zelUInt32>(delivery.reference)))
                session->packetReceived(std::move(delivery.packet), delivery.isRtp,
                                        message.sender);
        return;
    }
    // The shared pointer keeps the session alive until the message has been carried out.
    const std::shared_ptr<zelClientRTPSession> session = findSession(message.handle);
    if (!session)
        return; // a stale handle: a packet's buffer goes with the message
    switch (message.type) {
    case kind::open:
        session->openConnection();
        break;
    case kind::packet:
        session->packetReceived(std::move(message.packet), message.isRtp, message.sender);
        break;
    case kind::joinGroup: {
        session->setSyncGroup(message.group);
        zelMutexGuard guard(m_tableLock);
        // Groups are kept per worker and list handles of this worker's sessions. A handle that
        // joins twice is listed twice; destroySession removes both entries.
        m_groups[message.group].push_back(message.handle);
        break;
    }
    case kind::play:
        session->play(message.sequence, message.rtpTime, message.nptStart, message.nptEnd,
                      message.newSegment, std::move(message.playout));
        break;
    case kind::pause:
        session->pause();
        break;
    default:
        break;
    }
}

// Only the given group's list is searched, so the caller has to pass the group the session joined.
// This comes before the session lookup and is done for a stale handle too.
void zelClientRTPService::destroySession(zelUInt32 handle, zelUInt64 group) {
    std::shared_ptr<zelClientRTPSession> ended;
    {
        zelMutexGuard guard(m_tableLock);
        const auto members = m_groups.find(group);
        if (members != m_groups.end()) {
            auto& list = members->second;
            list.erase(std::remove(list.begin(), list.end(), handle), list.end());
            if (list.empty())
                m_groups.erase(members);
        }
        const auto it = m_sessions.find(handle);
        if (it == m_sessions.end())
            return;
        ended = std::move(*it);
        m_sessions.erase(it);
        m_createdAs.erase(handle);
    }
    // Released with the lock free, and before the timers are swept, so that a timer set up to this
    // moment goes as well.
    ended.reset();
    for (auto it = m_timers.begin(); it != m_timers.end();)
        it = it->second == handle ? m_timers.erase(it) : std::next(it);
    m_timerCount = static_cast<zelUInt32>(m_timers.size());
}

void zelClientRTPService::runDueTimers() {
    if (m_timers.empty())
        return;
    // The time is read once, so a timer that onTimer sets for a later moment waits for the next
    // turn of svc.
    const zelTimeValue current = now();
    while (!m_timers.empty() && m_timers.begin()->first <= current) {
        const zelUInt32 handle = m_timers.begin()->second;
        // The entry is erased before onTimer runs, since the session may add or remove timers
        // there; the loop then starts again from the new first entry.
        m_timers.erase(m_timers.begin());
        m_timerCount = static_cast<zelUInt32>(m_timers.size());
        if (const auto session = findSession(handle))
            session->onTimer();
    }
}

zelTimeValue zelClientRTPService::now() {
    zelTimeValue t;
    clockNowTimeval(t.seconds, t.microseconds);
    return t;
}

// Several timers may share one moment, hence the multimap; they run in the order they were added.
void zelClientRTPService::addTimer(zelUInt32 handle, zelTimeValue at) {
    m_timers.emplace(at, handle);
    m_timerCount = static_cast<zelUInt32>(m_timers.size());
}

// The time must be exactly the one given to addTimer. With handles 5 and 9 both set for the same
// time, removing 9 leaves 5 in place; without a match nothing changes.
void zelClientRTPService::removeTimer(zelUInt32 handle, zelTimeValue at) {
    const auto range = m_timers.equal_range(at);
    for (auto it = range.first; it != range.second; ++it)
        if (it->second == handle) {
            m_timers.erase(it);
            break;
        }
    m_timerCount = static_cast<zelUInt32>(m_timers.size());
}

// The member list is copied under the lock and the sessions are called without it, as findSession
// takes the lock itself. Each handle is looked up just before its call, so a session that has gone
// is passed over.
void zelClientRTPService::enterSlaveModeForGroup(zelUInt64 group) {
    std::vector<zelUInt32> members;
    {
        zelMutexGuard guard(m_tableLock);
        const auto it = m_groups.find(group);
        if (it != m_groups.end())
            members = it->second;
    }
    for (const zelUInt32 handle : members)
        if (const auto session = findSession(handle))
            session->enterSlaveMode();
}

// Works on a copy of the list as enterSlaveModeForGroup does, and likewise reaches just the
// members held by this worker; an unknown group does nothing.
void zelClientRTPService::leaveSlaveModeForGroup(zelUInt64 group) {
    std::vector<zelUInt32> members;
    {
        zelMutexGuard guard(m_tableLock);
        const auto it = m_groups.find(group);
        if (it != m_groups.end())
            members = it->second;
    }
    for (const zelUInt32 handle : members)
        if (const auto session = findSession(handle))
            session->leaveSlaveMode();
}

zelRTPLibrary& zelClientRTPService::library() {
    return m_owner->library();
}

zelSockMgrService* zelClientRTPService::networking() {
    return m_owner->networking();
}

zelUserInterface* zelClientRTPService::userInterface() {
    // Asked for on each call, since the owner's configuration can be replaced or be null.
    zelClientDeliveryConfig* const config = m_owner->getDeliveryConfig();
    return config ? config->getUserInterface() : nullptr;
}
