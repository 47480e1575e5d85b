/*
 * Renders the SDP model as text by appending to a string the caller owns, so the order of calls is
 * the order of lines. writeSdpSession writes the session's own lines, then hands each media
 * description to writeSdpMedia, which calls the writers of its rtpmap and fmtp records. The SDP
 * grammar fixes the order (v, o, s, i, u, e, p, c, b, t, a, then m), so a new line must go in at
 * its place. The zelSdpDescription methods at the end run these writers over the sessions they
 * hold.
 */
#include "protocols/sdp/zelSdpWriter.h"

#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelSdpDataUrl.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "runtime/zelInt64Text.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

void appendUnsigned(std::string& out, zelUInt32 value) {
    out += std::to_string(value);
}

// A negative value comes out as its unsigned 32-bit counterpart: -1 is written as 4294967295.
void appendSigned(std::string& out, zelInt32 value) {
    appendUnsigned(out, static_cast<zelUInt32>(value));
}

// A text line without the line breaks that would end it early.
void appendText(std::string& out, const std::string& text) {
    for (const char c : text) {
        if (c != '\r' && c != '\n')
            out += c;
    }
}

// False for an empty text and for one of CR and LF alone, as appendText would leave nothing of
// either. Blanks count as visible.
bool hasVisibleText(const std::string& text) {
    for (const char c : text) {
        if (c != '\r' && c != '\n')
            return true;
    }
    return false;
}

// The value goes through appendText, so a break inside it cannot start a line of its own.
void line(std::string& out, const char* prefix, const std::string& value) {
    out += prefix;
    appendText(out, value);
    out += "\r\n";
}

void writeConnection(const zelSdpConnection& connection, std::string& out) {
    out += connection.networkType;
    out += ' ';
    out += connection.addressType;
    out += ' ';
    out += connection.address;
    // The suffix is for IPv4 only, as SDP gives IPv6 addresses no TTL: 127 appends "/127", 0
    // leaves the address bare.
    if (connection.ttl > 0 && connection.addressType == "IP4") {
        out += '/';
        appendUnsigned(out, connection.ttl);
    }
}

// A value of 0 or a modifier other than these two writes nothing, so the prefix goes out only when
// a number follows.
void writeBandwidth(const zelSdpBandwidth& bandwidth, std::string& out) {
    if (bandwidth.value == 0)
        return;
    if (bandwidth.modifier == zelSdpBandwidth::conferenceTotal)
        out += "b=CT:";
    else if (bandwidth.modifier == zelSdpBandwidth::applicationSpecific)
        out += "b=AS:";
    else
        return;
    appendSigned(out, bandwidth.value);
    out += "\r\n";
}

// seconds must be finite, which both callers test first, since printf would write a word such as
// "inf" here. 12.5 gives "0-12.500".
void writeRange(double seconds, std::string& out) {
    char buffer[400]; // the largest double has 309 digits
    std::snprintf(buffer, sizeof buffer, "a=range:npt=0-%.3f\r\n", seconds);
    out += buffer;
}

bool equalsIgnoringCase(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b))
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// Each parameter brings its own leading blank and closing semicolon, as in " SizeLength=13;", so
// any of them can be left out without mending separators.
void fmtpNumber(std::string& out, const char* name, zelUInt32 value) {
    out += ' ';
    out += name;
    out += '=';
    appendUnsigned(out, value);
    out += ';';
}

} // namespace

void writeSdpOrigin(const zelSdpOrigin& origin, std::string& out) {
    char number[int64TextSize];
    out += "o=";
    out += origin.username;
    out += ' ';
    // The second id reuses this buffer, which works because each text is appended before the next
    // call overwrites it.
    out += int64ToText(origin.sessionId, number);
    out += ' ';
    out += int64ToText(origin.sessionVersion, number);
    out += ' ';
    out += origin.networkType;
    out += ' ';
    out += origin.addressType;
    out += ' ';
    out += origin.address;
    out += "\r\n";
}

void writeSdpRtpMap(const zelSdpRtpMap& map, std::string& out) {
    out += "a=rtpmap:";
    appendUnsigned(out, map.payloadType);
    out += ' ';
    out += map.encodingName;
    // The channel count is the third part of the value, so with a count from 1 to 7 the rate is
    // written even when it is 0: 44100 and 2 give "/44100/2". With any other count, only a rate
    // other than 0 is written.
    if (map.channels >= 1 && map.channels <= 7) {
        out += '/';
        appendUnsigned(out, map.clockRate);
        out += '/';
        appendUnsigned(out, map.channels);
    } else if (map.clockRate != 0) {
        out += '/';
        appendUnsigned(out, map.clockRate);
    }
    out += "\r\n";
}

void writeSdpFmtp(const zelSdpFmtp& fmtp, std::string& out) {
    out += "a=fmtp:";
    appendUnsigned(out, fmtp.format);
    // Here -1 means not set and 0 is written; for the three lengths at the end of the line it is 0
    // that is left out.
    if (fmtp.streamtype != -1)
        fmtpNumber(out, "streamtype", static_cast<zelUInt32>(fmtp.streamtype));
    if (fmtp.profileLevelId != -1)
        fmtpNumber(out, "profile-level-id", static_cast<zelUInt32>(fmtp.profileLevelId));
    const bool audio = fmtp.streamtype == 5;
    // An empty mode would not read back; audio streams made here always have one.
    if (audio && !fmtp.mode.empty()) {
        out += " mode=";
        out += fmtp.mode;
        out += ';';
    }
    if (!fmtp.config.empty()) {
        out += " config=";
        out += fmtp.config;
        out += ';';
    }
    // CELP-cbr gets ConstantSize alone; every other audio mode, an empty one included, gets the
    // three length fields and Profile.
    if (audio) {
        if (!equalsIgnoringCase(fmtp.mode, "CELP-cbr")) {
            fmtpNumber(out, "SizeLength", fmtp.sizeLength);
            fmtpNumber(out, "IndexLength", fmtp.indexLength);
            fmtpNumber(out, "IndexDeltaLength", fmtp.indexDeltaLength);
            fmtpNumber(out, "Profile", static_cast<zelUInt32>(fmtp.profile));
        } else {
            fmtpNumber(out, "ConstantSize", fmtp.constantSize);
        }
    }
    if (fmtp.ctsDeltaLength != 0)
        fmtpNumber(out, "CTSDeltaLength", fmtp.ctsDeltaLength);
    if (fmtp.dtsDeltaLength != 0)
        fmtpNumber(out, "DTSDeltaLength", fmtp.dtsDeltaLength);
    if (fmtp.auxiliaryDataSizeLength != 0)
        fmtpNumber(out, "AuxiliaryDataSizeLength", fmtp.auxiliaryDataSizeLength);
    out += "\r\n";
}

void writeSdpMedia(const zelSdpMedia& media, std::string& out) {
    out += "m=";
    out += media.mediaType;
    out += ' ';
    appendSigned(out, media.port);
    out += ' ';
    out += media.protocol;
    out += ' ';
    appendSigned(out, media.format);
    out += "\r\n";
    if (hasVisibleText(media.info))
        line(out, "i=", media.info);
    out += "c=";
    writeConnection(media.connection, out);
    out += "\r\n";
    writeBandwidth(media.bandwidth, out);
    for (const zelSdpRtpMap& map : media.rtpMaps)
        writeSdpRtpMap(map, out);
    for (const zelSdpFmtp& fmtp : media.fmtps)
        writeSdpFmtp(fmtp, out);
    if (!media.control.empty())
        line(out, "a=control:", media.control);
    out += "a=mpeg4-esid:";
    appendSigned(out, media.esId);
    out += "\r\n";
    // Any other negative value, or one that is not finite, is no duration either.
    if (media.range >= 0 && std::isfinite(media.range))
        writeRange(media.range, out);
    if (hasVisibleText(media.attribute))
        line(out, "a=", media.attribute);
}

void writeSdpSession(const zelSdpSession& session, std::string& out) {
    out += "v=";
    appendUnsigned(out, session.version);
    out += "\r\n";
    writeSdpOrigin(session.origin, out);
    // RFC 4566 names a session without a name with one blank.
    line(out, "s=", hasVisibleText(session.name) ? session.name : std::string(" "));
    if (hasVisibleText(session.info))
        line(out, "i=", session.info);
    if (!session.uri.empty())
        line(out, "u=", session.uri);
    if (!session.email.empty())
        line(out, "e=", session.email);
    if (!session.phone.empty())
        line(out, "p=", session.phone);
    out += "c=";
    writeConnection(session.connection, out);
    out += "\r\n";
    writeBandwidth(session.bandwidth, out);
    out += "t=";
    appendUnsigned(out, session.time.start);
    out += ' ';
    appendUnsigned(out, session.time.stop);
    out += "\r\n";
    if (session.isma.present) {
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "a=ISMA-compliance:%u,%u.%u,%u\r\n",
                      session.isma.profile, session.isma.lowestMajor, session.isma.lowestMinor,
                      session.isma.authoringMajor);
        out += buffer;
    }
    // The bytes go out as base64 inside a quoted data URL, since an SDP line is text and they may
    // hold any value.
    if (!session.iod.empty()) {
        Base64Coder coder;
        coder.encode(session.iod.data(), static_cast<zelUInt32>(session.iod.size()));
        out += "a=mpeg4-iod:\"data:application/mpeg4-iod;base64,";
        out += coder.getEncoded();
        out += "\"\r\n";
    }
    // Both are needed: the control text is written only while the flag is exactly 1.
    if (session.hasControl == 1 && !session.control.empty())
        line(out, "a=control:", session.control);
    // Stricter than the media test: a session range of 0 writes no line, a media range of 0 gives
    // "0-0.000".
    if (session.range > 0 && std::isfinite(session.range))
        writeRange(session.range, out);
    if (hasVisibleText(session.attribute))
        line(out, "a=", session.attribute);
    // Media come last, as the lines after an m= line belong to that media description.
    for (const auto& media : session.media)
        writeSdpMedia(*media, out);
}

// Appends the sessions one after another, each opening with its own v= line. Without sessions the
// text is empty and the result still 0.
int zelSdpDescription::getText(std::string& text) const {
    text.clear();
    for (const auto& session : m_sessions)
        writeSdpSession(*session, text);
    return 0;
}

int zelSdpDescription::getDataUrl(std::string& url) const {
    std::string text;
    getText(text);
    url = writeSdpDataUrl(text);
    return 0;
}

// Gives the first session's line only, CR LF included, or -1 and an empty text when there is no
// session. The parameter hides the helper function line() in here.
int zelSdpDescription::getOriginLine(std::string& line) const {
    line.clear();
    if (m_sessions.empty())
        return -1;
    writeSdpOrigin(m_sessions[0]->origin, line);
    return 0;
}
