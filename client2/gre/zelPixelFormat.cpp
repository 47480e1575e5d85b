/*
 * Converts a rectangle of pixels from one format to another and scales it to the destination size
 * by picking the nearest source pixel, without blending. zelConvertPixels asks choose for a
 * function that converts a single pixel, which also decides whether the pair of formats is
 * supported at all. It then has axisSteps work out, for columns and for rows, how far to move in
 * the source after each destination pixel. The same choose answers zelPixelConversionExists, so
 * the query and the conversion agree on the formats.
 */
#include "client2/gre/zelPixelFormat.h"

#include <cstring>
#include <vector>

namespace {

// Bytes a pixel, indexed by the format number. The order must follow the format constants, and
// zelPixelA4R4G4B4 is the last one zelPixelFormatSize accepts.
constexpr zelInt32 sizes[] = {3, 4, 4, 1, 1, 1, 1, 1, 2, 1, 4, 4, 4, 2, 2, 2, 2};

using PixelFunction = void (*)(const zelUInt8* s, zelUInt8* d);

// Stores the low byte first whatever the byte order of the machine, and needs no alignment of d.
void put16(zelUInt8* d, zelUInt32 word) {
    d[0] = static_cast<zelUInt8>(word);
    d[1] = static_cast<zelUInt8>(word >> 8);
}

// Sources RGB, RGBA and ARGB read as (R, G, B, A).
template <int Format>
void readColor(const zelUInt8* s, zelUInt8& r, zelUInt8& g, zelUInt8& b, zelUInt8& a) {
    if (Format == zelPixelRGB) {
        r = s[0], g = s[1], b = s[2], a = 255;
    } else if (Format == zelPixelRGBA) {
        r = s[0], g = s[1], b = s[2], a = s[3];
    } else if (Format == zelPixelARGB) {
        a = s[0], r = s[1], g = s[2], b = s[3];
    } else if (Format == zelPixelGrey) {
        r = g = b = s[0], a = 255;
    } else {
        // Grey with alpha is what remains here, so a further source format needs a branch of its
        // own above.
        r = g = b = s[0], a = s[1];
    }
}

// Reverse turns round the byte order of the destination pixel alone: RGBA is written as A, B, G,
// R, and ARGB as B, G, R, A. The source is read in its normal order. Alpha is dropped for an RGB
// destination.
template <int Source, int Dest, bool Reverse> void convertColor(const zelUInt8* s, zelUInt8* d) {
    zelUInt8 r, g, b, a;
    readColor<Source>(s, r, g, b, a);
    if (Dest == zelPixelRGB) {
        if (Reverse) {
            d[0] = b, d[1] = g, d[2] = r;
        } else {
            d[0] = r, d[1] = g, d[2] = b;
        }
    } else if (Dest == zelPixelRGBA) {
        if (Reverse) {
            d[0] = a, d[1] = b, d[2] = g, d[3] = r;
        } else {
            d[0] = r, d[1] = g, d[2] = b, d[3] = a;
        }
    } else {
        if (Reverse) {
            d[0] = b, d[1] = g, d[2] = r, d[3] = a;
        } else {
            d[0] = a, d[1] = r, d[2] = g, d[3] = b;
        }
    }
}

// Grey to the 16-bit words: every bit of the word is written.
template <int Source, int Dest> void convertGreyTo16(const zelUInt8* s, zelUInt8* d) {
    // The grey value is cut to the width of each field by dropping its low bits: 128 gives 16, 32
    // and 16 in R5G6B5, the word 0x8410. Plain grey brings no alpha, so the alpha bits are written
    // as zero.
    const zelUInt32 g = s[0];
    const zelUInt32 a = Source == zelPixelGreyAlpha ? s[1] : 0;
    if (Dest == zelPixelR5G6B5) {
        put16(d, (g >> 3) << 11 | (g >> 2) << 5 | g >> 3);
    } else if (Dest == zelPixelA4R4G4B4) {
        put16(d, (a >> 4) << 12 | (g >> 4) << 8 | (g >> 4) << 4 | g >> 4);
    } else {
        // The single alpha bit is set from an alpha of 128 upwards.
        put16(d, (a >> 7) << 15 | (g >> 3) << 10 | (g >> 3) << 5 | g >> 3);
    }
}

void copy1(const zelUInt8* s, zelUInt8* d) {
    d[0] = s[0];
}
void copy2(const zelUInt8* s, zelUInt8* d) {
    d[0] = s[0];
    d[1] = s[1];
}

template <int Source, bool Reverse> PixelFunction colorTo(zelInt32 dest) {
    switch (dest) {
    case zelPixelRGB:
        return convertColor<Source, zelPixelRGB, Reverse>;
    case zelPixelRGBA:
        return convertColor<Source, zelPixelRGBA, Reverse>;
    case zelPixelARGB:
        return convertColor<Source, zelPixelARGB, Reverse>;
    default:
        return nullptr;
    }
}

template <int Source> PixelFunction greyTo16(zelInt32 dest) {
    switch (dest) {
    case zelPixelR5G6B5:
        return convertGreyTo16<Source, zelPixelR5G6B5>;
    // Both formats share one converter, so the top bit of X1R5G5B5 receives the high bit of the
    // source alpha too.
    case zelPixelX1R5G5B5:
    case zelPixelA1R5G5B5:
        return convertGreyTo16<Source, zelPixelA1R5G5B5>;
    case zelPixelA4R4G4B4:
        return convertGreyTo16<Source, zelPixelA4R4G4B4>;
    default:
        return nullptr;
    }
}

template <int Source> PixelFunction fromSource(zelInt32 dest, bool reverse) {
    // Grey sources try the 16-bit words first. Reverse plays no part in those, so asking for it
    // gives the same word.
    if (Source == zelPixelGrey || Source == zelPixelGreyAlpha) {
        if (PixelFunction f = greyTo16<Source>(dest)) {
            return f;
        }
    }
    return reverse ? colorTo<Source, true>(dest) : colorTo<Source, false>(dest);
}

// Returns the converter for a pair of formats, or null when there is none. Colour sources reach
// RGB, RGBA and ARGB; grey sources reach those, the 16-bit words and their own format. The
// remaining formats can at most be copied to themselves.
PixelFunction choose(zelInt32 source, zelInt32 dest, bool reverse) {
    switch (source) {
    case zelPixelRGB:
        return fromSource<zelPixelRGB>(dest, reverse);
    case zelPixelRGBA:
        return fromSource<zelPixelRGBA>(dest, reverse);
    case zelPixelARGB:
        return fromSource<zelPixelARGB>(dest, reverse);
    case zelPixelGrey:
        if (dest == zelPixelGrey) {
            return reverse ? nullptr : copy1;
        }
        return fromSource<zelPixelGrey>(dest, reverse);
    case zelPixelGreyAlpha:
        if (dest == zelPixelGreyAlpha) {
            return reverse ? nullptr : copy2;
        }
        return fromSource<zelPixelGreyAlpha>(dest, reverse);
    default:
        break;
    }
    if (reverse || source != dest) {
        return nullptr;
    }
    if ((source >= zelPixelByte3 && source <= zelPixelByte9)) {
        return copy1;
    }
    if (source >= zelPixelR5G6B5 && source <= zelPixelA4R4G4B4) {
        return copy2;
    }
    return nullptr;
}

// Per-pixel source steps of one axis: destination index x reads the source index reached by
// adding steps[0 .. x-1] to 0.
std::vector<zelInt32> axisSteps(zelInt32 source, zelInt32 dest) {
    std::vector<zelInt32> index(static_cast<size_t>(dest) + 1);
    // The axis is treated as a line from (0, 0) to the last destination and source indices.
    // Enlarging 2 pixels to 4 gives the indices 0, 0, 1, 1 and so the steps 0, 1, 0, 0.
    zelBuildScaleIndex(0, 0, dest - 1, source - 1, index.data());
    // Pins the last destination pixel to the last source pixel. The reducing walk stops short of
    // the last source index and may not have filled this entry, as when 3 pixels become 2.
    index[static_cast<size_t>(dest) - 1] = source - 1;
    // The extra entry makes the final step 0, so the source position ends on a pixel inside the
    // source.
    index[static_cast<size_t>(dest)] = source - 1;
    std::vector<zelInt32> steps(static_cast<size_t>(dest));
    for (size_t x = 0; x < steps.size(); ++x) {
        steps[x] = index[x + 1] - index[x];
    }
    return steps;
}

} // namespace

bool zelPixelFormatSize(zelInt32 format, zelInt32& bytes) {
    if (format < 0 || format > zelPixelA4R4G4B4) {
        return false;
    }
    bytes = sizes[format];
    return true;
}

bool zelPixelConversionExists(zelInt32 sourceFormat, zelInt32 destFormat, bool reverse) {
    return choose(sourceFormat, destFormat, reverse) != nullptr;
}

// Walks a Bresenham line and writes the y for each x into table, which needs x1 - x0 + 1 entries
// and is indexed from 0 even when x0 is not. Equal lengths give a one-to-one mapping.
void zelBuildScaleIndex(zelInt32 x0, zelInt32 y0, zelInt32 x1, zelInt32 y1, zelInt32 table[]) {
    const zelInt32 dx = x1 - x0;
    const zelInt32 dy = y1 - y0;
    if (dx >= dy) {
        zelInt32 y = y0;
        zelInt32 error = 2 * dy - dx;
        table[0] = y0;
        for (zelInt32 x = 1; x <= dx; ++x) {
            // A positive error means the line has passed the midpoint to the next y; a tie stays
            // on the current one.
            if (error > 0) {
                ++y;
                error += 2 * (dy - dx);
            } else {
                error += 2 * dy;
            }
            table[x] = y;
        }
        return;
    }
    // Reducing: walk the transposed line and give each destination index the first source
    // index that maps to it.
    std::vector<zelInt32> along(static_cast<size_t>(dy) + 1);
    zelInt32 x = 0;
    zelInt32 error = 2 * dx - dy;
    along[0] = 0;
    for (zelInt32 y = 1; y <= dy; ++y) {
        if (error > 0) {
            ++x;
            error += 2 * (dx - dy);
        } else {
            error += 2 * dx;
        }
        along[static_cast<size_t>(y)] = x;
    }
    // Reducing 4 to 2 gives along = 0, 0, 1, 1 and table = 0, 2. Since x rises by at most one a
    // step, no destination index is skipped between two changes.
    table[0] = y0;
    zelInt32 previous = along[0];
    for (zelInt32 y = 0; y < dy; ++y) {
        if (along[static_cast<size_t>(y)] != previous) {
            previous = along[static_cast<size_t>(y)];
            table[previous] = y0 + y;
        }
    }
}

bool zelConvertPixels(const zelPixelBlit& blit) {
    if (blit.sourceReserved != 0 || blit.destReserved != 0) {
        return false;
    }
    const PixelFunction convert = choose(blit.sourceFormat, blit.destFormat, blit.reverse);
    zelInt32 sourceBytes = 0;
    zelInt32 destBytes = 0;
    if (convert == nullptr || !zelPixelFormatSize(blit.sourceFormat, sourceBytes) ||
        !zelPixelFormatSize(blit.destFormat, destBytes)) {
        return false;
    }
    // The sizes must be checked before axisSteps, which writes to index dest - 1 and so needs at
    // least one pixel.
    if (blit.sourceWidth <= 0 || blit.sourceHeight <= 0 || blit.destWidth <= 0 ||
        blit.destHeight <= 0 || blit.sourcePixels == nullptr || blit.destPixels == nullptr) {
        return false;
    }
    const std::vector<zelInt32> stepX = axisSteps(blit.sourceWidth, blit.destWidth);
    const std::vector<zelInt32> stepY = axisSteps(blit.sourceHeight, blit.destHeight);
    const auto* sourceRow = static_cast<const zelUInt8*>(blit.sourcePixels);
    auto* destRow = static_cast<zelUInt8*>(blit.destPixels);
    for (zelInt32 r = 0; r < blit.destHeight; ++r) {
        const zelUInt8* s = sourceRow;
        zelUInt8* d = destRow;
        for (zelInt32 x = 0; x < blit.destWidth; ++x) {
            convert(s, d);
            // A step of 0 repeats the source pixel when enlarging, and a step above 1 skips pixels
            // when reducing.
            s += stepX[static_cast<size_t>(x)] * sourceBytes;
            d += destBytes;
        }
        // Rows move like columns, but by whole pitches, so padding at the end of a row is passed
        // over.
        sourceRow += static_cast<std::ptrdiff_t>(stepY[static_cast<size_t>(r)]) * blit.sourcePitch;
        destRow += blit.destPitch;
    }
    return true;
}

zelInt32 zelPixelFormatFromPictureCode(zelInt32 pictureCode) {
    static const zelInt32 codes[] = {zelPixelRGBA, zelPixelRGB,  zelPixelARGB, zelPixelYUV420,
                                     zelPixelYUV4, zelPixelYUV5, zelPixelGrey, zelPixelGreyAlpha};
    // The limit goes with the eight entries of the table. The -1 for other codes is refused by
    // zelPixelFormatSize.
    if (pictureCode < 0 || pictureCode > 7) {
        return -1;
    }
    return codes[pictureCode];
}
