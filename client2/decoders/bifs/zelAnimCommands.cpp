/*
 * Parses the animation side of a BIFS stream: readMask turns the mask into a list of commands for
 * animated fields and 2-D meshes, and readFrameHeader reads each later frame's header against that
 * list. The list order ties the two together, because a frame sends one active flag per command
 * without naming it, so the mask must be read first. Quantization records are parsed and stored,
 * while animation values are not applied.
 */
#include "client2/decoders/bifs/zelAnimCommands.h"

#include "client2/decoders/bifs/zelQuantizer.h"
#include "client2/scene/zelField.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelBitParser.h"
#include "runtime/zelTraceRegistry.h"

#include <limits>

namespace {

// A float announced by its own useEfficientCoding flag.
float readAnimFloat(zelBitParser& bits, const char* name) {
    return bits.getBits(1, "useEfficientCoding") ? zel::bifs::readCodedFloat(bits, name)
                                                  : bits.getFloat(name);
}

} // namespace

zelArithDec::~zelArithDec() {
    second.reset();
    first.reset();
    position = 0;
}

// A later record opens with a flag; when it is 0, no more bits are read and qp stays as it was.
// Otherwise the entry's category decides which bounds are in the stream.
void readAnimQP(zelAnimQP& qp, zelBitParser& bits, const FieldCodingEntry& entry, bool isInitial) {
    if (!isInitial && !bits.getBits(1, "isMinMax"))
        return;
    // With no bounds the loops read nothing; otherwise just element 0 of Imin, Imax and vq is
    // filled.
    const int n = entry.hasBounds ? 1 : 0;
    qp.entry = entry;
    qp.useDefault = false;
    const auto minMax = [&] {
        for (int i = 0; i < n; ++i)
            qp.Imin[i] = readAnimFloat(bits, "Imin");
        for (int i = 0; i < n; ++i)
            qp.Imax[i] = readAnimFloat(bits, "Imax");
    };
    switch (entry.animCategory) {
    case 1:
    case 2:
    case 7:
    case 11:
    case 12:
        minMax();
        break;
    case 4:
    case 8:
        // With useDefault set the stream carries no bounds, and Imin and Imax keep their earlier
        // contents.
        qp.useDefault = bits.getBits(1, "useDefault") != 0;
        if (!qp.useDefault)
            minMax();
        break;
    case 13:
        // The cast to a signed type comes first, so 0xFFFFFFFF is kept as -1.
        qp.Imin[0] = static_cast<float>(static_cast<zelInt32>(bits.getBits(32, "IminInt")));
        break;
    default:
        break;
    }
    const auto readVq = [&] {
        for (int i = 0; i < n; ++i)
            qp.vq[i] = static_cast<float>(
                bits.getBits(static_cast<zelUInt32>(qp.InbBits) + 1, "vq") + (1u << qp.InbBits));
    };
    // InbBits comes before vq because it sets the width of that read: with InbBits 3, vq takes 4
    // bits.
    if (isInitial) {
        qp.InbBits = static_cast<zelInt32>(bits.getBits(5, "InbBits"));
        readVq();
        qp.PnbBits = static_cast<zelInt32>(bits.getBits(4, "PnbBits"));
        return;
    }
    // Parts that are not announced keep their values, so a vq read here may use the InbBits of an
    // earlier record.
    if (bits.getBits(1, "hasInbBits"))
        qp.InbBits = static_cast<zelInt32>(bits.getBits(5, "InbBits"));
    if (bits.getBits(1, "PminMax"))
        readVq();
    if (bits.getBits(1, "hasPnbBits"))
        qp.PnbBits = static_cast<zelInt32>(bits.getBits(4, "PnbBits"));
}

zelAnimCommand::zelAnimCommand(zelInt32 nodeId, zelInt32 fieldIndex, const FieldCodingEntry* entry,
                               bool isList)
    : m_nodeId(nodeId), m_fieldIndex(fieldIndex), m_entry(entry ? *entry : FieldCodingEntry{}),
      m_isList(isList) {}

zelAnimCommand::~zelAnimCommand() = default;

// Goes through the node ID table on each call; a null scene, a negative ID or a missing node gives
// null.
zelField* zelAnimCommand::getField(const zelScene* scene) const {
    const zelSFNode* holder = scene && m_nodeId >= 0 ? scene->getNodeHolder(m_nodeId) : nullptr;
    const zelNode* node = holder ? holder->getNode() : nullptr;
    return node ? node->getField(m_fieldIndex) : nullptr;
}

void zelAnimCommand::readFieldMask(zelBitParser& bits) {
    if (m_isList) {
        isTotal = bits.getBits(1, "isTotal") != 0;
        if (!isTotal) {
            const zelUInt32 width = bits.getBits(5, "nbBits");
            do {
                indices.push_front(static_cast<zelInt32>(bits.getBits(width, "field index")));
            } while (bits.getBits(1, "moreIndices") && !bits.overrun());
        }
    }
    readAnimQP(initial.qp, bits, m_entry, true);
    hasQP = false;
}

void zelAnimCommand::readFrameQP(zelBitParser& bits, bool isIntra) {
    // Reads no bits for an inactive command or a frame that is not intra, and hasQP then keeps its
    // last value. isActive must have been set first, as readFrameHeader does.
    if (!isActive || !isIntra)
        return;
    hasQP = bits.getBits(1, "hasQP") != 0;
    if (hasQP)
        readAnimQP(current.qp, bits, m_entry, false);
}

zelAnimFrame::~zelAnimFrame() = default;

zelAnimCommand* zelAnimFrame::getCommand(zelInt32 index) const {
    return index >= 0 && index < getCommandCount() ? m_commands[static_cast<size_t>(index)].get()
                                                   : nullptr;
}

bool zelAnimFrame::readMask(zelBitParser& bits, const zelScene* scene, zelUInt32 nodeIdBits) {
    do {
        const zelUInt32 id = bits.readBits(nodeIdBits);
        if (bits.overrun())
            return false;
        const zelSFNode* holder = scene ? scene->getNodeHolder(static_cast<zelInt32>(id)) : nullptr;
        zelNode* node = holder ? holder->getNode() : nullptr;
        if (!node) {
            getTraceRegistry()
                ->warning(this, "client2/decoders/bifs/zelAnimCommands", 104)
                .print("AnimMask: cannot find node ")
                .printUnsigned(id)
                .print("\n");
            // The number of flags that follow depends on the node, so the rest of the mask cannot
            // be parsed; commands built so far are kept and the result is still true.
            return true;
        }
        const zelInt32 type = node->getNodeType();
        if (type == zel::nodeType::Face || type == zel::nodeType::Body) {
            // Face and body animation have streams of their own.
        } else if (type == zel::nodeType::IndexedFaceSet2D) {
            // No bits are read here, but the command takes a place in the list and so gets an
            // active flag in each frame.
            m_commands.push_back(std::make_unique<zelMesh2DAnimCommand>());
        } else {
            const zelInt32 dynamic = node->getDynCount();
            std::vector<bool> animated(static_cast<size_t>(dynamic));
            // All the flags come before the first field mask, so they are collected in one pass:
            // flags 1, 0, 1 are followed by masks for dynamic fields 0 and 2.
            for (zelInt32 i = 0; i < dynamic; ++i)
                animated[static_cast<size_t>(i)] = bits.readBits(1) != 0;
            for (zelInt32 i = 0; i < dynamic && !bits.overrun(); ++i) {
                if (!animated[static_cast<size_t>(i)])
                    continue;
                const zelInt32 index = node->dynIdToIndex(i);
                zelField* field = node->getFieldByDynId(i);
                if (index < 0 || !field)
                    continue;
                auto command = std::make_unique<zelAnimCommand>(static_cast<zelInt32>(id), index,
                                                                node->getFieldTable() + index,
                                                                field->isList());
                command->readFieldMask(bits);
                m_commands.push_back(std::move(command));
            }
        }
    } while (bits.getBits(1, "moreMasks") && !bits.overrun());
    return !bits.overrun();
}

bool zelAnimFrame::readFrameHeader(zelBitParser& bits) {
    const zelUInt32 next = bits.getBits(23, "next");
    if (next == 0) {
        m_startCode = bits.getBits(9, "AnimationStartCode");
        getTraceRegistry()
            ->getStream(this)
            .print("AnimationStartCode = ")
            .printUnsigned(m_startCode)
            .print("\n");
    }
    m_isIntra = bits.getBits(1, "isIntra") != 0;
    // The active flags of all commands precede the rest of the header, so the QP records need a
    // second pass below.
    for (const auto& command : m_commands)
        command->isActive = bits.getBits(1, "isActive") != 0;
    if (m_isIntra) {
        if (bits.getBits(1, "isFrameRate")) {
            bits.getBits(8, "frameRate");
            bits.getBits(4, "seconds");
            bits.getBits(1, "frequencyOffset");
        }
        if (bits.getBits(1, "isTimeCode"))
            m_timeCode = static_cast<zelInt32>(bits.getBits(18, "timeCode"));
    }
    // A count of 15 means another follows: 15, 15, 3 gives 33. Without the flag the earlier
    // frame's count stays.
    if (bits.getBits(1, "hasSkipFrame")) {
        m_framesToSkip = 0;
        zelUInt32 step = 0;
        do {
            step = bits.getBits(4, "numFramesToSkip");
            // Held at the largest count rather than wrapping on a long run.
            const zelInt32 room = std::numeric_limits<zelInt32>::max() - m_framesToSkip;
            m_framesToSkip +=
                static_cast<zelInt32>(step) < room ? static_cast<zelInt32>(step) : room;
        } while (step == 15 && !bits.overrun());
    }
    for (const auto& command : m_commands) {
        if (bits.overrun())
            break;
        command->readFrameQP(bits, m_isIntra);
    }
    return !bits.overrun();
}
