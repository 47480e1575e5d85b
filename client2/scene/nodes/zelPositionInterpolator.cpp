#include "client2/scene/nodes/zelNodes.h"

// Stand-in interpolation, linear between the keys around the fraction, until
// the interpolator behaviour of every interpolator type lands: it lets routed
// scenes move now. Keys are searched from the start; a fraction below the first
// key gives the first value, at or past the last key the last value.
void zelPositionInterpolator::handleEvent(zelField* field) {
    if (!field)
        return;
    const float fraction = set_fraction.getValue();
    const zelInt32 keys = key.getFloatCount();
    if (keys == 0)
        return;
    const float* k = key.getValues();
    zelInt32 lo = 0;
    zelInt32 hi = 0;
    bool found = false;
    for (zelInt32 i = 1; i < keys; ++i) {
        if (k[lo] <= fraction && fraction < k[i]) {
            hi = i;
            found = true;
            break;
        }
        lo = i;
    }
    if (!found)
        lo = hi = fraction < k[0] ? 0 : keys - 1;
    const float* low = keyValue.getElement(lo);
    if (!low)
        return;
    const float* high = keyValue.getElement(hi);
    float out[3] = {low[0], low[1], low[2]};
    if (lo != hi && high) {
        const float t = (fraction - k[lo]) / (k[hi] - k[lo]);
        for (int c = 0; c < 3; ++c)
            out[c] = low[c] * (1.0f - t) + high[c] * t;
    }
    value_changed.setTimeStamp(field->getTimeStamp());
    value_changed.setValueArray(out);
}
