#pragma once

#include "protocols/sdp/zelSdpSession.h"

class zelSdpMovie;

#include <memory>
#include <string>
#include <vector>

using zelSdpSessionList = std::vector<std::unique_ptr<zelSdpSession>>;

// Joins a relative control URL to a base: "/x" replaces the base's path,
// otherwise the text replaces what follows the base's last "/". -1 when the
// base has no "://" (for "/x") or no "/" to join at.
int resolveRelativeURL(const std::string& base, const std::string& relative, std::string& out);

// An SDP text in memory: sessions with their media descriptions, and the base
// URL that relative control URLs resolve against. Every operation that names
// a session s or a media m (zero-based) fails with -1 (or 0, null, false as
// said) for an index outside the lists and then changes nothing.
class zelSdpDescription {
public:
    zelSdpDescription();
    zelSdpDescription(const zelSdpDescription& other);
    zelSdpDescription& operator=(const zelSdpDescription& other);
    ~zelSdpDescription();

    // Takes the sessions of a parse; an empty list changes nothing, otherwise
    // the old sessions and the base URL go.
    void setSessions(zelSdpSessionList sessions);
    // -1 (nothing changed) for an empty text or one without "rtsp://".
    int setBaseURL(const char* text, size_t length);
    const std::string& getBaseURL() const { return m_baseUrl; }

    int getSessionCount() const { return static_cast<int>(m_sessions.size()); }
    int getMediaCount(int s) const;
    zelSdpSession* getSession(int s) const;
    zelSdpMedia* getMedia(int s, int m) const;
    // Appends a session (used by generation and by the server's live channels).
    void addSession(std::unique_ptr<zelSdpSession> session);

    // IOD bytes (not copied) of the first session that has them; -1, null and 0 when none has.
    int getIOD(const zelUInt8*& bytes, zelUInt32& length) const;
    int findEsId(zelInt32 esId, int& s, int& m) const;
    int getEsId(int s, int m, zelUInt16& esId) const;
    zelUInt8 hasAggregateControl(int s) const;
    // Absolute control URLs: a text holding "rtsp://" as it is, else joined to
    // the base URL ("*" at session level is the base itself). -1 when there is
    // no control text or it cannot be joined.
    int getSessionControlURL(int s, std::string& url) const;
    int getMediaControlURL(int s, int m, std::string& url) const;
    // flag 1 when the first rtpmap names "mpeg4-generic" or "MP4V-ES" (any case); -1 without
    // rtpmap.
    int hasStandardPayload(int s, int m, zelUInt8& flag) const;
    int getMediaRtpMap(int s, int m, zelUInt8& payloadType, std::string& name, zelUInt32& clockRate,
                       zelUInt32& channels) const;
    int setMediaRtpMap(int s, int m, zelUInt8 payloadType, const std::string& name,
                       zelUInt32 clockRate, zelUInt32 channels);
    // The session's range when it has one, else the media's.
    int getMediaRange(int s, int m, double& seconds) const;
    // A copy of the first fmtp record, or null.
    std::unique_ptr<zelSdpFmtp> getMediaFmtp(int s, int m) const;
    int setMediaConfig(int s, int m, const std::string& config);
    // The first fmtp's config from hexadecimal; an empty or odd-length text gives no bytes.
    int getMediaConfig(int s, int m, std::vector<zelUInt8>& bytes) const;
    int getMediaType(int s, int m, zelInt32& code) const;
    // -1 with an empty address and port 0 when the address is "0.0.0.0" or the port 0.
    int getMediaConnection(int s, int m, std::string& address, zelUInt16& port) const;
    // An IPv4 multicast address gets the time to live (written "/ttl" after it).
    int setMediaConnection(int s, int m, const std::string& address, zelUInt16 port,
                           zelUInt32 ttl = 127);
    // The first session's o= line as written, line end included; -1 without sessions.
    int getOriginLine(std::string& line) const;
    void getSessionName(std::string& name) const;
    void getSessionInfo(std::string& info) const;
    void setSessionName(const std::string& name);
    void setSessionInfo(const std::string& info);
    // Puts base in front of every control text without "rtsp://" of the media
    // whose ES id is not listed, and of their sessions' control texts.
    int makeControlURLsAbsolute(const char* base, const std::vector<zelInt32>& skippedEsIds);
    // Opens the range of each listed stream: its media range and its session's.
    void openRanges(const std::vector<zelInt32>& esIds);

    // The SDP text of every session in order, every line ended by CR LF.
    int getText(std::string& text) const;
    // "data:application/sdp;base64," and the Base64 of getText.
    int getDataUrl(std::string& url) const;

    // Replaces the content with the description of a movie: its streams
    // grouped into sessions by the stream that clocks them, each with a
    // control URL "group<g>/trackid=<id>", and the movie's IOD, into which the
    // single access units of small movies' scene and object descriptor
    // streams go as data: URLs. When they cannot go there, a last session
    // without aggregate control carries the movie's own IOD and those streams;
    // when no stream is left for it, the first session carries the IOD.
    // withAuHeaders chooses the AU-header lengths of audio streams. Returns 0.
    int buildFromMovie(const zelSdpMovie& movie, bool withAuHeaders);
    // The payload type the description gives the stream with that ES id (its first rtpmap's,
    // else its m= line's); -1 when no stream has the id.
    zelInt32 getPayloadTypeOf(zelInt32 esId) const;
    // Puts every media description into the first session, so that the text is one session
    // description (one v= line) as an answer to DESCRIBE must be: the first session's own lines,
    // the IOD of the first session that has one, the longest range, and, when any session had
    // aggregate control, the presentation itself ("*") as the aggregate. The media keep their
    // control URLs and payload types. A description of one session or none stays as it is.
    void joinSessions();

private:
    // Renumbers a dynamic payload type met a second time to the lowest unused one.
    void giveEachMediaItsOwnPayloadType();

    zelSdpSessionList m_sessions;
    std::string m_baseUrl; // empty, or a text holding "rtsp://"
};
