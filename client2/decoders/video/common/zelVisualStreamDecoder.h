#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/zelPictureHeader.h"
#include "client2/decoders/zelStreamDecoder.h"
#include "config/paramListener.h"
#include "runtime/zelTypes.h"

#include <atomic>
#include <mutex>

namespace zel::config {
class params;
}

namespace zel::vdec {

// Post filter applied to output pictures (never to reference pictures).
enum class postFilter : zelInt32 { off = 0, eightTap = 1, fourTap = 2, selective = 3 };

// The picture header's format code of planar YUV 4:2:0.
constexpr zelUInt8 formatYuv420 = zel::picture::formatYuv420;
constexpr zelUInt32 pictureHeaderSize = zel::picture::headerSize;

// Decode result bits.
namespace result {
constexpr int pictureWritten = 1;
constexpr int noPicture = 2;
constexpr int intraVop = 4;
constexpr int predictedVop = 8;
constexpr int bidirectionalVop = 16;
constexpr int predictedBeforeIntra = 128 + 8 + 2;
constexpr int bidirectionalBeforeReferences = 128 + 16 + 2;
} // namespace result

// Writes the 32-byte decoded-picture header (the one the configuration probe and the image
// decoders write too).
inline void writePictureHeader(zelUInt8* header, int width, int height, zelUInt8 format) {
    zel::picture::writeHeader(header, static_cast<zelUInt32>(width), static_cast<zelUInt32>(height),
                              format);
}

// Bytes of a width x height picture with its header.
zelUInt32 pictureBytes(int width, int height);

// Copies the visible width x height area of a frame store as planar YUV 4:2:0 without padding
// (luma, then Cb and Cr of (width / 2) x (height / 2)), one block copy per row.
void copyPicture(const zelFrameStore& store, int width, int height, zelUInt8* out);

// Writes the black picture (luma 0, chroma 127) with its header.
void writeBlackPicture(zelUInt8* output, int width, int height, zelUInt8 format);

// The post filter a parameter text names ("deblockOff", "deblockEightTap", "deblockFourTap",
// "deblockSelective"); false, and the mode untouched, for any other text.
bool postFilterFromText(const char* text, postFilter& mode);

// The parameter that selects the post filter of every visual decoder.
constexpr const char* postFilterPath = "/visual/mpeg4/postFilter";

} // namespace zel::vdec

// What the visual stream decoders share: output size, format and switch, decode mode, the
// stop event, the post filter setting and its parameter listener, the name, the reason of a
// refused configuration and the play state that a reset clears. The derived decoders add no
// virtual operations, so their slots stay those of zelStreamDecoder followed by setOutputFormat.
class zelVisualStreamDecoder : public zelStreamDecoder {
public:
    ~zelVisualStreamDecoder() override;

    void setOptionA(bool value) override { m_optionA = value; }
    void setOptionB(bool value) override { m_optionB = value; }
    int setOutputSize(zelUInt32 bytes) override;
    zelUInt32 getOutputSize() override { return m_outputSize; }
    void outputOff() override { m_outputEnabled = false; }
    void outputOn() override { m_outputEnabled = true; }
    const char* getName() override { return m_name; }
    void setDecodeMode(int mode) override;
    void handleEvent(int code) override;
    // Sets the format code written into every picture header.
    virtual int setOutputFormat(zelUInt8 code);

    // The post filter may change while another thread decodes: the next picture written uses
    // the new mode.
    void setPostFilter(zel::vdec::postFilter mode) {
        m_postFilter.store(mode, std::memory_order_relaxed);
    }
    // Applies a parameter text; false (mode unchanged) for a text that names no mode.
    bool setPostFilter(const char* text);
    zel::vdec::postFilter postFilterMode() const {
        return m_postFilter.load(std::memory_order_relaxed);
    }

    // Follows the post filter parameter (zel::vdec::postFilterPath) of tree, the decoder
    // context's configuration: applies its value now and again on every change of it, until
    // another tree (or null) is given or the decoder is destroyed. The tree must outlive the
    // listening. A value that is absent, not a text or names no mode leaves the mode unchanged.
    // A tree that other threads change comes with the mutex they change it under: the decoder
    // then joins and leaves the tree's listeners under that mutex too (also when destroyed).
    void listenToParameters(zel::config::params* tree, std::mutex* guard = nullptr);

    // Why the last configuration was refused, in words; null after a successful one.
    const char* refusal() const { return m_refusal; }

    int width() const { return m_width; }
    int height() const { return m_height; }
    int lastCodingType() const { return m_lastCodingType; }

protected:
    zelVisualStreamDecoder();
    zelVisualStreamDecoder(const zelVisualStreamDecoder&) = delete;
    zelVisualStreamDecoder& operator=(const zelVisualStreamDecoder&) = delete;

    // Clears the play state, geometry and output settings.
    void reset();
    // The common part of init: a reset, the layer count, and the code tables built now rather
    // than on the first picture.
    void prepare(zelUInt8 layerCount);
    // Names the decoder after m_width x m_height and sizes the output for it.
    void adoptGeometry();
    // Whether output holds a picture of layer's size; false without a layer.
    static bool outputFits(const zelVideoLayer* layer, const zelUInt8* output,
                           const zelUInt32* outputSize);
    // The peekAccessUnitType answer for a coding type.
    static int accessUnitType(int vopType);

    bool m_outputEnabled = true;
    bool m_firstPicturePending = true;
    bool m_sse = false; // whether the processor has SSE; informational
    bool m_optionA = false;
    bool m_optionB = false;
    int m_decodeMode = 3;
    int m_layerCount = 1;
    bool m_twoLayers = false;
    bool m_seenIntra = false;
    bool m_seenPredicted = false;
    bool m_holdsReference = false; // a decoded reference picture has not been output yet
    int m_lastCodingType = -1;
    std::atomic<zel::vdec::postFilter> m_postFilter{zel::vdec::postFilter::off};
    const char* m_refusal = nullptr;
    zelUInt8 m_outputFormat = zel::vdec::formatYuv420;
    bool m_configured = false;
    zelUInt32 m_outputSize = zel::vdec::pictureHeaderSize;
    int m_width = 0;
    int m_height = 0;
    char m_name[80] = {};

private:
    // Applies the post filter parameter whenever a change of the tree sets or copies it.
    class parameterListener : public zel::config::paramListener {
    public:
        explicit parameterListener(zelVisualStreamDecoder& owner) : m_owner(owner) {}
        void afterSet(const zel::config::paramEvent& event) override;
        void afterCopy(const zel::config::paramEvent& event) override;
        void apply(const zel::config::params& tree);

    private:
        zelVisualStreamDecoder& m_owner;
    };

    parameterListener m_listener{*this};
    zel::config::params* m_parameters = nullptr;
    std::mutex* m_parametersGuard = nullptr;
};
