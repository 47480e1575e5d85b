// Reads an AnimationMask and then AnimationFrame headers from arbitrary bytes,
// against a scene whose node IDs 0 to 3 name a Transform, an IndexedFaceSet2D,
// a Coordinate and a Face.
//
// Input: a byte giving the node ID width (low 5 bits), then the mask and frame
// bytes (each read from a heap block of exactly its size).

#include "client2/decoders/bifs/zelAnimCommands.h"
#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelBitParser.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace {

struct Scene {
    zelRef<zelScene> scene = zelMakeRef<zelScene>();
    zelSFNode holders[4];
    Scene() {
        holders[0].setValue(new zelTransform());
        holders[1].setValue(new zelIndexedFaceSet2D());
        holders[2].setValue(new zelCoordinate());
        holders[3].setValue(new zelFace());
        for (int i = 0; i < 4; ++i)
            scene->setNodeHolder(i, &holders[i]);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    static Scene s;
    const zelUInt32 idBits = data[0] & 31u;
    const std::size_t n = size - 1;
    std::unique_ptr<std::uint8_t[]> copy(new std::uint8_t[n ? n : 1]);
    if (n)
        std::memcpy(copy.get(), data + 1, n);
    zelBitParser bits(copy.get(), n);
    zelAnimFrame frame;
    frame.readMask(bits, s.scene.get(), idBits);
    for (int i = 0; i < 4 && !bits.overrun(); ++i)
        frame.readFrameHeader(bits);
    return 0;
}
