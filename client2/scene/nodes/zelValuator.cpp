// The Valuator's conversion of one input value into every output type, through
// the factor and offset of each component.

#include "client2/scene/nodes/zelNodes.h"

#include <cfloat>
#include <cstdio>
#include <limits>
#include <string>

namespace {

// Only outputs that feed a route are written.
bool routed(const zelField& out) {
    return out.getRouteTargetCount() > 0;
}

// "%f" writes six decimals, so 0.5 becomes "0.500000". The largest float needs 39 digits before
// the point, which still fits the buffer.
std::string textOf(float value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", static_cast<double>(value));
    return text;
}

// The first four numbers of a list input; missing ones read as 0.
void firstFour(const zelField& field, double out[4]) {
    out[0] = out[1] = out[2] = out[3] = 0.0;
    // Integer lists need their own branch because the other list types are read as a flat run of
    // floats. Element borders do not count: an MFVec2f holding (1, 2) and (3, 4) gives 1, 2, 3, 4.
    if (field.getTypeCode() == zel::fieldType::MFInt32) {
        const auto& list = static_cast<const zelMFInt32&>(field);
        for (zelInt32 i = 0; i < 4 && i < list.getCount(); ++i)
            out[i] = list.getValue(i);
        return;
    }
    const auto& list = static_cast<const zelMFFloat&>(field);
    for (zelInt32 i = 0; i < 4 && i < list.getFloatCount(); ++i)
        out[i] = list.getValues()[i];
}

// Toward zero, held inside the integer range (a float past it has no integer).
zelInt32 truncated(float value) {
    // NaN is the one value unequal to itself. It must be caught first, as it would pass both range
    // tests and reach a cast that is undefined for it.
    if (!(value == value))
        return 0;
    // This is the largest float below 2^31, so it and everything above it give the integer
    // maximum.
    if (value >= 2147483520.0f)
        return std::numeric_limits<zelInt32>::max();
    if (value <= -2147483648.0f)
        return std::numeric_limits<zelInt32>::min();
    // 2.9 gives 2 and -2.9 gives -2.
    return static_cast<zelInt32>(value);
}

// A time held as a float, past whose range it stays at the largest float.
float narrowed(double value) {
    // Infinities are held at the limits too, while NaN fails both tests and stays NaN.
    if (value > FLT_MAX)
        return FLT_MAX;
    if (value < -FLT_MAX)
        return -FLT_MAX;
    return static_cast<float>(value);
}

} // namespace

// Picks the conversion by the type of the received field, computes four components as input *
// factor + offset, then writes them to the routed outputs. Factors, offsets and Sum are read
// before the first write, so a cascade started by one output cannot change the values of the next.
void zelValuator::handleEvent(zelField* field) {
    if (!field)
        return;
    const float f[4] = {Factor1.getValue(), Factor2.getValue(), Factor3.getValue(),
                        Factor4.getValue()};
    const float o[4] = {Offset1.getValue(), Offset2.getValue(), Offset3.getValue(),
                        Offset4.getValue()};
    const bool summed = Sum.getValue();
    float v[4] = {0.0f, 0.0f, 0.0f, 0.0f}; // x, y, z, w
    bool single = true;
    switch (field->getTypeCode()) {
    case zel::fieldType::SFBool:
    case zel::fieldType::SFInt32:
    case zel::fieldType::SFFloat:
    case zel::fieldType::SFTime: {
        // Held as a double so that an integer such as 16777217, which no float can hold, stays
        // exact until the result is narrowed.
        double number = 0.0;
        if (field->getTypeCode() == zel::fieldType::SFBool)
            number = static_cast<zelSFBool*>(field)->getValue() ? 1.0 : 0.0;
        else if (field->getTypeCode() == zel::fieldType::SFInt32)
            number = static_cast<zelSFInt32*>(field)->getValue();
        else if (field->getTypeCode() == zel::fieldType::SFFloat)
            number = static_cast<zelSFFloat*>(field)->getValue();
        else
            number = static_cast<zelSFTime*>(field)->getValue();
        // The one number feeds all four components: input 2 with factors 1, 2, 3, 4 and offsets 0
        // gives 2, 4, 6, 8.
        for (int i = 0; i < 4; ++i)
            v[i] = narrowed(number * f[i] + o[i]);
        break;
    }
    case zel::fieldType::SFVec2f: {
        const float* in = static_cast<zelSFVec2f*>(field)->getValue();
        v[0] = in[0] * f[0] + o[0];
        v[1] = in[1] * f[1] + o[1];
        // Components the input lacks count as 0, which leaves just their offset.
        v[2] = o[2];
        v[3] = o[3];
        break;
    }
    case zel::fieldType::SFVec3f:
    case zel::fieldType::SFColor:
    case zel::fieldType::SFRotation: {
        // SFColor shares the zelSFVec3f cast; a fourth number exists to be read in a rotation
        // alone.
        const bool rotation = field->getTypeCode() == zel::fieldType::SFRotation;
        const float* in = rotation ? static_cast<zelSFRotation*>(field)->getValue()
                                   : static_cast<zelSFVec3f*>(field)->getValue();
        for (int i = 0; i < 3; ++i)
            v[i] = in[i] * f[i] + o[i];
        v[3] = rotation ? in[3] * f[3] + o[3] : o[3];
        break;
    }
    case zel::fieldType::MFInt32:
    case zel::fieldType::MFFloat:
    case zel::fieldType::MFVec2f:
    case zel::fieldType::MFVec3f:
    case zel::fieldType::MFColor:
    case zel::fieldType::MFRotation: {
        double in[4];
        firstFour(*field, in);
        for (int i = 0; i < 4; ++i)
            v[i] = narrowed(in[i] * f[i] + o[i]);
        single = false;
        break;
    }
    default:
        // Strings, and anything else, give no output.
        return;
    }
    const float x = v[0];
    // Float addition rounds at each step, so another order could change the last digits.
    const float s = v[3] + v[2] + v[1] + v[0];
    // Copied now, because field may be gone once a write has deleted the node.
    const double stamp = field->getTimeStamp();
    const zelFieldWatch self(this);
    // Each write may run a cascade that deletes this node.
    const auto write = [&](zelField& out, auto&& setter) {
        // The alive test has to come first, since out is a member of this node. The stamp is set
        // before the value so that the routes see both together.
        if (self.isAlive() && routed(out)) {
            out.setTimeStamp(stamp);
            setter();
        }
    };
    // With Sum on, components 1, 2, 3, 4 turn into 10 in each place. The boolean, integer, float
    // and time outputs still take x, here 1.
    const float triple[3] = {summed ? s : v[0], summed ? s : v[1], summed ? s : v[2]};
    const float quad[4] = {summed ? s : v[0], summed ? s : v[1], summed ? s : v[2],
                           summed ? s : v[3]};
    // Values closer to zero than 0.00001 count as FALSE, and so does NaN.
    write(outSFBool, [&] { outSFBool.setValue(x >= 0.00001f || x <= -0.00001f); });
    write(outSFInt32, [&] { outSFInt32.setValue(truncated(x)); });
    write(outSFFloat, [&] { outSFFloat.setValue(x); });
    write(outSFTime, [&] { outSFTime.setValue(static_cast<double>(x)); });
    write(outSFColor, [&] { outSFColor.setValueArray(triple); });
    write(outSFVec2f, [&] { outSFVec2f.setValueArray(triple); });
    write(outSFVec3f, [&] { outSFVec3f.setValueArray(triple); });
    write(outSFRotation, [&] { outSFRotation.setValueArray(quad); });
    // A list input stops here and leaves the string and list outputs untouched.
    if (!single)
        return;
    write(outSFString, [&] { outSFString.setValue(textOf(summed ? s : x).c_str()); });
    write(outMFInt32, [&] {
        zelMFInt32 one;
        one.storeAppend(truncated(x));
        outMFInt32.assign(&one);
    });
    // The list outputs take the components as they are, without Sum. The count passed below is the
    // number of floats in one element of the type.
    float values[4] = {v[0], v[1], v[2], v[3]};
    write(outMFFloat, [&] { outMFFloat.setValues(values, 1, true); });
    write(outMFVec2f, [&] { outMFVec2f.setValues(values, 2, true); });
    write(outMFVec3f, [&] { outMFVec3f.setValues(values, 3, true); });
    write(outMFColor, [&] { outMFColor.setValues(values, 3, true); });
    write(outMFRotation, [&] { outMFRotation.setValues(values, 4, true); });
    write(outMFString, [&] {
        // Unlike the other lists, this one gets four entries, one text per component.
        zelSFString texts[4];
        for (int i = 0; i < 4; ++i)
            texts[i].setText(textOf(v[i]).c_str());
        outMFString.setValues(texts, 4);
    });
}
