/*
 * Serves a live channel from its configuration: one shared reader each for audio and video, and an
 * SDP description built from a template MP4. open() reads the settings, and discoverStreams() then
 * picks the streams, makes their readers and sets the channel type. describe() needs both, since
 * the template's name is composed from the type and the settings; it then replaces the template's
 * stream details with the channel's own. fillDecoderConfig supplies the decoder configuration to
 * the readers as well as to the description. Recording state and the base file name share
 * m_uplinkLock.
 */
#include "server/mediaSvc/uplinkImplLive.h"

#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "protocols/sdp/zelM4FFSdpMovie.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "server/mediaSvc/zirFileOutputStream.h"

#include <new>
#include <sys/stat.h>

namespace zel::mediaSvc {

namespace {

const char streamPrefix[] = "/uplink/streams/";

// Entries are numbered from 1: streamKey(2, "esid") gives "/uplink/streams/2/esid".
std::string streamKey(zelUInt32 n, const std::string& suffix) {
    return streamPrefix + std::to_string(n) + "/" + suffix;
}

bool fileExists(const std::string& path) {
    struct stat info;
    return !path.empty() && ::stat(path.c_str(), &info) == 0;
}

// Two lowercase digits a byte, high half first: the bytes 0x12 0x10 give "1210".
std::string hexOf(const zelUInt8* bytes, zelUInt32 length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2u);
    for (zelUInt32 i = 0; i < length; ++i) {
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 15]);
    }
    return text;
}

} // namespace

uplinkImplLive::uplinkImplLive(const zel::config::params& configuration) : uplink(configuration) {}

uplinkImplLive::~uplinkImplLive() {
    releaseTrackReaders();
    m_audioRecording.reset();
    m_videoRecording.reset();
}

// The first entry of the type decides: when it lacks the key the result is false, and later
// entries of the same type are not tried.
template <typename T>
bool uplinkImplLive::firstEntryValue(const std::string& type, const std::string& suffix,
                                     T& value) const {
    zelUInt32 count = 0;
    configuration().get("/streamCount", count);
    for (zelUInt32 n = 1; n <= count; ++n) {
        std::string entryType;
        configuration().get(streamKey(n, "encoder/type"), entryType);
        if (entryType == type)
            return configuration().get(streamKey(n, suffix), value);
    }
    return false;
}

int uplinkImplLive::open() {
    firstEntryValue("video", "encoder/video/inputFormat", m_videoInputFormat);
    // Any format other than the exact text PAL, an empty one included, gets 29.97.
    m_frameRate = m_videoInputFormat == "PAL" ? 25.0f : 29.97f;
    firstEntryValue("video", "encoder/video/resolution", m_videoResolution);
    configuration().get("/scene/size", m_sceneSize);
    configuration().get("/scene/templateMp4FileName", m_templateFileName);
    configuration().get("/uplink/writeToDisk/autoStart", m_recordingAutostart);
    std::string base = "live";
    configuration().get("/uplink/writeToDisk/baseFileName", base);
    // Set through the setter, so that the write happens under m_uplinkLock.
    setBaseFileName(base);
    m_dataFormat = "zir";
    configuration().get("/uplink/writeToDisk/dataFormat", m_dataFormat);
    return 0;
}

// Ids come in entry order, which decides the stream discoverStreams takes for each kind. An id of
// 0 means the entry has none, and it is left out.
std::vector<zelUInt32> uplinkImplLive::listEsIds() const {
    std::vector<zelUInt32> ids;
    zelUInt32 count = 0;
    configuration().get("/streamCount", count);
    for (zelUInt32 n = 1; n <= count; ++n) {
        zelUInt32 esId = 0;
        configuration().get(streamKey(n, "esid"), esId);
        if (esId != 0)
            ids.push_back(esId);
    }
    return ids;
}

// Gives "video" or "audio", or an empty string when no entry with this id has one of these types.
// An entry of another type does not end the search.
std::string uplinkImplLive::kindOf(zelUInt32 esId) const {
    zelUInt32 count = 0;
    configuration().get("/streamCount", count);
    for (zelUInt32 n = 1; n <= count; ++n) {
        zelUInt32 entryId = 0;
        configuration().get(streamKey(n, "esid"), entryId);
        if (entryId != esId)
            continue;
        std::string type;
        configuration().get(streamKey(n, "encoder/type"), type);
        if (type == "video" || type == "audio")
            return type;
    }
    return std::string();
}

// Answers from the configuration alone, so it works before discoverStreams has made a reader.
bool uplinkImplLive::configuresStream(const std::string& kind) const {
    for (const zelUInt32 esId : listEsIds())
        if (kindOf(esId) == kind)
            return true;
    return false;
}

// Kinds that already have a reader are passed over, so a call without video can be followed by one
// with it, which adds the video reader and works out the channel type again. Returns 1 when a pool
// or reader cannot be allocated.
int uplinkImplLive::discoverStreams(bool withVideo) {
    for (const zelUInt32 esId : listEsIds()) {
        const std::string kind = kindOf(esId);
        // Only the first stream of each kind has a reader: the board sends one of each.
        const bool video = withVideo && kind == "video" && !m_videoReader;
        const bool audio = kind == "audio" && !m_audioReader;
        if (!video && !audio)
            continue;
        (video ? m_videoEsId : m_audioEsId) = esId;
        const zelUInt32 unitSize = video ? videoUnitSize : audioUnitSize;
        std::unique_ptr<accessUnitPool> pool(new (std::nothrow) accessUnitPool(unitSize));
        if (!pool)
            return 1;
        // The reader's constructor calls back for the time scale and decoder configuration, and
        // fillDecoderConfig refuses an id that is in neither m_videoEsId nor m_audioEsId. That is
        // why the id is stored before the reader is made.
        zelRef<trackReaderImplLive> reader(new (std::nothrow)
                                               trackReaderImplLive(this, esId, std::move(pool)));
        if (!reader)
            return 1;
        // The pool was made with the same size, so the two must change together.
        reader->setMaxSampleSize(unitSize);
        (video ? m_videoReader : m_audioReader) = reader;
    }
    if (m_audioEsId != 0 && m_videoEsId != 0)
        m_channelType = channelAudioVideo;
    else if (m_audioEsId != 0)
        m_channelType = channelAudio;
    else if (m_videoEsId != 0)
        m_channelType = channelVideo;
    return 0;
}

// Makes nothing new: each call hands out another reference to the shared reader. The argument is
// videoTrack or audioTrack, while the reader's own getTrack() gives the ES id. Null when that kind
// has no reader.
zelRef<trackReader> uplinkImplLive::createTrackReader(zelUInt32 track) {
    if (track == videoTrack && m_videoReader)
        return zelRef<trackReader>(m_videoReader.get());
    if (track == audioTrack && m_audioReader)
        return zelRef<trackReader>(m_audioReader.get());
    return nullptr;
}

// Both keys are offered even when a kind has no reader; its entry then holds a null reference.
void uplinkImplLive::getTrackReaders(std::map<zelUInt32, zelRef<trackReader>>& readers) {
    readers.emplace(audioTrack, zelRef<trackReader>(m_audioReader.get()));
    readers.emplace(videoTrack, zelRef<trackReader>(m_videoReader.get()));
}

// Drops only the uplink's own references. A reader held elsewhere lives on, and its holder must
// let it go before the uplink ends.
void uplinkImplLive::releaseTrackReaders() {
    m_audioReader.reset();
    m_videoReader.reset();
}

// Without a resolver the name itself serves as the path.
std::string uplinkImplLive::resolve(const std::string& name) const {
    return m_resolve ? m_resolve(name) : name;
}

// A configured name wins. Otherwise type 3 with resolution "CIF", scene size "QCIF" and format
// "PAL" gives "channelTemplateAV_CIFtoQCIF_PAL.mp4". The prefixes are indexed by m_channelType, so
// their order must follow the channel constants, here and in describe.
std::string uplinkImplLive::templateName() const {
    if (!m_templateFileName.empty())
        return m_templateFileName;
    static const char* const prefixes[] = {"", "channelTemplateA", "channelTemplateV",
                                           "channelTemplateAV"};
    const std::string prefix =
        m_channelType >= 0 && m_channelType <= 3 ? prefixes[m_channelType] : "";
    return prefix + "_" + m_videoResolution + "to" + m_sceneSize + "_" + m_videoInputFormat +
           ".mp4";
}

int uplinkImplLive::describe(zelSdpDescription& description) {
    std::string name = templateName();
    std::string path = resolve(name);
    if (!fileExists(path)) {
        // A channel without a template of its own falls back to its kind's.
        static const char* const prefixes[] = {"", "channelTemplateA", "channelTemplateV",
                                               "channelTemplateAV"};
        const std::string prefix =
            !m_templateFileName.empty() || m_channelType < 0 || m_channelType > 3
                ? std::string()
                : prefixes[m_channelType];
        // The name changes along with the path, because patchDescription puts the name of the
        // template really used into the control URLs.
        name = prefix + ".mp4";
        path = resolve(name);
    }
    bool ok = false;
    std::unique_ptr<zelM4FFFile> movie(new (std::nothrow)
                                           zelM4FFFile(path, zelM4FFFile::openExisting, ok));
    if (!movie || !ok)
        return 1;
    // The source refers to the movie, which therefore has to stay open until buildFromMovie is
    // done.
    zelM4FFSdpMovie source(*movie);
    // The live senders packetise audio with AU headers: the description says so.
    if (description.buildFromMovie(source, true) != 0)
        return 1;
    patchDescription(description, name);
    return 0;
}

// Overwrites what the template says about itself with the channel's data. The session name is read
// first because the default information text is made from it.
void uplinkImplLive::patchDescription(zelSdpDescription& description, const std::string& name) {
    std::string sessionName = "(unknown)";
    configuration().get("/channelName", sessionName);
    description.setSessionName(sessionName);
    std::string information = "Kemro channel: " + sessionName;
    configuration().get("/channelDescription", information);
    description.setSessionInfo(information);

    // A kind without a stream puts a 0 in this list.
    const std::vector<zelInt32> live = {static_cast<zelInt32>(m_videoEsId),
                                        static_cast<zelInt32>(m_audioEsId)};
    description.makeControlURLsAbsolute(("/" + name).c_str(), live);
    description.openRanges(live);

    for (const zelUInt32 esId : {m_videoEsId, m_audioEsId}) {
        int s = 0;
        int m = 0;
        if (esId == 0 || description.findEsId(static_cast<zelInt32>(esId), s, m) != 0)
            continue;
        // The template's decoder configuration came from its own recording; the one the channel's
        // streams really use replaces it, written as hex.
        zelM4FFDecoderConfigDescriptor config;
        if (fillDecoderConfig(esId, config) != 0)
            continue;
        if (const zelM4FFUnknownDescriptor* info = config.getDecSpecificInfo())
            description.setMediaConfig(s, m, hexOf(info->getPayload(), info->getPayloadLength()));
    }

    int s = 0;
    int m = 0;
    if (m_audioEsId == 0 || description.findEsId(static_cast<zelInt32>(m_audioEsId), s, m) != 0)
        return;
    zelUInt8 payloadType = 0;
    std::string encoding;
    zelUInt32 clockRate = 0;
    zelUInt32 channels = 0;
    zelUInt8 configuredChannels = 0;
    firstEntryValue("audio", "encoder/audio/channels", configuredChannels);
    // Payload type and encoding are read and written back as they were. Only the clock rate, which
    // becomes the stream's time scale, and the channel count change.
    if (description.getMediaRtpMap(s, m, payloadType, encoding, clockRate, channels) == 0)
        description.setMediaRtpMap(s, m, payloadType, encoding, timeScale(m_audioEsId),
                                   configuredChannels);
    if (m_videoEsId == 0 || description.findEsId(static_cast<zelInt32>(m_videoEsId), s, m) != 0)
        return;
    if (description.getMediaRtpMap(s, m, payloadType, encoding, clockRate, channels) == 0)
        description.setMediaRtpMap(s, m, payloadType, encoding, timeScale(m_videoEsId), channels);
}

// The position in the table is the MPEG-4 sampling frequency index, 44100 giving 4 for example, so
// the order must not change.
zelUInt32 uplinkImplLive::samplingFrequencyIndex(zelUInt32 rate) {
    static const zelUInt32 rates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                      22050, 16000, 12000, 11025, 8000,  7350};
    for (zelUInt32 i = 0; i < sizeof rates / sizeof rates[0]; ++i)
        if (rates[i] == rate)
            return i;
    return 15;
}

// Returns 1 for an id that is not one of the channel's two. The test for 0 is needed because a
// kind without a stream keeps the id 0 and would otherwise match.
int uplinkImplLive::fillDecoderConfig(zelUInt32 esId, zelM4FFDecoderConfigDescriptor& config) {
    if (esId == 0 || (esId != m_videoEsId && esId != m_audioEsId))
        return 1;
    config.setUpStream(0);
    config.setBufferSizeDB(0);
    config.setBitrates(0, 0);
    if (esId == m_videoEsId) {
        config.setStreamType(4);              // visual
        config.setObjectTypeIndication(0x20); // MPEG-4 Visual
        // These are the bytes held at the time of the call. The reader asks only when it is made,
        // so a video configuration set later does not reach it.
        config.addDecSpecificInfo(m_videoConfig.data(),
                                  static_cast<zelUInt32>(m_videoConfig.size()));
        return 0;
    }
    zelUInt32 rate = 0;
    zelUInt8 channels = 0;
    firstEntryValue("audio", "encoder/audio/sampleRate", rate);
    firstEntryValue("audio", "encoder/audio/channels", channels);
    // Five bits of object type, four of frequency index and four of channels, so the index is
    // split over both bytes. For 44100 Hz stereo, index 4 gives 0x10 | 2 = 0x12 and 2 << 3 = 0x10;
    // for 48000 Hz mono, index 3 gives 0x11 and 0x80 | 0x08 = 0x88.
    const zelUInt32 index = samplingFrequencyIndex(rate);
    // An AudioSpecificConfig of AAC LC (object type 2).
    const zelUInt8 asc[2] = {static_cast<zelUInt8>(0x10 | ((index >> 1) & 7)),
                             static_cast<zelUInt8>(((index & 1) << 7) | ((channels & 15) << 3))};
    config.setStreamType(5);              // audio
    config.setObjectTypeIndication(0x40); // MPEG-4 Audio
    config.addDecSpecificInfo(asc, 2);
    return 0;
}

int uplinkImplLive::isRecording(bool& on) {
    zelMutexGuard guard(m_uplinkLock);
    on = m_recording;
    return 0;
}

int uplinkImplLive::setBaseFileName(const std::string& name) {
    zelMutexGuard guard(m_uplinkLock);
    m_baseFileName = name;
    return 0;
}

// Copies the name out under the lock, so the caller never reads the string while setBaseFileName
// changes it.
int uplinkImplLive::getBaseFileName(std::string& name) {
    zelMutexGuard guard(m_uplinkLock);
    name = m_baseFileName;
    return 0;
}

// Reads the atomic without m_startLock, so it does not wait for a thread that holds the lock.
bool uplinkImplLive::isStarted() {
    return m_started.load();
}

// Taking m_startLock means that a thread holding it can rely on this call not changing the state
// until it lets go.
void uplinkImplLive::setStarted(bool started) {
    std::lock_guard<std::mutex> guard(m_startLock);
    m_started = started;
}

} // namespace zel::mediaSvc
