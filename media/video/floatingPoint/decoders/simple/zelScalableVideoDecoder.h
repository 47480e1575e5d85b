#pragma once

#include "client2/decoders/zelStreamDecoder.h"
#include "media/video/floatingPoint/decoders/common/zelVideoLayer.h"
#include "runtime/zelTypes.h"

#include <memory>

namespace zel::vdec {

// Post filter applied to output pictures (never to reference pictures).
enum class postFilter : zelInt32 { off = 0, eightTap = 1, fourTap = 2, selective = 3 };

// The picture header's format code of planar YUV 4:2:0.
constexpr zelUInt8 formatYuv420 = 3;
constexpr zelUInt32 pictureHeaderSize = 32;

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

// Writes the 32-byte decoded-picture header.
void writePictureHeader(zelUInt8* header, int width, int height, zelUInt8 format);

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

} // namespace zel::vdec

// Stream decoder for MPEG-4 visual simple-profile streams (with the short header) and the base
// layer of simple-scalable streams. Pictures leave the decoder one reference picture late, so
// that B-VOPs come out in display order; the first intra VOP after a reset yields a black
// picture.
class zelScalableVideoDecoder : public zelStreamDecoder {
public:
    zelScalableVideoDecoder();
    ~zelScalableVideoDecoder() override;

    int init(zelUInt8 layerCount) override;
    int release() override;
    int setDecoderConfig(zelUInt8 layerCount, const zelUInt8* const* infos,
                         const zelUInt32* sizes) override;
    int decode(zelUInt8 layerCount, const zelUInt8* const* units, const zelUInt32* sizes,
               zelUInt8* output, zelUInt32* outputSize, const zelUInt32* layerValues) override;
    void setOptionA(bool value) override { m_optionA = value; }
    void setOptionB(bool value) override { m_optionB = value; }
    int setOutputSize(zelUInt32 bytes) override;
    zelUInt32 getOutputSize() override { return m_outputSize; }
    void outputOff() override { m_outputEnabled = false; }
    void outputOn() override { m_outputEnabled = true; }
    const char* getName() override { return m_name; }
    void setDecodeMode(int mode) override;
    void handleEvent(int code) override;
    int peekAccessUnitType(const zelUInt8* data, zelUInt32 size) override;
    // Sets the format code written into every picture header.
    virtual int setOutputFormat(zelUInt8 code);

    // The post filter the decoder-parameter listener would set ("/visual/mpeg4/postFilter").
    void setPostFilter(zel::vdec::postFilter mode) { m_postFilter = mode; }
    // Applies a parameter text ("deblockOff", "deblockEightTap", "deblockFourTap",
    // "deblockSelective"); false (mode unchanged) for any other text.
    bool setPostFilter(const char* text);
    zel::vdec::postFilter postFilterMode() const { return m_postFilter; }

    // Writes the reference picture the decoder still holds (the last one of a stream, which
    // decode never outputs); the result bits of decode.
    int flush(zelUInt8* output, zelUInt32* outputSize);

    int width() const { return m_width; }
    int height() const { return m_height; }
    int lastCodingType() const { return m_lastCodingType; }
    const zelVideoLayer* baseLayer() const { return m_layers[0].get(); }

private:
    void reset();
    bool copyOut(const zelFrameStore& store, zelUInt8* output, zelUInt32* outputSize);
    void writeBlack(zelUInt8* output, zelUInt32* outputSize);
    bool outputFits(const zelUInt8* output, const zelUInt32* outputSize) const;

    bool m_outputEnabled = true;
    bool m_firstPicturePending = true;
    bool m_sse = false; // whether the processor has SSE; informational
    bool m_optionA = false;
    bool m_optionB = false;
    int m_decodeMode = 3;
    int m_layerCount = 1;
    std::unique_ptr<zelVideoLayer> m_layers[2];
    bool m_twoLayers = false;
    bool m_spatial = false;
    bool m_temporal = false;
    zelRect m_baseRect;
    zelRect m_enhancementRect;
    bool m_seenIntra = false;
    bool m_seenPredicted = false;
    bool m_holdsReference = false; // a decoded reference picture has not been output yet
    int m_lastCodingType = -1;
    zel::vdec::postFilter m_postFilter = zel::vdec::postFilter::off;
    zelUInt8 m_outputFormat = zel::vdec::formatYuv420;
    bool m_configured = false;
    zelUInt32 m_outputSize = zel::vdec::pictureHeaderSize;
    int m_width = 0;
    int m_height = 0;
    char m_name[80] = {};
};
