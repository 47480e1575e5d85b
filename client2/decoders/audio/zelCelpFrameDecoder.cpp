/*
 * Holds the CELP factory, which answers null here, and a cosine table filled inside a
 * function-local static, whose initialisation the language makes thread-safe.
 */
#include "client2/decoders/audio/zelCelpFrameDecoder.h"

#include <array>
#include <cmath>

std::unique_ptr<zelCelpFrameDecoder> createCelpFrameDecoder() {
    return nullptr;
}

const double* celpCosineTable() {
    static const std::array<double, celpCosineTableSize> table = [] {
        std::array<double, celpCosineTableSize> values{};
        for (int i = 0; i < celpCosineTableSize; ++i)
            values[i] = -2.0 * std::cos(0.005 * i);
        return values;
    }();
    return table.data();
}
