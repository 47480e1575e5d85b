/*
 * Declares the libcurl classes behind the HTTP and FTP interfaces, from the session through its
 * connections to the files that are read. Each level makes the next: the session passes a copy of
 * the server data to a connection, and the connection lends its multi handle to its files by
 * reference. The caller owns what it is given at each step, and a file needs its connection open
 * when it starts its transfer.
 */
#pragma once

#include "platform/curl/zelCurlTransfer.h"
#include "runtime/zelInternet.h"

#include <memory>
#include <string>

// The internet interfaces on libcurl. A connection owns one multi handle, so transfers made by
// one connection reuse its sockets; each transfer is one easy handle read in pull mode.

struct zelCurlServer {
    std::string agent;
    std::string host;
    zelUInt16 port = 0;
    std::string user;
    std::string password;
    bool secure = false; // HTTPS rather than HTTP
};

// One HTTP request. The order of calls is addHeaders, sendRequest, then queryInfo and read.
class zelHttpFileImpl_curl : public zelHttpFile {
public:
    zelHttpFileImpl_curl(zelCurlMulti& multi, const zelCurlServer& server, const char* verb,
                         const std::string& object, const char* version,
                         const zelInternetCancel* cancel);
    ~zelHttpFileImpl_curl() override;

    // False when libcurl gave no handle, and also after close.
    bool valid() const { return m_transfer.handle() != nullptr; }
    void close() override;
    bool read(void* buffer, zelUInt32 count, zelUInt32* bytesRead,
              zelInternetError* error) override;
    int addHeaders(const char* headers) override;
    bool sendRequest(zelInternetError* error) override;
    int queryInfo(zelHttpQuery what, zelUInt64* value) override;

private:
    zelCurlTransfer m_transfer;
    // Owned here; the transfer's handle points into it once the request is sent, so it is freed
    // after the transfer is closed.
    curl_slist* m_headers = nullptr;
};

// One FTP download. open comes before read and getSize; it uses a short-lived transfer for the
// size and m_transfer for the data.
class zelFtpFileImpl_curl : public zelFtpFile {
public:
    zelFtpFileImpl_curl(zelCurlMulti& multi, const zelCurlServer& server, const std::string& path,
                        bool passive, const zelInternetCancel* cancel);

    // Learns the size, then starts the binary transfer at startAt; false when either fails.
    // False with why in the error (which may be null).
    bool open(zelUInt64 startAt, zelInternetError* error);
    void close() override;
    bool read(void* buffer, zelUInt32 count, zelUInt32* bytesRead,
              zelInternetError* error) override;
    zelUInt64 getSize() const override { return m_size; }

private:
    bool prepare(zelCurlTransfer& transfer) const;

    // The connection's multi handle, kept because open makes its size query on it.
    zelCurlMulti& m_multi;
    zelCurlServer m_server;
    std::string m_url;
    bool m_passive;
    const zelInternetCancel* m_cancel;
    zelCurlTransfer m_transfer;
    // Stays 0 until open has learnt the size.
    zelUInt64 m_size = 0;
};

class zelHttpConnectionImpl_curl : public zelHttpConnection {
public:
    explicit zelHttpConnectionImpl_curl(zelCurlServer server) : m_server(std::move(server)) {}
    ~zelHttpConnectionImpl_curl() override { close(); }

    zelHttpFile* openRequest(const char* verb, const char* object, const char* version,
                             const zelInternetCancel* cancel) override;
    void close() override;

private:
    zelCurlServer m_server;
    // Null after close, which is how openRequest knows the connection is closed.
    std::unique_ptr<zelCurlMulti> m_multi = std::make_unique<zelCurlMulti>();
};

class zelFtpConnectionImpl_curl : public zelFtpConnection {
public:
    zelFtpConnectionImpl_curl(zelCurlServer server, bool passive)
        : m_server(std::move(server)), m_passive(passive) {}
    ~zelFtpConnectionImpl_curl() override { close(); }

    zelFtpFile* openFile(const char* path, zelUInt64 startAt, const zelInternetCancel* cancel,
                         zelInternetError* error) override;
    void close() override;

private:
    zelCurlServer m_server;
    bool m_passive;
    // Shared by a file's size query and its download, so that both can use one control connection.
    std::unique_ptr<zelCurlMulti> m_multi = std::make_unique<zelCurlMulti>();
};

class zelInternetSessionImpl_curl : public zelInternetSession {
public:
    explicit zelInternetSessionImpl_curl(const char* agent) : m_agent(agent ? agent : "") {}

    // Nothing to release: connections hold their own copies of the server data, agent included,
    // and do not refer back to the session.
    void close() override {}
    zelHttpConnection* openHttpConnection(const char* host, zelUInt32 flags, zelUInt16 port,
                                          const char* user, const char* password) override;
    zelFtpConnection* openFtpConnection(const char* host, const char* user, const char* password,
                                        zelUInt16 port, bool passive) override;

private:
    zelCurlServer server(const char* host, zelUInt16 port, const char* user,
                         const char* password) const;

    std::string m_agent;
};
