/*
 * Implements HTTP and FTP connections and their files by setting options on a zelCurlTransfer and
 * passing reads through to it. A session builds the server description and hands it to a
 * connection, which creates files on its own multi handle. An HTTP request is only configured at
 * first and goes out with sendRequest, after any headers were added; an FTP file is opened, size
 * query included, before the caller gets it. Closing a connection destroys its multi handle, so
 * transfers already started on it fail their later reads. The time-outs are shared by the whole
 * process and are read when a transfer is configured.
 */
#include "platform/curl/zelInternetImpl_curl.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <strings.h>

namespace {

// Atomic because they may be set while another thread configures a transfer. A change does not
// reach transfers that are already configured.
std::atomic<zelUInt32> connectTimeoutMs{zelInternetTimeouts::defaultConnectMs};
std::atomic<zelUInt32> stallTimeoutMs{zelInternetTimeouts::defaultStallMs};

// The network limits of every transfer: the connect time-out, and a transfer that moves fewer
// than one byte a second for the stall time fails (a paused transfer, whose reader has not come
// back for its bytes, is not measured). FTP commands wait as long for their answers.
void setTimeouts(zelCurlTransfer& transfer) {
    // The handle must not be null here; both callers check it first.
    CURL* handle = transfer.handle();
    const zelInternetTimeouts limits = getInternetTimeouts();
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // libcurl takes whole seconds, so the limit is rounded up: 1500 ms becomes 2, and 1 ms becomes
    // 1 rather than 0, which would switch the check off.
    curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME,
                     static_cast<long>((limits.stallMs + 999) / 1000));
    transfer.setStallLimit(std::chrono::milliseconds(limits.stallMs));
}

// Characters that may not stand in a URL as they are; a "%" is taken as already escaped.
bool needsEscape(unsigned char c) {
    // "#" is in the list because it would otherwise begin a fragment and cut the object short,
    // while "?" passes so that a query keeps its meaning. Bytes from 0x7f up are escaped one by
    // one, which covers UTF-8 text.
    return c <= 0x20 || c >= 0x7f || std::strchr("\"<>\\^`{|}#", c) != nullptr;
}

// Builds an absolute URL with an explicit port. The object "a b" gets a leading slash and an
// escaped blank and ends up as "/a%20b"; "/a%20b" stays as it is.
std::string urlOf(const char* scheme, const zelCurlServer& server, const std::string& object) {
    std::string url = std::string(scheme) + "://" + server.host + ":" + std::to_string(server.port);
    if (object.empty() || object.front() != '/')
        url += '/';
    for (const char c : object) {
        const auto byte = static_cast<unsigned char>(c);
        if (needsEscape(byte)) {
            // Room for the percent sign, two hex digits and the terminating null.
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", byte);
            url += escaped;
        } else {
            url += c;
        }
    }
    return url;
}

void setCredentials(CURL* handle, const zelCurlServer& server) {
    // Without a user name nothing is set, so a password given alone is ignored; libcurl then logs
    // in to FTP as anonymous.
    if (server.user.empty())
        return;
    curl_easy_setopt(handle, CURLOPT_USERNAME, server.user.c_str());
    curl_easy_setopt(handle, CURLOPT_PASSWORD, server.password.c_str());
}

void fail(zelInternetError* error, const std::string& text) {
    if (!error)
        return;
    // 1 is the general failure code; the FTP open replaces it with the server's reply code when
    // there is one.
    error->code = 1;
    error->text = text;
}

// Fits the transfer's size_t count to the interface's 32-bit one. The cast loses nothing, since
// read gives at most count bytes. bytesRead must not be null and is written on failure too.
bool readThrough(zelCurlTransfer& transfer, void* buffer, zelUInt32 count, zelUInt32* bytesRead,
                 zelInternetError* error) {
    std::size_t got = 0;
    std::string text;
    const bool good = transfer.read(buffer, count, &got, &text);
    *bytesRead = static_cast<zelUInt32>(got);
    if (!good)
        fail(error, text);
    return good;
}

} // namespace

zelHttpFileImpl_curl::zelHttpFileImpl_curl(zelCurlMulti& multi, const zelCurlServer& server,
                                           const char* verb, const std::string& object,
                                           const char* version, const zelInternetCancel* cancel)
    : m_transfer(multi, cancel) {
    CURL* handle = m_transfer.handle();
    // Without a handle the object stays unusable; openRequest sees this through valid() and drops
    // it.
    if (!handle)
        return;
    setTimeouts(m_transfer);
    const std::string url = urlOf(server.secure ? "https" : "http", server, object);
    // libcurl copies string options, so the local url may go away after the constructor.
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are held to the same two schemes, so a server cannot send the transfer on to
    // another protocol such as FTP.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, server.agent.c_str());
    // HTTP/1.1 is used just for that exact text; a null or different version gives HTTP/1.0.
    const bool http11 = version && std::strcmp(version, "HTTP/1.1") == 0;
    curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                     http11 ? CURL_HTTP_VERSION_1_1 : CURL_HTTP_VERSION_1_0);
    setCredentials(handle, server);
    // A null verb means GET. HEAD goes through CURLOPT_NOBODY because as a custom verb libcurl
    // would wait for a body that never comes. A custom verb replaces only the word in the request
    // line, so no request body is sent with it.
    if (!verb || std::strcmp(verb, "GET") == 0)
        curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    else if (std::strcmp(verb, "HEAD") == 0)
        curl_easy_setopt(handle, CURLOPT_NOBODY, 1L);
    else
        curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, verb);
}

zelHttpFileImpl_curl::~zelHttpFileImpl_curl() {
    // libcurl does not copy the header list, so the easy handle must be gone before the list is
    // freed. The member m_transfer would be destroyed only after this body.
    close();
    curl_slist_free_all(m_headers);
}

void zelHttpFileImpl_curl::close() {
    m_transfer.close();
}

// Takes several header lines in one text and returns 0 on success, 1 on failure. In "A: 1\r\nB: 2"
// the first piece ends at 4, the line feed at 5 gives an empty piece that is skipped, and the next
// piece starts at 6.
int zelHttpFileImpl_curl::addHeaders(const char* headers) {
    if (!headers || !m_transfer.handle())
        return 1;
    const std::string text = headers;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        if (end > start) {
            // On failure curl_slist_append returns null and leaves the old list intact, so
            // m_headers is replaced only by a good result and lines added earlier are kept.
            curl_slist* grown =
                curl_slist_append(m_headers, text.substr(start, end - start).c_str());
            if (!grown)
                return 1;
            m_headers = grown;
        }
        start = end + 1;
    }
    return 0;
}

// Returns once the response has begun, with the body still to be read. An HTTP error status such
// as 404 is not a failure here; the caller learns it from queryInfo.
bool zelHttpFileImpl_curl::sendRequest(zelInternetError* error) {
    CURL* handle = m_transfer.handle();
    if (!handle) {
        fail(error, "Invalid handle");
        return false;
    }
    // The list is handed over just before the start, because its head is known only after the
    // first addHeaders.
    if (m_headers)
        curl_easy_setopt(handle, CURLOPT_HTTPHEADER, m_headers);
    if (!m_transfer.start()) {
        fail(error, m_transfer.failure());
        return false;
    }
    return true;
}

// Returns 0 and fills value, or returns 1 and leaves value untouched.
int zelHttpFileImpl_curl::queryInfo(zelHttpQuery what, zelUInt64* value) {
    CURL* handle = m_transfer.handle();
    if (!handle || !value)
        return 1;
    switch (what) {
    case zelHttpQuery::statusCode: {
        long code = 0;
        // The code is 0 as long as no response has come.
        if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &code) != CURLE_OK || code <= 0)
            return 1;
        *value = static_cast<zelUInt64>(code);
        return 0;
    }
    case zelHttpQuery::contentLength: {
        // libcurl gives -1 when the length is unknown, as with a chunked response.
        curl_off_t length = -1;
        if (curl_easy_getinfo(handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) != CURLE_OK ||
            length < 0)
            return 1;
        *value = static_cast<zelUInt64>(length);
        return 0;
    }
    case zelHttpQuery::rangeStart: {
        // "bytes first-last/total"
        const std::string range = m_transfer.header("Content-Range");
        // "bytes 500-999/1234" gives 500. An absent header reads as empty text and fails this
        // test.
        if (strncasecmp(range.c_str(), "bytes ", 6) != 0)
            return 1;
        zelUInt64 first = 0;
        std::size_t at = 6;
        while (at < range.size() && range[at] == ' ')
            ++at;
        const std::size_t digits = at;
        for (; at < range.size() && range[at] >= '0' && range[at] <= '9'; ++at) {
            // The limit leaves room for ten times first plus 9, so the next digit cannot wrap the
            // value around.
            if (first > (~zelUInt64{0} - 9) / 10)
                return 1;
            first = first * 10 + static_cast<zelUInt64>(range[at] - '0');
        }
        if (at == digits || at >= range.size() || range[at] != '-')
            return 1;
        *value = first;
        return 0;
    }
    }
    return 1;
}

bool zelHttpFileImpl_curl::read(void* buffer, zelUInt32 count, zelUInt32* bytesRead,
                                zelInternetError* error) {
    return readThrough(m_transfer, buffer, count, bytesRead, error);
}

zelFtpFileImpl_curl::zelFtpFileImpl_curl(zelCurlMulti& multi, const zelCurlServer& server,
                                         const std::string& path, bool passive,
                                         const zelInternetCancel* cancel)
    : m_multi(multi), m_server(server), m_url(urlOf("ftp", server, path)), m_passive(passive),
      m_cancel(cancel), m_transfer(multi, cancel) {}

// Sets the options that the size query and the real transfer share. Using the same URL and login
// for both lets the second reuse the first one's connection.
bool zelFtpFileImpl_curl::prepare(zelCurlTransfer& transfer) const {
    CURL* handle = transfer.handle();
    if (!handle)
        return false;
    curl_easy_setopt(handle, CURLOPT_URL, m_url.c_str());
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "ftp");
    setTimeouts(transfer);
    // Bounds the wait for the answer to an FTP command, in seconds rounded up as in setTimeouts.
    curl_easy_setopt(handle, CURLOPT_SERVER_RESPONSE_TIMEOUT,
                     static_cast<long>((getInternetTimeouts().stallMs + 999) / 1000));
    // Active mode: the server connects back, and "-" lets libcurl use the machine's default
    // address.
    if (!m_passive)
        curl_easy_setopt(handle, CURLOPT_FTPPORT, "-");
    setCredentials(handle, m_server);
    return true;
}

bool zelFtpFileImpl_curl::open(zelUInt64 startAt, zelInternetError* error) {
    // Why a step failed: the server's refusal (a reply of 400 or more) with its code, or what
    // the network layer says.
    const auto failed = [error](zelCurlTransfer& transfer) {
        // For FTP this is the last reply code, so a missing file is typically reported as 550
        // instead of the general 1.
        long reply = 0;
        if (transfer.handle())
            curl_easy_getinfo(transfer.handle(), CURLINFO_RESPONSE_CODE, &reply);
        fail(error, transfer.failure());
        if (error && reply >= 400)
            error->code = static_cast<zelInt32>(reply);
        return false;
    };
    // The size first (SIZE), on the connection the transfer then reuses.
    {
        // The query lives only in this block. Its destructor takes it off the multi handle, which
        // keeps the connection for the transfer below.
        zelCurlTransfer sizeQuery(m_multi, m_cancel);
        if (!prepare(sizeQuery)) {
            fail(error, "the transfer could not be made");
            return false;
        }
        // Without a body libcurl asks for the file's size and transfers no data.
        curl_easy_setopt(sizeQuery.handle(), CURLOPT_NOBODY, 1L);
        if (!sizeQuery.finish())
            return failed(sizeQuery);
        curl_off_t size = -1;
        if (curl_easy_getinfo(sizeQuery.handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size) !=
                CURLE_OK ||
            size < 0) {
            fail(error, "the server did not tell the file's size");
            return false;
        }
        m_size = static_cast<zelUInt64>(size);
    }
    // With a size of 100, position 100 is accepted and 101 is refused. This also keeps startAt
    // within curl_off_t for the cast below, as the size came from that type.
    if (startAt > m_size) {
        fail(error, "the position lies past the file's end");
        return false;
    }
    if (!prepare(m_transfer)) {
        fail(error, "the transfer could not be made");
        return false;
    }
    curl_easy_setopt(m_transfer.handle(), CURLOPT_RESUME_FROM_LARGE,
                     static_cast<curl_off_t>(startAt));
    return m_transfer.start() || failed(m_transfer);
}

void zelFtpFileImpl_curl::close() {
    m_transfer.close();
}

bool zelFtpFileImpl_curl::read(void* buffer, zelUInt32 count, zelUInt32* bytesRead,
                               zelInternetError* error) {
    return readThrough(m_transfer, buffer, count, bytesRead, error);
}

// The request is returned unsent. It refers to this connection's multi handle, so it must be sent
// while the connection is open. A null object means "/".
zelHttpFile* zelHttpConnectionImpl_curl::openRequest(const char* verb, const char* object,
                                                     const char* version,
                                                     const zelInternetCancel* cancel) {
    if (!m_multi || !m_multi->valid())
        return nullptr;
    std::unique_ptr<zelHttpFileImpl_curl> request(new (std::nothrow) zelHttpFileImpl_curl(
        *m_multi, m_server, verb, object ? object : "/", version, cancel));
    if (!request || !request->valid())
        return nullptr;
    return request.release(); // the caller's, closed through the interface
}

void zelHttpConnectionImpl_curl::close() {
    // The multi handle's destructor detaches the started transfers. A second close does nothing,
    // and openRequest then returns null.
    m_multi.reset();
}

zelFtpFile* zelFtpConnectionImpl_curl::openFile(const char* path, zelUInt64 startAt,
                                                const zelInternetCancel* cancel,
                                                zelInternetError* error) {
    if (!m_multi || !m_multi->valid()) {
        fail(error, "the connection is closed");
        return nullptr;
    }
    std::unique_ptr<zelFtpFileImpl_curl> file(new (std::nothrow) zelFtpFileImpl_curl(
        *m_multi, m_server, path ? path : "/", m_passive, cancel));
    if (!file) {
        fail(error, "out of memory");
        return nullptr;
    }
    // Blocks until the transfer has begun or failed; on failure the file is freed here and error
    // already says why.
    if (!file->open(startAt, error))
        return nullptr;
    return file.release(); // the caller's, closed through the interface
}

void zelFtpConnectionImpl_curl::close() {
    m_multi.reset();
}

// Null texts become empty ones. secure keeps its default of false, which the HTTP caller then sets
// from its flags.
zelCurlServer zelInternetSessionImpl_curl::server(const char* host, zelUInt16 port,
                                                  const char* user, const char* password) const {
    zelCurlServer server;
    server.agent = m_agent;
    server.host = host ? host : "";
    server.port = port;
    server.user = user ? user : "";
    server.password = password ? password : "";
    return server;
}

zelHttpConnection* zelInternetSessionImpl_curl::openHttpConnection(const char* host,
                                                                   zelUInt32 flags,
                                                                   zelUInt16 port, const char* user,
                                                                   const char* password) {
    zelCurlServer endpoint = server(host, port, user, password);
    // The flag alone decides on HTTPS; the port plays no part.
    endpoint.secure = (flags & zelInternetFlagSecure) != 0;
    return new (std::nothrow) zelHttpConnectionImpl_curl(std::move(endpoint));
}

zelFtpConnection* zelInternetSessionImpl_curl::openFtpConnection(const char* host, const char* user,
                                                                 const char* password,
                                                                 zelUInt16 port, bool passive) {
    return new (std::nothrow)
        zelFtpConnectionImpl_curl(server(host, port, user, password), passive);
}

// A zero field stands for the default, so a limit cannot be switched off this way.
void setInternetTimeouts(const zelInternetTimeouts& timeouts) {
    connectTimeoutMs =
        timeouts.connectMs ? timeouts.connectMs : zelInternetTimeouts::defaultConnectMs;
    stallTimeoutMs = timeouts.stallMs ? timeouts.stallMs : zelInternetTimeouts::defaultStallMs;
}

zelInternetTimeouts getInternetTimeouts() {
    zelInternetTimeouts timeouts;
    timeouts.connectMs = connectTimeoutMs;
    timeouts.stallMs = stallTimeoutMs;
    return timeouts;
}

zelInternetSession* createInternetSession(const char* agent) {
    static std::once_flag initialised;
    static bool ready = false;
    // curl_global_init must come before other libcurl use, and call_once keeps concurrent first
    // callers from running it twice. The result is kept, so after a failed start later calls
    // return null as well.
    std::call_once(initialised, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    if (!ready)
        return nullptr;
    return new (std::nothrow) zelInternetSessionImpl_curl(agent);
}
