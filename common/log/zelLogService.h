#pragma once

#include "common/utils/messageBlock.h"
#include "common/utils/zelService.h"
#include "runtime/zelTypes.h"

#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

// What an owner sets for one log channel.
struct zelLogChannelConfig {
    bool enabled = false;
    zelUInt32 maxAgeDays = 0;         // 0: no age limit
    zelUInt32 maxSizeKilobytes = 0;   // 0: no size limit
    zelUInt32 flushPeriodSeconds = 0; // taken as at least 1
    std::string fileName;
};

// One handled request for the access log.
struct zelAccessLogEntry {
    std::string uriStem;
    std::string method;
    std::string clientAddress;
    zelInt32 statusCode = 0;
    std::string statusMessage;
    std::string query;
    zelInt64 bytesTransferred = 0; // negative when unknown
};

// One queued record, built in its own message block.
class zelLogMessage : public zel::common::utils::messageBlock {
public:
    enum : zelUInt8 { kindAccess = 1, kindError = 2 };

    zelLogMessage(); // the quit record
    explicit zelLogMessage(zelUInt32 errorCode);
    explicit zelLogMessage(const zelAccessLogEntry& entry);

    bool quit = false;
    zelUInt32 errorCode = 0;
    std::tm time{}; // GMT, taken when the record was built
    zelUInt8 kind = 0;
    zelAccessLogEntry entry;
};

// The service "LogSvc": writes an error log and an access log in the W3C extended log file
// format. Producers on any thread hand it records; its own thread formats them, buffers them
// per channel and appends them to the channel's file every flush period (and the access log
// also once more than 100 lines wait), starting a new file when the current one is too large
// or its header date too old. Records are accepted only while the service is started and their
// channel is enabled.
class zelLogService : public zelService {
public:
    enum : int { errorChannel = 0, accessChannel = 1 };

    zelLogService();
    ~zelLogService() override;

    // Channel 0 is the error log, 1 the access log; other numbers change nothing.
    bool configureChannel(int channel, const zelLogChannelConfig& settings);

    // The enqueue result, or -1 when the service is not started or the channel is disabled.
    int logError(zelUInt32 code);
    int logAccess(const zelAccessLogEntry& entry);

    // -1 when started already; otherwise takes the local host's first address as the server
    // address (else "127.0.0.1") and runs the writer thread.
    int start(void* argument = nullptr) override;
    // On the writer thread after its loop: drops what is still queued or buffered.
    int stop(int flags) override;
    int svc() override;
    // Ends the writer after it wrote both channels: -1 when the quit record cannot be queued.
    int shutdown() override;
    int sendQuit();

    std::string getServerAddress();

    // The line texts, each ending in carriage return and line feed.
    static std::string formatErrorLine(const std::string& serverAddress, const std::tm& time,
                                       zelUInt32 code);
    static std::string formatAccessLine(const std::string& serverAddress, const std::tm& time,
                                        const zelAccessLogEntry& entry);
    // The three header lines of a new file of the channel.
    static std::string formatHeader(int channel, const std::tm& time);
    // Whether the date in the file's header lies at least maxAgeDays before now; false for an
    // age of 0 and for a file without a readable date.
    static bool isTooOld(const std::string& fileName, zelUInt32 maxAgeDays, std::time_t now);
    // Moves the file aside under its name, ".", and the time of day as asctime writes it.
    static bool rotateFile(const std::string& fileName);

private:
    struct channel {
        zelLogChannelConfig config;
        std::vector<std::string> lines;
    };

    void flushChannel(int index);
    std::FILE* openWithHeader(int index, zelUInt64& size);

    channel m_channels[2];
    std::string m_serverAddress = "127.0.0.1";
};
