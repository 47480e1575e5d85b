#pragma once

#include "config/params.h"
#include "runtime/zelTypes.h"
#include "server/mediaSvc/relaySocket.h"

#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace zel::mediaSvc {

// The encoder board's settings as a live channel configures them: video
// under "/uplink/streams/1/encoder/video/", audio under
// "/uplink/streams/2/encoder/audio/", each with the board's default when
// absent. An input format, resolution, width and height that the board does
// not know together stop the reading there: every later setting keeps its
// default (the board is still configured).
class veltraParams : public zel::config::params {
public:
    explicit veltraParams(const zel::config::params& configuration);

    // The control request's body: key=value pairs joined by "&".
    std::string body() const;
    bool resolutionKnown() const { return m_resolutionKnown; }

    std::string inputSource = "CVBS";
    std::string inputFormat = "NTSC";
    std::string resolution = "CIF";
    std::string videoRateControl = "VBR";
    std::string strictCbr = "YES";
    std::string quality = "BEST";
    float videoBitRate = 800000; // kbit/s
    zelUInt32 vbvBufferSize = 409600;
    zelUInt32 vbvTarget = 25;
    zelUInt32 quantization = 5;
    zelUInt32 minQuantization = 2;
    zelUInt32 maxQuantization = 31;
    zelUInt32 gop = 60;
    zelUInt32 audioSampleRate = 44100; // Hz
    std::string audioVersion = "MPEG4";
    std::string audioProfile = "LC";
    std::string audioFormat = "ADIF";
    std::string audioRateControl = "VBR";
    float audioBitRate = 128; // kbit/s
    std::string pnsMode = "OFF";
    std::string jspMode = "OFF";

private:
    bool m_resolutionKnown = false;
};

// One configuration of the encoder board over its web interface: a short
// HTTP/1.0 connection to port 80 of the board's address, one POST of the
// settings, and the board's HTML answer, which holds "<!-- OK" when the
// board took them.
class veltraConfiguration {
public:
    enum : int { accepted = 0, notSent = 1, refused = -4, noMarkers = -5, noConnection = -3 };
    // How long the board's answer may take unless "/uplink/source/controlTimeoutMs" says otherwise.
    static constexpr zelUInt32 defaultAnswerTimeoutMs = 10000;

    explicit veltraConfiguration(const zel::config::params& configuration);
    virtual ~veltraConfiguration();
    veltraConfiguration(const veltraConfiguration&) = delete;
    veltraConfiguration& operator=(const veltraConfiguration&) = delete;

    // Connects to port 80 of the host of "/uplink/source/address": 0, 1
    // without an address with a port, -3 when the connection failed.
    int connect();
    // Sends the settings and judges the answer: 0, 1 (not sent), -4 or -5.
    // The answer is what the board sent within the answer time: one that
    // keeps the connection open without ending its answer (or says nothing)
    // never holds the uplink longer.
    int configure();
    void disconnect();

    // The whole exchange as the uplink runs it: the first failure, or 0.
    static int configureBoard(const zel::config::params& configuration);

    const veltraParams& parameters() const { return m_parameters; }
    // The request, byte for byte.
    std::string request() const;

    // The board's answer read through `receive` (which returns what the
    // system's receive returns), bounded by what the board sends.
    static std::string readAnswer(const std::function<long(char*, std::size_t)>& receive);
    static int judgeAnswer(const std::string& answer);

private:
    const zel::config::params m_configuration;
    std::mutex m_lock; // guards the control connection
    std::unique_ptr<tcpSocket> m_control;
    veltraParams m_parameters;
};

} // namespace zel::mediaSvc
