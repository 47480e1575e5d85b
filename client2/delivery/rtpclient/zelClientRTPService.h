#pragma once

#include "client2/delivery/rtpclient/zelClientRTPSession.h"
#include "client2/delivery/rtpclient/zelClientRTPSessionHost.h"
#include "common/utils/messageBlock.h"
#include "common/utils/zelHandleTable.h"
#include "common/utils/zelService.h"
#include "runtime/zelMutex.h"

#include <atomic>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <vector>

class zelClientRTPClient;

// One received packet on its way to the session a reference names (an interleaved one still
// behind its '$' prefix).
struct zelClientRTPDelivery {
    zelUInt64 reference = 0;
    std::vector<zelUInt8> packet;
    bool isRtp = true;
};

// A message of a client RTP worker's queue.
struct zelClientRTPMessage {
    enum class kind : zelUInt32 {
        open = 0,
        packet = 1,
        joinGroup = 2,
        destroy = 3,
        quit = 4,
        play = 5,
        pause = 6,
        reset = 7,
        packets = 8, // several, for sessions of this worker, handled in their order
    };
    // Marks a block as one of ours when a queue is inspected by hand.
    static constexpr zelUInt32 marker = 0xdeadbeef;

    kind type = kind::quit;
    zelUInt32 check = marker;
    zelUInt32 handle = 0;
    std::vector<zelUInt8> packet;             // packet
    bool isRtp = true;                        // packet
    zel::common::utils::inetAddress sender;   // packet, packets
    std::vector<zelClientRTPDelivery> batch;  // packets
    zelUInt64 group = 0;                      // join group, destroy
    zelUInt16 sequence = 0;                   // play
    zelUInt32 rtpTime = 0;                    // play
    zelFloat32 nptStart = 0.0f;               // play
    zelFloat32 nptEnd = 0.0f;                 // play
    bool newSegment = false;                  // play
    zelRef<zelSharedPlayout> playout;         // play: shared by the streams of one PLAY
    zelUInt64 createdUpTo = 0;                // reset: the last session it ends
    std::shared_ptr<std::promise<void>> done; // destroy, reset: set once the sessions are gone
};

class zelClientRTPServiceMessage : public zel::common::utils::messageBlock {
public:
    explicit zelClientRTPServiceMessage(zelClientRTPMessage message)
        : messageBlock(nullptr, 0), m_message(std::move(message)) {}
    zelClientRTPMessage& message() { return m_message; }

private:
    zelClientRTPMessage m_message;
};

// A worker of the client RTP service ("clientRTP"): holds received RTP sessions in a handle table,
// one timer per session, and the sync groups; every operation on a session after its set-up runs
// on this worker's thread, through its messages.
class zelClientRTPService : public zelService,
                            public zelClientRTPSessionHost,
                            public zelClientRTPPacketPoster,
                            public std::enable_shared_from_this<zelClientRTPService> {
public:
    static constexpr zelUInt32 maxSessions = 0x7fff;

    zelClientRTPService(zelUInt8 number, zelUInt8 identifier, bool dedicated,
                        zelClientRTPClient* owner);
    ~zelClientRTPService() override;

    int start(void* argument) override;
    int stop(int flags) override;
    int svc() override;
    int shutdown() override;

    // Creates a session and sets up its transport on the calling thread: its handle, or
    // zelHandleTable's invalid handle when the worker is not started, is full or the set-up failed.
    zelUInt32 createSession(const zelClientRTPSessionSetup& setup, zelUInt16& udpPort);
    // For the set-up steps the RTSP client takes before the session can receive: configure,
    // connect, the delivery stream. Null for a stale handle.
    std::shared_ptr<zelClientRTPSession> findSession(zelUInt32 handle);
    // 0 once queued; -1 when the queue refused it.
    int post(zelClientRTPMessage message);
    // Queues the end of every session created so far, but of none created after this call: a
    // reset the worker comes to late must not take the sessions of the next presentation.
    // `done` (may be null) is set once they are gone.
    int postReset(std::shared_ptr<std::promise<void>> done);
    int postPacket(zelUInt32 handle, std::vector<zelUInt8> packet, bool isRtp,
                   const zel::common::utils::inetAddress& sender) override;
    // The packets, for sessions of this worker, in one message: one hand-over to the worker's
    // thread however many there are, and handled in their order. 0 once queued (or dropped
    // as postPacket drops them); -1 when the queue refused it.
    int postPackets(std::vector<zelClientRTPDelivery> batch,
                    const zel::common::utils::inetAddress& sender);
    // The messages the worker's thread has taken from its queue so far.
    zelUInt64 getMessagesTaken() const { return m_messagesTaken.load(std::memory_order_relaxed); }

    zelUInt8 getNumber() const { return m_number; }
    // The timers pending, or the sessions held when none is.
    zelUInt32 getLoad();
    bool onThisThread() const;

    // zelClientRTPSessionHost, on the worker's thread.
    zelTimeValue now() override;
    void addTimer(zelUInt32 handle, zelTimeValue at) override;
    void removeTimer(zelUInt32 handle, zelTimeValue at) override;
    void enterSlaveModeForGroup(zelUInt64 group) override;
    void leaveSlaveModeForGroup(zelUInt64 group) override;
    zelRTPLibrary& library() override;
    zelSockMgrService* networking() override;
    zelUserInterface* userInterface() override;

private:
    void handle(zelClientRTPMessage& message, bool& quit);
    void runDueTimers();
    void destroySession(zelUInt32 handle, zelUInt64 group);
    void removeAll();
    void removeCreatedUpTo(zelUInt64 last);

    const zelUInt8 m_number;
    zelClientRTPClient* const m_owner;
    zelMutexObj m_tableLock; // the handle table and the groups
    zelHandleTable<std::shared_ptr<zelClientRTPSession>> m_sessions;
    std::map<zelUInt64, std::vector<zelUInt32>> m_groups;
    // Each session's place in the order of creation, counted by m_created.
    std::map<zelUInt32, zelUInt64> m_createdAs;
    zelUInt64 m_created = 0;
    std::multimap<zelTimeValue, zelUInt32> m_timers;
    std::atomic<zelUInt32> m_timerCount{0};
    std::atomic<std::thread::id> m_thread{};
    std::atomic<zelUInt64> m_messagesTaken{0};
};
