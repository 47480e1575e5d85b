/*
 * Holds the state and settings that visual stream decoders share, and lays out finished pictures
 * as a header followed by packed planar YUV 4:2:0. Configuration goes through prepare, which
 * clears the play state, and then adoptGeometry, which needs the width and height to be set after
 * that reset. The post filter arrives on a separate path: the parameter tree notifies the
 * listener, which turns the text into a mode and stores it in an atomic. A stop event runs the
 * same reset but puts the stream's geometry back.
 */
#include "client2/decoders/video/common/zelVisualStreamDecoder.h"

#include "client2/decoders/video/common/zelVlcTable.h"

#include "config/params.h"

#include <string>

#include <cstdio>
#include <cstring>

using namespace zel::vdec;

namespace zel::vdec {

// A 176 x 144 picture takes 25344 luma and 12672 chroma bytes plus the header.
zelUInt32 pictureBytes(int width, int height) {
    const zelUInt32 area = static_cast<zelUInt32>(width) * static_cast<zelUInt32>(height);
    return area + area / 2 + pictureHeaderSize;
}

// Writes no header: out must already point at the place of the first luma sample. Rows are copied
// one by one because the store's strides may exceed the visible width.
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
    // One fill covers both chroma planes, as they lie back to back with a quarter of area each.
    std::memset(output + pictureHeaderSize + area, 127, area / 2);
}

bool postFilterFromText(const char* text, postFilter& mode) {
    // The position of a name is its postFilter value, so this order must match the enum.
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

zelVisualStreamDecoder::zelVisualStreamDecoder() : m_sse(processorHasSse()) {}

zelVisualStreamDecoder::~zelVisualStreamDecoder() {
    // The tree holds a pointer to m_listener, so it has to be removed before the members are
    // destroyed.
    listenToParameters(nullptr);
}

// The caller must not hold either guard, since both are locked here and std::mutex is not
// recursive.
void zelVisualStreamDecoder::listenToParameters(zel::config::params* tree, std::mutex* guard) {
    // This lock ends with the block, before the new guard is taken, so passing the same mutex
    // again does not deadlock.
    if (m_parameters) {
        std::unique_lock<std::mutex> lock;
        if (m_parametersGuard)
            lock = std::unique_lock<std::mutex>(*m_parametersGuard);
        m_parameters->removeListener(&m_listener);
    }
    m_parameters = tree;
    m_parametersGuard = tree ? guard : nullptr;
    if (!tree)
        return;
    std::unique_lock<std::mutex> lock;
    if (guard)
        lock = std::unique_lock<std::mutex>(*guard);
    // Joining and reading the current value under one lock leaves no gap in which a guarded change
    // could be missed.
    tree->addListener(&m_listener);
    m_listener.apply(*tree);
}

void zelVisualStreamDecoder::parameterListener::apply(const zel::config::params& tree) {
    std::string text;
    if (tree.get(postFilterPath, text))
        m_owner.setPostFilter(text.c_str());
}

void zelVisualStreamDecoder::parameterListener::afterSet(const zel::config::paramEvent& event) {
    if (event.tree && event.path == postFilterPath)
        apply(*event.tree);
}

void zelVisualStreamDecoder::parameterListener::afterCopy(const zel::config::paramEvent& event) {
    // A whole-tree copy names no path; a subtree copy names its destination.
    if (event.tree && (event.path.empty() || event.path == postFilterPath))
        apply(*event.tree);
}

// The output switch, options, post filter, layer count and name survive. m_configured becomes true
// here, which is why handleEvent saves and restores it.
void zelVisualStreamDecoder::reset() {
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

void zelVisualStreamDecoder::prepare(zelUInt8 layerCount) {
    reset();
    // Counts of 0 and 1 give one layer, and 2 or more give two.
    m_layerCount = layerCount >= 2 ? 2 : 1;
    (void)vlcTables();
}

void zelVisualStreamDecoder::adoptGeometry() {
    std::snprintf(m_name, sizeof(m_name), "Video: %i x %i", m_width, m_height);
    // With format code 0 the output size stays as it was set before.
    if (m_outputFormat != 0)
        m_outputSize = pictureBytes(m_width, m_height);
}

int zelVisualStreamDecoder::setOutputSize(zelUInt32 bytes) {
    m_outputSize = bytes;
    return 0;
}

void zelVisualStreamDecoder::setDecodeMode(int mode) {
    // Modes outside 1 to 3, such as 4 or -1, are stored as 0.
    m_decodeMode = (mode >= 1 && mode <= 3) ? mode : 0;
}

void zelVisualStreamDecoder::handleEvent(int code) {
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

int zelVisualStreamDecoder::setOutputFormat(zelUInt8 code) {
    m_outputFormat = code;
    return 0;
}

bool zelVisualStreamDecoder::setPostFilter(const char* text) {
    // The text is parsed into a local copy, so the shared mode is stored only after a name has
    // matched.
    postFilter mode = postFilterMode();
    if (!postFilterFromText(text, mode))
        return false;
    setPostFilter(mode);
    return true;
}

bool zelVisualStreamDecoder::outputFits(const zelVideoLayer* layer, const zelUInt8* output,
                                        const zelUInt32* outputSize) {
    if (!output || !outputSize || !layer)
        return false;
    // The value behind outputSize is read as the buffer's capacity and must cover the header too.
    return *outputSize >= pictureBytes(layer->width, layer->height);
}

int zelVisualStreamDecoder::accessUnitType(int vopType) {
    switch (vopType) {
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
