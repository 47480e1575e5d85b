// The value grammars of the stream headers: Transport and RTP-Info.

#include "protocols/rtsp/zelRTSPHeaderGrammar.h"

#include "protocols/rtsp/zelRTSPHeaders.h"
#include "protocols/rtsp/zelRTSPListHeaders.h"
#include "protocols/rtsp/zelTransportHdr.h"

#include <cstdint>
#include <cstdlib>
#include <string>

// ---- RTP-Info

bool zelRTSPHeaderGrammar::rtpInfoField(zelRTPInfoEntry& entry, bool& sawSeq, bool& sawTime) {
    // Reads one "seq=" or "rtptime=" field. A field already seen skips its branch and ends in the
    // final return, so a repeated field is refused, not overwritten.
    zelUInt32 value = 0;
    if (!sawSeq && m_in.keyword("seq")) {
        if (!m_in.expect('=') || !m_in.number(value))
            return false;
        entry.seq = value;
        sawSeq = true;
        return true;
    }
    if (!sawTime && m_in.keyword("rtptime")) {
        if (!m_in.expect('=') || !m_in.number(value))
            return false;
        entry.rtptime = value;
        sawTime = true;
        return true;
    }
    return false;
}

// Each entry is a url followed by one or both of seq and rtptime, in either order. Entries are
// separated by commas, and a failure in any of them drops the whole header.
bool zelRTSPHeaderGrammar::parseRtpInfo() {
    auto header = std::make_unique<zelRTPinfoHdr>();
    do {
        zelRTPInfoEntry entry;
        Text text;
        // The ';' is required here, so a url without at least one field after it does not parse.
        if (!m_in.keyword("url") || !m_in.expect('=') || !m_in.url(text, true) || !m_in.expect(';'))
            return false;
        entry.url = text.str();
        bool sawSeq = false;
        bool sawTime = false;
        if (!rtpInfoField(entry, sawSeq, sawTime))
            return false;
        // Passing the same two flags again means the second field has to be the one not read yet.
        if (m_in.accept(';') && !rtpInfoField(entry, sawSeq, sawTime))
            return false;
        // Tested before the push, so the list can't grow past the limit.
        if (listFull(header->getEntries().size()))
            return false;
        header->getEntries().push_back(std::move(entry));
    } while (m_in.accept(','));
    return add(std::move(header));
}

// ---- transport

// "=a" or "=a-b" (b -1 when absent) into first and second, the first time
// the parameter is seen; later repeats are read and ignored.
template <typename T>
bool zelRTSPHeaderGrammar::transportPair(bool& seen, zelInt64 limit, T& first, T& second) {
    zelUInt32 a = 0;
    // The limit keeps the later cast to T lossless: callers pass 255 for zelInt16 fields and
    // INT32_MAX for zelInt32 ones. It is a zelInt64, so the unsigned number is widened for the
    // comparison and does not wrap.
    if (!m_in.expect('=') || !m_in.number(a) || a > limit)
        return false;
    zelInt64 b = -1;
    if (m_in.accept('-')) {
        zelUInt32 value = 0;
        if (!m_in.number(value) || value > limit)
            return false;
        b = value;
    }
    // The range checks above apply to repeats as well: "interleaved=0-1;interleaved=300" fails
    // although the second pair would not be stored.
    if (!seen) {
        first = static_cast<T>(a);
        second = static_cast<T>(b);
        seen = true;
    }
    return true;
}

// Reads "RTP/AVP" or "RTP/MP4", an optional lower transport and then the parameters. The protocol
// field is not assigned, as a new zelTransportSpec already holds "RTP".
bool zelRTSPHeaderGrammar::transportSpec(zelTransportSpec& spec) {
    if (!m_in.keyword("RTP") || !m_in.expect('/'))
        return false;
    if (m_in.keyword("AVP"))
        spec.profile = "AVP";
    else if (m_in.keyword("MP4"))
        spec.profile = "MP4";
    else
        return false;
    // The default depends on the profile: "RTP/AVP" means UDP and "RTP/MP4" means TCP, unless a
    // third part names one.
    spec.lowerTransport = spec.profile == "AVP" ? "UDP" : "TCP";
    if (m_in.accept('/')) {
        if (m_in.keyword("TCP"))
            spec.lowerTransport = "TCP";
        else if (m_in.keyword("UDP"))
            spec.lowerTransport = "UDP";
        else
            return false;
    }
    // Multicast holds until "unicast" is read. The "multicast" branch changes nothing, so once
    // both words appear, unicast wins in either order.
    spec.multicast = 1;
    // For the parameters with a flag the first occurrence counts; a repeat must still be well
    // formed, but its value is dropped.
    bool seenDestination = false, seenTtl = false, seenLayers = false, seenSsrc = false,
         seenMode = false, seenInterleaved = false, seenPort = false, seenClient = false,
         seenServer = false;
    while (m_in.accept(';')) {
        if (m_in.keyword("unicast")) {
            spec.unicast = 1;
            spec.multicast = 0;
        } else if (m_in.keyword("multicast")) {
        } else if (m_in.keyword("append")) {
            spec.append = 1;
        } else if (m_in.keyword("destination")) {
            // The value is optional. A bare "destination" leaves the text empty but still counts
            // as seen, so a later "destination=" with a host is read and ignored.
            if (m_in.accept('=')) {
                // A name, a dotted IPv4 address or an IPv6 one, bare or in brackets.
                const bool bracketed = m_in.accept('[');
                Text host;
                if (!m_in.run(host,
                              [](char c) { return zelRTSPIsAlnum(c) || c == '.' || c == ':'; }))
                    return false;
                // An opening bracket must be closed; neither bracket becomes part of the stored
                // host.
                if (bracketed && !m_in.expect(']'))
                    return false;
                if (!seenDestination)
                    spec.destination = host.str();
            }
            seenDestination = true;
        } else if (m_in.keyword("ttl")) {
            Text digits;
            // Three digits give at most 999, which neither overflows atoi nor the zelInt16 field.
            if (!m_in.expect('=') || !m_in.run(digits, zelRTSPIsDigit) || digits.size > 3)
                return false;
            if (!seenTtl)
                spec.ttl = static_cast<zelInt16>(std::atoi(digits.str().c_str()));
            seenTtl = true;
        } else if (m_in.keyword("layers")) {
            zelUInt32 value = 0;
            // 32767 is the largest value the zelInt16 field can hold.
            if (!m_in.expect('=') || !m_in.number(value) || value > 32767)
                return false;
            if (!seenLayers)
                spec.layers = static_cast<zelInt16>(value);
            seenLayers = true;
        } else if (m_in.keyword("ssrc")) {
            Text digits;
            // Exactly eight hex digits are required, which fill the 32 bits and match what
            // zelTransportHdr::format writes.
            if (!m_in.expect('=') || !m_in.run(digits, zelRTSPIsHexDigit) || digits.size != 8)
                return false;
            if (!seenSsrc)
                spec.ssrc = static_cast<zelUInt32>(std::strtoul(digits.str().c_str(), nullptr, 16));
            seenSsrc = true;
        } else if (m_in.keyword("mode")) {
            // The method list is quoted, but clients also send one method bare, in either case
            // ("mode=PLAY", "mode=record"); bare, a comma starts the next transport.
            zelStrList modes;
            if (!m_in.expect('='))
                return false;
            // Without the quote the loop below runs exactly once, so in "mode=PLAY,RTP/AVP" the
            // comma is left for parseTransport.
            const bool quoted = m_in.accept('"');
            do {
                if (listFull(modes.size()))
                    return false;
                // Either spelling is stored in capitals, so readers of spec.mode have one form to
                // compare.
                if (m_in.keyword("PLAY") || m_in.keyword("play"))
                    modes.push_back("PLAY");
                else if (m_in.keyword("RECORD") || m_in.keyword("record"))
                    modes.push_back("RECORD");
                else
                    return false;
            } while (quoted && m_in.accept(','));
            if (quoted && !m_in.expect('"'))
                return false;
            if (!seenMode)
                spec.mode = std::move(modes);
            seenMode = true;
        } else if (m_in.keyword("interleaved")) {
            // RTSP's interleaved framing carries the channel number in one byte, hence 255.
            if (!transportPair(seenInterleaved, 255, spec.interleavedFirst, spec.interleavedSecond))
                return false;
        } else if (m_in.keyword("port")) {
            if (!transportPair(seenPort, INT32_MAX, spec.portFirst, spec.portSecond))
                return false;
        } else if (m_in.keyword("client_port")) {
            if (!transportPair(seenClient, INT32_MAX, spec.clientPortFirst, spec.clientPortSecond))
                return false;
        } else if (m_in.keyword("server_port")) {
            if (!transportPair(seenServer, INT32_MAX, spec.serverPortFirst, spec.serverPortSecond))
                return false;
        } else {
            // An unknown parameter fails this transport and, through parseTransport, the whole
            // header, even if other transports in the list are well formed.
            return false;
        }
    }
    return true;
}

// The transports are kept in the order they were sent. Each gets a fresh zelTransportSpec, so no
// parameter carries over from the one before.
bool zelRTSPHeaderGrammar::parseTransport() {
    auto header = std::make_unique<zelTransportHdr>();
    do {
        zelTransportSpec spec;
        if (listFull(header->getSpecs().size()) || !transportSpec(spec))
            return false;
        header->getSpecs().push_back(std::move(spec));
    } while (m_in.accept(','));
    return add(std::move(header));
}
