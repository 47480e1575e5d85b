/*
 * Turns compressed access units into raw pictures in display order, each a 32-byte header followed
 * by planar YUV. init clears the state, setDecoderConfig parses the layer headers, and decode then
 * peeks at the VOP type, decodes into the base layer's frame stores and copies a picture out.
 * Reference pictures leave one reference late, which m_holdsReference tracks, and flush delivers
 * the last one. Post filters run on the copied picture, so the stores used for prediction stay
 * unfiltered. A second layer contributes its geometry but no pictures.
 */
#include "media/video/floatingPoint/decoders/simple/zelScalableVideoDecoder.h"

#include "media/video/floatingPoint/decoders/common/zelVideoDiag.h"
#include "media/video/floatingPoint/decoders/common/zelVlcTable.h"
#include "media/video/floatingPoint/decoders/simple/zelDeblock.h"
#include "media/video/floatingPoint/decoders/simple/zelMBScalabledec.h"
#include "media/video/floatingPoint/decoders/simple/zelVideoDecoder.h"

#include <cstdio>
#include <cstring>

using namespace zel::vdec;

namespace zel::vdec {

// Width and height are stored big-endian in 16 bits each: 352 is 0x0160, so bytes 8 and 9 become 1
// and 0x60. Bytes not set here stay zero.
void writePictureHeader(zelUInt8* header, int width, int height, zelUInt8 format) {
    std::memset(header, 0, pictureHeaderSize);
    header[8] = static_cast<zelUInt8>((width >> 8) & 0xFF);
    header[9] = static_cast<zelUInt8>(width & 0xFF);
    header[10] = static_cast<zelUInt8>((height >> 8) & 0xFF);
    header[11] = static_cast<zelUInt8>(height & 0xFF);
    header[12] = format;
    header[13] = 8;
}

// 352 x 288 gives 101376 + 50688 + 32 = 152096. For odd sizes this is an upper bound on what
// copyPicture fills: 5 x 3 counts 15 + 7 picture bytes, while the planes take 15 + 2 + 2.
zelUInt32 pictureBytes(int width, int height) {
    const zelUInt32 area = static_cast<zelUInt32>(width) * static_cast<zelUInt32>(height);
    return area + area / 2 + pictureHeaderSize;
}

// Rows in the store lie a stride apart, so they are copied one by one; out moves past each
// finished plane, which leaves no gaps between the planes.
void copyPicture(const zelFrameStore& store, int width, int height, zelUInt8* out) {
    const size_t w = static_cast<size_t>(width);
    for (int r = 0; r < height; ++r)
        std::memcpy(out + r * w, store.y + r * store.lumaStride, w);
    out += w * static_cast<size_t>(height);
    const size_t cw = w / 2;
    const int ch = height / 2;
    for (int r = 0; r < ch; ++r)
        std::memcpy(out + r * cw, store.cb + r * store.chromaStride, cw);
    out += cw * static_cast<size_t>(ch);
    for (int r = 0; r < ch; ++r)
        std::memcpy(out + r * cw, store.cr + r * store.chromaStride, cw);
}

void writeBlackPicture(zelUInt8* output, int width, int height, zelUInt8 format) {
    writePictureHeader(output, width, height, format);
    const size_t area = static_cast<size_t>(width) * static_cast<size_t>(height);
    std::memset(output + pictureHeaderSize, 0, area);
    // One fill covers both Cb and Cr, which lie next to each other and together take half the luma
    // area.
    std::memset(output + pictureHeaderSize + area, 127, area / 2);
}

bool postFilterFromText(const char* text, postFilter& mode) {
    // The order must follow the values of postFilter, because the index found is cast to the enum.
    static const char* const names[4] = {"deblockOff", "deblockEightTap", "deblockFourTap",
                                         "deblockSelective"};
    if (!text)
        return false;
    for (int i = 0; i < 4; ++i) {
        if (std::strcmp(text, names[i]) == 0) {
            mode = static_cast<postFilter>(i);
            return true;
        }
    }
    return false;
}

} // namespace zel::vdec

namespace {

bool processorHasSse() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("sse");
#else
    return false;
#endif
}

} // namespace

zelScalableVideoDecoder::zelScalableVideoDecoder() : m_sse(processorHasSse()) {}

zelScalableVideoDecoder::~zelScalableVideoDecoder() = default;

// Leaves the layers, the post filter and the output switch alone. It also sets m_configured, so
// after init it is the null check on m_layers[0] that stops decode until a configuration has been
// read.
void zelScalableVideoDecoder::reset() {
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

int zelScalableVideoDecoder::init(zelUInt8 layerCount) {
    reset();
    // 0 becomes 1, and counts above 2 become 2, the size of m_layers. setDecoderConfig uses a
    // second layer only if it was announced here.
    m_layerCount = layerCount >= 2 ? 2 : 1;
    m_layers[0].reset();
    m_layers[1].reset();
    // Builds the process-wide code tables now rather than on the first picture.
    (void)vlcTables();
    return 0;
}

int zelScalableVideoDecoder::release() {
    if (!m_configured)
        return 0;
    for (auto& layer : m_layers) {
        if (layer)
            releaseLayer(*layer);
        layer.reset();
    }
    return 0;
}

int zelScalableVideoDecoder::setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                                              const zelUInt32* sizes) {
    if (!infos || !sizes || !infos[0] || layerCount == 0) {
        // Every failure clears this flag, so decode and flush answer noPicture until a later
        // configuration succeeds.
        m_configured = false;
        return 1;
    }
    m_twoLayers = layerCount >= 2 && m_layerCount >= 2;
    m_layers[0] = std::make_unique<zelVideoLayer>();
    // A base layer marked scalable is refused just like an unreadable header, but is also reported
    // as an unsupported tool.
    if (!configureLayer(infos[0], sizes[0], *m_layers[0]) || m_layers[0]->scalability) {
        if (m_layers[0]->scalability)
            ZEL_VDEC_REPORT(diag::unsupportedTool);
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
        configureLayer(infos[1], sizes[1], second); // the second layer is never decoded
        if (second.hierarchyType == 0 && second.scalability) {
            m_spatial = true;
            m_enhancementRect =
                scaleEnhancementRect(m_baseRect, second.horSamplingN, second.horSamplingM,
                                     second.verSamplingN, second.verSamplingM);
            // From here on the reported size is that of the enhancement layer, while decode still
            // writes pictures of the base layer's size.
            m_width = m_enhancementRect.width;
            m_height = m_enhancementRect.bottom - m_enhancementRect.top;
        } else if (second.scalability) {
            m_temporal = true;
        }
        // Only the parsed header fields were needed, so the layer is released at once; the object
        // itself stays in m_layers[1].
        releaseLayer(second);
    }
    std::snprintf(m_name, sizeof(m_name), "Video: %i x %i", m_width, m_height);
    // With format code 0 the size set earlier, for instance by setOutputSize, is kept.
    if (m_outputFormat != 0)
        m_outputSize = pictureBytes(m_width, m_height);
    return 0;
}

int zelScalableVideoDecoder::setOutputSize(zelUInt32 bytes) {
    m_outputSize = bytes;
    return 0;
}

void zelScalableVideoDecoder::setDecodeMode(int mode) {
    m_decodeMode = (mode >= 1 && mode <= 3) ? mode : 0;
}

// After a stop the stream has to start again with an I-VOP, which yields a black picture, and a
// reference still waiting for output is dropped. Call flush first if that picture is wanted.
void zelScalableVideoDecoder::handleEvent(int code) {
    if (code == zel::decoder::event::stop) {
        const int width = m_width;
        const int height = m_height;
        const zelUInt32 size = m_outputSize;
        const bool configured = m_configured;
        reset();
        // The layers keep their state; the reported geometry stays that of the stream.
        m_width = width;
        m_height = height;
        m_outputSize = size;
        m_configured = configured;
    }
}

int zelScalableVideoDecoder::setOutputFormat(zelUInt8 code) {
    m_outputFormat = code;
    return 0;
}

bool zelScalableVideoDecoder::setPostFilter(const char* text) {
    return postFilterFromText(text, m_postFilter);
}

// Returns 1 for I, 2 for P and 3 for B; 0 covers a missing configuration, an unreadable unit and
// other VOP types. Nothing is decoded and no state changes.
int zelScalableVideoDecoder::peekAccessUnitType(const zelUInt8* data, zelUInt32 size) {
    if (!m_layers[0] || !data)
        return 0;
    int type = -1;
    const bool found = m_layers[0]->shortHeader ? peekShortHeaderType(data, size, type)
                                                : peekVopType(data, size, type);
    if (!found)
        return 0;
    switch (type) {
    case vopI:
        return 1;
    case vopP:
        return 2;
    case vopB:
        return m_layers[0]->shortHeader ? 0 : 3;
    default:
        return 0;
    }
}

// On entry *outputSize is the capacity of the buffer. A successful write replaces it with the
// bytes used, so a caller that reuses the variable must set it again before the next call.
bool zelScalableVideoDecoder::outputFits(const zelUInt8* output,
                                         const zelUInt32* outputSize) const {
    if (!output || !outputSize || !m_layers[0])
        return false;
    return *outputSize >= pictureBytes(m_layers[0]->width, m_layers[0]->height);
}

void zelScalableVideoDecoder::writeBlack(zelUInt8* output, zelUInt32* outputSize) {
    const zelVideoLayer& base = *m_layers[0];
    if (!outputFits(output, outputSize))
        return;
    writeBlackPicture(output, base.width, base.height, m_outputFormat);
    *outputSize = pictureBytes(base.width, base.height);
}

bool zelScalableVideoDecoder::copyOut(const zelFrameStore& store, zelUInt8* output,
                                      zelUInt32* outputSize) {
    // With output off the picture counts as delivered, so the delay logic in decode and flush runs
    // on as usual while the buffer stays untouched.
    if (!m_outputEnabled)
        return true;
    if (!outputFits(output, outputSize))
        return false;
    const zelVideoLayer& base = *m_layers[0];
    const int w = base.width;
    const int h = base.height;
    writePictureHeader(output, w, h, m_outputFormat);
    copyPicture(store, w, h, output + pictureHeaderSize);
    *outputSize = pictureBytes(w, h);
    // The quantisers are looked up by store because, with the output delay, the picture written is
    // often not the one just decoded.
    if (m_postFilter == postFilter::eightTap)
        deblockTenPixel(w, h, quantisersOf(store, base), output + pictureHeaderSize);
    else if (m_postFilter == postFilter::fourTap)
        deblockFourPixel(w, h, quantisersOf(store, base), output + pictureHeaderSize);
    return true;
}

int zelScalableVideoDecoder::decode(zelUInt8 layerCount, const zelUInt8* const* units,
                                    const zelUInt32* sizes, zelUInt8* output, zelUInt32* outputSize,
                                    const zelUInt32* /*layerValues*/) {
    // A null output marks a configuration call: units then holds the layer headers, and the return
    // value is 0 or 1 instead of result bits.
    if (!output)
        return setDecoderConfig(layerCount, units, sizes);
    if (!m_configured || !m_layers[0] || layerCount == 0 || !units || !sizes || !units[0])
        return result::noPicture;
    zelVideoLayer& base = *m_layers[0];
    const zelUInt8* data = units[0];
    const zelUInt32 size = sizes[0];

    int typeBits;
    bool decoded;
    bool isB = false;
    if (base.shortHeader) {
        decoded = decodeShortHeaderPicture(data, size, base) != 0;
        // There is no peek on this path, so the type is known only once the picture header has
        // been parsed.
        typeBits = base.codingType == vopI ? result::intraVop : result::predictedVop;
    } else {
        int type = -1;
        if (!peekVopType(data, size, type))
            return result::noPicture;
        if (type == vopI) {
            // Set before decoding, so an I-VOP that is skipped by the mode or fails to decode
            // still lets later P-VOPs through.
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
            // Types other than I, P and B share the bidirectional result bits, but they are
            // handled as references below because isB stays false.
            isB = type == vopB;
        }
        const bool wanted = m_decodeMode == 3 || (m_decodeMode == 2 && type <= vopP) ||
                            (m_decodeMode == 1 && type == vopI);
        decoded = wanted && decodeVop(data, size, nullptr, base) != 0;
        // A VOP whose header turned out to be of another type than the peek said counts as
        // not decoded.
        if (decoded && base.codingType != type)
            decoded = false;
    }
    m_lastCodingType = base.codingType;
    if (!decoded)
        return typeBits | result::noPicture;
    bool written = true;
    // For the decoding order I0 P3 B1 B2 P6, the calls write black, I0, B1, B2 and P3, and flush
    // then writes P6. A B-VOP goes out at once, since the reference displayed before it left with
    // the previous reference.
    if (isB) {
        written = copyOut(base.bPicture, output, outputSize);
    } else if (typeBits == result::intraVop && m_firstPicturePending) {
        if (m_outputEnabled)
            writeBlack(output, outputSize);
        m_firstPicturePending = false;
    } else if (m_holdsReference) {
        written = copyOut(base.previousReference, output, outputSize);
    } else {
        // No older reference is waiting, for example right after flush. This picture is only held,
        // and the next reference pushes it out.
        written = false;
    }
    if (!isB)
        m_holdsReference = true;
    return typeBits | (written ? result::pictureWritten : result::noPicture);
}

int zelScalableVideoDecoder::flush(zelUInt8* output, zelUInt32* outputSize) {
    if (!m_configured || !m_layers[0] || !m_holdsReference)
        return result::noPicture;
    // Cleared before the copy, so the next decode does not write this picture a second time. If
    // the buffer is too small, the picture is not offered again.
    m_holdsReference = false;
    return copyOut(m_layers[0]->currentReference, output, outputSize) ? result::pictureWritten
                                                                      : result::noPicture;
}
