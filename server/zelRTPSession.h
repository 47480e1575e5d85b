#pragma once

#include "common/utils/zelHandleTable.h"
#include "common/utils/zelSockHandler.h"
#include "protocols/rtp/zelRTPLibrary.h"
#include "protocols/rtsp/zelTransportHdr.h"
#include "runtime/zelMediaTime.h"
#include "runtime/zelMutex.h"
#include "runtime/zelRef.h"
#include "runtime/zelTimeValue.h"
#include "server/mediaSvc/trackReader.h"
#include "server/zelMediaServerServices.h"

#include <atomic>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The play range of a PLAY request as the RTSP side reads and writes it: unit, start and end in
// seconds (-1: none). A session takes it to ticks of its track's time scale as it is set.
struct zelRTPRange {
    zelInt32 unit = 1;
    double start = -1.0;
    double end = -1.0;
};

// One elementary stream as the server sends it to one destination: access
// units pulled from a track reader, packed by the stream's RTP payload format,
// stamped through the stream's RTP context, handed to the networking service
// and paced by their time stamps. The RTP service that holds the session calls
// sendNext whenever it is due; the RTSP side changes it only through the
// service's messages, so after construction everything runs on that thread.
//
// The stream's RTCP is sent too: an SR with the stream's CNAME at the report
// interval, and a BYE when the session ends, to the destination's RTCP port or
// interleaved channel, so that a receiver can line the streams up. After the
// last packet of a play (the file's end or the range's) a BYE tells the
// receiver that nothing more comes; the stream rewinds and waits for the next PLAY. An
// application packet (zelRTCPAllSentName) says so as that last packet goes.
class zelRTPSession : public zelRTPSchedule {
public:
    // Packetisation: 0 whole units, 1 constant-size frames, 2 to 4 frames with
    // AU headers of 6 (CELP-vbr, AAC-lbr) or 13 (AAC-hbr) size bits.
    enum : zelUInt32 {
        modeUnits = 0,
        modeCelpCbr = 1,
        modeCelpVbr = 2,
        modeAacLbr = 3,
        modeAacHbr = 4
    };

    // ok is false when the stream cannot be sent (a stream type without a
    // payload format here, or no RTP context); the caller deletes the session then.
    zelRTPSession(const zelMediaServerServices& services, const std::string& url,
                  zelUInt32 trackNumber, zelRef<zel::mediaSvc::trackReader> reader,
                  zelRTPStreamOwner* owner, bool& ok);
    ~zelRTPSession() override;
    zelRTPSession(const zelRTPSession&) = delete;
    zelRTPSession& operator=(const zelRTPSession&) = delete;

    // The library's report events wait in the session until they fall due.
    int schedule(int context, std::unique_ptr<zelRTPEvent>& event, zelTimeValue at) override;

    // Sends the next packet (a whole unit's fragments in mode 0): 1 with the
    // time the next one is due, 0 when sending has stopped. `bytes` counts the
    // payload sent.
    zelUInt8 sendNext(zelTimeValue& due, zelUInt32& bytes);
    zelUInt8 sendDue(zelTimeValue& due, zelUInt32& bytes) { return sendNext(due, bytes); }

    void setAddress(zelRTPSessionAddress address) { m_address = address; }
    zelRTPSessionAddress getAddress() const { return m_address; }
    void setOwnerKey(zelUInt64 key) { m_ownerKey = key; }

    // A destination from a SETUP's transport: interleaved on the RTSP
    // connection, or UDP to the numeric address and client ports it names
    // (the server ports chosen are written back). 0 with its identifier, -1
    // when the session has one already or no port pair could be bound.
    // A multicast destination is sent with the transport's time to live and,
    // when given, from the interface of that host address text.
    int addDestination(zelTransportSpec& transport, zelHandlerAddress connection,
                       zelUInt32& identifier, const std::string& interfaceText = std::string());
    void removeDestination(zelUInt32 identifier);
    void activateDestination(zelUInt32 identifier);
    void deactivateDestination(zelUInt32 identifier);
    void activateAll();

    // A range with a start repositions the stream at the unit startTimeFor names; the units
    // composed before the start go out at once, so that the unit at the start leaves when the
    // first would have. A start of -1 resumes where the stream stands.
    void setRange(const zelRTPRange& range);
    void requestStop();
    // Safe from the RTSP side while the session lives: a read of its track that waits for its
    // source's server (a remote file that stopped sending) ends at once, and every later one
    // fails. For a stream that is being taken down.
    void cancelReads();
    // The composition time, in seconds, of the unit a play from the time starts with: the sync
    // point at or before it (-1: where the stream stands).
    double startTimeFor(double time);
    double endTimeFor(double time);
    // The track's duration in seconds: where its last unit ends.
    double duration() const { return m_duration.seconds(); }
    // The sequence number and RTP time of the next packet; with a start (seconds, not -1) that
    // a PLAY is about to set, the RTP time is that of the start itself, ahead of the first
    // packet by the units before it, so that RTP-Info and the Range agree with what is sent.
    void rtpInfo(zelUInt16& sequence, zelUInt32& rtpTime, double start = -1.0);
    // An RTCP packet from the destination: the client is still there.
    void markRtcp(const std::vector<zelUInt8>& packet);
    bool takeRtcp();
    // Set from the RTSP side and from the RTP service's thread.
    void setStartReference(zelTimeValue time) {
        const zelMutexGuard guard(m_lock);
        m_startReference = time;
    }

    // Sent all it was asked to, or stopped, and no PLAY asked since waits for the RTP
    // service's thread: a stream that has not yet sent since its PLAY is not idle.
    bool idle() const { return m_idle && m_playsAsked.load() == 0; }
    // The RTSP side has asked the RTP service to play the stream (before the request goes).
    void notePlayAsked() { m_playsAsked.fetch_add(1); }
    // The RTP service's thread has taken a PLAY asked for, or the request was never sent: the
    // stream sends (until its stop or its end says otherwise).
    void notePlayTaken(bool sends) {
        if (sends)
            m_idle = false;
        // A PLAY sent without the RTSP side's ask (a test's, say) takes nothing.
        int asked = m_playsAsked.load();
        while (asked > 0 && !m_playsAsked.compare_exchange_weak(asked, asked - 1)) {
        }
    }
    bool stopRequested() const { return m_stopRequested; }
    // Paused after it had sent all of itself (its session paused with other streams still
    // playing): a PLAY without a range, which resumes the session where it stood, leaves it at
    // its end. RTP service thread.
    bool heldAtEnd() const { return m_heldAtEnd; }
    zelUInt32 bandwidth() const { return m_bandwidth; }
    const std::string& url() const { return m_url; }
    const std::string& streamName() const { return m_streamName; }
    zelUInt8 payloadType() const { return m_payloadType; }
    // Sends with the payload type the description gave the stream (a second stream of a kind
    // gets its own dynamic type there); a type outside 0..127 is ignored.
    void usePayloadType(zelInt32 type);
    zelUInt32 mode() const { return m_mode; }
    zelUInt32 trackNumber() const { return m_trackNumber; }
    zelUInt32 packetsSent() const { return m_packetsSent; }
    zelUInt32 unitsSent() const { return m_unitsSent; }
    std::size_t destinationCount();

protected:
    // A session that serves many destinations at once sends every packet to
    // each active one and drops one whose handler has gone.
    static constexpr std::size_t maxDestinations = 4096;
    void allowManyDestinations() { m_manyDestinations = true; }

private:
    struct destination {
        bool active = false;
        bool interleaved = false;
        zelTransportSpec transport;
        zelHandlerAddress connection;
        zelHandlerAddress rtpHandler;
        zelHandlerAddress rtcpHandler;
        zelUInt32 identifier = 0;
    };
    struct unit {
        zelUInt32 size = 0;
        zelUInt32 duration = 0;
        zelUInt64 compositionTime = 0;
    };
    // A block from malloc, freed unless it is handed over to a socket service (which frees it).
    class mallocBlock {
    public:
        mallocBlock() = default;
        explicit mallocBlock(std::size_t size)
            : m_data(static_cast<zelUInt8*>(std::malloc(size))) {}
        mallocBlock(mallocBlock&& other) noexcept : m_data(std::exchange(other.m_data, nullptr)) {}
        mallocBlock& operator=(mallocBlock&& other) noexcept {
            if (this != &other) {
                std::free(m_data);
                m_data = std::exchange(other.m_data, nullptr);
            }
            return *this;
        }
        mallocBlock(const mallocBlock&) = delete;
        mallocBlock& operator=(const mallocBlock&) = delete;
        ~mallocBlock() { std::free(m_data); }

        zelUInt8* get() const { return m_data; }
        explicit operator bool() const { return m_data != nullptr; }
        // The block, now the caller's to free.
        zelUInt8* handOver() { return std::exchange(m_data, nullptr); }

    private:
        zelUInt8* m_data = nullptr;
    };
    struct packet {
        mallocBlock block;
        std::size_t room = 0;
        std::size_t length = 0; // of the packet, behind the room
        bool isRtcp = false;
        // The block holds several packets, each behind its interleaved prefix (buildJoined).
        bool joined = false;

        const zelUInt8* bytes() const { return block.get() + room; }
        // A packet of a copy of the bytes (the reports the RTP library writes); empty when
        // there are none or no memory.
        static packet copyOf(const std::vector<zelUInt8>& bytes, bool isRtcp);
    };

    bool setUpStreamType();
    int openUdp(destination& record, const std::string& interfaceText);
    void dropDestination(destination& record);
    destination* firstDestination();
    // Sends to the one destination, or to every active one; false when the
    // one destination could not take the packets.
    bool sendToDestinations(std::vector<packet>& packets, zelTimeValue now, bool withReport);
    // Asked for every packet sent: kept beside the table, brought up to date (under the
    // table's lock) whenever a destination comes or goes.
    bool anyInterleaved() const { return m_anyInterleaved.load(std::memory_order_relaxed); }
    void noteDestinationsChanged();
    void stopAt(zelTimeValue now);
    static zelInt64 toMicroseconds(zelTimeValue t) {
        return static_cast<zelInt64>(t.seconds) * 1000000 + t.microseconds;
    }
    void rewind();
    // The composition time of the unit a play from the time starts with, and of the unit a play
    // to the time ends with (times in seconds from the RTSP side, -1 none).
    bool startFor(double time, zelMediaTime& start);
    zelMediaTime endFor(double time);
    zelMediaTime position() const { return {m_position.load(), m_timeScale}; }
    zelUInt32 nextIncrement(zelUInt64 firstComposition, zelTimeValue now);
    // The RTP ticks of a stand-still of `ms` milliseconds, as both RTP-Info and the packets
    // count it.
    zelInt64 standStillTicks(zelInt64 ms) const {
        return ms <= 0 ? 0 : ms * static_cast<zelInt64>(m_clockRate) / 1000;
    }
    // Builds one RTP packet with `room` bytes in front: its header, then the `front` bytes (the
    // AU headers), then the payload, each copied once into the packet's block.
    bool buildPacket(zelUInt32 increment, bool marker, std::size_t room, const zelUInt8* front,
                     std::size_t frontLength, const zelUInt8* payload, std::size_t length,
                     std::vector<packet>& out);
    // Builds one unit's packets of at most `fragment` payload bytes each (after the `front`
    // bytes every one repeats) as one packet of the connection's run of bytes: each behind the
    // channel's prefix, one time stamp, the marker on the last.
    bool buildJoined(zelUInt32 increment, zelInt16 channel, const zelUInt8* front,
                     std::size_t frontLength, const zelUInt8* payload, std::size_t size,
                     std::size_t fragment, std::vector<packet>& out);
    // Sends the packets to one destination. With `take` the packets' blocks whose room fits it
    // are handed over (the last destination takes what was built); the others are copied.
    bool send(const destination& record, std::vector<packet>& packets, bool take);
    void sendDueReport(const destination& record, zelTimeValue now);
    void tellEndOfStream();
    void sendEndBye(zelTimeValue now);
    // The play's last packet has gone: an application packet says so at once, for a receiver
    // that holds what came (a still picture's one unit) to know that nothing follows it. The
    // BYE waits for the end, as receivers that read RTCP apart from RTP need it to.
    void sendAllSent(zelTimeValue now);
    // Tells the receiver of the end, stops sending and, at the end of the track, rewinds.
    void endStream(zelTimeValue now, bool atTrackEnd);

    const zelMediaServerServices m_services;
    zelRTPLibrary* m_library = nullptr;
    // The length of the context's RTP headers, asked once: each question takes the library's
    // lock, which every RTP thread shares.
    std::size_t m_headerLength = 0;
    // When the one destination's handler was last found there (engine clock, milliseconds).
    zelInt64 m_targetCheckedMs = 0;
    zelMutexObj m_lock; // guards the destination table and the start reference
    zelHandleTable<std::shared_ptr<destination>> m_destinations{1};
    std::atomic<bool> m_anyInterleaved{false};
    const zelUInt32 m_trackNumber;
    zelUInt8 m_payloadType = 0;
    zelUInt32 m_bandwidth = 0;
    zelUInt32 m_clockRate = 0;
    zelRTPSessionAddress m_address;
    zelTimeValue m_startReference;
    // Read by the RTSP side too (rtpInfo).
    std::atomic<bool> m_firstPacket{true};
    // Read by the RTSP side too.
    std::atomic<bool> m_stopRequested{false};
    bool m_restart = false;
    std::atomic<bool> m_rtcpReceived{false};
    int m_context = -1;
    // The track's time scale: every media time of the session is in its ticks (the RTP clock
    // runs at the same rate), and goes to seconds only for the RTSP side.
    zelUInt32 m_timeScale = 0;
    zelUInt32 m_packetsSent = 0;
    zelUInt32 m_unitsSent = 0;
    zelUInt64 m_payloadBytesSent = 0;
    zelUInt64 m_ownerKey = ~zelUInt64(0);
    zelMediaTime m_duration;
    // The composition times of the track's first unit and of the last one (the sample at or
    // after the duration).
    zelMediaTime m_firstTime;
    zelMediaTime m_endTime;
    // The composition time (ticks) of the last unit sent, or of the unit a play starts with.
    std::atomic<zelInt64> m_position{0};
    std::atomic<bool> m_idle{true};
    std::atomic<int> m_playsAsked{0};
    // The stream sent its last unit and rewound (RTP service thread), and was paused so.
    bool m_endReached = false;
    bool m_heldAtEnd = false;
    // The composition time of the unit that ends the play's range; m_endTime when it runs to
    // the track's end.
    zelMediaTime m_rangeEnd;
    // Engine time in microseconds at which sending last stopped; 0 while none is pending.
    std::atomic<zelInt64> m_stopTime{0};
    // The RTP ticks by which the time stamps jump at the resume that an RTP-Info answer has
    // named (-1: none named): the packets sent after it keep what the client was told, however
    // late the RTP thread sends the first of them.
    std::atomic<zelInt64> m_namedJump{-1};
    zelTimeValue m_nextDue;
    // The end reached with the last packet sent, told to the receiver once that packet's
    // units have played out.
    enum endKind : zelUInt8 { endNone, endOfTrack, endOfRange };
    endKind m_endPending = endNone;
    // Why the source failed, when a failed read (not the track's end) ended the stream: its
    // BYE tells the receiver so, in place of an ordinary end.
    std::string m_sourceFailure;
    // The unit read ahead and held back for the next packet, with its bytes.
    bool m_hasPending = false;
    unit m_pending;
    std::vector<zelUInt8> m_pendingBytes;
    std::atomic<zelUInt32> m_lastUnitDuration{0};
    // The start the client asked for (unknown: none): units composed wholly before it are not
    // paced.
    zelMediaTime m_playFrom;
    zelUInt64 m_previousFirstComposition = 0;
    const std::string m_url;
    std::string m_streamName;
    zelRef<zel::mediaSvc::trackReader> m_reader;
    zelRTPStreamOwner* const m_owner;
    zelUInt32 m_mode = modeUnits;
    zelUInt32 m_sizeLength = 0; // ConstantSize in mode 1
    zelUInt32 m_indexLength = 0;
    zelUInt32 m_indexDeltaLength = 0;
    // The library's next report, run when it falls due while the stream sends.
    std::unique_ptr<zelRTPEvent> m_report;
    zelTimeValue m_reportDue;
    bool m_manyDestinations = false;
};
