#pragma once

#include "client2/decoders/bifs/zelSceneDump.h"

class zelBifsDecoder;

#include <string>
#include <vector>

namespace zel::bifs {

// A scene stream taken out of its container, as the developer tools keep it:
// "KBIF", version 1, the objectTypeIndication, the decoder specific
// information, then each access unit with its time in ms; sizes, counts and
// times 32-bit big-endian.
struct zelSceneStream {
    zelUInt32 objectType = 1;
    std::vector<zelUInt8> config;
    std::vector<zelUInt8> bytes; // the file, which the units point into
    std::vector<zelSceneUnit> units;
};

// False for a file that cannot be read or is not such a stream.
bool readSceneStreamFile(const std::string& path, zelSceneStream& stream);
bool parseSceneStream(std::vector<zelUInt8> bytes, zelSceneStream& stream);

// Sets a decoder up for the stream: its object type and its decoder specific information.
void configureDecoder(zelBifsDecoder& decoder, const zelSceneStream& stream);

} // namespace zel::bifs
