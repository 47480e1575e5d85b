#pragma once

#include "runtime/zelTypes.h"

#include <atomic>
#include <string>

// Thin interfaces over the system's internet transfers, as the HTTP and FTP files use them.
// Every object is made by the one before it: a session makes connections, a connection makes
// transfers. A connection must outlive its transfers' use; a transfer whose connection went away
// fails its reads.

// How long a transfer waits on the network before it fails: to connect to the server, and
// without any progress while a caller waits on it (for the response to begin, or for more of
// the body). A transfer takes the values in force when it is made. Zero means the default.
struct zelInternetTimeouts {
    static constexpr zelUInt32 defaultConnectMs = 15000;
    static constexpr zelUInt32 defaultStallMs = 30000;

    zelUInt32 connectMs = defaultConnectMs;
    zelUInt32 stallMs = defaultStallMs;
};

// Process-wide; safe from any thread.
void setInternetTimeouts(const zelInternetTimeouts& timeouts);
zelInternetTimeouts getInternetTimeouts();

// A flag that another thread sets to make a transfer's waits end at once with a failure; the
// transfer only reads it, and it must outlive the transfer.
using zelInternetCancel = std::atomic<bool>;

// What the last failing transfer call left: code 1 and a message.
struct zelInternetError {
    zelInt32 code = 0;
    std::string text;
};

// One open transfer: a response body read from the front, at the reader's pace.
class zelInternetTransfer {
public:
    virtual ~zelInternetTransfer() = default;
    virtual void close() = 0;
    // Reads up to count bytes, fewer only at the end of the body. False, with the error record
    // set when one is given, when the transfer is closed ("Invalid handle") or fails ("Error
    // reading from internet file handle").
    virtual bool read(void* buffer, zelUInt32 count, zelUInt32* bytesRead,
                      zelInternetError* error) = 0;
};

enum class zelHttpQuery {
    statusCode,    // the final response's status code
    contentLength, // the body's length in bytes
    rangeStart,    // the first byte of a partial answer's Content-Range
};

class zelHttpFile : public zelInternetTransfer {
public:
    // Adds header lines, each ending in carriage return and line feed; 0 success, 1 failure.
    virtual int addHeaders(const char* headers) = 0;
    // Sends the request and waits for the response to begin; true when a response came.
    virtual bool sendRequest(zelInternetError* error) = 0;
    // 0 and the value when the response carries it, 1 otherwise.
    virtual int queryInfo(zelHttpQuery what, zelUInt64* value) = 0;
};

class zelFtpFile : public zelInternetTransfer {
public:
    virtual zelUInt64 getSize() const = 0;
};

class zelInternetConnection {
public:
    virtual ~zelInternetConnection() = default;
    virtual void close() = 0;
};

class zelHttpConnection : public zelInternetConnection {
public:
    // A request for the object (path and query, "/" first) on this connection's server; a null
    // version means "HTTP/1.0". Its waits end when the cancel flag (which may be null) is set.
    // Null when it cannot be made.
    virtual zelHttpFile* openRequest(const char* verb, const char* object, const char* version,
                                     const zelInternetCancel* cancel) = 0;
};

class zelFtpConnection : public zelInternetConnection {
public:
    // Learns the file's size, then opens it for binary reading from byte startAt on. Its waits
    // end when the cancel flag (which may be null) is set. Null when either step fails, with
    // why in the error (which may be null): a server that refused the file gives its reply
    // code as the error's code, any other failure code 1.
    virtual zelFtpFile* openFile(const char* path, zelUInt64 startAt,
                                 const zelInternetCancel* cancel, zelInternetError* error) = 0;
};

// Flag of zelInternetSession::openHttpConnection: the connection speaks HTTPS (TLS), not HTTP.
constexpr zelUInt32 zelInternetFlagSecure = 0x00800000;

class zelInternetSession {
public:
    virtual ~zelInternetSession() = default;
    virtual void close() = 0;
    // User and password may be null or empty; flags 0 or zelInternetFlagSecure. Null only
    // when no object can be made.
    virtual zelHttpConnection* openHttpConnection(const char* host, zelUInt32 flags, zelUInt16 port,
                                                  const char* user, const char* password) = 0;
    virtual zelFtpConnection* openFtpConnection(const char* host, const char* user,
                                                const char* password, zelUInt16 port,
                                                bool passive) = 0;
};

// A session that names itself with the agent text and uses the system's proxy settings.
zelInternetSession* createInternetSession(const char* agent);
