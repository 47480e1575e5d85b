#pragma once

#include "runtime/zelTypes.h"

#include <string>
#include <vector>

// Pictures the pixel tests save for a person to look at and read back from screenshots.
struct zelTestPicture {
    zelInt32 width = 0;
    zelInt32 height = 0;
    std::vector<zelUInt8> rgba; // rows top first

    const zelUInt8* at(zelInt32 x, zelInt32 y) const {
        return &rgba[(static_cast<size_t>(y) * static_cast<size_t>(width) +
                      static_cast<size_t>(x)) *
                     4];
    }
};

// The folder "gre_pictures" of the working directory (the build folder under CTest), made when
// missing.
std::string pictureFolder();

// Writes an 8-bit RGBA PNG into the picture folder; returns the path, empty on failure.
std::string savePng(const zelTestPicture& picture, const std::string& name);

// Reads an X window dump (the output of xwd) of a 24- or 32-bit visual.
bool readXwd(const std::string& path, zelTestPicture& picture);
