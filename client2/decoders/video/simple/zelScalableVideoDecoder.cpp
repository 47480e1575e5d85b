/*
 * Turns MPEG-4 visual access units into output pictures, one reference picture behind the input.
 * setDecoderConfig parses the layer headers and allocates the base layer; without it decode has
 * nothing to work on. A decode call with an output buffer classifies the unit, has it decoded into
 * the layer's frame stores and copies out either the B picture or the reference before the one
 * just decoded. m_firstPicturePending and m_holdsReference carry that delay from call to call, and
 * drain writes the reference left at the end.
 */
#include "client2/decoders/video/simple/zelScalableVideoDecoder.h"

#include "client2/decoders/video/common/zelVideoDiag.h"
#include "client2/decoders/video/simple/zelDeblock.h"
#include "client2/decoders/video/simple/zelMBScalabledec.h"
#include "client2/decoders/video/simple/zelVideoDecoder.h"

#include <limits>

using namespace zel::vdec;

zelScalableVideoDecoder::zelScalableVideoDecoder() = default;

zelScalableVideoDecoder::~zelScalableVideoDecoder() = default;

// Allocates no layer: the frame stores come with setDecoderConfig, and until then decode finds
// m_layers[0] null and returns noPicture.
int zelScalableVideoDecoder::init(zelUInt8 layerCount) {
    prepare(layerCount);
    m_layers[0].reset();
    m_layers[1].reset();
    return 0;
}

int zelScalableVideoDecoder::release() {
    if (!m_configured)
        return 0;
    for (auto& layer : m_layers) {
        if (layer)
            releaseLayer(*layer);
        // m_configured is not cleared here, which is why decode and drain test m_layers[0] as
        // well.
        layer.reset();
    }
    return 0;
}

int zelScalableVideoDecoder::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                              const zelUInt32* sizes) {
    m_refusal = nullptr;
    if (!infos || !sizes || !infos[0] || layerCount == 0) {
        m_refusal = "no decoder configuration";
        m_configured = false;
        return 1;
    }
    // infos[1] and sizes[1] are read only when this is true, so a caller with one layer may pass
    // arrays of one entry.
    m_twoLayers = layerCount >= 2 && m_layerCount >= 2;
    m_layers[0] = std::make_unique<zelVideoLayer>();
    // configureLayer leaves the header fields it has read in the layer even when it fails, so
    // interlaced and scalability can still pick the refusal text below.
    if (!configureLayer(infos[0], sizes[0], *m_layers[0]) || m_layers[0]->scalability) {
        if (m_layers[0]->scalability)
            ZEL_VDEC_REPORT(diag::unsupportedTool);
        // A layer of version 1 may be interlaced too; whichever decoder the probe picked, the
        // refusal names the tool.
        if (m_layers[0]->interlaced)
            m_refusal = "interlaced video is not decoded";
        else if (m_layers[0]->scalability)
            m_refusal = "a scalable base layer is not decoded";
        else
            m_refusal = "the video object layer cannot be decoded";
        releaseLayer(*m_layers[0]);
        m_layers[0].reset();
        m_configured = false;
        return 1;
    }
    m_configured = true;
    const zelVideoLayer& base = *m_layers[0];
    m_width = base.width;
    m_height = base.height;
    setRect(m_baseRect, 0, 0, m_width, m_height);
    m_enhancementRect = m_baseRect;
    if (m_twoLayers && infos[1]) {
        m_layers[1] = std::make_unique<zelVideoLayer>();
        zelVideoLayer& second = *m_layers[1];
        // The result is ignored on purpose: configureLayer returns false for a scalable layer, yet
        // by then the hierarchy type and sampling ratios are parsed and stay readable.
        configureLayer(infos[1], sizes[1], second); // the second layer is never decoded
        // Hierarchy type 0 is spatial scalability. It changes the reported geometry only; copyOut
        // and writeBlack go on using the base layer's size.
        if (second.hierarchyType == 0 && second.scalability) {
            m_spatial = true;
            m_enhancementRect =
                scaleEnhancementRect(m_baseRect, second.horSamplingN, second.horSamplingM,
                                     second.verSamplingN, second.verSamplingM);
            m_width = m_enhancementRect.width;
            m_height = m_enhancementRect.bottom - m_enhancementRect.top;
        } else if (second.scalability) {
            m_temporal = true;
        }
        // Frees the stores configureLayer may have allocated; the layer object keeps its header
        // fields.
        releaseLayer(second);
    }
    adoptGeometry();
    return 0;
}

// Peeks with a reader of its own, so a call between two decodes does not disturb the layer. 0
// covers a missing layer, null data and a unit without a readable picture header.
int zelScalableVideoDecoder::peekAccessUnitType(const zelUInt8* data, zelUInt32 size) {
    if (!m_layers[0] || !data)
        return 0;
    int type = -1;
    const bool found = m_layers[0]->shortHeader ? peekShortHeaderType(data, size, type)
                                                : peekVopType(data, size, type);
    if (!found || (type == vopB && m_layers[0]->shortHeader))
        return 0;
    return accessUnitType(type);
}

bool zelScalableVideoDecoder::writeBlack(zelUInt8* output, zelUInt32* outputSize) {
    // The layer is dereferenced without a test; decode, the one caller, has checked it.
    const zelVideoLayer& base = *m_layers[0];
    if (!outputFits(m_layers[0].get(), output, outputSize))
        return false;
    writeBlackPicture(output, base.width, base.height, m_outputFormat);
    *outputSize = pictureBytes(base.width, base.height);
    return true;
}

bool zelScalableVideoDecoder::copyOut(const zelFrameStore& store, zelUInt8* output,
                                      zelUInt32* outputSize, zelRowCopy* started) {
    // Disabled output counts as success: the buffer stays untouched and the caller still gets the
    // pictureWritten bit.
    if (!m_outputEnabled)
        return true;
    if (!outputFits(m_layers[0].get(), output, outputSize))
        return false;
    const zelVideoLayer& base = *m_layers[0];
    const int w = base.width;
    const int h = base.height;
    writePictureHeader(output, w, h, m_outputFormat);
    // A started copy may lag behind the bottom of the picture. The largest int as its limit lets
    // it run through to the last row.
    if (started)
        advanceRowCopy(*started, std::numeric_limits<int>::max());
    else
        copyPicture(store, w, h, output + pictureHeaderSize);
    *outputSize = pictureBytes(w, h);
    // The filter works on the copy in the output buffer, not on the store, so later pictures are
    // predicted from unfiltered samples.
    const postFilter filter = postFilterMode();
    if (filter == postFilter::eightTap)
        deblockTenPixel(w, h, quantisersOf(store, base), output + pictureHeaderSize);
    else if (filter == postFilter::fourTap)
        deblockFourPixel(w, h, quantisersOf(store, base), output + pictureHeaderSize);
    return true;
}

int zelScalableVideoDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                                    const zelUInt32* sizes, zelUInt8* output, zelUInt32* outputSize,
                                    const zelUInt32* /*layerValues*/) {
    // A null output marks a configuration call: units then holds layer headers, and the return
    // value is that of setDecoderConfig, not result bits.
    if (!output)
        return setDecoderConfig(layerCount, units, sizes);
    if (!m_configured || !m_layers[0] || layerCount == 0 || !units || !sizes || !units[0])
        return result::noPicture;
    zelVideoLayer& base = *m_layers[0];
    const zelUInt8* data = units[0];
    const zelUInt32 size = sizes[0];

    // A reference picture outputs the reference before it, which the copy takes a band at a
    // time as decoding moves down the picture (the planes it starts from become the older
    // reference when decoding begins).
    bool copyAlong = false;
    auto startCopyAlong = [&] {
        // Without a held reference there is nothing to output. If the buffer does not fit, the
        // copy is not started and copyOut fails later on the same check.
        copyAlong = m_holdsReference && m_outputEnabled &&
                    outputFits(m_layers[0].get(), output, outputSize);
        if (copyAlong) {
            startRowCopy(m_rowCopy, base.currentReference, base.width, base.height,
                         base.mbColumns, output + pictureHeaderSize);
            base.rowCopy = &m_rowCopy;
        }
    };
    int typeBits;
    bool decoded;
    bool isB = false;
    if (base.shortHeader) {
        // Every short-header picture is a reference; the first intra one yields black.
        if (!m_firstPicturePending)
            startCopyAlong();
        decoded = decodeShortHeaderPicture(data, size, base) != 0;
        // The copy belongs to this one picture; a pointer left in the layer would make the next
        // decode advance it again.
        base.rowCopy = nullptr;
        typeBits = base.codingType == vopI ? result::intraVop : result::predictedVop;
    } else {
        int type = -1;
        if (!peekVopType(data, size, type))
            return result::noPicture;
        if (type == vopI) {
            // Set even if the decode mode then skips the picture, so that a later P-VOP passes the
            // order check.
            m_seenIntra = true;
            typeBits = result::intraVop;
        } else if (type == vopP) {
            if (!m_seenIntra)
                return result::predictedBeforeIntra;
            m_seenPredicted = true;
            typeBits = result::predictedVop;
        } else {
            if (!m_seenIntra || !m_seenPredicted)
                return result::bidirectionalBeforeReferences;
            typeBits = result::bidirectionalVop;
            // A vopS shares this branch for its result bits, but with isB false it would take the
            // output path of a reference.
            isB = type == vopB;
        }
        // Mode 3 takes every type, mode 2 the I- and P-VOPs, mode 1 the I-VOPs. The comparison
        // relies on vopI and vopP being the two lowest codes.
        const bool wanted = m_decodeMode == 3 || (m_decodeMode == 2 && type <= vopP) ||
                            (m_decodeMode == 1 && type == vopI);
        if (wanted && (type == vopP || (type == vopI && !m_firstPicturePending)))
            startCopyAlong();
        decoded = wanted && decodeVop(data, size, nullptr, base) != 0;
        base.rowCopy = nullptr;
        // A VOP whose header turned out to be of another type than the peek said counts as
        // not decoded.
        if (decoded && base.codingType != type)
            decoded = false;
    }
    m_lastCodingType = base.codingType;
    if (!decoded)
        return typeBits | result::noPicture;
    // For units in the order I0 P3 B1 B2 P6 the calls write black, I0, B1, B2 and P3; drain then
    // writes P6.
    bool written = true;
    if (isB) {
        written = copyOut(base.bPicture, output, outputSize);
    } else if (m_firstPicturePending) {
        // The first reference decoded since a reset writes the placeholder, also a predicted
        // one whose intra picture the decode mode skipped: one picture late from here on.
        if (m_outputEnabled)
            written = writeBlack(output, outputSize);
        m_firstPicturePending = false;
    } else if (m_holdsReference) {
        // Decoding has rotated the references, so the picture held from the last call is now
        // previousReference.
        written = copyOut(base.previousReference, output, outputSize,
                          copyAlong ? &m_rowCopy : nullptr);
    } else {
        // Reached after drain has already written the held picture: this reference is kept, and
        // nothing is due for output.
        written = false;
    }
    if (!isB)
        m_holdsReference = true;
    return typeBits | (written ? result::pictureWritten : result::noPicture);
}

int zelScalableVideoDecoder::drain(zelUInt8* output, zelUInt32* outputSize) {
    if (!m_configured || !m_layers[0] || !m_holdsReference)
        return result::noPicture;
    // Cleared before the copy, so a second drain returns noPicture even if this copy fails.
    m_holdsReference = false;
    return copyOut(m_layers[0]->currentReference, output, outputSize) ? result::pictureWritten
                                                                      : result::noPicture;
}
