// The scene part of a SceneReplace and its ROUTEs.

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelDecSFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "runtime/zelTraceRegistry.h"

namespace {

// Reads a whole scene from the bit stream: header bits, the node tree under one top node, then an
// optional set of ROUTEs. decodeScene must read the tree first, because that enters the DEF nodes
// in the scene's ID table, where decodeRoute looks up both ends of a route. Errors travel through
// the decoder's state: decoder.fail() marks them, and the route loops stop once decoder.ok() is
// false.
constexpr const char* routeSource = "client2/scene/zelRoute";

void routeError(const zelBifsDecoder& decoder, zelUInt32 line, const char* text, zelUInt32 value,
                const char* tail) {
    getTraceRegistry()
        ->error(&decoder, routeSource, line)
        .print(text)
        .printUnsigned(value)
        .print(tail)
        .print("\n");
}

} // namespace

namespace zel::bifs {

// Stores the ids as they are read, with -1 for those still to come, so a route that stops early
// shows how far it got. An unknown node fails the decoder. A field reference out of range is
// traced and leaves the route unconnected, but reading goes on, since its width was known and the
// next bits still line up.
bool decodeRoute(zelBifsDecoder& decoder, zelScene& scene, zelRoute& route) {
    decoder.traceSection(">> Reading ROUTE <<", zelBitParser::sectionRoute);
    route.disconnect();
    route.connect(nullptr, nullptr, nullptr, nullptr);
    if (decoder.getBits(1, "isUpdatable")) {
        route.setRouteId(
            static_cast<zelInt32>(decoder.getBits(decoder.getRouteIdBits(), "routeID")));
        if (scene.getUseNames())
            route.setName(decoder.getString("routeName").get());
    }
    const auto outNodeId =
        static_cast<zelInt32>(decoder.getBits(decoder.getNodeIdBits(), "outNodeID"));
    route.setIds(outNodeId, -1, -1, -1);
    zelSFNode* outHolder = scene.getNodeHolder(outNodeId);
    zelNode* out = outHolder ? outHolder->getNode() : nullptr;
    if (!out) {
        routeError(decoder, 106, "Route: node out ", static_cast<zelUInt32>(outNodeId),
                   " does not exist");
        // The width of the field reference is unknown: the list cannot be read on.
        decoder.fail("route from an unknown node");
        return false;
    }
    const auto outFieldRef =
        static_cast<zelInt32>(decoder.getBits(out->getOutIdBits(), "outFieldRef"));
    route.setIds(outNodeId, outFieldRef, -1, -1);
    zelField* outField = nullptr;
    if (outFieldRef >= out->getOutCount())
        routeError(decoder, 112, "Route: field out id ", static_cast<zelUInt32>(outFieldRef),
                   " does not exist");
    else
        outField = out->getFieldByOutId(outFieldRef);
    const auto inNodeId =
        static_cast<zelInt32>(decoder.getBits(decoder.getNodeIdBits(), "inNodeID"));
    route.setIds(outNodeId, outFieldRef, inNodeId, -1);
    zelSFNode* inHolder = scene.getNodeHolder(inNodeId);
    zelNode* in = inHolder ? inHolder->getNode() : nullptr;
    if (!in) {
        routeError(decoder, 121, "Route: node in ", static_cast<zelUInt32>(inNodeId),
                   " does not exist");
        decoder.fail("route to an unknown node");
        return false;
    }
    const auto inFieldRef = static_cast<zelInt32>(decoder.getBits(in->getInIdBits(), "inFieldRef"));
    route.setIds(outNodeId, outFieldRef, inNodeId, inFieldRef);
    zelField* inField = nullptr;
    if (inFieldRef >= in->getInCount())
        routeError(decoder, 127, "Route: field in id ", static_cast<zelUInt32>(inFieldRef),
                   " does not exist");
    else
        inField = in->getFieldByInId(inFieldRef);
    // Ids read after the unit ended could still match a node and field by chance, hence the test
    // of the decoder before connecting.
    if (outField && inField && decoder.ok())
        route.connect(outHolder, outField, inHolder, inField);
    return decoder.ok();
}

// Returns 1 for a scene with PROTOs and 0 otherwise, even after a failure, so the result alone
// does not tell whether the scene was read.
int decodeScene(zelBifsDecoder& decoder, zelScene& scene) {
    decoder.traceSection(">> Reading scene <<", zelBitParser::sectionScene);
    decoder.getBits(6, "reserved");
    // Must be set before the routes: decodeRoute asks the scene for it to know whether a name
    // follows the route ID.
    scene.setUseNames(decoder.getBits(1, "USENAMES") != 0);
    if (decoder.getBits(1, "morePROTOs")) {
        decoder.fail("PROTOs are not supported");
        return 1;
    }
    const zelRef<zelSFNode> root = zelMakeRef<zelSFNode>();
    // A NULL value also gives null here but leaves the decoder ok; a scene needs a top node, so
    // that case is turned into a failure.
    if (!readNodeValue(decoder, zel::ndt::SFTopNode, root.get(), true)) {
        if (decoder.ok())
            decoder.fail("no top node");
        return 0;
    }
    scene.setRoot(root.get());
    decoder.clearQuantizationStack();
    decoder.traceSection(">> Reading routes <<", zelBitParser::sectionRoute);
    if (!decoder.ok() || !decoder.getBits(1, "hasROUTEs"))
        return 0;
    const auto decodeOne = [&decoder, &scene] {
        auto* route = new zelRoute();
        const bool read = decodeRoute(decoder, scene, *route);
        // The scene gets the route even when reading it failed, with the ids set so far.
        scene.addRoute(route);
        return read;
    };
    if (decoder.getBits(1, "listDescription")) {
        // This form has no count: at least one route is present, and a bit after each tells
        // whether another follows.
        do {
            if (!decodeOne())
                return 0;
        } while (decoder.getBits(1, "moreRoute") && decoder.ok());
    } else {
        // The count is preceded by its own width: nBits 3 and length 5 mean five routes. Five bits
        // limit that width to 31.
        const zelUInt32 nBits = decoder.getBits(5, "nBits");
        const zelUInt32 length = decoder.getBits(nBits, "length");
        for (zelUInt32 i = 0; i < length && decoder.ok(); ++i) {
            if (!decodeOne())
                return 0;
        }
    }
    return 0;
}

} // namespace zel::bifs
