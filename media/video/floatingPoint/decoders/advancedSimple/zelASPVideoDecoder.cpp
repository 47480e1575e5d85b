/*
 * Turns coded access units into pictures in display order, one unit per call. After init, a decode
 * call without an output buffer configures the layer; later calls decode into the layer's stores
 * and copy one picture out. B-VOPs are shown before the reference decoded ahead of them, so they
 * go out at once, while every other VOP hands out the reference before it and is itself held back.
 * flush yields the one still held at the end.
 */
#include "media/video/floatingPoint/decoders/advancedSimple/zelASPVideoDecoder.h"

#include "media/video/floatingPoint/decoders/advancedSimple/zelASPvol.h"
#include "media/video/floatingPoint/decoders/common/zelVlcTable.h"
#include "media/video/floatingPoint/decoders/simple/zelDeblock.h"
#include "media/video/floatingPoint/decoders/simple/zelVideoDecoder.h"

#include <cstdio>

using namespace zel::vdec;

namespace {

// The processor is asked only on x86, the one family that has this feature name; elsewhere the
// answer is fixed.
bool processorHasSse() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse");
#else
    return false;
#endif
}

} // namespace

zelASPVideoDecoder::zelASPVideoDecoder() : m_sse(processorHasSse()) {}

zelASPVideoDecoder::~zelASPVideoDecoder() = default;

// Restores the state of a fresh stream but leaves the layer, the layer count and the post filter
// alone. With no dimensions known, the output size falls back to the bare picture header.
void zelASPVideoDecoder::reset() {
    m_decodeMode = 3;
    m_seenIntra = m_seenPredicted = false;
    m_twoLayers = false;
    m_lastCodingType = -1;
    m_width = m_height = 0;
    m_firstPicturePending = true;
    m_holdsReference = false;
    m_configured = true;
    m_outputFormat = formatYuv420;
    m_outputSize = pictureHeaderSize;
}

int zelASPVideoDecoder::init(zelUInt8 layerCount) {
    reset();
    m_layerCount = layerCount >= 2 ? 2 : 1;
    m_layer.reset();
    // Builds the process-wide code tables now rather than on the first picture.
    (void)vlcTables();
    return 0;
}

int zelASPVideoDecoder::release() {
    if (!m_configured)
        return 0;
    if (m_layer)
        releaseLayer(*m_layer);
    m_layer.reset();
    return 0;
}

int zelASPVideoDecoder::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                         const zelUInt32* sizes) {
    m_refusal = nullptr;
    if (!infos || !sizes || !infos[0] || layerCount == 0) {
        m_refusal = "no decoder configuration";
        m_configured = false;
        return 1;
    }
    // A second layer's configuration is accepted but never decoded.
    m_twoLayers = layerCount >= 2 && m_layerCount >= 2;
    // The old layer is replaced before the new configuration is parsed, so a refused one leaves no
    // layer at all, and decode reports no picture until a good one arrives.
    m_layer = std::make_unique<zelVideoLayer>();
    if (!aspConfigureLayer(infos[0], sizes[0], *m_layer, &m_refusal)) {
        m_layer.reset();
        m_configured = false;
        return 1;
    }
    m_configured = true;
    m_width = m_layer->width;
    m_height = m_layer->height;
    std::snprintf(m_name, sizeof(m_name), "Video: %i x %i", m_width, m_height);
    if (m_outputFormat != 0)
        m_outputSize = pictureBytes(m_width, m_height);
    return 0;
}

int zelASPVideoDecoder::setOutputSize(zelUInt32 bytes) {
    m_outputSize = bytes;
    return 0;
}

// 3 decodes everything, 2 leaves out the bidirectional VOPs, 1 takes I-VOPs only. Any other value
// becomes 0, which decodes nothing.
void zelASPVideoDecoder::setDecodeMode(int mode) {
    m_decodeMode = (mode >= 1 && mode <= 3) ? mode : 0;
}

// A stop forgets the held reference and the VOP types seen, so decoding has to start again from an
// I-VOP. It also puts the decode mode back to 3 and the output format back to 4:2:0.
void zelASPVideoDecoder::handleEvent(int code) {
    if (code == zel::decoder::event::stop) {
        const int width = m_width;
        const int height = m_height;
        const zelUInt32 size = m_outputSize;
        // Saved because reset sets it to true, which would hide a refused configuration.
        const bool configured = m_configured;
        reset();
        // The layer keeps its state; the reported geometry stays that of the stream.
        m_width = width;
        m_height = height;
        m_outputSize = size;
        m_configured = configured;
    }
}

int zelASPVideoDecoder::setOutputFormat(zelUInt8 code) {
    m_outputFormat = code;
    return 0;
}

bool zelASPVideoDecoder::setPostFilter(const char* text) {
    return postFilterFromText(text, m_postFilter);
}

// Gives 1, 2 or 3 for I-, P- and B-VOPs. 0 covers S-VOPs as well as a missing layer and a header
// that cannot be read.
int zelASPVideoDecoder::peekAccessUnitType(const zelUInt8* data, zelUInt32 size) {
    if (!m_layer || !data)
        return 0;
    int type = -1;
    if (!peekVopType(data, size, type))
        return 0;
    switch (type) {
    case vopI:
        return 1;
    case vopP:
        return 2;
    case vopB:
        return 3;
    default:
        return 0;
    }
}

bool zelASPVideoDecoder::outputFits(const zelUInt8* output, const zelUInt32* outputSize) const {
    if (!output || !outputSize || !m_layer)
        return false;
    return *outputSize >= pictureBytes(m_layer->width, m_layer->height);
}

// outputSize is the buffer's capacity on entry and the bytes written on return. With output
// disabled neither it nor the buffer is touched, and the result is still true.
bool zelASPVideoDecoder::copyOut(const zelFrameStore& store, bool bidirectional, zelUInt8* output,
                                 zelUInt32* outputSize) {
    if (!m_outputEnabled)
        return true;
    if (!outputFits(output, outputSize))
        return false;
    const int w = m_layer->width;
    const int h = m_layer->height;
    writePictureHeader(output, w, h, m_outputFormat);
    copyPicture(store, w, h, output + pictureHeaderSize);
    *outputSize = pictureBytes(w, h);
    // Each picture is filtered with its own quantisers, which its store keeps.
    if (m_postFilter == postFilter::eightTap ||
        (m_postFilter == postFilter::selective && bidirectional))
        deblockTenPixel(w, h, quantisersOf(store, *m_layer), output + pictureHeaderSize);
    return true;
}

int zelASPVideoDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                               const zelUInt32* sizes, zelUInt8* output, zelUInt32* outputSize,
                               const zelUInt32* /*layerValues*/) {
    if (!output)
        return setDecoderConfig(layerCount, units, sizes);
    if (!m_configured || !m_layer || layerCount == 0 || !units || !sizes || !units[0])
        return result::noPicture;
    zelVideoLayer& layer = *m_layer;
    const zelUInt8* data = units[0];
    const zelUInt32 size = sizes[0];

    // The type is peeked first so that a unit arriving before its references is turned away
    // without changing the layer.
    int type = -1;
    if (!peekVopType(data, size, type))
        return result::noPicture;
    // S-VOPs of a layer with global motion compensation are predicted like P-VOPs.
    const bool predicted = type == vopP || (type == vopS && layer.spriteEnable == 2);
    int typeBits;
    if (type == vopI) {
        m_seenIntra = true;
        typeBits = result::intraVop;
    } else if (predicted) {
        if (!m_seenIntra)
            return result::predictedBeforeIntra;
        m_seenPredicted = true;
        typeBits = result::predictedVop;
    } else {
        // Bidirectional prediction needs a reference on either side, hence both an I-VOP and a
        // predicted one must have come before.
        if (!m_seenIntra || !m_seenPredicted)
            return result::bidirectionalBeforeReferences;
        typeBits = result::bidirectionalVop;
    }
    const bool wanted = m_decodeMode == 3 || (m_decodeMode == 2 && (type == vopI || predicted)) ||
                        (m_decodeMode == 1 && type == vopI);
    bool decoded = wanted && decodeVop(data, size, nullptr, layer) != 0;
    // A VOP whose header turned out to be of another type than the peek said counts as not
    // decoded.
    if (decoded && layer.codingType != type)
        decoded = false;
    m_lastCodingType = layer.codingType;
    // The type bits stay in the result, so the caller still learns which kind of VOP gave no
    // picture.
    if (!decoded)
        return typeBits | result::noPicture;
    // Decoding order I0 P3 B1 B2 P6 gives black, I0, B1, B2, P3, and flush then gives P6. The
    // black picture stands in for the first I-VOP, which has no earlier reference to hand out.
    const bool isB = type == vopB;
    bool written = true;
    if (isB) {
        written = copyOut(layer.bPicture, true, output, outputSize);
    } else if (type == vopI && m_firstPicturePending) {
        if (m_outputEnabled && outputFits(output, outputSize)) {
            writeBlackPicture(output, layer.width, layer.height, m_outputFormat);
            *outputSize = pictureBytes(layer.width, layer.height);
        }
        m_firstPicturePending = false;
    } else if (m_holdsReference) {
        written = copyOut(layer.previousReference, false, output, outputSize);
    } else {
        // Reached by the first reference after a flush: the one before it has already been shown
        // and must not come out twice.
        written = false;
    }
    // A B-VOP is never held, so the reference waiting for its turn stays the same across a run of
    // them.
    if (!isB)
        m_holdsReference = true;
    return typeBits | (written ? result::pictureWritten : result::noPicture);
}

int zelASPVideoDecoder::flush(zelUInt8* output, zelUInt32* outputSize) {
    if (!m_configured || !m_layer || !m_holdsReference)
        return result::noPicture;
    // Cleared before the copy, so a second flush in a row reports no picture.
    m_holdsReference = false;
    return copyOut(m_layer->currentReference, false, output, outputSize) ? result::pictureWritten
                                                                         : result::noPicture;
}
