#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"

#include "client2/decoders/video/advancedSimple/zelASPvol.h"
#include "client2/decoders/video/simple/zelDeblock.h"
#include "client2/decoders/video/simple/zelVideoDecoder.h"

#include <limits>
#include <utility>

using namespace zel::vdec;

zelASPVideoDecoder::zelASPVideoDecoder() = default;

zelASPVideoDecoder::~zelASPVideoDecoder() = default;

int zelASPVideoDecoder::init(zelUInt8 layerCount) {
    prepare(layerCount);
    m_layer.reset();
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
    m_layer = std::make_unique<zelVideoLayer>();
    if (!aspConfigureLayer(infos[0], sizes[0], *m_layer, &m_refusal)) {
        m_layer.reset();
        m_configured = false;
        return 1;
    }
    m_configured = true;
    m_width = m_layer->width;
    m_height = m_layer->height;
    adoptGeometry();
    return 0;
}

int zelASPVideoDecoder::peekAccessUnitType(const zelUInt8* data, zelUInt32 size) {
    if (!m_layer || !data)
        return 0;
    int type = -1;
    if (!peekVopType(data, size, type))
        return 0;
    return accessUnitType(type);
}

namespace {

// Whether a B-VOP of layer can be decoded straight into an output picture: the output's planes
// without a border hold whole macroblocks when the picture's size is a multiple of 16, and a
// B-VOP is never read again (no prediction, no border to extend), so its store may be the
// caller's buffer.
bool decodesIntoOutput(const zelVideoLayer& layer) {
    return layer.width == layer.codedWidth() && layer.height == layer.codedHeight() &&
           layer.width > 0 && layer.height > 0;
}

// Lends the layer's B-VOP store the planes of the picture in an output buffer (after its header)
// while it lives, then gives the store its own planes back. The store keeps its quantisers,
// which the post filter reads.
class bPictureInOutput {
public:
    bPictureInOutput(zelVideoLayer& layer, zelUInt8* picture) : m_layer(layer) {
        const size_t w = static_cast<size_t>(layer.width);
        const size_t h = static_cast<size_t>(layer.height);
        zelFrameStore view;
        view.luma = layer.bPicture.luma;
        view.chroma = layer.bPicture.chroma;
        view.y = picture;
        view.cb = picture + w * h;
        view.cr = view.cb + (w / 2) * (h / 2);
        view.lumaStride = layer.width;
        view.chromaStride = layer.width / 2;
        view.quantisers.swap(layer.bPicture.quantisers);
        m_own = std::move(layer.bPicture);
        layer.bPicture = std::move(view);
    }
    ~bPictureInOutput() {
        m_own.quantisers.swap(m_layer.bPicture.quantisers);
        m_layer.bPicture = std::move(m_own);
    }
    bPictureInOutput(const bPictureInOutput&) = delete;
    bPictureInOutput& operator=(const bPictureInOutput&) = delete;

private:
    zelVideoLayer& m_layer;
    zelFrameStore m_own;
};

} // namespace

bool zelASPVideoDecoder::copyOut(const zelFrameStore& store, bool bidirectional, zelUInt8* output,
                                 zelUInt32* outputSize, zelRowCopy* started, bool inPlace) {
    if (!m_outputEnabled)
        return true;
    if (!outputFits(m_layer.get(), output, outputSize))
        return false;
    const int w = m_layer->width;
    const int h = m_layer->height;
    writePictureHeader(output, w, h, m_outputFormat);
    if (started)
        advanceRowCopy(*started, std::numeric_limits<int>::max());
    else if (!inPlace)
        copyPicture(store, w, h, output + pictureHeaderSize);
    *outputSize = pictureBytes(w, h);
    // Each picture is filtered with its own quantisers, which its store keeps.
    const postFilter filter = postFilterMode();
    if (filter == postFilter::eightTap || (filter == postFilter::selective && bidirectional))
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
        if (!m_seenIntra || !m_seenPredicted)
            return result::bidirectionalBeforeReferences;
        typeBits = result::bidirectionalVop;
    }
    const bool wanted = m_decodeMode == 3 || (m_decodeMode == 2 && (type == vopI || predicted)) ||
                        (m_decodeMode == 1 && type == vopI);
    // A reference VOP outputs the reference before it, which the copy takes a band at a time
    // as decoding moves down the picture (the planes it starts from become the older reference
    // when decoding begins).
    const bool copyAlong = wanted && (type == vopI || predicted) && m_holdsReference &&
                           !(type == vopI && m_firstPicturePending) && m_outputEnabled &&
                           outputFits(m_layer.get(), output, outputSize);
    if (copyAlong) {
        startRowCopy(m_rowCopy, layer.currentReference, layer.width, layer.height,
                     layer.mbColumns, output + pictureHeaderSize);
        layer.rowCopy = &m_rowCopy;
    }
    // A B-VOP goes straight into the caller's buffer where the layouts agree, and needs no copy.
    const bool inPlace = wanted && type == vopB && m_outputEnabled &&
                         outputFits(m_layer.get(), output, outputSize) && decodesIntoOutput(layer);
    bool decoded = false;
    if (inPlace) {
        const bPictureInOutput lent(layer, output + pictureHeaderSize);
        decoded = decodeVop(data, size, nullptr, layer) != 0;
    } else {
        decoded = wanted && decodeVop(data, size, nullptr, layer) != 0;
    }
    layer.rowCopy = nullptr;
    // A VOP whose header turned out to be of another type than the peek said counts as not
    // decoded.
    if (decoded && layer.codingType != type)
        decoded = false;
    m_lastCodingType = layer.codingType;
    if (!decoded)
        return typeBits | result::noPicture;
    const bool isB = type == vopB;
    bool written = true;
    if (isB) {
        written = copyOut(layer.bPicture, true, output, outputSize, nullptr, inPlace);
    } else if (m_firstPicturePending) {
        // The first reference decoded since a reset writes the placeholder, also a predicted
        // one whose intra picture the decode mode skipped: one picture late from here on.
        if (m_outputEnabled) {
            written = outputFits(m_layer.get(), output, outputSize);
            if (written) {
                writeBlackPicture(output, layer.width, layer.height, m_outputFormat);
                *outputSize = pictureBytes(layer.width, layer.height);
            }
        }
        m_firstPicturePending = false;
    } else if (m_holdsReference) {
        written = copyOut(layer.previousReference, false, output, outputSize,
                          copyAlong ? &m_rowCopy : nullptr);
    } else {
        written = false;
    }
    if (!isB)
        m_holdsReference = true;
    return typeBits | (written ? result::pictureWritten : result::noPicture);
}

int zelASPVideoDecoder::drain(zelUInt8* output, zelUInt32* outputSize) {
    if (!m_configured || !m_layer || !m_holdsReference)
        return result::noPicture;
    m_holdsReference = false;
    return copyOut(m_layer->currentReference, false, output, outputSize) ? result::pictureWritten
                                                                         : result::noPicture;
}
