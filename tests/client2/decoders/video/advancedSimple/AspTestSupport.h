/*
 * Loads test streams as separate access units and builds configuration headers bit by bit from a
 * plain struct of field values. splitStream keeps the file's bytes together with their split, and
 * unit() cuts single access units out of them. makeAspConfig writes the values of an aspFields in
 * bitstream order, where earlier values decide which later fields are present and how wide they
 * are. The defaults describe a 176 x 144 rectangular layer of version 5, so a test sets just the
 * fields it wants to differ.
 */
#pragma once

#include "client2/decoders/video/advancedSimple/zelASPVideoDecoder.h"
#include "tests/client2/decoders/video/simple/VdecTestSupport.h"

#include <string>
#include <vector>

// Helpers of the advanced simple decoder tests.
namespace asptest {

// A stream of the test data cut into its configuration and access units.
struct splitStream {
    explicit splitStream(const std::string& name)
        : bytes(vdectest::readData(name)),
          es(zel::vdec::splitVisualStream(bytes.data(), bytes.size())) {}

    // Returns a copy of exactly the unit's size, so a sanitizer can see a read past its end. An
    // index beyond the last unit throws from at().
    std::vector<zelUInt8> unit(size_t i) const {
        const auto& u = es.units.at(i);
        return std::vector<zelUInt8>(bytes.begin() + static_cast<long>(u.offset),
                                     bytes.begin() + static_cast<long>(u.offset + u.size));
    }

    // Must stay declared before es: members are initialised in declaration order, and es is made
    // from these bytes.
    std::vector<zelUInt8> bytes;
    zel::vdec::visualStream es;
};

// Fields of a hand-made advanced simple video object layer header.
struct aspFields {
    int objectTypeIndication = 17;
    int verid = 5; // 0: the layer carries no identifier (version 1)
    int shape = 0;
    int resolution = 25;
    int width = 176;
    int height = 144;
    int interlaced = 0;
    int obmcDisable = 1;
    int sprite = 0;
    int warpingPoints = 0;
    int warpingAccuracy = 3;
    int brightnessChange = 0;
    int not8Bit = 0;
    int quantPrecision = 5;
    int bitsPerPixel = 8;
    int quantType = 0;
    int quarterSample = 0;
    int complexityEstimationDisable = 1;
    int resyncMarkerDisable = 1;
    int dataPartitioned = 0;
    int reversibleVlc = 0;
    int newpred = 0;
    int reducedResolution = 0;
    int scalability = 0;
    bool sequenceHeaders = true;
    bool layerHeader = true;
};

// A value that does not fit the chosen syntax is left out silently: quarterSample, for example,
// has no effect in a version 1 layer, and width and height none when shape is not 0.
inline std::vector<zelUInt8> makeAspConfig(const aspFields& f) {
    vdectest::bitWriter w;
    if (f.sequenceHeaders) {
        w.put(0x1B0, 32);
        w.put(0xF3, 8);
        w.put(0x1B5, 32);
        w.put(1, 1); // is_visual_object_identifier
        w.put(5, 4);
        w.put(1, 3);
        w.put(1, 4); // video
        w.put(0, 1);
        // Start codes must begin on a byte boundary. The five fields above take 1 + 4 + 3 + 4 + 1
        // = 13 bits, so 3 bits are missing to the next one.
        w.stuff();
    }
    w.put(0x100, 32);
    if (!f.layerHeader) {
        w.bytes({0x00, 0x00, 0x80, 0x02});
        return w.data();
    }
    const int verid = f.verid ? f.verid : 1;
    w.put(0x120, 32);
    w.put(0, 1);
    w.put(static_cast<zelUInt32>(f.objectTypeIndication), 8);
    if (f.verid) {
        w.put(1, 1);
        w.put(static_cast<zelUInt32>(f.verid), 4);
        w.put(1, 3);
    } else {
        w.put(0, 1);
    }
    w.put(1, 4); // aspect_ratio_info
    w.put(0, 1); // vol_control_parameters
    w.put(static_cast<zelUInt32>(f.shape), 2);
    if (f.shape == 3 && verid != 1)
        w.put(0, 4);
    // The single 1 bits here and around width and height are markers, which break up runs of zeros
    // that could look like a start code.
    w.put(1, 1);
    w.put(static_cast<zelUInt32>(f.resolution), 16);
    w.put(1, 1);
    w.put(0, 1); // fixed_vop_rate
    if (f.shape == 0) {
        w.put(1, 1);
        w.put(static_cast<zelUInt32>(f.width), 13);
        w.put(1, 1);
        w.put(static_cast<zelUInt32>(f.height), 13);
        w.put(1, 1);
    }
    w.put(static_cast<zelUInt32>(f.interlaced), 1);
    w.put(static_cast<zelUInt32>(f.obmcDisable), 1);
    // Version 1 has a one-bit sprite field, later versions two bits, so the value 2 (global
    // motion) needs a verid other than 1.
    w.put(static_cast<zelUInt32>(f.sprite), verid == 1 ? 1 : 2);
    if (f.sprite == 1 || f.sprite == 2) {
        if (f.sprite == 1) {
            for (int i = 0; i < 4; ++i) {
                w.put(16, 13);
                w.put(1, 1);
            }
        }
        w.put(static_cast<zelUInt32>(f.warpingPoints), 6);
        w.put(static_cast<zelUInt32>(f.warpingAccuracy), 2);
        w.put(static_cast<zelUInt32>(f.brightnessChange), 1);
        if (f.sprite == 1)
            w.put(0, 1);
    }
    if (verid != 1 && f.shape != 0)
        w.put(1, 1); // sadct_disable
    w.put(static_cast<zelUInt32>(f.not8Bit), 1);
    if (f.not8Bit) {
        w.put(static_cast<zelUInt32>(f.quantPrecision), 4);
        w.put(static_cast<zelUInt32>(f.bitsPerPixel), 4);
    }
    w.put(static_cast<zelUInt32>(f.quantType), 1);
    if (f.quantType) {
        w.put(0, 1);
        w.put(0, 1);
    }
    if (verid != 1)
        w.put(static_cast<zelUInt32>(f.quarterSample), 1);
    w.put(static_cast<zelUInt32>(f.complexityEstimationDisable), 1);
    w.put(static_cast<zelUInt32>(f.resyncMarkerDisable), 1);
    w.put(static_cast<zelUInt32>(f.dataPartitioned), 1);
    if (f.dataPartitioned)
        w.put(static_cast<zelUInt32>(f.reversibleVlc), 1);
    if (verid != 1) {
        w.put(static_cast<zelUInt32>(f.newpred), 1);
        if (f.newpred)
            w.put(0, 3);
        w.put(static_cast<zelUInt32>(f.reducedResolution), 1);
    }
    w.put(static_cast<zelUInt32>(f.scalability), 1);
    if (f.scalability) {
        w.put(0, 1);
        w.put(0, 4);
        w.put(0, 1);
        // Four 5-bit factors packed into one 20-bit write: 65536 + 1024 + 64 + 1 = 66625.
        w.put((2 << 15) | (1 << 10) | (2 << 5) | 1, 20); // sampling factors 2/1, 2/1
        w.put(0, 1);
    }
    w.stuff();
    return w.data();
}

} // namespace asptest
