#pragma once

#include <cstdint>

// Fixed-width names the engine uses in its own interfaces.
using zelInt8 = std::int8_t;
using zelUInt8 = std::uint8_t;
using zelInt16 = std::int16_t;
using zelUInt16 = std::uint16_t;
using zelInt32 = std::int32_t;
using zelUInt32 = std::uint32_t;
using zelInt64 = std::int64_t;
using zelUInt64 = std::uint64_t;
using zelFloat32 = float;
using zelFloat64 = double;
