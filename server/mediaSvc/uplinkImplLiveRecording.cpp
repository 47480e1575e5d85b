// The recordings of a live channel: while started, each stream's units go to
// a file of their own (".cmv" video, ".cma" audio), the first record holding
// the stream's configuration. Run on the source's reader thread.

#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "server/mediaSvc/uplinkImplLive.h"
#include "server/mediaSvc/zirFileOutputStream.h"

#include <cstdio>
#include <new>
#include <sys/stat.h>

namespace zel::mediaSvc {

namespace {

bool exists(const std::string& path) {
    struct stat info;
    return ::stat(path.c_str(), &info) == 0;
}

// Either slash and a drive prefix count as absolute, so "/a", "\a" and "C:a" are kept as given,
// while "rec/a" or an empty name goes through resolve().
bool isAbsolute(const std::string& name) {
    return (!name.empty() && (name[0] == '/' || name[0] == '\\')) ||
           (name.size() > 1 && name[1] == ':');
}

} // namespace

// Only looks for a free name and creates nothing, so two calls give the same answer until a file
// of that name appears.
std::string uplinkImplLive::uniqueBaseName() {
    std::string base;
    getBaseFileName(base);
    if (!isAbsolute(base))
        base = resolve(base);
    // Recordings are never overwritten: the next free suffix is taken.
    std::string candidate = base;
    // Both endings are tested for each candidate, so the audio and video files can share one
    // suffix. With rec.cma and rec_1.cmv on disk, "rec" and "rec_1" are taken and the result is
    // "rec_2".
    for (zelUInt32 n = 1; exists(candidate + ".cma") || exists(candidate + ".cmv"); ++n)
        candidate = base + "_" + std::to_string(n);
    return candidate;
}

// Returns false when the reader, its first configuration or the decoder specific info is absent.
// startRecording() ignores the result, so such a recording starts without a configuration record.
bool uplinkImplLive::writeConfigurationRecord(zirFileOutputStream& stream, bool video) {
    trackReaderImplLive* reader = video ? m_videoReader.get() : m_audioReader.get();
    zelM4FFDecoderConfigDescriptor* config = reader ? reader->decoderConfigAt(0) : nullptr;
    const zelM4FFUnknownDescriptor* info = config ? config->getDecSpecificInfo() : nullptr;
    if (!info)
        return false;
    const std::vector<zelUInt8> payload(info->getPayload(),
                                        info->getPayload() + info->getPayloadLength());
    zirBuffer record;
    record.flags = zirBuffer::flagsConfiguration;
    record.kind = zirBuffer::kindConfiguration;
    record.streamType = video ? zirBuffer::streamVisual : zirBuffer::streamAudio;
    record.frameRate = video ? m_frameRate : 0.0f;
    // The record only points into the local vector, which therefore has to live until write() has
    // returned.
    record.payload = payload.data();
    record.payloadLength = payload.size();
    return stream.write(&record);
}

// Gives 0 when recording began, 1 when the channel is not started or already records, and -2 when
// a wanted file could not be opened. The result is also kept for recordingStatus().
int uplinkImplLive::startRecording() {
    bool recording = false;
    isRecording(recording);
    zelInt32 status = 1;
    if (isStarted() && !recording) {
        status = 0;
        // Both names are settled before either file is opened. Were the video file created first,
        // the second search would find it and give the audio file a different suffix.
        const std::string videoName = uniqueBaseName() + ".cmv";
        const std::string audioName = uniqueBaseName() + ".cma";
        // The entries refer to the member pointers themselves, so resetting s.stream in the loop
        // changes m_videoRecording or m_audioRecording even though the table is const.
        const struct {
            bool video;
            bool wanted;
            const std::string& name;
            std::unique_ptr<zirFileOutputStream>& stream;
            zelUInt32 esId;
        } streams[] = {
            {true, m_channelType == channelVideo || m_channelType == channelAudioVideo, videoName,
             m_videoRecording, m_videoEsId},
            {false, m_channelType == channelAudio || m_channelType == channelAudioVideo, audioName,
             m_audioRecording, m_audioEsId},
        };
        for (const auto& s : streams) {
            s.stream.reset();
            if (!s.wanted)
                continue;
            s.stream.reset(new (std::nothrow) zirFileOutputStream());
            std::remove(s.name.c_str());
            if (!s.stream || !s.stream->open(s.name)) {
                status = -2;
                continue;
            }
            s.stream->setTimeScale(timeScale(s.esId));
            writeConfigurationRecord(*s.stream, s.video);
        }
        m_videoRecordingName = videoName;
        m_audioRecordingName = audioName;
        // One failed file cancels the pair: the stream that did open is dropped too, and the
        // recording flag stays false.
        if (status != 0) {
            m_videoRecording.reset();
            m_audioRecording.reset();
        } else {
            // The flag is raised last, when the wanted streams are open and their configuration
            // has been handed to write().
            zelMutexGuard guard(m_uplinkLock);
            m_recording = true;
        }
    }
    m_recordingStatus = status;
    return status;
}

// Destroying the stream objects ends the recordings. When nothing is being recorded the call
// returns at once, so it may be repeated.
void uplinkImplLive::stopRecording() {
    bool recording = false;
    isRecording(recording);
    if (!recording)
        return;
    m_videoRecording.reset();
    m_audioRecording.reset();
    zelMutexGuard guard(m_uplinkLock);
    m_recording = false;
}

// A stream that has no recording of its own, such as audio on a channel of video alone, is skipped
// here without an error.
void uplinkImplLive::recordUnit(bool video, const accessUnit& unit, bool headerBit4) {
    zirFileOutputStream* stream = video ? m_videoRecording.get() : m_audioRecording.get();
    if (!stream)
        return;
    zirBuffer record;
    record.decodingTime = unit.decodingTime;
    record.compositionTime = unit.compositionTime;
    record.flags = headerBit4 ? zirBuffer::flagsSyncUnit : zirBuffer::flagsUnit;
    record.kind = headerBit4 ? zirBuffer::kindSyncUnit : zirBuffer::kindUnit;
    record.streamType = video ? zirBuffer::streamVisual : zirBuffer::streamAudio;
    record.frameRate = video ? m_frameRate : 0.0f;
    record.payload = unit.payload();
    record.payloadLength = unit.payloadLength();
    // A failed write is not reported: recording goes on with the next unit.
    stream->write(&record);
}

} // namespace zel::mediaSvc
