#pragma once

// Large, valid BIFS command streams for the cost checks (tests, benchmark and
// the fuzz seed): a scene that grows by appends, and a scene of many DEF'd
// nodes. Built bit by bit with the tests' BitWriter; no test framework needed.

#include "BitWriter.h"

#include "client2/decoders/bifs/zelNodeCodes.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace largeStreams {

struct Stream {
    std::vector<std::uint8_t> config;
    std::vector<std::vector<std::uint8_t>> units;

    std::size_t bytes() const {
        std::size_t total = config.size();
        for (const auto& unit : units)
            total += unit.size();
        return total;
    }
};

// Node IDs take 20 bits: room for a million DEF'd nodes and the root.
constexpr unsigned idBits = 20;
constexpr unsigned rootId = 0;

// The version-1 code of a node type under a node data type, and its width.
inline unsigned codeOf(zelUInt8 ndt, zelInt32 type) {
    const zel::bifs::zelNodeCodeList* list = zel::bifs::nodeCodeList(1, ndt);
    for (unsigned i = 0; list && i < list->count; ++i) {
        if (list->types[i] == type)
            return i + 1;
    }
    return 0;
}
inline unsigned codeBits(zelUInt8 ndt) {
    return zel::bifs::nodeCodeList(1, ndt)->bits;
}

// A version-1 command stream's configuration: 2D scene of 320 x 240 pixels.
inline std::vector<std::uint8_t> config() {
    return BitWriter().put(idBits, 5).put(3, 5).bit(1).bit(1).bit(1).put(320, 16).put(240, 16).bytes();
}

// The def fields of a node type (the mask of a node has one bit for each).
inline unsigned defCount(zelInt32 type) {
    static std::map<zelInt32, unsigned> counts;
    const auto at = counts.find(type);
    if (at != counts.end())
        return at->second;
    const std::unique_ptr<zelNode> probe(createNode(type));
    return counts[type] = probe ? probe->getDefCount() : 0;
}

// A node of the type with every field at its default; DEF'd when id >= 0.
inline void node(BitWriter& w, zelUInt8 ndt, zelInt32 type, long id = -1) {
    w.bit(0).put(codeOf(ndt, type), codeBits(ndt));
    if (id >= 0)
        w.bit(1).put(static_cast<std::uint64_t>(id), idBits);
    else
        w.bit(0);
    w.bit(1); // mask access
    for (unsigned i = 0; i < defCount(type); ++i)
        w.bit(0);
}

// SceneReplace of a top Group (rootId) whose children are n nodes of the type
// (WorldInfo, among the smallest), DEF'd as 1..n when named; no routes; the end
// of the unit's commands.
inline std::vector<std::uint8_t> sceneUnit(long n, bool named,
                                           zelInt32 type = zel::nodeType::WorldInfo) {
    using namespace zel::nodeType;
    BitWriter top;
    top.put(3, 2).put(0, 6).bit(0).bit(0);
    top.bit(0).put(codeOf(zel::ndt::SFTopNode, Group), codeBits(zel::ndt::SFTopNode));
    top.bit(1).put(rootId, idBits);
    top.bit(1).bit(1).bit(0).bit(1); // mask access, children, not reserved, list description
    for (long i = 0; i < n; ++i) {
        top.bit(0);
        node(top, zel::ndt::SF3DNode, type, named ? i + 1 : -1);
    }
    top.bit(1);    // end of the children
    top.bit(0);    // no routes
    top.bit(0);    // no further command
    return top.bytes();
}

// A scene of n DEF'd nodes, read in one unit.
inline Stream definedNodes(long n) {
    Stream s;
    s.config = config();
    s.units.push_back(sceneUnit(n, true));
    return s;
}

// An empty scene, then n NodeInserts that each append a node to the root's
// children, perUnit commands to a unit.
inline Stream appendedNodes(long n, long perUnit = 10000) {
    Stream s;
    s.config = config();
    s.units.push_back(sceneUnit(0, false));
    for (long done = 0; done < n;) {
        BitWriter w;
        const long count = std::min(perUnit, n - done);
        for (long i = 0; i < count; ++i) {
            if (i > 0)
                w.bit(1); // continue
            w.put(0, 2).put(0, 2).put(rootId, idBits).put(3, 2); // NodeInsert at the end
            node(w, zel::ndt::SF3DNode, zel::nodeType::WorldInfo);
        }
        w.bit(0);
        s.units.push_back(w.bytes());
        done += count;
    }
    return s;
}

// One DEF'd ScalarInterpolator (ID 1) under the root, then n FieldInserts that
// each append a float to its key field, perUnit commands to a unit.
inline Stream appendedValues(long n, long perUnit = 10000) {
    using namespace zel::nodeType;
    Stream s;
    s.config = config();
    s.units.push_back(sceneUnit(1, true, ScalarInterpolator));
    const std::unique_ptr<zelNode> probe(createNode(ScalarInterpolator));
    zelInt32 keyIndex = -1;
    for (zelInt32 i = 0; i < probe->getFieldVectorSize(); ++i) {
        if (probe->getField(i)->hasName("key"))
            keyIndex = i;
    }
    const auto inId = static_cast<unsigned>(probe->indexToInId(keyIndex));
    for (long done = 0; done < n;) {
        BitWriter w;
        const long count = std::min(perUnit, n - done);
        for (long i = 0; i < count; ++i) {
            if (i > 0)
                w.bit(1);
            w.put(0, 2).put(2, 2).put(1, idBits).put(inId, probe->getInIdBits()).put(3, 2);
            w.flt(static_cast<float>(done + i));
        }
        w.bit(0);
        s.units.push_back(w.bytes());
        done += count;
    }
    return s;
}

// n NodeDeletes of the DEF'd nodes first..first+n-1, in one unit.
inline std::vector<std::uint8_t> deleteUnit(long first, long n) {
    BitWriter w;
    for (long i = 0; i < n; ++i) {
        if (i > 0)
            w.bit(1);
        w.put(1, 2).put(0, 2).put(static_cast<std::uint64_t>(first + i), idBits);
    }
    w.bit(0);
    return w.bytes();
}

// A scene of n DEF'd nodes, then NodeDeletes of all of them from the front of
// the root's children, perUnit commands to a unit.
inline Stream deletedNodes(long n, long perUnit = 10000) {
    Stream s = definedNodes(n);
    for (long done = 0; done < n;) {
        const long count = std::min(perUnit, n - done);
        s.units.push_back(deleteUnit(1 + done, count));
        done += count;
    }
    return s;
}

// The index of a node type's field by name; -1 when it has none.
inline zelInt32 fieldIndex(zelInt32 type, const char* name) {
    const std::unique_ptr<zelNode> probe(createNode(type));
    for (zelInt32 i = 0; probe && i < probe->getFieldVectorSize(); ++i) {
        if (probe->getField(i)->hasName(name))
            return i;
    }
    return -1;
}

// A scene of n DEF'd TimeSensors chained by n - 1 ROUTEs (each one's enabled
// to the next one's), then NodeDeletes of all of them, perUnit to a unit: every
// deletion takes a registered node and its routes out of a large scene.
inline Stream routedSensors(long n, long perUnit = 10000) {
    using namespace zel::nodeType;
    const std::unique_ptr<zelNode> probe(createNode(TimeSensor));
    const zelInt32 enabled = fieldIndex(TimeSensor, "enabled");
    const auto outId = static_cast<unsigned>(probe->indexToOutId(enabled));
    const auto inId = static_cast<unsigned>(probe->indexToInId(enabled));
    BitWriter top;
    top.put(3, 2).put(0, 6).bit(0).bit(0);
    top.bit(0).put(codeOf(zel::ndt::SFTopNode, Group), codeBits(zel::ndt::SFTopNode));
    top.bit(1).put(rootId, idBits);
    top.bit(1).bit(1).bit(0).bit(1); // mask access, children, not reserved, list description
    for (long i = 0; i < n; ++i) {
        top.bit(0);
        node(top, zel::ndt::SF3DNode, TimeSensor, i + 1);
    }
    top.bit(1);     // end of the children
    top.bit(n > 1); // ROUTEs
    if (n > 1)
        top.bit(1); // as a list
    for (long i = 1; i < n; ++i) {
        top.bit(0); // not updatable
        top.put(static_cast<std::uint64_t>(i), idBits).put(outId, probe->getOutIdBits());
        top.put(static_cast<std::uint64_t>(i + 1), idBits).put(inId, probe->getInIdBits());
        top.bit(i + 1 < n); // more
    }
    top.bit(0); // no further command
    Stream s;
    s.config = config();
    s.units.push_back(top.bytes());
    // The sensors' deletions.
    for (long done = 0; done < n;) {
        const long count = std::min(perUnit, n - done);
        s.units.push_back(deleteUnit(1 + done, count));
        done += count;
    }
    return s;
}

// The stream as the BIFS fuzz target reads it: object type, configuration
// size and bytes, then each unit with a 2-byte size (the last takes the rest).
// Units past 64 KB do not fit; the caller keeps them small.
inline std::vector<std::uint8_t> fuzzInput(const Stream& stream) {
    std::vector<std::uint8_t> out;
    out.reserve(stream.bytes() + 2 * stream.units.size() + 2);
    out.push_back(1);
    out.push_back(static_cast<std::uint8_t>(stream.config.size()));
    out.insert(out.end(), stream.config.begin(), stream.config.end());
    for (const auto& unit : stream.units) {
        out.push_back(static_cast<std::uint8_t>(unit.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(unit.size()));
        out.insert(out.end(), unit.begin(), unit.end());
    }
    return out;
}

// A large scene that grows and shrinks: 8,000 DEF'd nodes, 5,000 appended,
// 2,000 named ones deleted. Kept among the fuzz seeds, so that a change that
// makes any of these steps cost more than linear time shows as a time-out.
inline Stream fuzzSeed() {
    Stream s;
    s.config = config();
    s.units.push_back(sceneUnit(8000, true));
    // The appends without their own empty scene.
    const Stream appends = appendedNodes(5000, 2500);
    s.units.insert(s.units.end(), appends.units.begin() + 1, appends.units.end());
    s.units.push_back(deleteUnit(1, 2000));
    return s;
}

} // namespace largeStreams
