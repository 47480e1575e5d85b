#pragma once

#include "client2/decoders/video/common/zelVideoLayer.h"
#include "client2/decoders/video/zelBitReader.h"
#include "runtime/zelTypes.h"

// Configuration and headers of one layer of a simple or simple-scalable stream, and the VOP
// decoding both decoders share (S-VOPs exist only in advanced simple layers).
namespace zel::vdec {

// Reads the decoder-specific information (visual object sequence, visual object and video
// object layer headers, or a short-header picture header) and allocates the layer; false when
// the stream cannot be decoded.
bool configureLayer(const zelUInt8* data, zelUInt32 size, zelVideoLayer& layer);

// Frees the layer's pictures and tables.
void releaseLayer(zelVideoLayer& layer);

// Decodes one access unit; 1 when a VOP was decoded, 0 when nothing was.
int decodeVop(const zelUInt8* data, zelUInt32 size, void* enhancementContext, zelVideoLayer& layer);

// Decodes one short-header picture; 1 when decoded, 0 otherwise.
int decodeShortHeaderPicture(const zelUInt8* data, zelUInt32 size, zelVideoLayer& layer);

// Byte-aligns, then skips to just after the next start code prefix 0x000001 whose value is not
// user data (0xB2); false when the data ends first.
bool nextStartCode(zelBitReader& reader);

// Reads only as much of an access unit as gives the VOP coding type (0 I, 1 P, 2 B, 3 S);
// false when the unit holds no VOP header.
bool peekVopType(const zelUInt8* data, zelUInt32 size, int& type);

// Coding type (0 I, 1 P) of a short-header picture; false when none is found.
bool peekShortHeaderType(const zelUInt8* data, zelUInt32 size, int& type);

// Reads a loaded quantiser matrix (up to 64 values in zigzag order, a 0 ending it early) into
// raster order; the last value read fills the positions after it.
void readQuantiserMatrix(zelBitReader& reader, zelUInt8* matrix, const zelUInt8* defaults);

// False (and reported) when the layer's size is 0 or larger than a layer accepts.
bool validLayerSize(const zelVideoLayer& layer);

// Allocates the pictures and tables of a layer of width x height (already validated).
bool allocateLayer(zelVideoLayer& layer);

// Pads the newest reference picture for unrestricted motion vectors.
void padReference(zelVideoLayer& layer);

} // namespace zel::vdec
