/*
 * Turns the transport list of a Transport header into the header line to be sent or into an
 * indented dump, and joins the lists of two such headers. Both outputs walk the same
 * specifications and leave out what is absent, which is marked by -1 for numbers, all ones for the
 * ssrc and empty for texts and lists. The pair helpers at the top apply the -1 rule, so the output
 * methods pass their fields on unchecked.
 */
#include "protocols/rtsp/zelTransportHdr.h"

#include <cstdio>
#include <ostream>

namespace {

// The name brings its own ";" and "=": ";port=" with 5000 and 5001 gives ";port=5000-5001", and
// with a second of -1 just ";port=5000". When first is -1 nothing is written, whatever second
// holds.
void appendPair(std::string& out, const char* name, zelInt64 first, zelInt64 second) {
    if (first == -1)
        return;
    out += name;
    out += std::to_string(first);
    if (second != -1) {
        out += '-';
        out += std::to_string(second);
    }
}

// A single number is a pair without its second half, so -1 is left out here too, while 0 is
// written.
void appendNumber(std::string& out, const char* name, zelInt64 value) {
    appendPair(out, name, value, -1);
}

const std::string indent41(41, ' ');
const std::string indent52(52, ' ');

// The line break comes before the text, so an absent pair leaves no blank line behind.
void dumpPair(std::ostream& out, const char* label, zelInt64 first, zelInt64 second) {
    if (first == -1)
        return;
    out << '\n' << indent52 << label << first;
    if (second != -1)
        out << " - " << second;
}

} // namespace

// Parameters follow ";" without blanks and "=" has none around it: the
// transport parsers of common clients compare the parameter text whole.
void zelTransportHdr::format(std::string& out) const {
    beginLine(out);
    for (size_t i = 0; i < m_specs.size(); ++i) {
        const zelTransportSpec& spec = m_specs[i];
        if (i > 0)
            out += ',';
        out += spec.protocol;
        out += '/';
        out += spec.profile;
        out += '/';
        out += spec.lowerTransport;
        // The flags are written independently. transportSpec sets exactly one of unicast and
        // multicast, but a default zelTransportSpec has neither and then neither word appears.
        if (spec.unicast)
            out += ";unicast";
        if (spec.multicast)
            out += ";multicast";
        if (spec.append)
            out += ";append";
        if (!spec.destination.empty()) {
            out += ";destination=";
            out += spec.destination;
        }
        appendNumber(out, ";ttl=", spec.ttl);
        appendNumber(out, ";layers=", spec.layers);
        // Padded to eight digits because transportSpec takes no other length: 0x1A2B is written as
        // "00001A2B". With the terminator that needs 9 of the 16 bytes.
        if (spec.ssrc != 0xFFFFFFFFu) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "%08X", spec.ssrc);
            out += ";ssrc=";
            out += buffer;
        }
        appendPair(out, ";interleaved=", spec.interleavedFirst, spec.interleavedSecond);
        appendPair(out, ";port=", spec.portFirst, spec.portSecond);
        appendPair(out, ";client_port=", spec.clientPortFirst, spec.clientPortSecond);
        appendPair(out, ";server_port=", spec.serverPortFirst, spec.serverPortSecond);
        // The quotes keep a comma between methods apart from the comma between transports, so they
        // are written for a single method too.
        if (!spec.mode.empty()) {
            out += ";mode=\"";
            for (size_t m = 0; m < spec.mode.size(); ++m) {
                if (m > 0)
                    out += ", ";
                out += spec.mode[m];
            }
            out += '"';
        }
    }
    out += "\r\n";
}

// Appends the other header's transports after this one's. The type and the total size are checked
// before anything moves, so a refusal leaves this list unchanged. The other header is owned by the
// parameter and is destroyed in either case; a null one fails the cast and gives false.
bool zelTransportHdr::merge(std::unique_ptr<zelRTSPHeader> other) {
    auto* same = dynamic_cast<zelTransportHdr*>(other.get());
    if (!same || m_specs.size() + same->m_specs.size() > static_cast<size_t>(zelMaxHeaderEntries))
        return false;
    for (zelTransportSpec& spec : same->m_specs)
        m_specs.push_back(std::move(spec));
    return true;
}

void zelTransportHdr::dumpValue(std::ostream& out) const {
    for (const zelTransportSpec& spec : m_specs) {
        out << '\n'
            << indent41 << spec.protocol << '/' << spec.profile << '/' << spec.lowerTransport
            << "Parameters:";
        if (spec.unicast)
            out << '\n' << indent52 << "unicast";
        if (spec.multicast)
            out << '\n' << indent52 << "multicast";
        if (spec.append)
            out << '\n' << indent52 << "append";
        if (!spec.destination.empty())
            out << '\n' << indent52 << "destination = " << spec.destination;
        dumpPair(out, "ttl = ", spec.ttl, -1);
        dumpPair(out, "layers = ", spec.layers, -1);
        // Goes to the stream as a plain number, unlike the eight hex digits that format writes.
        if (spec.ssrc != 0xFFFFFFFFu)
            out << '\n' << indent52 << "ssrc = " << spec.ssrc;
        dumpPair(out, "interleaved = ", spec.interleavedFirst, spec.interleavedSecond);
        dumpPair(out, "port = ", spec.portFirst, spec.portSecond);
        dumpPair(out, "client_port = ", spec.clientPortFirst, spec.clientPortSecond);
        dumpPair(out, "server_port = ", spec.serverPortFirst, spec.serverPortSecond);
        if (!spec.mode.empty()) {
            out << '\n' << indent52 << "Mode = ";
            for (size_t m = 0; m < spec.mode.size(); ++m)
                out << (m > 0 ? ", " : "") << spec.mode[m];
        }
    }
}
