/*
 * Holds an SDP description as a list of owned sessions and answers queries and edits by session
 * and media index. The range checks sit in getSession and getMedia; the indexed methods go through
 * them and turn a null into their own failure value. Control texts are stored as they were given
 * and made absolute only when asked for, against the base URL, so a relative text needs a
 * successful setBaseURL first. Replacing the sessions clears that base again.
 */
#include "protocols/sdp/zelSdpDescription.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace {

// The loop stops at the end of the shorter text, so the last test is what refuses "MP4V" against
// "MP4V-ES".
bool equalsIgnoringCase(const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i]; ++i) {
        // The casts are needed because tolower is undefined for negative values, which a plain
        // char above 127 can have.
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return i == a.size() && b[i] == 0;
}

// Letters count from 'a' in either case: 'C' gives 99 - 97 + 10 = 12. Characters that are no
// hexadecimal digit are not reported; the mask only keeps the result within 0 to 15, so 'g' gives
// 0.
int hexNibble(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    return (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10) & 15;
}

bool isListed(const std::vector<zelInt32>& list, zelInt32 id) {
    return std::find(list.begin(), list.end(), id) != list.end();
}

// Keeps the whole path of the base, unlike resolveRelativeURL, which replaces part of it. A
// trailing slash of the base is dropped first and one is put in only if control does not bring its
// own, so "a/b/" with "/x" and "a/b" with "x" both give "a/b/x".
std::string prefixedWithBase(const std::string& base, const std::string& control) {
    std::string joined = base;
    if (!joined.empty() && joined.back() == '/')
        joined.pop_back();
    if (control.empty() || control[0] != '/')
        joined += '/';
    return joined + control;
}

} // namespace

int resolveRelativeURL(const std::string& base, const std::string& relative, std::string& out) {
    if (!relative.empty() && relative[0] == '/') {
        const std::string::size_type scheme = base.find("://");
        if (scheme == std::string::npos)
            return -1;
        // Starting after "://" makes this the slash that ends the host. A base of scheme and host
        // alone has none and fails.
        const std::string::size_type slash = base.find('/', scheme + 3);
        if (slash == std::string::npos)
            return -1;
        out = base.substr(0, slash) + relative;
        return 0;
    }
    // A base that ends in a slash is kept whole: "a/b/" and "x" give "a/b/x". Without that slash
    // its last part is replaced below, so "a/b" and "x" give "a/x".
    if (!base.empty() && base.back() == '/') {
        out = base + relative;
        return 0;
    }
    const std::string::size_type slash = base.rfind('/');
    if (slash == std::string::npos)
        return -1;
    out = base.substr(0, slash + 1) + relative;
    return 0;
}

zelSdpDescription::zelSdpDescription() {
    m_sessions.reserve(10);
}

zelSdpDescription::zelSdpDescription(const zelSdpDescription& other) : zelSdpDescription() {
    *this = other;
}

// A deep copy: the sessions are duplicated into a separate list first, so an exception while
// copying them leaves this description as it was.
zelSdpDescription& zelSdpDescription::operator=(const zelSdpDescription& other) {
    if (this == &other)
        return *this;
    zelSdpSessionList copies;
    copies.reserve(std::max<size_t>(10, other.m_sessions.size()));
    for (const auto& session : other.m_sessions)
        copies.push_back(std::make_unique<zelSdpSession>(*session));
    m_sessions = std::move(copies);
    m_baseUrl = other.m_baseUrl.find("rtsp://") != std::string::npos ? other.m_baseUrl : "";
    return *this;
}

zelSdpDescription::~zelSdpDescription() = default;

void zelSdpDescription::setSessions(zelSdpSessionList sessions) {
    if (sessions.empty())
        return;
    m_sessions = std::move(sessions);
    // The base belonged to the old sessions. It has to be set again after this call before
    // relative control texts can be resolved.
    m_baseUrl.clear();
}

int zelSdpDescription::setBaseURL(const char* text, size_t length) {
    if (!text || length == 0)
        return -1;
    std::string url(text, length);
    if (url.find("rtsp://") == std::string::npos)
        return -1;
    m_baseUrl = std::move(url);
    return 0;
}

int zelSdpDescription::getMediaCount(int s) const {
    const zelSdpSession* session = getSession(s);
    return session ? static_cast<int>(session->media.size()) : 0;
}

// The session stays owned by this description. Adding further sessions keeps the pointer valid,
// because the list holds pointers and the session itself does not move; replacing the sessions
// ends it. The method is const, yet the caller may edit the session.
zelSdpSession* zelSdpDescription::getSession(int s) const {
    if (s < 0 || s >= getSessionCount())
        return nullptr;
    return m_sessions[static_cast<size_t>(s)].get();
}

zelSdpMedia* zelSdpDescription::getMedia(int s, int m) const {
    const zelSdpSession* session = getSession(s);
    if (!session || m < 0 || m >= static_cast<int>(session->media.size()))
        return nullptr;
    return session->media[static_cast<size_t>(m)].get();
}

void zelSdpDescription::addSession(std::unique_ptr<zelSdpSession> session) {
    if (session)
        m_sessions.push_back(std::move(session));
}

// The bytes point into the session's own vector, so they are valid only until that IOD is changed
// or the session goes.
int zelSdpDescription::getIOD(const zelUInt8*& bytes, zelUInt32& length) const {
    for (const auto& session : m_sessions) {
        if (!session->iod.empty()) {
            bytes = session->iod.data();
            length = static_cast<zelUInt32>(session->iod.size());
            return 0;
        }
    }
    bytes = nullptr;
    length = 0;
    return -1;
}

// The first match in session order wins if an id occurs twice. Without a match s and m keep their
// old values.
int zelSdpDescription::findEsId(zelInt32 esId, int& s, int& m) const {
    for (int si = 0; si < getSessionCount(); ++si) {
        const auto& media = m_sessions[static_cast<size_t>(si)]->media;
        for (size_t mi = 0; mi < media.size(); ++mi) {
            if (media[mi]->esId == esId) {
                s = si;
                m = static_cast<int>(mi);
                return 0;
            }
        }
    }
    return -1;
}

int zelSdpDescription::getEsId(int s, int m, zelUInt16& esId) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media)
        return -1;
    // The id is stored as a signed 32-bit number and loses its upper half here: -1 would come out
    // as 65535.
    esId = static_cast<zelUInt16>(media->esId);
    return 0;
}

zelUInt8 zelSdpDescription::hasAggregateControl(int s) const {
    const zelSdpSession* session = getSession(s);
    return session ? session->hasControl : 0;
}

int zelSdpDescription::getSessionControlURL(int s, std::string& url) const {
    const zelSdpSession* session = getSession(s);
    if (!session || session->control.empty())
        return -1;
    const std::string& control = session->control;
    if (control.find("rtsp://") != std::string::npos) {
        url = control;
        return 0;
    }
    // From here on the text is relative, so there is nothing to return without a base.
    if (m_baseUrl.empty())
        return -1;
    // Only the first character is looked at, and this must come before the join, which would
    // append the asterisk to the base.
    if (control[0] == '*') {
        url = m_baseUrl;
        return 0;
    }
    return resolveRelativeURL(m_baseUrl, control, url);
}

int zelSdpDescription::getMediaControlURL(int s, int m, std::string& url) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media || media->control.empty())
        return -1;
    if (media->control.find("rtsp://") != std::string::npos) {
        url = media->control;
        return 0;
    }
    if (m_baseUrl.empty())
        return -1;
    return resolveRelativeURL(m_baseUrl, media->control, url);
}

int zelSdpDescription::hasStandardPayload(int s, int m, zelUInt8& flag) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media || media->rtpMaps.empty())
        return -1;
    const std::string& name = media->rtpMaps[0].encodingName;
    flag = equalsIgnoringCase(name, "mpeg4-generic") || equalsIgnoringCase(name, "MP4V-ES");
    return 0;
}

int zelSdpDescription::getMediaRtpMap(int s, int m, zelUInt8& payloadType, std::string& name,
                                      zelUInt32& clockRate, zelUInt32& channels) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media || media->rtpMaps.empty())
        return -1;
    const zelSdpRtpMap& map = media->rtpMaps[0];
    payloadType = map.payloadType;
    name = map.encodingName;
    clockRate = map.clockRate;
    channels = map.channels;
    return 0;
}

int zelSdpDescription::setMediaRtpMap(int s, int m, zelUInt8 payloadType, const std::string& name,
                                      zelUInt32 clockRate, zelUInt32 channels) {
    zelSdpMedia* media = getMedia(s, m);
    if (!media || media->rtpMaps.empty())
        return -1;
    // Replaces an entry that exists and never adds one. The format of the media is a separate
    // field and keeps its number.
    media->rtpMaps[0] = {payloadType, name, clockRate, channels};
    return 0;
}

int zelSdpDescription::getMediaRange(int s, int m, double& seconds) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media)
        return -1;
    // A range of -1.0 means that none is set. getSession cannot give null here, since getMedia has
    // already found the session.
    const double sessionRange = getSession(s)->range;
    seconds = sessionRange != -1.0 ? sessionRange : media->range;
    return 0;
}

std::unique_ptr<zelSdpFmtp> zelSdpDescription::getMediaFmtp(int s, int m) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media || media->fmtps.empty())
        return nullptr;
    return std::make_unique<zelSdpFmtp>(media->fmtps[0]);
}

int zelSdpDescription::setMediaConfig(int s, int m, const std::string& config) {
    zelSdpMedia* media = getMedia(s, m);
    if (!media)
        return -1;
    // A media without an fmtp record has no place for the text; the call still returns 0 and
    // stores nothing.
    if (!media->fmtps.empty())
        media->fmtps[0].config = config;
    return 0;
}

int zelSdpDescription::getMediaConfig(int s, int m, std::vector<zelUInt8>& bytes) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media)
        return -1;
    bytes.clear();
    if (media->fmtps.empty())
        return 0;
    const std::string& config = media->fmtps[0].config;
    if (config.size() % 2 != 0)
        return 0;
    bytes.reserve(config.size() / 2);
    // Two digits make one byte, so "1210" gives 0x12 and 0x10. The even length checked above keeps
    // i + 1 inside the text.
    for (size_t i = 0; i < config.size(); i += 2)
        bytes.push_back(
            static_cast<zelUInt8>(hexNibble(config[i]) << 4 | hexNibble(config[i + 1])));
    return 0;
}

int zelSdpDescription::getMediaType(int s, int m, zelInt32& code) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media)
        return -1;
    code = sdpMediaTypeCode(media->mediaType);
    return 0;
}

int zelSdpDescription::getMediaConnection(int s, int m, std::string& address,
                                          zelUInt16& port) const {
    const zelSdpMedia* media = getMedia(s, m);
    if (!media)
        return -1;
    // The unspecified address of either family names no group: the stream is unicast.
    if (media->connection.address == "0.0.0.0" || media->connection.address == "::" ||
        media->port == 0) {
        // This failure clears the outputs, while a missing media above leaves them untouched.
        address.clear();
        port = 0;
        return -1;
    }
    address = media->connection.address;
    port = static_cast<zelUInt16>(media->port);
    return 0;
}

int zelSdpDescription::setMediaConnection(int s, int m, const std::string& address,
                                          zelUInt16 port, zelUInt32 ttl) {
    zelSdpMedia* media = getMedia(s, m);
    if (!media || address == "0.0.0.0" || port == 0)
        return -1;
    media->connection.address = address;
    // An IPv4 multicast address is written with its time to live.
    const int first = std::atoi(address.c_str());
    // atoi stops at the first dot and so gives the first number of a dotted address: 239 keeps the
    // ttl, 192 stores 0. A text that does not start with a number, such as a host name, gives 0
    // and gets no ttl either.
    media->connection.ttl = first >= 224 && first <= 239 ? ttl : 0;
    media->port = port;
    return 0;
}

void zelSdpDescription::getSessionName(std::string& name) const {
    name = m_sessions.empty() ? std::string() : m_sessions[0]->name;
}

void zelSdpDescription::getSessionInfo(std::string& info) const {
    info = m_sessions.empty() ? std::string() : m_sessions[0]->info;
}

// Sets the name on each session, although getSessionName reads only the first one.
void zelSdpDescription::setSessionName(const std::string& name) {
    for (auto& session : m_sessions)
        session->name = name;
}

void zelSdpDescription::setSessionInfo(const std::string& info) {
    for (auto& session : m_sessions)
        session->info = info;
}

int zelSdpDescription::makeControlURLsAbsolute(const char* base,
                                               const std::vector<zelInt32>& skippedEsIds) {
    if (!base)
        return -1;
    const std::string baseUrl(base);
    for (auto& session : m_sessions) {
        // Records whether a media of this session got a new control text. If all of them are
        // listed or already absolute, the session's own text stays as it is too.
        bool rewritten = false;
        for (auto& media : session->media) {
            if (isListed(skippedEsIds, media->esId))
                continue;
            if (media->control.find("rtsp://") != std::string::npos)
                continue;
            // An empty control text becomes the base exactly as given, with no slash added.
            media->control =
                media->control.empty() ? baseUrl : prefixedWithBase(baseUrl, media->control);
            rewritten = true;
        }
        if (rewritten && !session->control.empty())
            session->control = prefixedWithBase(baseUrl, session->control);
    }
    return 0;
}

void zelSdpDescription::openRanges(const std::vector<zelInt32>& esIds) {
    for (const zelInt32 id : esIds) {
        int s = 0;
        int m = 0;
        // Ids that the description lacks are passed over, so the list may name streams that were
        // left out of it.
        if (findEsId(id, s, m) != 0)
            continue;
        // A live stream has no end: neither its own range nor its session's names one.
        getSession(s)->range = -1.0;
        // Both have to be opened because getMediaRange prefers the session's range. The other
        // media of the session fall back to their own ranges from then on.
        getMedia(s, m)->range = -1.0;
    }
}

zelInt32 zelSdpDescription::getPayloadTypeOf(zelInt32 esId) const {
    for (const auto& session : m_sessions)
        for (const auto& media : session->media)
            if (media->esId == esId)
                return media->rtpMaps.empty() ? media->format : media->rtpMaps[0].payloadType;
    return -1;
}
