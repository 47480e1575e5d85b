#pragma once

#include "server/mediaSvc/relaySocket.h"
#include "server/mediaSvc/relayThread.h"
#include "server/mediaSvc/uplinkImplLive.h"
#include "server/mediaSvc/veltraStream.h"

#include <chrono>
#include <memory>
#include <mutex>

namespace zel::mediaSvc {

// The live uplink of a channel fed by the encoder board: the board is
// configured over HTTP, then sends one TCP stream of framed MPEG-4 video and
// AAC units. A reader thread of its own serves the uplink's commands and,
// while the channel is started, reads the stream back to back, stamps each
// unit in 90 kHz ticks from the board's stamps and hands it, one packet late
// with its duration known, to its stream's live reader and, while recording,
// to the recordings. A failed read ends the connection; nothing reconnects
// until the next start.
class uplinkImplVeltra : public uplinkImplLive, private relayThread {
public:
    enum : zelInt32 {
        commandStart = 3,
        commandStop = 4,
        commandRecordOn = 5,
        commandRecordOff = 6,
        commandProbe = 7
    };
    // Ticks between two units above which a duration is reported.
    static constexpr zelUInt64 longestDuration = 6000;
    // Stamp steps above which the board's clock is reported.
    static constexpr zelUInt32 largestStampStep = 100000;
    // How long the reader thread waits for a silent board before it looks at its commands.
    static constexpr int commandSliceMs = 200;
    // How long the probe waits for what it needs from the board's stream
    // unless "/uplink/source/probeTimeoutMs" says otherwise.
    static constexpr zelUInt32 defaultProbeTimeoutMs = 10000;
    // `open`'s result when the board's stream did not give what the channel
    // needs within the probe's time (nothing at all, or only audio on a
    // channel that needs video).
    static constexpr int probeTimedOut = -7;

    explicit uplinkImplVeltra(const zel::config::params& configuration);
    ~uplinkImplVeltra() override;

    // Starts the reader thread, configures the board and reads its stream
    // until the first video unit, which must carry the configuration (on a
    // channel that configures no video, until the first audio unit); then
    // makes the readers. Audio before that is skipped. The probe gives up
    // after "/uplink/source/probeTimeoutMs" (-7): a board that sends only
    // audio, or nothing, never holds `open` longer. When the channel allows
    // it ("/uplink/source/audioOnlyFallback") a board that sent only audio
    // by then makes an audio channel instead. 0, 1, or the board's failure.
    int open() override;
    // Configures the board and connects its stream: 0, 1 without a reader
    // thread, or the failure.
    int start() override;
    // Ends the stream (each reader's queue ends with an end mark): 0, or 1
    // without a reader thread.
    int stop() override;
    zelUInt32 timeScale(zelUInt32 esId) override;
    int setRecording(bool on) override;

private:
    int run() override;
    // Closes the stream connection first, so that a receive blocked in it returns.
    int stopThread() override;

    int connectStream();
    void closeStream();
    void deleteStream();
    long receive(void* buffer, std::size_t size);
    void probe();
    int probeStream(bool& audioSeen, bool& packetSeen);
    void startChannel();
    void stopChannel();
    bool readPacket();
    void failReset();
    void resetTiming();
    void giveBackHeld();
    void incrementTimestamp(zelUInt32 stamp, bool video);

    std::unique_ptr<tcpSocket> m_stream;
    std::mutex m_connectionLock; // guards making, closing and deleting the stream connection
    veltraStream m_reader;
    // The readers the thread feeds, held while it may feed them.
    zelRef<trackReaderImplLive> m_videoSink;
    zelRef<trackReaderImplLive> m_audioSink;
    zelUInt64 m_videoTime = 0;
    zelUInt32 m_videoLastStamp = 0;
    bool m_videoStampSeen = false;
    zelUInt32 m_audioLastStamp = 0;
    bool m_audioStampSeen = false;
    zelUInt64 m_audioTime = 0;
    accessUnitPtr m_heldVideo;
    accessUnitPtr m_heldAudio;
    int m_commandWait = -1;
    zelInt32 m_startResult = 0;
    zelInt32 m_probeResult = 0;
    // While the probe reads, every receive waits for the board until then at the latest.
    bool m_probing = false;
    std::chrono::steady_clock::time_point m_probeDeadline;
    bool m_probeTimedOut = false;
    bool m_audioOnly = false; // the probe settled for the audio stream
};

} // namespace zel::mediaSvc
