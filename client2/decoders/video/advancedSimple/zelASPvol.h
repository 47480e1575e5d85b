#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/zelBitReader.h"
#include "runtime/zelTypes.h"

// Configuration of one layer of an advanced simple stream: the visual object sequence, visual
// object and video object layer headers, and the layer's pictures and tables.
namespace zel::vdec {

// Clears the layer, reads the decoder-specific information and allocates the layer; false (the
// layer cleared again) when the stream uses a tool or a size this decoder does not decode.
// refusal, when given, receives a short text saying why.
bool aspConfigureLayer(const zelUInt8* data, zelUInt32 size, zelVideoLayer& layer,
                       const char** refusal = nullptr);

// Reads one video object layer header, the reader standing before its start code.
bool aspReadVideoObjectLayer(zelBitReader& reader, zelVideoLayer& layer, const char** refusal);

// video_object_layer_verid of the first video object layer of a decoder-specific information
// (1 when the layer carries no identifier); 0 when no layer header is found. Streams of
// version 1 belong to the simple decoder, all others to the advanced simple one.
int aspLayerVersion(const zelUInt8* data, zelUInt32 size);

} // namespace zel::vdec
