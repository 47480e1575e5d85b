#pragma once

#include "config/params.h"
#include "runtime/zelRef.h"
#include "server/mediaSvc/trackReader.h"

#include <map>
#include <string>

class zelSdpDescription;
class zelM4FFDecoderConfigDescriptor;

namespace zel::mediaSvc {

// The source of a media channel: it describes the channel as SDP and hands
// out a track reader per stream. Built from the channel's configuration, of
// which it keeps a copy; every key it reads is a path in that copy. Results
// are 0 for success.
class uplink {
public:
    explicit uplink(const zel::config::params& configuration) : m_configuration(configuration) {}
    virtual ~uplink() = default;
    uplink(const uplink&) = delete;
    uplink& operator=(const uplink&) = delete;

    // The result the open gives for a source that is there but cannot be read as one.
    static constexpr int unreadable = 2;

    virtual int open() { return 0; }
    // Why the last open failed, when it says.
    const std::string& getError() const { return m_error; }
    virtual zelRef<trackReader> createTrackReader(zelUInt32 track) = 0;
    virtual int describe(zelSdpDescription& description) = 0;
    virtual int start() = 0;
    virtual int stop() = 0;
    // Adds the uplink's ready-made readers; entries already in the map stay.
    virtual void getTrackReaders(std::map<zelUInt32, zelRef<trackReader>>& /*readers*/) {}
    virtual int fillDecoderConfig(zelUInt32 /*esId*/, zelM4FFDecoderConfigDescriptor& /*config*/) {
        return 1;
    }
    virtual zelUInt32 timeScale(zelUInt32 /*esId*/) { return 0; }
    // Recording controls: only live sources answer them.
    virtual int isRecording(bool& /*on*/) { return 1; }
    virtual int setRecording(bool /*on*/) { return 1; }
    virtual int setBaseFileName(const std::string& /*name*/) { return 1; }
    virtual int getBaseFileName(std::string& /*name*/) { return 1; }

protected:
    const zel::config::params& configuration() const { return m_configuration; }
    void setError(const std::string& text) { m_error = text; }

private:
    zel::config::params m_configuration;
    std::string m_error;
};

} // namespace zel::mediaSvc
