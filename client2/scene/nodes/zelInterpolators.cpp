// The event handlers of the eight keyframe interpolators: each turns the
// current set_fraction, key and keyValue into value_changed, whichever of the
// three received the event.

#include "client2/scene/nodes/zelNodes.h"
#include "runtime/zelTraceRegistry.h"

#include <cmath>
#include <memory>
#include <new>

namespace {

// The keys around a fraction: lo == hi outside the keys or with one key.
struct KeySpan {
    zelInt32 lo = 0;
    zelInt32 hi = 0;
    float t = 0.0f;
};

// False when there is no key. A pair is taken only where lower <= f < upper,
// so equal keys hand over to the later value and a NaN fraction finds none.
bool findKeys(zelMFFloat& key, float fraction, KeySpan& span) {
    const zelInt32 keys = key.getFloatCount();
    if (keys <= 0)
        return false;
    zelMFIteratorFloat& it = key.iterator();
    it.reset();
    float lower = *it.next();
    zelInt32 lowerIndex = 0;
    for (zelInt32 i = 1; i < keys && it.hasNext(); ++i) {
        const float upper = *it.next();
        if (lower <= fraction && fraction < upper) {
            span.lo = i - 1;
            span.hi = i;
            span.t = (fraction - lower) / (upper - lower);
            return true;
        }
        lower = upper;
        lowerIndex = i;
    }
    span.lo = span.hi = fraction < key.getValues()[0] ? 0 : lowerIndex;
    span.t = 0.0f;
    return true;
}

// The numbers of key k's value(s), or null unless all of them lie inside
// keyValue (a short keyValue must not be read past its end).
const float* valueAt(const zelMFFloat& keyValue, zelInt32 k, zelInt32 numbers) {
    const zelInt64 first = static_cast<zelInt64>(k) * numbers;
    if (k < 0 || numbers <= 0 || first + numbers > keyValue.getFloatCount())
        return nullptr;
    return keyValue.getValues() + first;
}

void lerp(const float* low, const float* high, float t, zelInt32 n, float* out) {
    for (zelInt32 i = 0; i < n; ++i)
        out[i] = low[i] * (1.0f - t) + high[i] * t;
}

// The single-value output of Color, Position and Position2D (c numbers); false
// when nothing was sent.
template <typename Out>
bool interpolateVector(zelField* field, zelMFFloat& key, zelMFFloat& keyValue, float fraction,
                       Out& valueChanged, zelInt32 c, KeySpan& span) {
    if (!findKeys(key, fraction, span))
        return false;
    const float* low = valueAt(keyValue, span.lo, c);
    const float* high = valueAt(keyValue, span.hi, c);
    if (!low || !high)
        return false;
    float out[3];
    lerp(low, high, span.lo == span.hi ? 0.0f : span.t, c, out);
    valueChanged.setTimeStamp(field->getTimeStamp());
    valueChanged.setValueArray(out);
    return true;
}

// Coordinate, Coordinate2D and Normal: n values of c numbers per key.
void interpolateList(zelField* field, zelMFFloat& key, zelMFFloat& keyValue, float fraction,
                     zelMFFloat& valueChanged, zelInt32 c, bool normalize) {
    const zelInt32 keys = key.getFloatCount();
    if (keys <= 0)
        return;
    const zelInt32 n = keyValue.getCount() / keys;
    KeySpan span;
    if (n <= 0 || !findKeys(key, fraction, span))
        return;
    const zelInt32 numbers = n * c;
    const float* low = valueAt(keyValue, span.lo, numbers);
    const float* high = valueAt(keyValue, span.hi, numbers);
    if (!low || !high)
        return;
    valueChanged.setTimeStamp(field->getTimeStamp());
    if (span.lo == span.hi) {
        valueChanged.setValues(const_cast<float*>(low), numbers, true);
        return;
    }
    std::unique_ptr<float[]> out(new (std::nothrow) float[static_cast<size_t>(numbers)]);
    if (!out)
        return;
    lerp(low, high, span.t, numbers, out.get());
    if (normalize) {
        for (zelInt32 v = 0; v + 2 < numbers; v += 3) {
            float* p = out.get() + v;
            const float square = p[0] * p[0] + p[1] * p[1] + p[2] * p[2];
            if (square > 0.0001f) {
                const float scale = 1.0f / std::sqrt(square);
                p[0] *= scale;
                p[1] *= scale;
                p[2] *= scale;
            }
        }
    }
    valueChanged.setValues(out.get(), numbers, true);
}

struct Quaternion {
    float w, x, y, z;
};

Quaternion quaternionOf(const float* rotation) {
    const float half = rotation[3] * 0.5f;
    const float s = std::sin(half);
    return {std::cos(half), s * rotation[0], s * rotation[1], s * rotation[2]};
}

} // namespace

void zelColorInterpolator::handleEvent(zelField* field) {
    KeySpan span;
    if (field)
        interpolateVector(field, key, keyValue, set_fraction.getValue(), value_changed, 3, span);
}

void zelPositionInterpolator::handleEvent(zelField* field) {
    if (!field)
        return;
    const float fraction = set_fraction.getValue();
    KeySpan span;
    // The value is sent first; the cascade may end this node, so it is watched.
    const zelFieldWatch self(this);
    if (!interpolateVector(field, key, keyValue, fraction, value_changed, 3, span) ||
        !self.isAlive() || !isTraceOn(this, zel::trace::detail))
        return;
    zelOStream& out = getTraceRegistry()->getStream(this);
    out.print(" #### PositionInterpolator updated ### ");
    if (span.lo != span.hi) {
        out.print("key1= ").printInt(span.lo).print(", key2= ").printInt(span.hi);
        out.print(", t=").printDouble(fraction).print(", ");
    }
    const float* v = value_changed.getValue();
    out.printDouble(v[0]).print(" ").printDouble(v[1]).print(" ").printDouble(v[2]).print("\n");
}

void zelPositionInterpolator2D::handleEvent(zelField* field) {
    KeySpan span;
    if (field)
        interpolateVector(field, key, keyValue, set_fraction.getValue(), value_changed, 2, span);
}

void zelScalarInterpolator::handleEvent(zelField* field) {
    if (!field)
        return;
    KeySpan span;
    if (!findKeys(key, set_fraction.getValue(), span))
        return;
    // A missing value counts as 0.
    const float* low = valueAt(keyValue, span.lo, 1);
    const float* high = valueAt(keyValue, span.hi, 1);
    const float a = low ? *low : 0.0f;
    const float b = high ? *high : 0.0f;
    value_changed.setTimeStamp(field->getTimeStamp());
    value_changed.setValue(span.lo == span.hi ? a : a * (1.0f - span.t) + b * span.t);
}

void zelCoordinateInterpolator::handleEvent(zelField* field) {
    if (field)
        interpolateList(field, key, keyValue, set_fraction.getValue(), value_changed, 3, false);
}

void zelCoordinateInterpolator2D::handleEvent(zelField* field) {
    if (field)
        interpolateList(field, key, keyValue, set_fraction.getValue(), value_changed, 2, false);
}

void zelNormalInterpolator::handleEvent(zelField* field) {
    if (field)
        interpolateList(field, key, keyValue, set_fraction.getValue(), value_changed, 3, true);
}

// Spherical interpolation along the shorter arc between the two key rotations.
void zelOrientationInterpolator::handleEvent(zelField* field) {
    if (!field)
        return;
    KeySpan span;
    if (!findKeys(key, set_fraction.getValue(), span))
        return;
    const float* low = valueAt(keyValue, span.lo, 4);
    const float* high = valueAt(keyValue, span.hi, 4);
    if (!low || !high)
        return;
    float out[4] = {low[0], low[1], low[2], low[3]};
    if (span.lo != span.hi) {
        const Quaternion a = quaternionOf(low);
        Quaternion b = quaternionOf(high);
        float d = a.w * b.w + a.x * b.x + a.y * b.y + a.z * b.z;
        if (d < 0.0f) {
            b = {-b.w, -b.x, -b.y, -b.z};
            d = -d;
        }
        const float t = span.t;
        float wa = 1.0f - t;
        float wb = t;
        if (1.0 - static_cast<double>(d) > 0.0001) {
            const float theta = std::acos(d);
            const float s = 1.0f / std::sin(theta);
            wa = std::sin((1.0f - t) * theta) * s;
            wb = std::sin(t * theta) * s;
        }
        const Quaternion r{wa * a.w + wb * b.w, wa * a.x + wb * b.x, wa * a.y + wb * b.y,
                           wa * a.z + wb * b.z};
        // The linear weights leave r short of unit length; angle and axis are read
        // from its direction alone (atan2 of the half-angle's sine and cosine), so
        // the shortfall does not lengthen the angle or shorten the axis, and small
        // turns stay exact where acos of a number near 1 would not.
        const double sine =
            std::sqrt(static_cast<double>(r.x) * r.x + static_cast<double>(r.y) * r.y +
                      static_cast<double>(r.z) * r.z);
        out[3] = static_cast<float>(2.0 * std::atan2(sine, static_cast<double>(r.w)));
        // Without a turn the axis is undefined: keep the lower key's.
        if (sine > 1e-12) {
            out[0] = static_cast<float>(r.x / sine);
            out[1] = static_cast<float>(r.y / sine);
            out[2] = static_cast<float>(r.z / sine);
        }
    }
    value_changed.setTimeStamp(field->getTimeStamp());
    value_changed.setValueArray(out);
}
