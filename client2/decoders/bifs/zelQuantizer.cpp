/*
 * Turns the short integer codes of quantized fields back into floats and integers.
 * readQuantizedFloats and readQuantizedInt32 ask the decoder for its current parameters, choose a
 * rule from the element type and the entry's quantCategory, and read the bits. The result no is
 * given before any bit is read, so the caller can still read the value at full width from the same
 * position; bad can come after bits are consumed. Values with a range pass through readComponents
 * and dequantize, while normals and rotations pass through readQuantizedNormal. readCodedFloat
 * stands apart and works on a zelBitParser directly.
 */
#include "client2/decoders/bifs/zelQuantizer.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeInfo.h"
#include "client2/scene/zelSFTypes.h"
#include "runtime/zelBitParser.h"

#include <algorithm>
#include <cmath>

namespace {

// Null when the node lacks the field or holds it with another type. The type code is compared
// first because the static_cast checks nothing itself.
template <typename Field> const Field* fieldOf(const zelNode& node, const char* name) {
    const zelField* field = node.findField(name);
    return field && field->getTypeCode() == Field::kTypeCode ? static_cast<const Field*>(field)
                                                             : nullptr;
}

// The take overloads write out only when fieldOf finds a match, so a missing or mistyped field
// leaves the old value; fromNode relies on this to keep its defaults.
void take(const zelNode& node, const char* name, bool& out) {
    if (const auto* field = fieldOf<zelSFBool>(node, name))
        out = field->getValue();
}

void take(const zelNode& node, const char* name, float& out) {
    if (const auto* field = fieldOf<zelSFFloat>(node, name))
        out = field->getValue();
}

void take(const zelNode& node, const char* name, zelInt32& out) {
    if (const auto* field = fieldOf<zelSFInt32>(node, name))
        out = field->getValue();
}

// Taking the array by reference keeps its length in the type, so a two-element member picks this
// overload and a three-element one the next.
void take(const zelNode& node, const char* name, float (&out)[2]) {
    if (const auto* field = fieldOf<zelSFVec2f>(node, name))
        std::copy(field->getValue(), field->getValue() + 2, out);
}

void take(const zelNode& node, const char* name, float (&out)[3]) {
    if (const auto* field = fieldOf<zelSFVec3f>(node, name))
        std::copy(field->getValue(), field->getValue() + 3, out);
}

// dequantize divides by 2^nbBits - 1, which is 0 at width 0, and a negative shift would be
// undefined.
bool validWidth(zelInt32 nbBits) {
    return nbBits >= 1 && nbBits <= 31;
}

} // namespace

// The name strings are the only link to the node's fields: one that does not match is not
// reported, its member just keeps the default. The member's type selects the take overload, so a
// float member for an SFInt32 field would silently stay at its default too.
zelQuantizationValues zelQuantizationValues::fromNode(const zelNode& node) {
    zelQuantizationValues v;
    take(node, "isLocal", v.isLocal);
    take(node, "position3DQuant", v.position3DQuant);
    take(node, "position3DMin", v.position3DMin);
    take(node, "position3DMax", v.position3DMax);
    take(node, "position3DNbBits", v.position3DNbBits);
    take(node, "position2DQuant", v.position2DQuant);
    take(node, "position2DMin", v.position2DMin);
    take(node, "position2DMax", v.position2DMax);
    take(node, "position2DNbBits", v.position2DNbBits);
    take(node, "drawOrderQuant", v.drawOrderQuant);
    take(node, "drawOrderMin", v.drawOrderMin);
    take(node, "drawOrderMax", v.drawOrderMax);
    take(node, "drawOrderNbBits", v.drawOrderNbBits);
    take(node, "colorQuant", v.colorQuant);
    take(node, "colorMin", v.colorMin);
    take(node, "colorMax", v.colorMax);
    take(node, "colorNbBits", v.colorNbBits);
    take(node, "textureCoordinateQuant", v.textureCoordinateQuant);
    take(node, "textureCoordinateMin", v.textureCoordinateMin);
    take(node, "textureCoordinateMax", v.textureCoordinateMax);
    take(node, "textureCoordinateNbBits", v.textureCoordinateNbBits);
    take(node, "angleQuant", v.angleQuant);
    take(node, "angleMin", v.angleMin);
    take(node, "angleMax", v.angleMax);
    take(node, "angleNbBits", v.angleNbBits);
    take(node, "scaleQuant", v.scaleQuant);
    take(node, "scaleMin", v.scaleMin);
    take(node, "scaleMax", v.scaleMax);
    take(node, "scaleNbBits", v.scaleNbBits);
    take(node, "keyQuant", v.keyQuant);
    take(node, "keyMin", v.keyMin);
    take(node, "keyMax", v.keyMax);
    take(node, "keyNbBits", v.keyNbBits);
    take(node, "normalQuant", v.normalQuant);
    take(node, "normalNbBits", v.normalNbBits);
    take(node, "sizeQuant", v.sizeQuant);
    take(node, "sizeMin", v.sizeMin);
    take(node, "sizeMax", v.sizeMax);
    take(node, "sizeNbBits", v.sizeNbBits);
    take(node, "useEfficientCoding", v.useEfficientCoding);
    return v;
}

namespace zel::bifs {

float readCodedFloat(zelBitParser& bits, const char* name) {
    const zelUInt32 mantissaLength = bits.getBits(4, "mantissaLength");
    // A zero length ends the value after these 4 bits: no exponent length or sign follows.
    if (mantissaLength == 0)
        return 0.0f;
    const zelUInt32 exponentLength = bits.getBits(3, "exponentLength");
    const bool negative = bits.getBits(1, "mantissaSign") != 0;
    // The fraction's top 14 bits as an integer, its leading zeros not written.
    const zelUInt32 fraction = bits.getBits(mantissaLength - 1, name ? name : "mantissa");
    int exponent = 0;
    if (exponentLength > 0) {
        const bool exponentNegative = bits.getBits(1, "exponentSign") != 0;
        // The top bit is implied, so length 1 gives a magnitude of 1 and length 7 spans 64 to 127.
        // An exponent of 0 is coded by length 0 alone.
        const zelUInt32 magnitude =
            (1u << (exponentLength - 1)) | bits.getBits(exponentLength - 1, "exponent");
        exponent = exponentNegative ? -static_cast<int>(magnitude) : static_cast<int>(magnitude);
    }
    // Fraction 8192 with exponent 3 gives 1.5 * 8 = 12. The divisor stays 16384 however few bits
    // were read: a mantissaLength of 3 with the bits 10 gives 1 + 2 / 16384, not 1 + 2 / 4.
    const float value = std::ldexp(1.0f + static_cast<float>(fraction) / 16384.0f, exponent);
    return negative ? -value : value;
}

// Spreads the codes evenly from min to max: with 8 bits over 0 to 1, code 255 gives 1.0 and code
// 128 gives 128 / 255, about 0.502.
float dequantize(zelUInt32 v, float min, float max, zelInt32 nbBits, bool floatDivisor) {
    double divisor = static_cast<double>((std::int64_t{1} << nbBits) - 1);
    // Rounding to float changes the divisor only from 25 bits up: 2^24 - 1 is exact as a float,
    // while 2^25 - 1 becomes 33554432.
    if (floatDivisor)
        divisor = static_cast<float>(divisor);
    // Taken in double because the default bounds -maxFloat and maxFloat lie 2 * maxFloat apart,
    // which is infinite as a float.
    const double range = static_cast<double>(max) - static_cast<double>(min);
    return static_cast<float>(static_cast<double>(min) + static_cast<double>(v) * range / divisor);
}

namespace {

// One quantized component range: the bits of each value and its bounds.
struct Range {
    zelInt32 nbBits;
    float min;
    float max;
};

// The range narrowed by the coding entry's own bounds, where it has them.
Range clamped(const FieldCodingEntry* entry, zelInt32 nbBits, float min, float max) {
    // Entry bounds of 0 to 1 and parameters of -5 to 0.5 leave 0 to 0.5. The width stays the same,
    // so a narrower range means finer steps.
    if (entry->hasBounds) {
        min = std::max(entry->min[0], min);
        max = std::min(entry->max[0], max);
    }
    return Range{nbBits, min, max};
}

zelQuantized readComponents(zelBifsDecoder& decoder, int n, const Range* ranges,
                            const char* const* names, float* out, bool floatDivisor = false) {
    // Every width is checked before the first bit is read, so a bad one in a later component
    // leaves the stream position and out untouched.
    for (int i = 0; i < n; ++i) {
        if (!validWidth(ranges[i].nbBits))
            return zelQuantized::bad;
    }
    for (int i = 0; i < n; ++i) {
        const zelUInt32 v = decoder.getBits(static_cast<zelUInt32>(ranges[i].nbBits), names[i]);
        out[i] = dequantize(v, ranges[i].min, ranges[i].max, ranges[i].nbBits, floatDivisor);
    }
    return zelQuantized::yes;
}

// Gives all n components one shared range; the array below holds four, so n must not exceed 4.
zelQuantized readSame(zelBifsDecoder& decoder, int n, Range range, const char* const* names,
                      float* out, bool floatDivisor = false) {
    const Range ranges[4] = {range, range, range, range};
    return readComponents(decoder, n, ranges, names, out, floatDivisor);
}

// Each category has its own switch in q, tested before anything is read. Draw order, angle and key
// are narrowed by the entry's bounds through clamped; colour, scale and size use the parameters'
// range alone. entry must not be null, which readQuantizedFloats checks.
zelQuantized readFloat(zelBifsDecoder& decoder, const zelQuantizationValues& q,
                       const FieldCodingEntry* entry, float* out) {
    switch (entry->quantCategory) {
    case 3: {
        static const char* const names[] = {"quantized draw order"};
        if (!q.drawOrderQuant)
            return zelQuantized::no;
        return readSame(decoder, 1,
                        clamped(entry, q.drawOrderNbBits, q.drawOrderMin, q.drawOrderMax), names,
                        out);
    }
    case 4: {
        static const char* const names[] = {"quantized color"};
        if (!q.colorQuant)
            return zelQuantized::no;
        return readSame(decoder, 1, Range{q.colorNbBits, q.colorMin, q.colorMax}, names, out);
    }
    case 6: {
        static const char* const names[] = {"quantized angle"};
        if (!q.angleQuant)
            return zelQuantized::no;
        return readSame(decoder, 1, clamped(entry, q.angleNbBits, q.angleMin, q.angleMax), names,
                        out);
    }
    case 7: {
        static const char* const names[] = {"quantized scale"};
        if (!q.scaleQuant)
            return zelQuantized::no;
        return readSame(decoder, 1, Range{q.scaleNbBits, q.scaleMin, q.scaleMax}, names, out);
    }
    case 8: {
        static const char* const names[] = {"quantized key"};
        if (!q.keyQuant)
            return zelQuantized::no;
        return readSame(decoder, 1, clamped(entry, q.keyNbBits, q.keyMin, q.keyMax), names, out);
    }
    // Both size categories share one rule here and in readVec2f, but readVec3f accepts only 11 and
    // answers no for 12.
    case 11:
    case 12: {
        static const char* const names[] = {"quantized size"};
        if (!q.sizeQuant)
            return zelQuantized::no;
        return readSame(decoder, 1, Range{q.sizeNbBits, q.sizeMin, q.sizeMax}, names, out);
    }
    default:
        return zelQuantized::no;
    }
}

zelQuantized readVec2f(zelBifsDecoder& decoder, const zelQuantizationValues& q,
                       const FieldCodingEntry* entry, float* out) {
    switch (entry->quantCategory) {
    case 2: {
        static const char* const names[] = {"quantized x", "quantized y"};
        if (!q.position2DQuant)
            return zelQuantized::no;
        const Range ranges[] = {{q.position2DNbBits, q.position2DMin[0], q.position2DMax[0]},
                                {q.position2DNbBits, q.position2DMin[1], q.position2DMax[1]}};
        // Each axis has its own bounds under one common width. The last argument rounds the
        // divisor to float, as for 3D positions.
        return readComponents(decoder, 2, ranges, names, out, true);
    }
    case 5: {
        static const char* const names[] = {"quantized tex coord x", "quantized tex coord y"};
        if (!q.textureCoordinateQuant)
            return zelQuantized::no;
        return readSame(
            decoder, 2,
            Range{q.textureCoordinateNbBits, q.textureCoordinateMin, q.textureCoordinateMax}, names,
            out);
    }
    case 7: {
        static const char* const names[] = {"quantized scale x", "quantized scale y"};
        if (!q.scaleQuant)
            return zelQuantized::no;
        return readSame(decoder, 2, Range{q.scaleNbBits, q.scaleMin, q.scaleMax}, names, out);
    }
    case 11:
    case 12: {
        static const char* const names[] = {"quantized size x", "quantized size y"};
        if (!q.sizeQuant)
            return zelQuantized::no;
        return readSame(decoder, 2, Range{q.sizeNbBits, q.sizeMin, q.sizeMax}, names, out);
    }
    default:
        return zelQuantized::no;
    }
}

zelQuantized readVec3f(zelBifsDecoder& decoder, const zelQuantizationValues& q,
                       const FieldCodingEntry* entry, float* out) {
    switch (entry->quantCategory) {
    case 1: {
        static const char* const names[] = {"quantized value X", "quantized value Y",
                                            "quantized value Z"};
        if (!q.position3DQuant)
            return zelQuantized::no;
        const Range ranges[] = {{q.position3DNbBits, q.position3DMin[0], q.position3DMax[0]},
                                {q.position3DNbBits, q.position3DMin[1], q.position3DMax[1]},
                                {q.position3DNbBits, q.position3DMin[2], q.position3DMax[2]}};
        return readComponents(decoder, 3, ranges, names, out, true);
    }
    case 7: {
        static const char* const names[] = {"quantized scale x", "quantized scale y",
                                            "quantized scale z"};
        if (!q.scaleQuant)
            return zelQuantized::no;
        return readSame(decoder, 3, Range{q.scaleNbBits, q.scaleMin, q.scaleMax}, names, out);
    }
    case 9: {
        if (!q.normalQuant)
            return zelQuantized::no;
        float normal[3];
        // This path bypasses validWidth; readQuantizedNormal applies its own, stricter limit on
        // the width.
        if (!readQuantizedNormal(decoder, q.normalNbBits, 2, normal))
            return zelQuantized::bad;
        // The vector already has a length near 1; dividing once more in double trims the error
        // that rounding its components to float left.
        const double length =
            std::sqrt(double(normal[0]) * normal[0] + double(normal[1]) * normal[1] +
                      double(normal[2]) * normal[2]);
        for (int i = 0; i < 3; ++i)
            out[i] = length > 0.0 ? static_cast<float>(normal[i] / length) : normal[i];
        return zelQuantized::yes;
    }
    case 11: {
        static const char* const names[] = {"quantized size X", "quantized size Y",
                                            "quantized size Z"};
        if (!q.sizeQuant)
            return zelQuantized::no;
        return readSame(decoder, 3, Range{q.sizeNbBits, q.sizeMin, q.sizeMax}, names, out);
    }
    default:
        return zelQuantized::no;
    }
}

zelQuantized readRotation(zelBifsDecoder& decoder, const zelQuantizationValues& q, float* out) {
    if (!q.normalQuant)
        return zelQuantized::no;
    float quaternion[4];
    if (!readQuantizedNormal(decoder, q.normalNbBits, 3, quaternion))
        return zelQuantized::bad;
    // Rounding can leave the component just past 1, where acos would return NaN.
    const double q0 = std::clamp(static_cast<double>(quaternion[0]), -1.0, 1.0);
    const double angle = 2.0 * std::acos(q0);
    const double s = std::sin(angle / 2.0);
    // s vanishes at an angle of 0 and also at 2 pi, reached when the first component is -1;
    // dividing by it would give a meaningless axis.
    if (std::fabs(s) > 1e-12) {
        for (int i = 0; i < 3; ++i)
            out[i] = static_cast<float>(quaternion[i + 1] / s);
    } else {
        // No rotation: any axis will do.
        out[0] = 0.0f;
        out[1] = 0.0f;
        out[2] = 1.0f;
    }
    out[3] = static_cast<float>(angle);
    return zelQuantized::yes;
}

} // namespace

// Rebuilds a unit vector of n + 1 components from the index of one of them and the ratios of the
// others to it. The indexed component becomes 1 / sqrt(1 + the squared ratios), and each other
// component is its ratio times that.
bool readQuantizedNormal(zelBifsDecoder& decoder, zelInt32 nbBits, int n, float* out) {
    // With fewer than 2 bits the components have no range.
    if (nbBits < 2 || nbBits > 31 || n < 2 || n > 3)
        return false;
    // Encoders write a normal's direction bit before the orientation.
    double sign = 1.0;
    // A quaternion has no such bit and needs none, since q and -q are the same rotation. The n
    // test must come first, as the read consumes a bit.
    if (n == 2 && decoder.getBits(1, nullptr))
        sign = -1.0;
    // Two bits can name 0 to 3, but a normal has only components 0 to 2; index 3 would write past
    // its out.
    const zelUInt32 orientation = decoder.getBits(2, nullptr);
    if (orientation > static_cast<zelUInt32>(n))
        return false;
    // half is the code of ratio 0. At 8 bits it is 128 and the divisor 127, so code 255 gives c =
    // 1, and code 0 gives -128 / 127, just beyond -1. At 1 bit the divisor would be 0.
    const double half = static_cast<double>(std::int64_t{1} << (nbBits - 1));
    const double divisor = static_cast<float>(half - 1.0);
    double t[3] = {};
    // Starts at 1 for the indexed component, whose ratio to itself is 1.
    double sum = 1.0;
    for (int i = 0; i < n; ++i) {
        const double u = decoder.getBits(static_cast<zelUInt32>(nbBits), nullptr);
        const double c = (u - half) / divisor;
        t[i] = std::tan(c * 0.7853982);
        sum += t[i] * t[i];
    }
    const double d = sign / std::sqrt(sum);
    out[orientation] = static_cast<float>(d);
    // The others follow the indexed one cyclically. For n = 2, no sign, orientation 2 and the
    // 8-bit codes 128 and 255, t is 0 and 1, d is 0.7071, and out becomes 0, 0.7071, 0.7071.
    for (int i = 0; i < n; ++i)
        out[(orientation + 1 + static_cast<zelUInt32>(i)) % static_cast<zelUInt32>(n + 1)] =
            static_cast<float>(d * t[i]);
    return true;
}

zelQuantized readQuantizedFloats(zelBifsDecoder& decoder, zelUInt8 elementType,
                                 const FieldCodingEntry* entry, float* out) {
    const zelQuantizationValues* q = decoder.getQuantization();
    if (!q || !entry || entry->quantCategory == 0)
        return zelQuantized::no;
    // Floats and vectors are sorted further by category; colours and rotations need only a nonzero
    // one.
    switch (elementType) {
    case zel::fieldType::SFFloat:
        return readFloat(decoder, *q, entry, out);
    case zel::fieldType::SFVec2f:
        return readVec2f(decoder, *q, entry, out);
    case zel::fieldType::SFVec3f:
        return readVec3f(decoder, *q, entry, out);
    case zel::fieldType::SFColor: {
        static const char* const names[] = {"quantized value R", "quantized value G",
                                            "quantized value B"};
        if (!q->colorQuant)
            return zelQuantized::no;
        return readSame(decoder, 3, Range{q->colorNbBits, q->colorMin, q->colorMax}, names, out);
    }
    case zel::fieldType::SFRotation:
        return readRotation(decoder, *q, out);
    default:
        return zelQuantized::no;
    }
}

// The current parameters only have to exist: none of their values is used, and the width and
// minimum come from the entry.
zelQuantized readQuantizedInt32(zelBifsDecoder& decoder, const FieldCodingEntry* entry,
                                zelInt32& out) {
    if (!decoder.getQuantization() || !entry || entry->quantCategory != 13)
        return zelQuantized::no;
    if (entry->nbBits < 1 || entry->nbBits > 32)
        return zelQuantized::bad;
    const zelUInt32 v = decoder.getBits(entry->nbBits, "LSQ value");
    // The minimum is a float of the coding table; kept inside the integers.
    const double minimum =
        std::clamp(std::trunc(static_cast<double>(entry->min[0])), -2147483648.0, 2147483647.0);
    const auto offset = static_cast<std::int64_t>(minimum);
    // Added in 64 bits and then cut to 32, so a sum out of range wraps: code 3 with minimum -5
    // gives -2, and code 4294967295 with minimum 1 gives 0.
    out = static_cast<zelInt32>(static_cast<zelUInt32>(static_cast<std::int64_t>(v) + offset));
    return zelQuantized::yes;
}

} // namespace zel::bifs
