#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Real elementary streams cut into access units the way their formats delimit them.

std::vector<std::uint8_t> readFileBytes(const std::string& path);
// MPEG-4 visual: one unit per VOP, cut before each VOP start code (00 00 01 B6); the headers
// in front of the first VOP go with it.
std::vector<std::vector<std::uint8_t>> cutVops(const std::vector<std::uint8_t>& stream);
// ADTS: one unit per frame, by the frame length of each header; stops at a broken header.
std::vector<std::vector<std::uint8_t>> cutAdtsFrames(const std::vector<std::uint8_t>& stream);
