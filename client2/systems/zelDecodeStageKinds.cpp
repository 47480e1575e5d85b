/*
 * Supplies the steps in which kinds of decode stage differ: making the decoder and decoding one
 * job. Decoders are made by a registry from the stream and object types, and the command kind then
 * ties its decoder to the channel's session. Each decode step first has fillLayers lay out the
 * job's unit in the member arrays that the decoder call reads. Image and audio steps also borrow
 * an output unit from the channel, and every path after that either sends it to the composer or
 * returns it.
 */
#include "client2/systems/zelDecodeStageKinds.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/image/zelPNGDecoder.h"
#include "client2/decoders/zelDecoderFactory.h"
#include "client2/decoders/zelInteractionDecoder.h"
#include "client2/decoders/zelODDecoder.h"
#include "client2/od/zelEngineTimingRecord.h"
#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelClientSession.h"
#include "client2/systems/zelComposers.h"
#include "client2/systems/zelEngineClock.h"
#include "client2/systems/zelEsChannel.h"

zelRegistryDecodeStage::zelRegistryDecodeStage(zelEsChannel* channel, zelEngineClock& clock)
    : zelDecodeStageBase(channel, clock) {}

// A registry set on the stage wins over the shared instance.
const zel::decoder::factory* zelRegistryDecodeStage::registry() const {
    return m_registry ? m_registry : zel::decoder::factory::instance();
}

std::unique_ptr<zelStreamDecoder> zelRegistryDecodeStage::createDecoder(zelUInt32 streamType,
                                                                        zelUInt32 objectType) {
    const zel::decoder::factory* registry = this->registry();
    // The factory takes the configuration by reference, so without a base configuration there is
    // no decoder to make.
    if (!registry || !m_baseConfig)
        return nullptr;
    return registry->createDecoder(streamType, objectType, *m_baseConfig);
}

void zelRegistryDecodeStage::loadTiming() {
    m_schedulingSetting = engineTimingRecord().stageSchedulingSetting;
}

// --- Scene, object descriptor and interaction ------------------------------------------------

std::unique_ptr<zelStreamDecoder> zelCommandDecodeStage::createDecoder(zelUInt32 streamType,
                                                                       zelUInt32 objectType) {
    std::unique_ptr<zelStreamDecoder> decoder =
        zelRegistryDecodeStage::createDecoder(streamType, objectType);
    zelClientSession* session = m_channel ? m_channel->session() : nullptr;
    // Without a session the decoder is handed back unconnected, and a null one passes through as
    // it is.
    if (!decoder || !session)
        return decoder;
    if (auto* bifs = dynamic_cast<zelBifsDecoder*>(decoder.get()))
        bifs->setSession(session);
    else if (auto* od = dynamic_cast<zelODDecoder*>(decoder.get()))
        od->setCommandSink(session);
    else if (auto* keys = dynamic_cast<zelInteractionDecoder*>(decoder.get())) {
        keys->setSceneSource([session] { return session->getSceneRef(); });
        // The lambda holds the clock's address rather than the stage; the clock and the session
        // must both outlive the decoder.
        zelEngineClock* clock = &m_clock;
        keys->setClock([clock] { return clock->nowMs(); });
    }
    return decoder;
}

int zelCommandDecodeStage::decode(zelDecodeJob& job) {
    if (!m_decoder)
        return decoderError;
    fillLayers(job);
    // The object descriptor commands take effect at the unit's composition time, however late
    // the stage runs: the streams they bring play from then.
    zelClientSession* session = m_channel ? m_channel->session() : nullptr;
    const bool descriptors = session != nullptr && dynamic_cast<zelODDecoder*>(m_decoder.get());
    if (descriptors)
        session->noteCommandsDue(job.compositionTime);
    const int result = m_decoder->decode(m_layerCount, m_layerData.data(), m_layerSizes.data(),
                                         nullptr, nullptr, m_layerFlags.data());
    // Cleared before the result is looked at, so a failed decode does not leave its due time
    // behind for later commands.
    if (descriptors)
        session->noteCommandsDue(0);
    return result != 0 ? decoderError : done;
}

void zelCommandDecodeStage::restart() {
    // The interaction stream's held units wait for the next key instead.
    if (m_streamType != 10)
        startNextTask();
}

// --- Images ----------------------------------------------------------------------------------

int zelImageDecodeStage::decode(zelDecodeJob& job) {
    // The decoder went with the last picture; another unit is a new picture.
    if (!reopenDecoder())
        return decoderError;
    fillLayers(job);
    std::unique_ptr<zelChannelUnit> unit = m_channel ? m_channel->takeUnit() : nullptr;
    if (!unit) {
        // No output unit could be taken, perhaps because the pool has not been filled yet: its
        // unit size is known only after a header has been read.
        if (!m_decoder || !m_channel)
            return decoderError;
        // The size query: the decoder learns its output size from the unit's header.
        if (m_decoder->decode(m_layerCount, m_layerData.data(), m_layerSizes.data(), nullptr,
                              nullptr, m_layerFlags.data()) != 0)
            return failed;
        // Must follow the size query. The same job is then decoded a second time below, now into a
        // real buffer.
        m_channel->fillPool(0);
        unit = m_channel->takeUnit();
        if (!unit)
            return noFreeUnit;
    }
    if (!m_decoder) {
        m_channel->returnUnit(std::move(unit));
        return decoderError;
    }
    // Goes in as the room in the buffer and comes back as the bytes written.
    zelUInt32 size = unit->capacity;
    if (m_decoder->decode(m_layerCount, m_layerData.data(), m_layerSizes.data(),
                          unit->buffer.get(), &size, m_layerFlags.data()) != 0) {
        m_channel->returnUnit(std::move(unit));
        return decoderError;
    }
    unit->size = size;
    if (m_outputOn)
        sendUnit(std::move(unit), job.compositionTime, job.mediaTime);
    else
        m_channel->returnUnit(std::move(unit));
    // A JPEG is whole after one unit; a PNG says when its end has been read.
    auto* png = dynamic_cast<zelPNGDecoder*>(m_decoder.get());
    // An incomplete PNG keeps its decoder, so the next unit continues the same picture; otherwise
    // reopenDecoder starts afresh.
    if (!png || png->isPictureComplete())
        releaseDecoder();
    return done;
}

// --- Audio -----------------------------------------------------------------------------------

void zelAudioDecodeStage::loadTiming() {
    zelRegistryDecodeStage::loadTiming();
    // Replaces the default offset of 100 that the base class sets.
    m_timeOffset = engineTimingRecord().audioUnitOffset;
}

void zelAudioDecodeStage::outputOff() {
    lock();
    if (m_decoder)
        m_decoder->outputOff();
    // Kept apart from the decoder's own switch, because decode consults it to choose between
    // sending and returning a unit.
    m_outputOn = false;
    unlock();
}

void zelAudioDecodeStage::outputOn() {
    lock();
    if (m_decoder)
        m_decoder->outputOn();
    m_outputOn = true;
    unlock();
}

// True when the decoded sound ends by the play's start, so none of it should be heard. With 1024
// frames at 48000 Hz and a start of 10.0, a unit at 9.97 ends near 9.991 and is dropped; one at
// 9.99 ends near 10.011 and is kept whole. An unknown start or sound shape keeps the unit.
bool zelAudioDecodeStage::beforePlayStart(const zelDecodeJob& job, const zelChannelUnit& unit) {
    zelSoundShape shape;
    if (job.playStart < 0.0 || !zelSoundShapeOf(unit.buffer.get(), unit.size, shape))
        return false;
    // Half a frame of tolerance keeps rounding in the times from misjudging a unit that ends
    // exactly at the start.
    const double halfFrame = 0.5 / shape.rate;
    return job.mediaTime < job.playStart - halfFrame &&
           job.mediaTime + static_cast<double>(shape.frames) / shape.rate <=
               job.playStart + halfFrame;
}

int zelAudioDecodeStage::decode(zelDecodeJob& job) {
    if (!m_channel || !m_decoder)
        return decoderError;
    std::unique_ptr<zelChannelUnit> unit = m_channel->takeUnit();
    // Checked before the decoder is called, so a job that finds the pool empty has not changed the
    // decoder's state.
    if (!unit)
        return noFreeUnit;
    fillLayers(job);
    const zelUInt64 stamp = job.unit ? job.unit->rawCompositionTime : job.rawCompositionTime;
    // The 64-bit stamp goes in as its low half, then its high half: 0x100000005 is passed as 5 and
    // 1.
    m_decoder->setStamp(static_cast<zelUInt32>(stamp), static_cast<zelUInt32>(stamp >> 32));
    zelUInt32 size = unit->capacity;
    if (m_decoder->decode(m_layerCount, m_layerData.data(), m_layerSizes.data(),
                          unit->buffer.get(), &size, m_layerFlags.data()) != 0) {
        m_channel->returnUnit(std::move(unit));
        return decoderError;
    }
    unit->size = size;
    // Sound that is switched off or precedes the start has still been decoded; only its output is
    // withheld.
    if (m_outputOn && !beforePlayStart(job, *unit))
        sendUnit(std::move(unit), job.compositionTime, job.mediaTime);
    else
        m_channel->returnUnit(std::move(unit));
    // Counts units that were decoded but not sent too, with the size of the first layer only.
    m_channel->stats().countDecoded(m_layerSizes.empty() ? 0 : m_layerSizes[0], m_decodeStart);
    return done;
}
