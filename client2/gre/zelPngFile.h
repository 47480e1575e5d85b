#pragma once

#include "runtime/zelTypes.h"

#include <string>

namespace zel::gre {

// Writes rows of R, G, B, A bytes (top row first, as readBackBuffer gives them) as an 8-bit RGBA
// PNG; false when the file cannot be written.
bool writePng(const std::string& path, zelInt32 width, zelInt32 height, const zelUInt8* rgba);

} // namespace zel::gre
