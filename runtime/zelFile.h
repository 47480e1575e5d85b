#pragma once

#include "runtime/zelTypes.h"

#include <string>

// The engine's one interface for a byte stream named by a URL or a local path.
// Every operation but deletion returns 0 on success and 1 on failure.
class zelFile {
public:
    // Open flags (a bit set).
    enum : zelUInt32 {
        openRead = 1,
        openWrite = 2,
        openShareRead = 4,
        openSequential = 16,
    };
    enum : zelUInt32 { seekFromStart = 0, seekFromCurrent = 1, seekFromEnd = 2 };

    virtual ~zelFile() = default;
    virtual int getSize(zelUInt64* size) = 0;
    virtual int open(const char* location, zelUInt32 flags) = 0;
    virtual int setBufferSize(zelUInt32 size) = 0;
    virtual int getPosition(zelUInt64* position) = 0;
    virtual int seek(zelInt64 offset, zelUInt32 origin) = 0;
    virtual int read(void* buffer, zelUInt32 count, zelUInt32* bytesRead) = 0;
    virtual int write(const void* buffer, zelUInt32 count, zelUInt32* bytesWritten) = 0;
    // Safe from any thread: makes a read or open that waits on the network, now or later, fail
    // soon instead, so that a file whose reader thread may be waiting can be closed without
    // waiting for the network. Files that never wait on the network ignore it.
    virtual void cancel() {}
    // Why the last open, read or write failed, as a clause that can follow "failed: " ("the
    // server answered 404 Not Found"); empty when the file does not say.
    virtual std::string getErrorText() const { return {}; }
    // The reply code of the server that refused the last open (an FTP reply or HTTP status of
    // 400 or more); 0 when no server refused it.
    virtual zelInt32 getRefusalCode() const { return 0; }
};

// A new, unopened file for the location: read over HTTP for "http" and "https" locations,
// over FTP for "ftp" ones, a local file otherwise. Null when no implementation
// serves the location. The caller owns the object.
zelFile* createFileForUrl(const char* location);

// A new, unopened local file (what createFileForUrl gives for local paths).
zelFile* createLocalFile();
