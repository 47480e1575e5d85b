#pragma once

#include "runtime/zelMutex.h"
#include "server/mediaSvc/trackReaderImplLive.h"
#include "server/mediaSvc/uplink.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace zel::mediaSvc {

class zirFileOutputStream;

// The part of a live channel's uplink that does not depend on its source:
// the channel's live settings, its description patched from an MP4 channel
// template, the decoder configurations of its streams, one live track reader
// per stream (video on track 3, audio on track 4, as the templates number
// them) and the state of its recordings. The source (start, stop, what feeds
// the readers) is the derived class's.
class uplinkImplLive : public uplink {
public:
    static constexpr zelUInt32 videoTrack = 3;
    static constexpr zelUInt32 audioTrack = 4;
    static constexpr zelUInt32 videoUnitSize = 102400;
    static constexpr zelUInt32 audioUnitSize = 25600;

    enum : zelInt32 { channelNone = 0, channelAudio = 1, channelVideo = 2, channelAudioVideo = 3 };

    // Turns a configured file name into a path (the media manager's folder in
    // front); without one, names are used as they are.
    using pathResolver = std::function<std::string(const std::string& name)>;

    explicit uplinkImplLive(const zel::config::params& configuration);
    ~uplinkImplLive() override;

    void setPathResolver(pathResolver resolve) { m_resolve = std::move(resolve); }

    // Reads the live settings (the first video entry's input format and
    // resolution, the scene keys, the recording keys); 0.
    int open() override;
    // 3 the video reader, 4 the audio reader; null for anything else.
    zelRef<trackReader> createTrackReader(zelUInt32 track) override;
    // The channel template's description with the channel's names, streams
    // and configurations; 0, or 1 when no template could be read.
    int describe(zelSdpDescription& description) override;
    void getTrackReaders(std::map<zelUInt32, zelRef<trackReader>>& readers) override;
    int fillDecoderConfig(zelUInt32 esId, zelM4FFDecoderConfigDescriptor& config) override;
    int isRecording(bool& on) override;
    int setBaseFileName(const std::string& name) override;
    int getBaseFileName(std::string& name) override;
    // Gives back the uplink's hold on its readers.
    void releaseTrackReaders();

    zelUInt32 getVideoEsId() const { return m_videoEsId; }
    zelUInt32 getAudioEsId() const { return m_audioEsId; }
    zelInt32 getChannelType() const { return m_channelType; }
    float getFrameRate() const { return m_frameRate; }
    const std::vector<zelUInt8>& getVideoConfig() const { return m_videoConfig; }
    zelRef<trackReaderImplLive> getVideoReader() const { return m_videoReader; }
    zelRef<trackReaderImplLive> getAudioReader() const { return m_audioReader; }
    // The template file name the settings give ("channelTemplateAV_CIFtoCIF_PAL.mp4").
    std::string templateName() const;
    // Index of a sampling frequency in the AAC table; 15 for any other rate.
    static zelUInt32 samplingFrequencyIndex(zelUInt32 rate);

protected:
    // Finds the channel's streams, makes a reader (and its pool) for the
    // first video and the first audio one and sets the channel type; 0, or 1
    // when a reader could not be made. Without video the channel is made of
    // its audio stream alone, whatever else it configures.
    int discoverStreams(bool withVideo = true);
    // True when a stream entry with an ES id is of that kind ("video", "audio").
    bool configuresStream(const std::string& kind) const;
    void setVideoConfig(std::vector<zelUInt8> bytes) { m_videoConfig = std::move(bytes); }
    std::string resolve(const std::string& name) const;

    bool isStarted();
    void setStarted(bool started);

    // Recordings.
    int startRecording();
    void stopRecording();
    // Writes one unit to the stream's recording while recording; bit 4 of
    // the packet header picks the record kind.
    void recordUnit(bool video, const accessUnit& unit, bool headerBit4);
    std::string uniqueBaseName();
    bool recordingAutostart() const { return m_recordingAutostart; }
    zelInt32 recordingStatus() const { return m_recordingStatus; }
    const std::string& videoRecordingName() const { return m_videoRecordingName; }
    const std::string& audioRecordingName() const { return m_audioRecordingName; }

private:
    // The ES ids of the stream entries in entry order (0 skipped).
    std::vector<zelUInt32> listEsIds() const;
    // "video", "audio" or empty: the type of the first entry of that ES id
    // that has one of the two.
    std::string kindOf(zelUInt32 esId) const;
    // The value of a key of the first entry whose encoder type is `type`.
    template <typename T>
    bool firstEntryValue(const std::string& type, const std::string& suffix, T& value) const;
    bool writeConfigurationRecord(zirFileOutputStream& stream, bool video);
    void patchDescription(zelSdpDescription& description, const std::string& name);

    zelUInt32 m_videoEsId = 0;
    zelUInt32 m_audioEsId = 0;
    std::vector<zelUInt8> m_videoConfig;
    std::string m_videoInputFormat;
    float m_frameRate = 0;
    std::string m_videoResolution;
    std::string m_sceneSize;
    std::string m_templateFileName;
    zelInt32 m_channelType = channelNone;
    zelMutexObj m_uplinkLock; // guards the recording flag and the base file name
    bool m_recordingAutostart = false;
    std::string m_baseFileName;
    std::string m_audioRecordingName;
    std::string m_videoRecordingName;
    std::string m_dataFormat;
    std::unique_ptr<zirFileOutputStream> m_videoRecording;
    std::unique_ptr<zirFileOutputStream> m_audioRecording;
    std::mutex m_startLock;             // guards the started flag
    std::atomic<bool> m_started{false}; // written under the start lock
    bool m_recording = false;
    zelRef<trackReaderImplLive> m_audioReader;
    zelRef<trackReaderImplLive> m_videoReader;
    zelInt32 m_recordingStatus = 0;
    pathResolver m_resolve;
};

} // namespace zel::mediaSvc
