#include "client2/systems/zelVideoDecodeStage.h"

#include "client2/decoders/zelStreamDecoderProxy.h"
#include "client2/od/zelEngineTimingRecord.h"
#include "client2/systems/zelAccessUnit.h"
#include "client2/systems/zelEsChannel.h"
#include "client2/systems/zelPipelineComposer.h"
#include "runtime/zelTask.h"
#include "runtime/zelTaskFifo.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr zelUInt32 noPicture = 2;
constexpr zelUInt32 pictureWritten = 1;
constexpr zelUInt32 intraPicture = 4;
constexpr zelUInt32 predictedPicture = 8;
constexpr zelUInt32 bidirectionalPicture = 16;
constexpr zelUInt32 headerSize = 32;
// Extra pool units when the stage writes each picture's header.
constexpr zelInt32 headerPoolExtra = 36;
// Media times this close (seconds) are the same instant: they come from RTP times or ms.
constexpr double sameInstant = 0.0005;
// The most B-VOPs in a row the stage waits for before the end of a stream.
constexpr zelInt64 maxBidirectionalRun = 7;
// The decoders' peekAccessUnitType answers for an I-VOP and a B-VOP.
constexpr int intraType = 1;
constexpr int bidirectionalType = 3;
} // namespace

std::unique_ptr<zelStreamDecoder> zelVideoDecodeStage::createDecoder(zelUInt32, zelUInt32) {
    if (!m_baseConfig)
        return nullptr;
    return std::make_unique<zelStreamDecoderConfigProxy>(*m_baseConfig, registry());
}

void zelVideoDecodeStage::loadTiming() {
    zelRegistryDecodeStage::loadTiming();
    if (!m_infos.empty() && !m_infos[0].empty())
        m_configuration.parse(m_infos[0].data(), static_cast<zelUInt32>(m_infos[0].size()));
    m_timeOffset = engineTimingRecord().videoUnitOffset;
    m_pullForward = engineTimingRecord().picturePullForwardDelay;
}

zelInt32 zelVideoDecodeStage::pictureArea() {
    return static_cast<zelInt32>(m_configuration.width * m_configuration.height);
}

void zelVideoDecodeStage::outputOff() {
    lock();
    if (m_decoder)
        m_decoder->outputOff();
    m_outputOn = false;
    unlock();
}

void zelVideoDecodeStage::outputOn() {
    lock();
    if (m_decoder)
        m_decoder->outputOn();
    m_outputOn = true;
    unlock();
}

void zelVideoDecodeStage::shiftHeld(zelInt64 delta) {
    m_heldTime += delta;
    m_outputTime += delta;
    m_beforeStartTime += delta;
}

void zelVideoDecodeStage::resetOrder() {
    m_firstPicture = true;
    // How late the last play's tasks ran says nothing of the next play's: it starts at full
    // decoding, and adapts once its first intra picture came out, as a new stream does.
    m_mode = zelDecodeModeRecord{};
    m_adaptive = false;
    m_lastResultFlags = 128;
    m_waitingForIntra = false;
    if (m_decoder)
        m_decoder->setDecodeMode(3);
    // The decoder still holds the references of the play before: a predicted picture decoded
    // now would be built on them. Nothing but a random-access picture reaches the decoder
    // until the new play's first one came (also when the delivery lost it: the predicted
    // pictures up to the next one are skipped, not shown from another play's pictures).
    m_playAwaitsIntra = m_firstDecodeDone;
    if (m_beforeStart && m_channel)
        m_channel->returnUnit(std::move(m_beforeStart));
    m_beforeStart.reset();
    m_latestMediaTime = -1.0;
    m_lastJobMediaTime = -1.0;
    m_queuedLatest = -1.0;
    m_awaited = 0;
    m_damagedMediaTime = -1.0;
    // The B-VOPs right after the first random-access picture in decoding order were coded
    // against a reference of the play before as well.
    m_referencesIntact = false;
    m_lastReferenceLost = true;
}

void zelVideoDecodeStage::awaitIntra() {
    m_lastResultFlags = 128;
    m_waitingForIntra = true;
    if (m_decoder)
        m_decoder->setDecodeMode(1);
    m_adaptive = false;
}

void zelVideoDecodeStage::referenceOutcome(bool decoded) {
    m_referencesIntact = decoded && !m_lastReferenceLost;
    m_lastReferenceLost = !decoded;
}

int zelVideoDecodeStage::codingTypeOf(const zelDecodeJob& job) const {
    if (!m_decoder || !job.unit || !job.unit->data)
        return 0;
    return m_decoder->peekAccessUnitType(job.unit->data.get(), job.unit->used);
}

void zelVideoDecodeStage::unitQueued(double mediaTime) {
    if (m_queuedLatest >= 0 && mediaTime > m_queuedLatest + sameInstant) {
        // A reference past the latest: the pictures between the two come after it. A gap of
        // more than a few pictures is the stream's own, not one B-VOPs fill.
        const zelInt64 between =
            m_pictureInterval > 0
                ? std::llround((mediaTime - m_queuedLatest) / m_pictureInterval) - 1
                : 0;
        m_awaited = between > 0 && between <= maxBidirectionalRun ? between : 0;
    } else if (m_queuedLatest >= 0 && m_awaited > 0) {
        --m_awaited;
    }
    m_queuedLatest = std::max(m_queuedLatest, mediaTime);
}

bool zelVideoDecodeStage::mayDecode(const zelDecodeJob& job) {
    if (job.unitFlags == 0)
        return true;
    // A damaged unit's picture is not shown, and counts as skipped once (one before its play's
    // start was never due). The decoder starts again from the next random-access picture.
    const bool beforeStart = job.playStart >= 0 && job.mediaTime < job.playStart - sameInstant;
    if (!beforeStart && std::fabs(job.mediaTime - m_damagedMediaTime) > sameInstant &&
        m_channel) {
        m_channel->stats().countSkipped();
        m_damagedMediaTime = job.mediaTime;
    }
    // Unless it shows itself a B-VOP, the unit was a reference picture (a piece without the
    // header shows nothing).
    if (codingTypeOf(job) != bidirectionalType)
        referenceOutcome(false);
    awaitIntra();
    return false;
}

void zelVideoDecodeStage::controlMode() {
    if (!m_decoder)
        return;
    if (!m_adaptive) {
        if (m_lastResultFlags != 4)
            return;
        m_decoder->setDecodeMode(3);
        m_adaptive = true;
    }
    m_mode.update(m_lateness, m_lastResultFlags);
    m_decoder->setDecodeMode(m_mode.mode);
}

int zelVideoDecodeStage::firstDecodeSetup(std::unique_ptr<zelChannelUnit>& unit) {
    // The pool is empty until the decoder is bound: the binding call learns its output size.
    const int bound = m_decoder->decode(m_layerCount, m_layerData.data(), m_layerSizes.data(),
                                        nullptr, nullptr, m_layerFlags.data());
    if (bound != 0)
        return bound;
    if (m_decoder->getOutputSize() == 0)
        return failed;
    m_writesHeader = m_decoder->wantsPictureHeader();
    m_channel->fillPool(m_writesHeader ? headerPoolExtra : 0);
    if (m_composer)
        m_composer->setFormatFlag(!m_writesHeader);
    m_firstDecodeDone = true;
    unit = m_channel->takeUnit();
    return unit ? done : failed;
}

int zelVideoDecodeStage::decode(zelDecodeJob& job) {
    if (!m_decoder || !m_channel)
        return decoderError;
    // The units before a play's start come due at once, late by design, and every one of them
    // is a reference a later picture may need: they are decoded in full (unless the decoder
    // waits for a random-access picture after a damaged unit) and their lateness does not move
    // the decode mode.
    if (job.playStart >= 0 && job.mediaTime < job.playStart - sameInstant) {
        if (!m_waitingForIntra)
            m_decoder->setDecodeMode(3);
    } else {
        controlMode();
    }
    fillLayers(job);
    if (m_lastJobMediaTime >= 0) {
        const double step = std::fabs(job.mediaTime - m_lastJobMediaTime);
        if (step > sameInstant && (m_pictureInterval <= 0 || step < m_pictureInterval))
            m_pictureInterval = step;
    }
    m_lastJobMediaTime = job.mediaTime;
    m_latestMediaTime = std::max(m_latestMediaTime, job.mediaTime);
    m_playStart = job.playStart;
    m_drained = false;
    const zelUInt64 stamp = job.unit ? job.unit->rawCompositionTime : job.rawCompositionTime;
    m_decoder->setStamp(static_cast<zelUInt32>(stamp), static_cast<zelUInt32>(stamp >> 32));

    // A B-VOP is predicted from the two references before it in decoding order. When one of
    // them was lost, the decoder holds others, and what it would make of the B-VOP is not the
    // picture: it is skipped, as if the decoder had.
    const int codingType = codingTypeOf(job);
    if (m_playAwaitsIntra) {
        if (codingType != intraType) {
            if (codingType != bidirectionalType)
                referenceOutcome(false);
            m_lastResultFlags = 128;
            m_channel->stats().countSkipped();
            return failed;
        }
        m_playAwaitsIntra = false;
    }
    if (codingType == bidirectionalType && !m_referencesIntact) {
        m_lastResultFlags = bidirectionalPicture;
        // One before its play's start was never due.
        if (!(job.playStart >= 0 && job.mediaTime < job.playStart - sameInstant))
            m_channel->stats().countSkipped();
        return failed;
    }

    std::unique_ptr<zelChannelUnit> unit = m_channel->takeUnit();
    if (!unit) {
        if (m_firstDecodeDone) {
            if (codingType != bidirectionalType)
                referenceOutcome(false);
            // No picture to write into: the decoder never sees the unit. Without the
            // random-access picture the predicted ones up to the next would be built on an
            // older one (another play's, after a seek).
            if (codingType == intraType)
                awaitIntra();
            m_channel->stats().countSkipped();
            return failed;
        }
        const int setup = firstDecodeSetup(unit);
        if (setup != done)
            return setup;
        // The bound decoder starts at full decoding; the stage may be waiting for an intra
        // picture (a stream stopped or sought before it was bound).
        if (m_waitingForIntra)
            m_decoder->setDecodeMode(1);
    }

    // The decoder writes the picture behind the header when the stage writes the header.
    const zelUInt32 headerBytes = m_writesHeader ? headerSize : 0;
    if (unit->capacity < headerBytes) {
        m_channel->returnUnit(std::move(unit));
        m_channel->stats().countSkipped();
        return failed;
    }
    zelUInt32 size = unit->capacity - headerBytes;
    const zelUInt32 flags = static_cast<zelUInt32>(
        m_decoder->decode(m_layerCount, m_layerData.data(), m_layerSizes.data(),
                          unit->buffer.get() + headerBytes, &size, m_layerFlags.data()));
    m_channel->stats().countDecoded(m_layerSizes.empty() ? 0 : m_layerSizes[0], m_decodeStart);
    if (flags & intraPicture)
        m_waitingForIntra = false;
    // A reference the decoder skipped (by the decode mode, or for want of the pictures it
    // needs) writes nothing; one it decoded writes the reference before it (or, the first,
    // its placeholder).
    if (flags & (intraPicture | predictedPicture))
        referenceOutcome((flags & noPicture) == 0);
    if (flags & noPicture) {
        m_channel->returnUnit(std::move(unit));
        m_lastResultFlags = flags & ~noPicture;
        m_channel->stats().countSkipped();
        return failed;
    }
    m_lastResultFlags = flags & ~pictureWritten;

    // A B-VOP lies between the reference the stage holds the time of and the one decoded after
    // it. When the decode mode skipped that later reference, the B-VOP comes after the held
    // picture in display order and was predicted from the wrong pictures: it is not shown, and
    // the held picture keeps its time.
    const bool bidirectional = (flags & bidirectionalPicture) != 0;
    m_seenBidirectional = m_seenBidirectional || bidirectional;
    if (bidirectional && (m_firstPicture || job.compositionTime >= m_heldTime)) {
        m_channel->returnUnit(std::move(unit));
        m_channel->stats().countSkipped();
        return done;
    }

    // What the first unit after a reset or a seek writes is not a picture of the stream here
    // (see the header); the unit's own picture comes with the next one.
    bool placeholder = false;
    if (m_firstPicture) {
        m_heldTime = m_outputTime = job.compositionTime;
        m_heldMediaTime = m_outputMediaTime = job.mediaTime;
        m_firstPicture = false;
        placeholder = true;
    } else if (job.compositionTime >= m_heldTime) {
        m_outputTime = m_heldTime;
        m_outputMediaTime = m_heldMediaTime;
        m_heldTime = job.compositionTime;
        m_heldMediaTime = job.mediaTime;
    } else {
        // Decoded out of display order: shown at its own time, the held picture keeps its.
        m_outputTime = job.compositionTime;
        m_outputMediaTime = job.mediaTime;
    }
    if (!m_outputOn || placeholder) {
        m_channel->returnUnit(std::move(unit));
        return done;
    }
    unit->size = size + headerBytes;
    if (m_writesHeader)
        m_configuration.writePictureHeader(unit->buffer.get());
    output(std::move(unit), m_outputTime, m_outputMediaTime);
    return done;
}

void zelVideoDecodeStage::output(std::unique_ptr<zelChannelUnit> unit, zelInt64 time,
                                 double mediaTime) {
    if (m_playStart >= 0 && mediaTime < m_playStart - sameInstant) {
        if (m_beforeStart)
            m_channel->returnUnit(std::move(m_beforeStart));
        m_beforeStart = std::move(unit);
        m_beforeStartTime = time;
        m_beforeStartMediaTime = mediaTime;
        return;
    }
    if (m_beforeStart) {
        // The start falls inside the picture kept back: it shows what the start shows.
        if (mediaTime > m_playStart + sameInstant)
            sendUnit(std::move(m_beforeStart), m_beforeStartTime, m_beforeStartMediaTime);
        else
            m_channel->returnUnit(std::move(m_beforeStart));
    }
    sendUnit(std::move(unit), time, mediaTime);
}

bool zelVideoDecodeStage::atStreamEnd() const {
    if (!m_channel || m_pictureInterval <= 0 || m_latestMediaTime < 0)
        return false;
    const double duration = m_channel->duration();
    return duration > 0 &&
           m_latestMediaTime + m_pictureInterval >= duration - m_pictureInterval / 2;
}

void zelVideoDecodeStage::drainDecoder() {
    m_drained = true;
    if (!m_decoder || !m_channel)
        return;
    std::unique_ptr<zelChannelUnit> unit = m_firstPicture ? nullptr : m_channel->takeUnit();
    if (unit) {
        const zelUInt32 headerBytes = m_writesHeader ? headerSize : 0;
        zelUInt32 size = unit->capacity >= headerBytes ? unit->capacity - headerBytes : 0;
        const zelUInt32 flags =
            size != 0 ? static_cast<zelUInt32>(
                            m_decoder->drain(unit->buffer.get() + headerBytes, &size))
                      : noPicture;
        if ((flags & pictureWritten) == 0 || (flags & noPicture) != 0 || !m_outputOn) {
            m_channel->returnUnit(std::move(unit));
        } else {
            unit->size = size + headerBytes;
            if (m_writesHeader)
                m_configuration.writePictureHeader(unit->buffer.get());
            // The held reference, composed at the held time.
            output(std::move(unit), m_heldTime, m_heldMediaTime);
        }
    }
    // A play that starts past the last picture shows the last one.
    if (m_beforeStart)
        sendUnit(std::move(m_beforeStart), m_beforeStartTime, m_beforeStartMediaTime);
    // The end comes after the last picture sent, also when the decoder was late and skipped the
    // stream's last pictures: the end of a stream never waits for a picture that will not come.
    if (m_composer)
        m_composer->endOfStream();
}

void zelVideoDecodeStage::reschedule() {
    // The end of the stream is near and nothing waits; with B-VOPs, those that follow the last
    // reference have come too (the last unit to come is not the last picture shown).
    if (!m_drained && m_jobs.empty() && atStreamEnd() && (m_awaited == 0 || !m_seenBidirectional))
        drainDecoder();
    zelTask* next = m_tasks->peek();
    if (!next || !m_decoder)
        return;
    for (const auto& job : m_jobs) {
        if (job->task != next)
            continue;
        if ((job->unitFlags & 1) == 0 && job->unit &&
            m_decoder->peekAccessUnitType(job->unit->data.get(), job->unit->used) == 1)
            next->setDueTime(now() + m_pullForward);
        return;
    }
}
