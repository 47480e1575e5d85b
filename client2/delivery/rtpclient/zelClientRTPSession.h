#pragma once

#include "client2/delivery/rtpclient/zelClientRTPSessionHost.h"
#include "client2/delivery/rtpclient/zelSharedPlayout.h"
#include "client2/delivery/zelDeliveryStream.h"
#include "common/utils/inetAddress.h"
#include "common/utils/sockets.h"
#include "common/utils/zelSockHandler.h"
#include "protocols/rtp/zelRTPLibrary.h"
#include "protocols/rtp/zelRTPPacket.h"
#include "protocols/rtp/zelRTPPayloadFormat.h"
#include "runtime/zelMediaTime.h"
#include "runtime/zelRef.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

// How a client RTP session receives its stream.
enum class zelClientRTPTransport : zelInt32 {
    interleaved = 0, // channels of the RTSP connection
    udp = 1,         // a pair of UDP sockets of its own
    multicast = 2,   // a multicast group the SDP names, without RTSP
};

struct zelClientRTPSessionSetup {
    zelClientRTPTransport transport = zelClientRTPTransport::interleaved;
    // Multicast: the group and its port.
    std::string groupAddress;
    zelUInt16 groupPort = 0;
    // Interleaved: the RTSP connection's handler and the RTP channel (RTCP on the next).
    zelHandlerAddress connection;
    zelUInt8 channel = 0;
    zelFloat32 prebuffer = 5.0f;
    bool localServer = false;
    // The server sends this much of a play's start ahead at once (the in-process server's start
    // lead, zelClientRTPSession::localServerStartLeadMs); when it covers the prebuffer, the first
    // play-out starts on the first whole unit instead of one prebuffer after it.
    zelUInt32 senderLeadMs = 0;
    // The stream is set up while the presentation plays (an object descriptor update brought
    // it): once its sender says its range has all been sent, what it holds plays out at once.
    bool joinsPlaying = false;
    // UDP: the address the sockets bind to.
    std::string bindAddress = "0.0.0.0";
};

// What the SDP says of the stream (a=rtpmap, its range and a=fmtp).
struct zelClientRTPFormat {
    zelUInt8 payloadType = 0;
    std::string encodingName;
    zelUInt32 clockRate = 90000;
    zelUInt32 encodingParameter = 0;
    double streamEnd = -1.0; // NPT of the end in seconds, -1 unknown
    zelAUHeaderLayout layout;
    std::vector<zelUInt8> config;
    // The fmtp's streamType (the elementary stream type of the MPEG-4 systems layer: 1 object
    // descriptors, 3 scene description), -1 when not given.
    zelInt32 streamType = -1;
    // The fmtp names AU-header fields besides the sizes (AU indexes, CTS or DTS deltas): in the
    // generic format each packet then starts with an AU-header section even without sizes.
    bool otherHeaderFields = false;
};

// One received RTP stream of the delivery client. It reorders packets by sequence number, keeps a
// prebuffer, rebuilds access units by the payload format and hands each to the stream's sink at
// its play time; it holds playout while rebuffering (and with the other streams of its sync
// group), reports reception to the sender through RTCP receiver reports, and shows the buffering
// state to the user.
//
// Everything after init, configure and connect runs on the thread of the worker that holds it;
// those three run before any packet can arrive.
//
// Outside input is checked before it is used: every datagram goes through the header reader, RTP
// is taken only from the server's address and port over UDP and from one SSRC, a duplicate or an
// AU section that does not fit its packet is dropped with its bytes, and time stamps compare by
// their signed 32-bit distance, so the wrap changes nothing.
//
// MPEG-4 visual time stamps are composition times sent in decoding order: units are handed over
// in sequence order, each with its own time stamp as composition time and, as decoding time, the
// smallest time stamp of the units queued from it on (never above its own). In a stream that has
// shown B-VOPs (a unit composed before one handed over ahead of it), a picture that goes before
// the unit right after it has come decodes no later than the latest picture composed before it:
// every picture after it in decoding order is composed after that one.
class zelClientRTPSession : public zelRTPSchedule, public zelDeliveryStream {
public:
    // Bytes of payload a session may queue per second of prebuffer (at least one such budget).
    static constexpr zelUInt32 budgetPerSecond = 0x280000;
    // A multicast sender that is silent this long may be replaced by one with another SSRC.
    static constexpr zelInt32 ssrcSilenceSeconds = 5;
    // The UDP port search gives up after this many pairs.
    static constexpr int maxPortAttempts = 1000;
    // The in-process server sends the first units of each play this far ahead of their time, at
    // once: its streams' prebuffer (0.25 s) is there as their first unit comes, and a play that
    // moves a stream hands what it sends beyond that over ahead of its play-out time.
    static constexpr zelUInt32 localServerStartLeadMs = 350;
    // What the scene and descriptor streams of a remote server hold before they play, and what
    // any stream set up while the presentation plays holds at most: the presentation has
    // buffered once, and such a stream's units are due on its time line from the start.
    static constexpr zelFloat32 systemsPrebuffer = 1.0f;

    enum class state { created, playing, paused };
    enum class hold { none, rebuffering, slave };

    zelClientRTPSession(zelClientRTPSessionHost& host, zelUInt32 handle);
    ~zelClientRTPSession() override;
    zelClientRTPSession(const zelClientRTPSession&) = delete;
    zelClientRTPSession& operator=(const zelClientRTPSession&) = delete;

    // Sets up the transport (UDP: binds a port pair and reports the RTP port) and the RTP
    // library's context. -1 when either fails; the session is then deleted.
    int init(const zelClientRTPSessionSetup& setup, zelUInt16& udpPort,
             std::shared_ptr<zelClientRTPPacketPoster> poster);
    int configure(const zelClientRTPFormat& format);
    // UDP only: the server's RTP address (RTCP on the next port); the handlers start reading.
    int connect(const std::string& host, zelUInt16 port);
    // Opens the library's context, which then schedules its receiver reports.
    int openConnection();

    // `playout`, when given, is shared by the streams of the same PLAY: a stream whose range
    // starts at the RTP time the PLAY named for it and whose sender paces it in real time
    // starts its play-out on it while that start has not passed.
    int play(zelUInt16 sequence, zelUInt32 rtpTime, zelFloat32 nptStart, zelFloat32 nptEnd,
             bool newSegment, zelRef<zelSharedPlayout> playout = nullptr);
    int pause();
    // Takes the datagram (an interleaved one still begins with its 4-byte '$' prefix): 0, or -1
    // when it came too late or no playout could be scheduled.
    int packetReceived(std::vector<zelUInt8> packet, bool isRtp,
                       const zel::common::utils::inetAddress& sender);
    // The worker found this session's registered time due.
    int onTimer();
    int schedule(int context, std::unique_ptr<zelRTPEvent>& event, zelTimeValue at) override;

    int enterSlaveMode();
    int leaveSlaveMode();
    void setSyncGroup(zelUInt64 group) { m_groupId = group; }
    zelUInt64 getSyncGroup() const { return m_groupId; }

    zelUInt32 getHandle() const { return m_handle; }
    state getState() const { return m_state; }
    hold getHold() const { return m_holdMode; }
    zelUInt32 getQueuedBytes() const { return m_queuedBytes; }
    zelUInt32 getByteBudget() const { return m_byteBudget; }
    zelFloat32 getPrebuffer() const { return m_prebuffer; }
    std::size_t getQueuedPackets() const { return m_primary.size() + m_secondary.size(); }
    zelUInt32 getLockedSsrc() const { return m_lockedSsrc; }

private:
    struct packet {
        std::vector<zelUInt8> data;
        std::size_t rtpOffset = 0; // 4 behind an interleaved prefix
        zelRTPHeader header;
        zelUInt32 ts = 0; // the header's time stamp, moved on by a retime
        std::vector<zelAUEntry> units;
        std::size_t unitCount = 1;
        std::size_t nextUnit = 0;
        zelUInt32 endTs = 0; // time stamp of its last unit
        // The sink's play when the packet came in: its units go out as that play's.
        zelUInt32 play = zelDeliveryTimeRecord::anyPlay;
        const zelUInt8* payload() const { return data.data() + rtpOffset + header.payloadOffset; }
    };
    using queue = std::map<zelInt64, packet>;

    // One unit as the front of the primary queue holds it.
    struct unitView {
        zelUInt32 ts = 0;  // composition time stamp
        zelUInt32 dts = 0; // decoding time stamp
        bool marker = false;
        std::vector<queue::iterator> packets;
    };

    bool generic() const { return m_layout.constantSize != 0 || m_layout.sizeLength != 0; }
    zelInt64 extendSequence(zelUInt16 sequence);
    double seconds(zelInt64 ticks) const { return static_cast<double>(ticks) / m_clockRate; }
    // The time stamp a play's time line starts from, given its first packet's: the RTP time of
    // the range's start when the sender begins earlier (at a sync point before the start), so
    // that the start plays out when a play's first unit would and every stream of the
    // presentation lines up at it; the packet's own otherwise.
    zelUInt32 playBaseTs(zelUInt32 firstTs) const;
    // Over the RTSP connection nothing is lost on the way, so a unit goes out only whole: by
    // the marker on its last packet, or once a packet of the next unit has come. A unit without
    // either waits for its rest however late it is (a unit handed over in pieces is lost, and
    // with a picture every picture predicted from it); once whole, its decoder judges how late
    // it is. Over UDP and multicast a due unit goes out as it is.
    bool awaitsRestOverConnection(const unitView& unit) const;
    // Over the connection: the unit's last packet has no marker, but the packet right after it
    // in sequence, of the next unit, has come; nothing of it is missing.
    bool endedByNextUnit(const unitView& unit) const;
    // The packet right after the unit's last one in sequence (the next unit's first) is queued.
    bool nextUnitQueued(const unitView& unit) const;
    // Whether a unit at the start of a play that began on its first unit is all here.
    bool wholeAtStart(const unitView& unit) const;
    // A unit before the play's start, due at once, whose last packet (or, for a picture, the
    // next unit) has not come yet: the sender sent it at once with the rest, which is on its
    // way, so it waits for it (until shortly after the start is due) rather than going out
    // incomplete or with a decoding time the units after it would have corrected. (Over the
    // connection a unit waits for its last packet without limit: awaitsRestOverConnection.)
    bool awaitsRestOf(const unitView& unit, zelTimeValue now) const;
    // The NPT where playing stops: the PLAY's range end, else the stream's; -1 unknown.
    double playEnd() const { return m_playEnd >= 0 ? m_playEnd : m_streamEnd; }
    static zelInt32 distance(zelUInt32 from, zelUInt32 to) {
        return static_cast<zelInt32>(to - from);
    }
    zelTimeValue playoutTimeOf(zelUInt32 ts) const;
    // When the unit of that time stamp is handed to the sink: its play-out time, less what a
    // moved play hands over ahead.
    zelTimeValue handoverTimeOf(zelUInt32 ts) const;
    // How far ahead of its play-out time each unit goes when the sender sends that much more
    // than the prebuffer ahead (microseconds, 0 otherwise).
    zelInt64 senderMarginMicros() const;
    // How far ahead of its play-out time a sound's unit goes: all the sender sends ahead, so
    // that each unit goes on as it comes (microseconds, 0 for a sender that sends no lead).
    zelInt64 senderLeadMicros() const { return static_cast<zelInt64>(m_senderLeadMs) * 1000; }

    void drop(queue& q, queue::iterator it);
    void freeAll();
    void insert(queue& q, zelInt64 key, packet&& p);
    bool describeFront(unitView& unit);
    void playout();
    void deliver(unitView& unit, zelTimeValue now);
    void startHold(zelTimeValue now, bool partial);
    void restart(zelTimeValue now);
    double bufferedSeconds() const;
    void trim();
    void setBase(zelUInt32 ts, zelTimeValue now);
    void showBuffering(zelTimeValue arrival);
    // The prebuffer's percentage, shown, goes from the status once.
    void endBuffering();

    // The session's schedule: kind 0 playout, kind 1 an RTP library event.
    struct entry {
        int kind = 0;
        std::unique_ptr<zelRTPEvent> event;
    };
    void addEntry(zelTimeValue at, int kind, std::unique_ptr<zelRTPEvent> event);
    // Keeps the worker's one timer of this session on the session's earliest entry.
    void syncRegistration();
    void schedulePlayout(zelTimeValue at);
    void cancelPlayout();
    void runLibraryEvent(std::unique_ptr<zelRTPEvent> event, bool send);
    void sendRtcp(const std::vector<zelUInt8>& report);
    // A BYE of the stream's sender that says its source failed is told to the sink; any other
    // BYE of it, and the application packet by which our server says so as the last packet
    // goes (zelRTCPAllSentName), say that the play's last packets have been sent
    // (endPrebufferOnceAllSent).
    void readSenderRtcp(const zelUInt8* rtcp, std::size_t size);
    // A stream set up while the presentation plays whose sender said that it has sent all
    // (a BYE, or its application packet) before its first unit went out: nothing more comes, so
    // what it holds is the whole of its range and the rest of its prebuffer waits for nothing (it
    // keeps no unit apart from the next). Its time line moves up so that its first whole unit is
    // due now: a still picture's one unit shows as soon as it has come. Tried again as packets come
    // after the BYE (over UDP the last packets can come after it) and as the play starts.
    void endPrebufferOnceAllSent();
    void log(const char* format, ...);

    zelClientRTPSessionHost& m_host;
    const zelUInt32 m_handle;
    std::multimap<zelTimeValue, entry> m_schedule;
    bool m_registered = false;
    zelTimeValue m_registeredAt;

    queue m_primary;
    queue m_secondary;
    zelUInt32 m_queuedBytes = 0;
    zelUInt32 m_byteBudget = budgetPerSecond;
    bool m_sequenceKnown = false;
    zelInt64 m_sequenceRef = 0;

    int m_context = -1;
    zelClientRTPTransport m_transport = zelClientRTPTransport::interleaved;
    bool m_localServer = false;
    zelUInt32 m_senderLeadMs = 0;
    bool m_joinsPlaying = false;
    // The sender said in this play that its last packets have been sent.
    bool m_senderEnded = false;
    // The sources that said so before the first packet told the sender's.
    static constexpr std::size_t maximumByeSources = 31;
    std::vector<zelUInt32> m_byeSources;
    zelUInt8 m_channel = 0;
    state m_state = state::created;
    zelUInt16 m_port = 0;
    std::unique_ptr<zel::common::utils::datagramSocket> m_rtpSocket;
    std::unique_ptr<zel::common::utils::datagramSocket> m_rtcpSocket;
    zelHandlerAddress m_rtpHandler;
    zelHandlerAddress m_rtcpHandler;
    std::shared_ptr<zelClientRTPPacketPoster> m_poster;
    zel::common::utils::inetAddress m_server; // UDP: where RTP must come from
    bool m_serverKnown = false;

    zelUInt8 m_payloadType = 0;
    std::string m_encodingName;
    zelUInt32 m_clockRate = 90000;
    double m_streamEnd = -1.0;
    // Where the current PLAY ends (its range's end), -1 when it runs to the stream's end.
    double m_playEnd = -1.0;
    zelAUHeaderLayout m_layout;
    zelUInt32 m_unitDuration = 0;
    bool m_auMode = false;
    bool m_visual = false;
    // A sound (stream type 5): its units are handed over as they come on every play of a
    // sender that sends ahead, not only on plays that move it, so that a seek told ahead finds
    // the old place's sound decoded up to its time however long the play before it took to
    // start.
    bool m_handsOverAhead = false;
    bool m_waitWholeUnits = false;
    // Whole units, one per packet, behind an AU-header section without sizes that is passed
    // over.
    bool m_skipHeaderSection = false;

    bool m_firstPlay = true;
    // The PLAY's RTP-Info named the RTP time of its range's start (m_playRtpTime).
    bool m_playRtpKnown = false;
    bool m_restartBase = false;
    bool m_playoutScheduled = false;
    zelTimeValue m_playoutTime;
    zelTimeValue m_baseTime;
    zelUInt32 m_baseTs = 0;
    bool m_baseSet = false;
    zelTimeValue m_firstPlayoutTime;
    bool m_originSet = false;
    zelTimeValue m_origin;
    zelInt64 m_lastDts = 0;
    // How long the stream was held (rebuffering, or slave to its group), in microseconds.
    zelInt64 m_holdMicros = 0;
    hold m_holdMode = hold::none;
    zelTimeValue m_holdStart;
    zelTimeValue m_lastArrival; // of the last RTP datagram
    bool m_senderQuiet = false; // a hold ended for want of packets; none since
    bool m_waitingPartialUnit = false;
    // Over the connection a packet was dropped for want of room since the last unit went: the
    // unit at the front waits for no rest.
    bool m_droppedOverBudget = false;
    zelTimeValue m_pauseTime;

    bool m_lastUnitIncomplete = false;
    zelUInt16 m_lastSeq = 0;
    bool m_lastSeqKnown = false;
    zelUInt32 m_lastUnitTs = 0;
    bool m_delivered = false; // a unit of this segment was handed out
    zelInt64 m_lastDeliveredSeq = 0;
    bool m_anyDelivered = false;
    zelUInt32 m_lastDeliveredTs = 0;
    zelUInt32 m_lastDecodedTs = 0; // the decoding time stamp of that unit
    // The latest composition time stamp handed over since the stream last moved (a PLAY that
    // started a segment, a new sender).
    zelUInt32 m_latestComposedTs = 0;
    bool m_composedKnown = false;
    // A unit composed before one handed over ahead of it has been handed over (B-VOPs): the
    // sender's composition order is not its decoding order.
    bool m_reordered = false;
    zelUInt32 m_newestEndTs = 0;
    bool m_newestKnown = false;

    // The first play-out started on the first unit (the server sent its lead at once): until
    // the first unit goes, play-out waits for a whole one.
    bool m_leadStart = false;
    // When the play-out of the play that started on its first unit began.
    zelTimeValue m_leadStartTime;
    // The next base is a new segment's (a PLAY that moved the stream).
    bool m_segmentStart = false;
    // How long before its play-out time each unit of the segment is handed over: a play that
    // moved the stream on a sender that sent more ahead than the prebuffer hands that much
    // over early. A seek told ahead presents its first unit at its own time, not one
    // prebuffer after the unit came; handed over only at its play-out time, each unit of the
    // new place would reach the composers as far ahead of its presentation as the seek went
    // out ahead, less the way to the sender and back, and the next seek, going out as far
    // ahead, would cut off the last of them.
    zelInt64 m_handAheadMicros = 0;
    zelFloat32 m_prebuffer = 5.0f;
    zelFloat32 m_lowWater = 0.1f;
    zelFloat32 m_restartThreshold = 5.0f;
    zelUInt32 m_lockedSsrc = 0;
    bool m_ssrcLocked = false;
    zelTimeValue m_lastLockedArrival;
    zelUInt64 m_groupId = 0;
    // The play-out start of the last PLAY's streams, until this stream's start is set.
    zelRef<zelSharedPlayout> m_sharedPlayout;
    // The buffering percentage last shown; none yet, or the status cleared for good.
    static constexpr zelUInt32 bufferingNone = 0xffffffffu;
    static constexpr zelUInt32 bufferingDone = 0xfffffffeu;
    zelUInt32 m_lastPercent = bufferingNone;

    zelUInt16 m_playSeq = 0;
    zelUInt32 m_playRtpTime = 0;
    // The normal play times of the play's start and of the last unit handed out, in ticks of
    // the stream's clock.
    zelMediaTime m_playMedia{0, 90000};
    zelMediaTime m_media{0, 90000};
};
