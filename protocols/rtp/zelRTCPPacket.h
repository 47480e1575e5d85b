#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>
#include <string>
#include <vector>

// RTCP packets of RFC 3550 section 6: sender and receiver reports, source
// descriptions (CNAME), BYE and application-defined packets, written as the RFC lays them out
// and read back from compound packets with the validity checks of its appendix A.2.

enum : zelUInt8 {
    zelRTCPTypeSR = 200,
    zelRTCPTypeRR = 201,
    zelRTCPTypeSDES = 202,
    zelRTCPTypeBYE = 203,
    zelRTCPTypeAPP = 204,
};

// The application-defined packet (6.7) by which our sender says, as the last packet of a play
// goes, that it has sent all of the play: its name and subtype. A BYE says it only later, once
// that packet's units have played out; other receivers pass the packet over, as the RFC asks
// of an APP packet whose name they do not know.
constexpr char zelRTCPAllSentName[] = "KMRO";
constexpr zelUInt8 zelRTCPAllSentSubtype = 1;

// One reception report block (6.4.1).
struct zelRTCPReportBlock {
    zelUInt32 ssrc = 0;
    zelUInt8 fractionLost = 0;
    zelInt32 cumulativeLost = 0; // 24 bits, signed
    zelUInt32 extendedHighestSequence = 0;
    zelUInt32 jitter = 0;
    zelUInt32 lastSR = 0;
    zelUInt32 delaySinceLastSR = 0;
};

struct zelRTCPSenderInfo {
    zelUInt32 ntpSeconds = 0;
    zelUInt32 ntpFraction = 0;
    zelUInt32 rtpTimestamp = 0;
    zelUInt32 packetCount = 0;
    zelUInt32 octetCount = 0;
};

// Appends packets to a compound packet under construction. The report
// builders take at most 31 blocks (the count field's limit); the rest are left out.
class zelRTCPWriter {
public:
    void addSenderReport(zelUInt32 ssrc, const zelRTCPSenderInfo& info,
                         const std::vector<zelRTCPReportBlock>& blocks);
    void addReceiverReport(zelUInt32 ssrc, const std::vector<zelRTCPReportBlock>& blocks);
    // One chunk with a CNAME item (at most 255 bytes of it), null-terminated and padded.
    void addSourceDescription(zelUInt32 ssrc, const std::string& cname);
    // A reason of at most 255 bytes, padded to a 32-bit boundary.
    void addBye(const std::vector<zelUInt32>& ssrcs, const std::string& reason);
    // An APP packet of the source: its 5-bit subtype, a name of four ASCII characters (a
    // shorter one is padded with spaces) and application data, padded to 32 bits.
    void addApp(zelUInt8 subtype, zelUInt32 ssrc, const std::string& name,
                const std::vector<zelUInt8>& data = {});

    const std::vector<zelUInt8>& bytes() const { return m_bytes; }
    std::vector<zelUInt8> take() { return std::move(m_bytes); }

private:
    std::size_t beginPacket(zelUInt8 count, zelUInt8 type);
    void endPacket(std::size_t start);

    std::vector<zelUInt8> m_bytes;
};

// What a compound packet says, packet by packet.
struct zelRTCPPacketInfo {
    zelUInt8 type = 0;
    zelUInt32 ssrc = 0; // of the sender (SR, RR), of the first chunk (SDES) or first source (BYE)
    zelRTCPSenderInfo sender;
    std::vector<zelRTCPReportBlock> blocks;
    std::string cname;
    std::vector<zelUInt32> byeSources;
    std::string byeReason;
    // APP: the subtype, the four-character name and the data (ssrc: the source).
    zelUInt8 appSubtype = 0;
    std::string appName;
    std::vector<zelUInt8> appData;
};

// The packet is our sender's application packet that says it has sent all of its play.
bool zelRTCPSaysAllSent(const zelRTCPPacketInfo& packet);

// The BYE reason of a sender whose source failed while it sent (a file whose server broke off),
// so that the stream ends early: a fixed prefix, then the cause in words that follow the
// source's location. A receiver tells it from the reason of an ordinary end by the prefix.
std::string zelRTCPSourceFailedReason(const std::string& cause);
// The cause a reason made by zelRTCPSourceFailedReason carries; empty for any other reason.
std::string zelRTCPSourceFailureCause(const std::string& reason);

// Reads a compound packet. False (nothing to use) when it fails the A.2
// checks: version 2 throughout, the first packet an SR or RR without padding,
// padding only on the last packet, and lengths that add up to the size exactly;
// or when a packet's own counts reach past its length.
bool zelRTCPParseCompound(const zelUInt8* data, std::size_t size,
                          std::vector<zelRTCPPacketInfo>& packets);
