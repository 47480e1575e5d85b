// `kemrotool sdp FILE.mp4`: prints the SDP that the in-process server answers a
// DESCRIBE of the file with. `kemrotool sdp --parse [--tolerant] FILE.sdp`:
// parses an SDP text and prints the model it gives, then the text the writers
// make of it.

#include "m4ff/zelM4FFFile.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpParser.h"
#include "protocols/sdp/zelSdpWriter.h"
#include "tools/kemrotool.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// Prints SDP on standard output, either made from a movie or read from a text and dumped field by
// field. runSdp picks the path from its arguments. Without --parse, describeMovie opens the movie,
// wraps it and has a description build the text. With it, the parser yields a list of sessions,
// printSession prints each one and hands its media on to printMedia, and the writer then makes
// text of those same sessions, so both outputs can be compared with the input.
void printMedia(const zelSdpMedia& media, size_t index) {
    std::printf("  media %zu: m=%s %d %s %d, ES id %d\n", index, media.mediaType.c_str(),
                media.port, media.protocol.c_str(), media.format, media.esId);
    if (!media.info.empty())
        std::printf("    info: %s\n", media.info.c_str());
    std::printf("    connection: %s\n", media.connection.address.c_str());
    // The modifier "other" prints no line. Of the rest, conferenceTotal prints CT and whatever
    // remains prints AS, so a modifier added later would show as AS until it gets a case here.
    if (media.bandwidth.modifier != zelSdpBandwidth::other)
        std::printf("    bandwidth: %s %d\n",
                    media.bandwidth.modifier == zelSdpBandwidth::conferenceTotal ? "CT" : "AS",
                    media.bandwidth.value);
    std::printf("    control: %s\n", media.control.empty() ? "(none)" : media.control.c_str());
    // Exactly -1.0 stands for "no range", so a range of 0 still prints, as 0.000 s.
    if (media.range != -1.0)
        std::printf("    range: %.3f s\n", media.range);
    for (const zelSdpRtpMap& map : media.rtpMaps)
        std::printf("    rtpmap: payload %u, %s, clock %u, channels %u\n", map.payloadType,
                    map.encodingName.c_str(), map.clockRate, map.channels);
    for (const zelSdpFmtp& fmtp : media.fmtps) {
        std::printf("    fmtp %u: streamtype %d, profile-level-id %d, mode \"%s\", config \"%s\"\n",
                    fmtp.format, fmtp.streamtype, fmtp.profileLevelId, fmtp.mode.c_str(),
                    fmtp.config.c_str());
        std::printf("      Profile %d, ConstantSize %u, SizeLength %u, IndexLength %u, "
                    "IndexDeltaLength %u, CTSDeltaLength %u, DTSDeltaLength %u, "
                    "AuxiliaryDataSizeLength %u\n",
                    fmtp.profile, fmtp.constantSize, fmtp.sizeLength, fmtp.indexLength,
                    fmtp.indexDeltaLength, fmtp.ctsDeltaLength, fmtp.dtsDeltaLength,
                    fmtp.auxiliaryDataSizeLength);
    }
    if (!media.attribute.empty())
        std::printf("    attribute: %s\n", media.attribute.c_str());
}

void printSession(const zelSdpSession& session, size_t index) {
    std::printf("session %zu: v=%u, name \"%s\"\n", index, session.version, session.name.c_str());
    // The casts make the ids match %lld whatever integer type they are stored in.
    std::printf("  origin: %s %lld %lld %s\n", session.origin.username.c_str(),
                static_cast<long long>(session.origin.sessionId),
                static_cast<long long>(session.origin.sessionVersion),
                session.origin.address.c_str());
    std::printf("  info: %s\n  uri: %s\n  email: %s\n  phone: %s\n", session.info.c_str(),
                session.uri.c_str(), session.email.c_str(), session.phone.c_str());
    std::printf("  connection: %s\n  time: %u %u\n", session.connection.address.c_str(),
                session.time.start, session.time.stop);
    if (session.isma.present)
        std::printf("  ISMA compliance: profile %u, lowest %u.%u, authoring %u.%u\n",
                    session.isma.profile, session.isma.lowestMajor, session.isma.lowestMinor,
                    session.isma.authoringMajor, session.isma.authoringMinor);
    // Presence comes from hasControl and not from the text, so a control that is present but empty
    // prints as an empty value. For a medium, an empty control prints "(none)".
    std::printf("  aggregate control: %s\n",
                session.hasControl ? session.control.c_str() : "(none)");
    if (session.range != -1.0)
        std::printf("  range: %.3f s\n", session.range);
    if (!session.iod.empty()) {
        std::printf("  IOD: %zu bytes:", session.iod.size());
        // Two hex digits per byte, zero-padded: a byte of 10 prints as 0a.
        for (const zelUInt8 byte : session.iod)
            std::printf(" %02x", byte);
        std::printf("\n");
    }
    if (!session.attribute.empty())
        std::printf("  attribute: %s\n", session.attribute.c_str());
    for (size_t m = 0; m < session.media.size(); ++m)
        printMedia(*session.media[m], m);
}

// The answer's body; its content-base would be the request URI and "/", which
// rtsp://localhost/FILE stands for.
int describeMovie(const char* path) {
    // The constructor reports through ok. The object exists even when opening fails, which is why
    // the error text can still be read from it.
    bool ok = false;
    zelM4FFFile file(path, zelM4FFFile::openExisting, ok);
    if (!ok)
        return failWith("sdp: cannot open %s as an MP4 file: %s", path, file.getError().c_str());
    // The movie is built on the file and declared after it, so it is destroyed first. Keep this
    // order.
    const zelM4FFSdpMovie movie(file);
    zelSdpDescription description;
    description.buildFromMovie(movie, true);
    std::string text;
    description.getText(text);
    // fputs writes the text as it is. Passed to printf as the format, a % in it would be read as a
    // conversion.
    std::fputs(text.c_str(), stdout);
    return 0;
}

// Flags may stand before or after the file name. A word that is neither flag is taken as the file,
// and a second such word ends the run. --tolerant only matters together with --parse.
int runSdp(int argc, char** argv) {
    bool parseMode = false;
    bool tolerant = false;
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--parse") == 0)
            parseMode = true;
        else if (std::strcmp(argv[i], "--tolerant") == 0)
            tolerant = true;
        else if (!file)
            file = argv[i];
        else
            return failWith("sdp: one file at a time");
    }
    if (!file)
        return failWith("usage: kemrotool sdp FILE.mp4 | --parse [--tolerant] FILE.sdp");
    if (!parseMode)
        return describeMovie(file);

    // Binary mode hands the line ends to the parser as they are stored.
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return failWith("sdp: cannot open %s", file);
    // The extra parentheses around the first iterator keep this from being read as a function
    // declaration.
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    zelSdpParser parser;
    parser.setTolerant(tolerant);
    const zelSdpSessionList sessions = parser.parse(text.data(), text.size());
    // An empty list is the sign of failure. The hint is left out when tolerant parsing was already
    // tried.
    if (sessions.empty())
        return failWith("sdp: %s is not an SDP text the parser accepts%s", file,
                        tolerant ? "" : " (try --tolerant)");
    for (size_t s = 0; s < sessions.size(); ++s)
        printSession(*sessions[s], s);
    // One string goes through all the calls, so the output for several sessions relies on
    // writeSdpSession adding to it instead of replacing it.
    std::string written;
    for (const auto& session : sessions)
        writeSdpSession(*session, written);
    std::printf("--- written back:\n%s", written.c_str());
    return 0;
}

// The last string lists the flags that runSdp compares against, so a new flag belongs in both
// places as well as in the usage texts.
const kemroCommandRegistrar registrar({"sdp", "FILE.mp4 | --parse [--tolerant] FILE.sdp",
                                       "print the SDP of a movie, or the model of an SDP text",
                                       runSdp, "--parse --tolerant"});

} // namespace
