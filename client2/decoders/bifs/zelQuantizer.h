#pragma once

#include "runtime/zelTypes.h"

#include <limits>

class zelBifsDecoder;
class zelBitParser;
class zelNode;
struct FieldCodingEntry;

// The values of one QuantizationParameter node, copied out of the node so that
// the decoder never reads a node that a later command may have destroyed.
struct zelQuantizationValues {
    static constexpr float maxFloat = std::numeric_limits<float>::max();

    bool isLocal = false;
    bool position3DQuant = false;
    float position3DMin[3] = {-maxFloat, -maxFloat, -maxFloat};
    float position3DMax[3] = {maxFloat, maxFloat, maxFloat};
    zelInt32 position3DNbBits = 16;
    bool position2DQuant = false;
    float position2DMin[2] = {-maxFloat, -maxFloat};
    float position2DMax[2] = {maxFloat, maxFloat};
    zelInt32 position2DNbBits = 16;
    bool drawOrderQuant = false;
    float drawOrderMin = -maxFloat;
    float drawOrderMax = maxFloat;
    zelInt32 drawOrderNbBits = 8;
    bool colorQuant = true;
    float colorMin = 0.0f;
    float colorMax = 1.0f;
    zelInt32 colorNbBits = 8;
    bool textureCoordinateQuant = true;
    float textureCoordinateMin = 0.0f;
    float textureCoordinateMax = 1.0f;
    zelInt32 textureCoordinateNbBits = 16;
    bool angleQuant = true;
    float angleMin = 0.0f;
    float angleMax = 6.2831855f;
    zelInt32 angleNbBits = 16;
    bool scaleQuant = false;
    float scaleMin = 0.0f;
    float scaleMax = maxFloat;
    zelInt32 scaleNbBits = 8;
    bool keyQuant = true;
    float keyMin = 0.0f;
    float keyMax = 1.0f;
    zelInt32 keyNbBits = 8;
    bool normalQuant = true;
    zelInt32 normalNbBits = 8;
    bool sizeQuant = false;
    float sizeMin = 0.0f;
    float sizeMax = maxFloat;
    zelInt32 sizeNbBits = 8;
    bool useEfficientCoding = false;

    // The values a QuantizationParameter node holds now; a field of another
    // type than the node type declares keeps its default.
    static zelQuantizationValues fromNode(const zelNode& node);
};

namespace zel::bifs {

enum class zelQuantized {
    no,  // the value is to be read at full width
    yes, // the value was read
    bad, // the parameters make no sense: the stream is bad
};

// Inverse quantization of one value whose field has the coding entry (null:
// none) under the decoder's current QuantizationParameter. elementType is the
// type code of a single value (SFFloat, SFVec2f, SFVec3f, SFColor, SFRotation);
// out receives its components.
zelQuantized readQuantizedFloats(zelBifsDecoder& decoder, zelUInt8 elementType,
                                 const FieldCodingEntry* entry, float* out);
zelQuantized readQuantizedInt32(zelBifsDecoder& decoder, const FieldCodingEntry* entry,
                                zelInt32& out);

// n + 1 components of a normal (n = 2) or rotation quaternion (n = 3) read with
// nbBits bits each; false for an orientation outside the components or a width
// that gives no range.
bool readQuantizedNormal(zelBifsDecoder& decoder, zelInt32 nbBits, int n, float* out);

// min + v (max - min) / (2^nbBits - 1); nbBits in 1..31.
float dequantize(zelUInt32 v, float min, float max, zelInt32 nbBits, bool floatDivisor = false);

// One efficiently coded float as encoders write it: mantissaLength (4 bits) and
// exponentLength (3 bits), 0 mantissa length being 0.0; the sign, then
// mantissaLength - 1 bits of the 14-bit fraction after an implied leading one;
// with an exponent length, the exponent's sign and exponentLength - 1 bits of its
// magnitude after an implied leading one.
float readCodedFloat(zelBitParser& bits, const char* name);

} // namespace zel::bifs
