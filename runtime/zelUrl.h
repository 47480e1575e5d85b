#pragma once

#include "runtime/zelString.h"
#include "runtime/zelTypes.h"

// True exactly when text is "data", "http", "https", "ftp", "rtsp", "rtp" or
// "file" (case-sensitive).
bool isSupportedScheme(const char* text);

// A URL or local path, split once into its parts when it is set. The scheme is
// kept only when supported, in lower case; the path carries no leading "/"
// (except for local paths, see getPath); text after ";" or "#" in the path is
// dropped. A URL without a port gets its scheme's default (http 80, https 443,
// rtsp 554, ftp 21, otherwise 0).
class zelUrl {
public:
    zelUrl() = default;
    explicit zelUrl(const char* text);

    // Parses a new text, replacing every part.
    void setUrl(const char* text);

    // The whole text with the scheme in lower case and, except in "file" URLs
    // and absolute local paths, back slashes turned into "/".
    zelString getUrl() const { return m_url; }
    zelString getScheme() const { return m_scheme; }
    zelString getUser() const { return m_user; }
    zelString getPassword() const { return m_password; }
    zelString getHost() const { return m_host; }
    zelUInt16 getPort() const { return m_port; }
    // For a "file" URL the local path: from a drive letter on ("file:///C:/x"
    // gives "C:/x"), otherwise absolute ("file:///home/a.mp4" gives
    // "/home/a.mp4"). For a text that starts with "/" the whole text.
    zelString getPath() const { return m_path; }
    zelString getQuery() const { return m_query; }

    // The last segment of the path (back slashes count as "/").
    zelString getFileName() const;
    // The path a local file is opened with: the path of a "file" URL, the text
    // itself when there is no scheme, and empty for every other scheme.
    zelString getLocalPath() const;

private:
    void clear();
    void parseFileUrl(const zelString& text, int start);
    void parseNetworkUrl(zelString text, int start);

    zelString m_url;
    zelString m_scheme;
    zelString m_user;
    zelString m_password;
    zelString m_host;
    zelUInt16 m_port = 0;
    zelString m_path;
    zelString m_query;
};
