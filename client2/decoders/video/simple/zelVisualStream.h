#pragma once

#include "runtime/zelTypes.h"

#include <cstddef>
#include <string>
#include <vector>

// Splits an MPEG-4 visual elementary stream (as stored in .m4v files) into its decoder
// configuration and access units, or a raw short-header stream into pictures.
namespace zel::vdec {

struct visualStream {
    struct unit {
        size_t offset;
        zelUInt32 size;
    };
    std::vector<zelUInt8> config; // headers before the first VOP (or the first picture header)
    std::vector<unit> units;      // one VOP, with the headers in front of it, each
    bool shortHeader = false;
};

// An access unit runs from the first start code after the previous VOP up to the next VOP's
// leading headers; a short-header stream is cut before every picture start code.
visualStream splitVisualStream(const zelUInt8* data, size_t size);

bool readWholeFile(const std::string& path, std::vector<zelUInt8>& bytes);

} // namespace zel::vdec
