/*
 * Answers what SDP generation asks of a movie by reading an opened MP4 file. Track ids, stream
 * parameters and profile levels come straight from the file's atoms and descriptors, while timing
 * and access units go through a track reader made for the one call. Finding a stream in the
 * initial object descriptor (IOD) and writing URLs into it both start by parsing the IOD's bytes
 * into a fresh descriptor. That descriptor is dropped at the end of the call, so a rewritten IOD
 * exists only in the caller's buffer.
 */
#include "protocols/sdp/zelM4FFSdpMovie.h"

#include "m4ff/zelM4FFBufferInputStream.h"
#include "m4ff/zelM4FFESDescriptor.h"
#include "m4ff/zelM4FFFile.h"
#include "m4ff/zelM4FFObjectDescriptors.h"
#include "m4ff/zelM4FFTrackAtom.h"
#include "m4ff/zelM4FFTrackReader.h"

namespace {

// Room the rewritten IOD gets beyond the file's: two URLs of at most 255
// characters with their length bytes, and the grown size fields.
constexpr zelUInt64 urlRoom = 514;

// Each call parses a new descriptor, which the caller owns and may change. The result is null when
// the file has no IOD bytes, and also when the parse clears ok, even if it produced an object.
std::unique_ptr<zelM4FFInitialObjectDescriptor> readIOD(const zelM4FFFile& file) {
    const zelUInt8* bytes = nullptr;
    const zelUInt64 length = file.getIODBytes(&bytes);
    if (!bytes || length == 0)
        return nullptr;
    zelM4FFBufferInputStream input(bytes, length);
    bool ok = false;
    auto iod = zelM4FFInitialObjectDescriptor::readDeliveryForm(input, length, ok);
    return ok ? std::move(iod) : nullptr;
}

} // namespace

std::string zelM4FFSdpMovie::getFileName() const {
    return m_file.getFileName();
}

std::vector<zelUInt32> zelM4FFSdpMovie::getTrackIds() const {
    const zelUInt32* ids = m_file.getTrackIds();
    return std::vector<zelUInt32>(ids, ids + m_file.getTrackCount());
}

zelUInt32 zelM4FFSdpMovie::getClockTrackId() const {
    return m_file.getClockTrackId();
}

std::vector<zelUInt8> zelM4FFSdpMovie::getIODBytes() const {
    const zelUInt8* bytes = nullptr;
    const zelUInt64 length = m_file.getIODBytes(&bytes);
    return bytes ? std::vector<zelUInt8>(bytes, bytes + length) : std::vector<zelUInt8>();
}

// The answer is 0xFF when the file has no IOD or its descriptor is not an initial one, since the
// cast gives null in both cases. The index must be one of the positions the header names.
zelUInt8 zelM4FFSdpMovie::profileLevel(int index) const {
    const auto* iod = dynamic_cast<const zelM4FFInitialObjectDescriptor*>(m_file.getIOD());
    return iod ? iod->getProfileLevels()[index] : 0xFF;
}

bool zelM4FFSdpMovie::getStreamInfo(zelUInt32 trackId, zelSdpStreamInfo& info) const {
    const zelM4FFTrackAtom* track = m_file.getTrackAtom(trackId);
    const zelM4FFES_Descriptor* es = track ? track->getESDescriptorAt(0) : nullptr;
    // A missing track and a track without an ES descriptor both end here, before info is touched.
    if (!es)
        return false;
    // Clears what an earlier call may have left, because the fields below are filled only when
    // their descriptor is present.
    info = zelSdpStreamInfo();
    if (const zelM4FFDecoderConfigDescriptor* config = es->getDecoderConfig()) {
        info.streamType = config->getStreamType();
        info.objectTypeIndication = config->getObjectTypeIndication();
        if (const zelM4FFUnknownDescriptor* specific = config->getDecSpecificInfo()) {
            info.hasDecoderSpecificInfo = true;
            info.decoderSpecificInfo.assign(specific->getPayload(),
                                            specific->getPayload() + specific->getPayloadLength());
        }
    }
    // The reader keeps an ES descriptor's OCR stream fields to itself: streams
    // take their clock from sync track references and the movie's clock track.
    info.hasSyncTrackRef = track->getSyncTrackRef(info.syncTrackId);
    info.mediaTimeScale = track->getMediaTimeScale();
    return true;
}

bool zelM4FFSdpMovie::getTrackTiming(zelUInt32 trackId, zelSdpTrackTiming& timing) const {
    bool ok = false;
    zelM4FFTrackReader reader(&m_file, trackId, ok);
    // When the reader cannot be set up for the track, timing keeps its old values.
    if (!ok)
        return false;
    timing.duration = reader.getTrackDuration();
    timing.mediaTimeScale = reader.getMediaTimeScale();
    timing.largestSampleSize = reader.getMaxSampleSize();
    return true;
}

// Succeeds only when the first read works and leaves the reader at its end, so a track with a
// second sample is refused. The unit is changed only on success.
bool zelM4FFSdpMovie::readOnlyAccessUnit(zelUInt32 trackId, std::vector<zelUInt8>& unit) const {
    bool ok = false;
    zelM4FFTrackReader reader(&m_file, trackId, ok);
    if (!ok)
        return false;
    const zelUInt8* data = nullptr;
    zelUInt32 size = 0;
    zelUInt64 dts = 0;
    zelUInt64 cts = 0;
    zelUInt32 duration = 0;
    zelUInt32 flags = 0;
    if (reader.readNextSample(&data, &size, &dts, &cts, &duration, &flags) != zelM4FFReadOk ||
        !reader.isAtEnd())
        return false;
    // Copied while the reader is still alive, as data may point into memory it holds.
    unit.assign(data, data + size);
    return true;
}

bool zelM4FFSdpMovie::findIODStream(zelUInt8 streamType, zelUInt16& esId) const {
    const auto iod = readIOD(m_file);
    if (!iod)
        return false;
    for (const auto& reference : iod->getESReferences()) {
        const auto* es = dynamic_cast<const zelM4FFES_DescriptorProxy*>(reference.get());
        const zelM4FFDecoderConfigDescriptor* config = es ? es->getDecoderConfig() : nullptr;
        // The first reference of the wanted type wins; references of another class or without a
        // decoder config are passed over.
        if (config && config->getStreamType() == streamType) {
            esId = es->getESID();
            return true;
        }
    }
    return false;
}

bool zelM4FFSdpMovie::writeIODWithUrls(const std::vector<std::pair<zelUInt16, std::string>>& urls,
                                       std::vector<zelUInt8>& out) const {
    const auto iod = readIOD(m_file);
    if (!iod)
        return false;
    for (const auto& [esId, url] : urls) {
        // The length goes through a one-byte cast below, so 255 is the longest URL it can express;
        // 256 would turn into 0.
        if (url.size() > 255)
            return false;
        for (const auto& reference : iod->getESReferences()) {
            auto* es = dynamic_cast<zelM4FFES_DescriptorProxy*>(reference.get());
            if (es && es->getESID() == esId) {
                // Flag, length and text describe the same URL and have to change together. An ES
                // id that the IOD lacks reaches no reference and is passed over without an error.
                es->setURLFlag(1);
                es->setURLLength(static_cast<zelUInt8>(url.size()));
                es->setURL(url);
                break;
            }
        }
    }
    // The room is 2 * (1 + 255) + 2 = 514 bytes, so an IOD of 300 bytes gets a buffer of 814.
    const zelUInt64 capacity = getIODBytes().size() + urlRoom;
    zelM4FFBufferInputStream output(capacity, capacity);
    zelM4FFDeliveryContext context;
    context.file = &m_file;
    context.output = &output;
    if (iod->writeDeliveryForm(context) <= 0)
        return false;
    out.assign(output.data(), output.data() + output.getHeldBytes());
    return true;
}
