/*
 * Builds an SDP description from a movie. buildFromMovie turns each track into a media
 * description, choosing a fixed row by stream type and filling rtpmap and fmtp from the decoder
 * configuration, and then groups the media into sessions by the stream that clocks them. In small
 * movies the scene and object descriptor streams move into the IOD as data: URLs if they fit;
 * otherwise they stay as media. Payload types are made unique after all media are placed, because
 * the renumbering walks the finished sessions. joinSessions can fold the result into one session
 * afterwards.
 */
#include "protocols/sdp/zelSdpGenerator.h"

#include "protocols/sdp/Base64Coder.h"
#include "protocols/sdp/zelSdpDescription.h"
#include "protocols/sdp/zelSdpPayloadTypes.h"

#include <algorithm>
#include <cstring>

namespace {

// The MPEG-4 systems stream types as a decoder config descriptor carries them. They select the row
// in kindOf and go unchanged into the fmtp's streamtype.
constexpr zelUInt8 streamObjectDescriptor = 1;
constexpr zelUInt8 streamClockReference = 2;
constexpr zelUInt8 streamScene = 3;
constexpr zelUInt8 streamVisual = 4;
constexpr zelUInt8 streamAudio = 5;
constexpr zelUInt8 streamMpeg7 = 6;
constexpr zelUInt8 streamIpmp = 7;
constexpr zelUInt8 streamOci = 8;
constexpr zelUInt8 streamMpegJ = 9;
constexpr zelUInt8 streamInputSensor = 10;

// Object type indications, looked at only to tell visual streams apart.
constexpr zelUInt8 objectMpeg4Video = 0x20;
constexpr zelUInt8 objectJpeg = 0x6C;
constexpr zelUInt8 objectPng = 0x6D;

constexpr zelUInt32 audioObjectCelp = 8;

// A data: URL goes into the 8-bit URL length of an ES descriptor.
constexpr size_t maxInlineUrlLength = 255;

// How one kind of stream is described; the rows of the generation table.
struct StreamKind {
    zelInt32 mediaType;
    zelInt32 protocol;
    // The number a stream starts with; a dynamic one that repeats in the description is replaced
    // later.
    zelUInt8 payloadType;
    const char* info;
    const char* encodingName;
    // When false, the media gets an rtpmap but no fmtp.
    bool hasFmtp;
    // When true, the media records the ES id of its clock, and that id decides which session it
    // joins.
    bool synchronised;
};

// Null means that the stream has no description, and its track is then left out of the SDP. The
// rows are static, so the pointer stays valid. Several rows carry the same payload type, which is
// sorted out once all media are placed.
const StreamKind* kindOf(zelUInt8 streamType, zelUInt8 objectType) {
    using namespace zel::payloadType;
    static const StreamKind objectDescriptors = {
        sdpApplication, sdpRtpMp4, objectDescriptor, "MPEG-4 Object Descriptor Stream", "X-MP4OD",
        true,           false};
    static const StreamKind clockReference = {
        sdpApplication, sdpRtpMp4, shared, "MPEG-4 Clock Reference Stream",
        "X-MP4CLKREF",  true,      true};
    static const StreamKind sceneKind = {sdpApplication, sdpRtpMp4, scene, "MPEG-4 BIFS stream",
                                         "X-MP4BIFS",    true,      false};
    static const StreamKind video = {sdpVideo,  sdpRtpAvp, mpeg4Video, "MPEG-4 Video stream",
                                     "MP4V-ES", true,      true};
    static const StreamKind jpegKind = {sdpApplication, sdpRtpAvp, jpeg, "JPEG stream",
                                        "X-MP4JPEG",    false,     false};
    static const StreamKind pngKind = {sdpVideo,   sdpRtpMp4, png,  "PNG stream",
                                       "X-MP4PNG", true,      false};
    static const StreamKind audioKind = {sdpAudio,        sdpRtpAvp, audio, "MPEG-4 Audio stream",
                                         "mpeg4-generic", true,      true};
    static const StreamKind mpeg7 = {sdpApplication, sdpRtpMp4, shared, "MPEG-7 Stream",
                                     "X-MPEG7",      true,      true};
    static const StreamKind ipmpKind = {sdpApplication, sdpRtpAvp, ipmp, "MPEG-4 IPMP stream",
                                        "X-MP4IPMP",    true,      true};
    static const StreamKind ociKind = {sdpApplication, sdpRtpAvp, oci, "MPEG-4 OCI stream",
                                       "X-MP4OCI",     true,      true};
    static const StreamKind mpegJ = {sdpApplication, sdpRtpMp4, shared, "MPEGJ Stream",
                                     "X-MPEGJ",      true,      true};
    static const StreamKind inputSensor = {
        sdpApplication,     sdpRtpMp4, shared, "MPEG-4 InputSensor Stream",
        "X-MP4INPUTSENSOR", true,      false};
    switch (streamType) {
    case streamObjectDescriptor:
        return &objectDescriptors;
    case streamClockReference:
        return &clockReference;
    case streamScene:
        return &sceneKind;
    // A visual stream needs its object type as well, since the three codings differ in protocol,
    // media type or fmtp. Other codings have no row.
    case streamVisual:
        if (objectType == objectMpeg4Video)
            return &video;
        if (objectType == objectJpeg)
            return &jpegKind;
        if (objectType == objectPng)
            return &pngKind;
        return nullptr;
    case streamAudio:
        return &audioKind;
    case streamMpeg7:
        return &mpeg7;
    case streamIpmp:
        return &ipmpKind;
    case streamOci:
        return &ociKind;
    case streamMpegJ:
        return &mpegJ;
    case streamInputSensor:
        return &inputSensor;
    default:
        return nullptr;
    }
}

std::string groupControl(zelUInt32 group, zelInt32 esId) {
    return "group" + std::to_string(group) + "/trackid=" + std::to_string(esId);
}

bool inlineSingleAccessUnit(const zelSdpMovie& movie, zelUInt16 trackId, const char* prefix,
                            std::string& url) {
    std::vector<zelUInt8> unit;
    if (!movie.readOnlyAccessUnit(trackId, unit))
        return false;
    Base64Coder coder;
    coder.encode(unit.data(), static_cast<zelUInt32>(unit.size()));
    // The limit covers prefix and Base64 together. The scene prefix has 38 characters, which
    // leaves 217; at 4 characters for 3 bytes that is room for an access unit of at most 162
    // bytes. The url is not touched when it does not fit.
    if (std::strlen(prefix) + coder.getEncodedLength() > maxInlineUrlLength)
        return false;
    url = prefix;
    url += coder.getEncoded();
    return true;
}

} // namespace

zelUInt32 samplingFrequencyFromIndex(zelUInt32 index) {
    // ISO/IEC 14496-3, samplingFrequencyIndex.
    static const zelUInt32 frequencies[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                              22050, 16000, 12000, 11025, 8000,  7350};
    // Index 4 gives 44100. Indices from 13 up have no table entry and give 0, among them 15, which
    // announces an explicit frequency.
    return index < 13 ? frequencies[index] : 0;
}

// The profile_and_level_indication after the first visual object sequence start code
// (00 00 01 B0) of an MPEG-4 visual configuration, else the fallback.
static zelUInt8 visualProfileLevel(const std::vector<zelUInt8>& config, zelUInt8 fallback) {
    // The bound keeps the level byte inside the config, so a start code that ends the data without
    // it gives the fallback.
    for (std::size_t i = 0; i + 4 < config.size(); ++i)
        if (config[i] == 0 && config[i + 1] == 0 && config[i + 2] == 1 && config[i + 3] == 0xB0)
            return config[i + 4];
    return fallback;
}

// Writes the payload as lower-case hexadecimal and, for streams that are not visual, also reads it
// as an audio configuration. The bytes 12 10 give the text "1210", object type 0x12 >> 3 = 2,
// index (2 << 1) | 0 = 4 and so 44100 Hz, and (0x10 >> 3) & 15 = 2 channels. The audio fields keep
// their defaults for visual streams and for payloads under two bytes.
zelSdpDecoderConfig formatDecoderConfig(const std::vector<zelUInt8>& payload, zelUInt8 streamType) {
    static const char digits[] = "0123456789abcdef";
    zelSdpDecoderConfig result;
    result.config.reserve(payload.size() * 2);
    for (const zelUInt8 byte : payload) {
        result.config += digits[byte >> 4];
        result.config += digits[byte & 15];
    }
    if (streamType == streamVisual || payload.size() < 2)
        return result;
    // AudioSpecificConfig: 5 bits object type, 4 bits frequency index (15:
    // 24 bits of frequency follow), 4 bits channel configuration.
    result.objectType = payload[0] >> 3;
    // The index straddles two bytes: the low three bits of the first and the top bit of the
    // second.
    const zelUInt32 index = ((payload[0] & 7u) << 1) | (payload[1] >> 7);
    size_t channelByte = 1;
    if (index == 15) {
        // An explicit frequency pushes the channel bits into the fifth byte. A shorter payload
        // returns with the text and object type set, and rate and channels at their defaults.
        if (payload.size() < 5)
            return result;
        // The 24 bits are gathered as 7 + 8 + 8 + 1 from bytes 1 to 4.
        result.samplingRate = ((payload[1] & 0x7Fu) << 17) | (zelUInt32{payload[2]} << 9) |
                              (zelUInt32{payload[3]} << 1) | (payload[4] >> 7);
        // 24 bits are three whole bytes, so the channel bits sit at the same place in byte 4 as
        // they otherwise do in byte 1.
        channelByte = 4;
    } else {
        result.samplingRate = samplingFrequencyFromIndex(index);
    }
    result.channels = (payload[channelByte] >> 3) & 15u;
    result.vbr = result.objectType == audioObjectCelp && (payload[channelByte] & 1u) != 0;
    return result;
}

// Null when the movie has no stream info for the track or its kind has no row. Missing timing is
// no failure: the range then stays open and the largest sample counts as 0.
std::unique_ptr<zelSdpMedia> buildTrackMedia(const zelSdpMovie& movie, zelUInt32 trackId,
                                             bool withAuHeaders) {
    zelSdpStreamInfo info;
    if (!movie.getStreamInfo(trackId, info))
        return nullptr;
    const StreamKind* kind = kindOf(info.streamType, info.objectTypeIndication);
    if (!kind)
        return nullptr;

    double range = -1.0;
    zelUInt32 largestSample = 0;
    zelSdpTrackTiming timing;
    if (movie.getTrackTiming(trackId, timing)) {
        // Without a duration or a time scale the range stays at -1.0, which also avoids a division
        // by zero. A duration of 900000 at a scale of 90000 gives 10.0 seconds; the cast keeps
        // fractions.
        if (timing.duration > 0 && timing.mediaTimeScale > 0)
            range = static_cast<double>(timing.duration) / timing.mediaTimeScale;
        largestSample = timing.largestSampleSize;
    }

    // The clock is chosen in falling order: the stream's own OCR stream, its sync track reference,
    // and last the movie's clock track. Track ids and ES ids are treated as the same numbers here
    // and below.
    zelUInt32 syncEsId = movie.getClockTrackId();
    if (info.ocrStreamFlag && info.ocrEsId != 0)
        syncEsId = info.ocrEsId;
    else if (info.hasSyncTrackRef)
        syncEsId = info.syncTrackId;

    auto media =
        std::make_unique<zelSdpMedia>(kind->mediaType, kind->protocol, kind->payloadType, 0);
    media->info = kind->info;
    media->esId = static_cast<zelInt32>(trackId);
    media->range = range;
    if (kind->synchronised)
        media->setSyncEsId(static_cast<zelInt32>(syncEsId));

    const zelSdpDecoderConfig decoded =
        formatDecoderConfig(info.decoderSpecificInfo, info.streamType);
    zelSdpRtpMap map;
    map.payloadType = kind->payloadType;
    map.encodingName = kind->encodingName;
    map.clockRate = info.mediaTimeScale;
    // The channel count makes sense for audio only, because formatDecoderConfig reads other
    // non-visual configurations with the same audio layout.
    if (info.streamType == streamAudio)
        map.channels = decoded.channels;
    media->rtpMaps.push_back(map);
    if (!kind->hasFmtp)
        return media;

    zelSdpFmtp fmtp;
    fmtp.format = kind->payloadType;
    fmtp.streamtype = info.streamType;
    switch (info.streamType) {
    case streamScene:
        fmtp.profileLevelId = movie.getSceneProfileLevel();
        fmtp.config = decoded.config;
        break;
    case streamVisual:
        // The stream's own profile and level, from its visual object sequence header, before the
        // movie-wide one the initial object descriptor gives.
        fmtp.profileLevelId = visualProfileLevel(info.decoderSpecificInfo,
                                                 movie.getVisualProfileLevel());
        fmtp.config = decoded.config;
        break;
    case streamAudio: {
        fmtp.profileLevelId = movie.getAudioProfileLevel();
        fmtp.config = decoded.config;
        fmtp.profile = 1;
        const bool celp = decoded.objectType == audioObjectCelp;
        // With a constant frame size the receiver needs no size per access unit, so this mode sets
        // constantSize and leaves before the header lengths are chosen.
        if (celp && !decoded.vbr) {
            fmtp.mode = "CELP-cbr";
            fmtp.constantSize = withAuHeaders ? largestSample : 0;
            break;
        }
        // Six bits hold sizes up to 63. A largest sample of 63 therefore gets AAC-lbr with lengths
        // 6, 2 and 2, and one of 64 gets AAC-hbr with 13, 3 and 3. Variable-rate CELP takes the
        // short lengths whatever its sample size.
        const bool small = celp || largestSample <= 63;
        fmtp.mode = celp ? "CELP-vbr" : (largestSample <= 63 ? "AAC-lbr" : "AAC-hbr");
        if (withAuHeaders) {
            fmtp.sizeLength = small ? 6 : 13;
            fmtp.indexLength = small ? 2 : 3;
            fmtp.indexDeltaLength = small ? 2 : 3;
        }
        break;
    }
    // Other kinds with an fmtp carry just the format and the stream type in it.
    default:
        break;
    }
    media->fmtps.push_back(fmtp);
    return media;
}

// All or nothing: the session's IOD is set only if the scene stream and the object descriptor
// stream are both in the movie's IOD, each is a single access unit that fits a URL, and the IOD
// can be rewritten. Otherwise the result is -1 and the session is unchanged.
int inlineSceneAndObjectDescriptors(zelSdpSession& session, const zelSdpMovie& movie) {
    struct Inlined {
        zelUInt8 streamType;
        const char* prefix;
    };
    const Inlined kinds[] = {{streamScene, "data:application/mpeg4-bifs-au;base64,"},
                             {streamObjectDescriptor, "data:application/mpeg4-od-au;base64,"}};
    std::vector<std::pair<zelUInt16, std::string>> urls;
    for (const Inlined& kind : kinds) {
        zelUInt16 esId = 0;
        std::string url;
        // The ES id found in the IOD also serves as the id of the track to read.
        if (!movie.findIODStream(kind.streamType, esId) ||
            !inlineSingleAccessUnit(movie, esId, kind.prefix, url))
            return -1;
        urls.emplace_back(esId, url);
    }
    std::vector<zelUInt8> iod;
    if (!movie.writeIODWithUrls(urls, iod))
        return -1;
    session.iod = std::move(iod);
    return 0;
}

int zelSdpDescription::buildFromMovie(const zelSdpMovie& movie, bool withAuHeaders) {
    m_sessions.clear();
    m_baseUrl.clear();
    const std::string fileName = movie.getFileName();
    const std::vector<zelUInt32> trackIds = movie.getTrackIds();

    // Media not yet put into a session; placing one moves it out of the list.
    std::vector<std::unique_ptr<zelSdpMedia>> media;
    for (const zelUInt32 trackId : trackIds) {
        if (auto made = buildTrackMedia(movie, trackId, withAuHeaders))
            media.push_back(std::move(made));
    }
    // Clocks are marked before anything is placed, because this loop dereferences each entry and
    // placing leaves nulls behind. A stream that names itself as its clock is marked too.
    for (auto& candidate : media) {
        for (const auto& other : media) {
            if (other->hasSyncSource && other->syncEsId == candidate->esId)
                candidate->isSyncSource = 1;
        }
    }

    // Movies with more than four tracks are not tried. The first failure clears the flag for the
    // remaining sessions as well, and the flag later decides who carries the movie's own IOD.
    bool inliningAllowed = trackIds.size() <= 4;
    zelUInt32 groupCounter = 1;
    const zelSdpIsmaCompliance isma = {1, 1, 1, 0, 1, 0};
    // The session needs its group number before this runs, since the control text is built from
    // it. The list entry is null afterwards, which is why the later loops test for null.
    auto place = [](zelSdpSession& session, std::unique_ptr<zelSdpMedia>& entry) {
        entry->control = groupControl(session.groupNumber, entry->esId);
        entry->placed = 1;
        session.media.push_back(std::move(entry));
    };

    for (auto& clock : media) {
        // A clock that an earlier session took in as a follower is null by now and opens no
        // session of its own.
        if (!clock || !clock->isSyncSource)
            continue;
        auto session = std::make_unique<zelSdpSession>(fileName, 1, clock->esId);
        session->setGroup(groupCounter++);
        session->isma = isma;
        if (inliningAllowed && inlineSceneAndObjectDescriptors(*session, movie) != 0)
            inliningAllowed = false;
        // Saved first, because placing the clock empties the reference it is read through.
        const zelInt32 clockEsId = clock->esId;
        place(*session, clock);
        for (auto& follower : media) {
            // The clock's own entry is already null, so a stream clocked by itself is not placed
            // twice.
            if (follower && follower->hasSyncSource && follower->syncEsId == clockEsId)
                place(*session, follower);
        }
        m_sessions.push_back(std::move(session));
    }

    bool unplaced = false;
    for (const auto& rest : media)
        unplaced = unplaced || rest != nullptr;
    // Three outcomes are possible. If sessions exist, inlining failed and no media is left, the
    // first session takes the movie's IOD. If there is no session, or inlining failed with media
    // left, a last session takes the IOD and those media. If inlining worked, the media still in
    // the list are dropped with it.
    if (!m_sessions.empty() && !inliningAllowed && !unplaced) {
        // A session without media does not read back: a movie without scene and object
        // descriptor streams hands its IOD to the first session instead.
        if (m_sessions[0]->iod.empty())
            m_sessions[0]->iod = movie.getIODBytes();
    } else if (m_sessions.empty() || !inliningAllowed) {
        auto session = std::make_unique<zelSdpSession>(fileName, 0, 0);
        session->setGroup(groupCounter);
        session->isma = isma;
        session->iod = movie.getIODBytes();
        for (auto& rest : media) {
            if (rest)
                place(*session, rest);
        }
        m_sessions.push_back(std::move(session));
    }
    // Has to wait for the last session, as a number must be unique over the whole description.
    // joinSessions can therefore merge the media without renumbering them.
    giveEachMediaItsOwnPayloadType();
    // Each session names its whole length, so that a client can show a duration and seek;
    // each stream's own range stays on its media.
    for (auto& session : m_sessions) {
        // An open range is -1.0, so media of 10.0 and 12.5 seconds give the session 12.5, and a
        // session with only open media keeps its own default.
        double longest = -1.0;
        for (const auto& entry : session->media)
            longest = std::max(longest, entry->range);
        if (longest > 0)
            session->range = longest;
    }
    // Whatever is left (the scene and object descriptor streams carried in the IOD) goes.
    return 0;
}

void zelSdpDescription::joinSessions() {
    if (m_sessions.size() < 2)
        return;
    // The reference stays good through the resize below, because it names the object the first
    // pointer owns, and that pointer is kept.
    zelSdpSession& joined = *m_sessions.front();
    for (std::size_t s = 1; s < m_sessions.size(); ++s) {
        zelSdpSession& other = *m_sessions[s];
        if (joined.iod.empty())
            joined.iod = other.iod;
        joined.hasControl = joined.hasControl || other.hasControl ? 1 : 0;
        // An open range is -1.0 and so loses to any real length.
        joined.range = std::max(joined.range, other.range);
        for (auto& media : other.media)
            joined.media.push_back(std::move(media));
    }
    m_sessions.resize(1);
    // If no session had aggregate control, the first one's control text stays as it was.
    if (joined.hasControl)
        joined.control = "*";
}

void zelSdpDescription::giveEachMediaItsOwnPayloadType() {
    // A dynamic type names one format in one description: a second stream of a kind (two
    // videos, two sounds) takes the lowest dynamic type no stream uses, so that a client applies
    // each stream's own rtpmap and fmtp to it. Static types (below 96) stay shared.
    constexpr zelInt32 firstDynamic = 96;
    constexpr zelInt32 lastDynamic = 127;
    // Holds the numbers in use anywhere in the description, including those of media the second
    // loop has yet to reach, so that a replacement never takes a number from a later stream.
    bool used[lastDynamic + 1] = {};
    for (const auto& session : m_sessions)
        for (const auto& media : session->media)
            if (media->format >= 0 && media->format <= lastDynamic)
                used[media->format] = true;
    // Marks numbers whose first holder has been met; that holder keeps its number and later ones
    // move. With 96, 96 and 97 the first stays, the second skips the used 96 and 97 and gets 98,
    // and the third keeps 97.
    bool taken[lastDynamic + 1] = {};
    for (auto& session : m_sessions) {
        for (auto& media : session->media) {
            const zelInt32 type = media->format;
            if (type < firstDynamic || type > lastDynamic)
                continue;
            if (!taken[type]) {
                taken[type] = true;
                continue;
            }
            zelInt32 fresh = firstDynamic;
            while (fresh <= lastDynamic && used[fresh])
                ++fresh;
            if (fresh > lastDynamic)
                continue; // more streams than dynamic types: the rest keep theirs
            // Marked in both tables, so that the next duplicate does not get this number as well.
            used[fresh] = taken[fresh] = true;
            media->format = fresh;
            // SDP ties rtpmap and fmtp to the media line by payload number, so all three must
            // change together. Entries under another number are left alone.
            for (auto& map : media->rtpMaps)
                if (map.payloadType == static_cast<zelUInt32>(type))
                    map.payloadType = static_cast<zelUInt8>(fresh);
            for (auto& fmtp : media->fmtps)
                if (fmtp.format == static_cast<zelUInt32>(type))
                    fmtp.format = static_cast<zelUInt32>(fresh);
        }
    }
}
