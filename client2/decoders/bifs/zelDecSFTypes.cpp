#include "client2/decoders/bifs/zelDecSFTypes.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelCommands.h"
#include "client2/decoders/bifs/zelDecMFTypes.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelScript.h"
#include "runtime/zelTraceRegistry.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr const char* sourcePath = "client2/decoders/bifs/zelDecSFTypes";

template <typename T> zel::bifs::zelFieldPtr make() {
    return zel::bifs::zelFieldPtr(new T());
}

// Characters of a string whose length the stream gives; false (and nothing
// allocated) when the unit does not hold them.
bool readText(zelBifsDecoder& d, zelUInt32 length, std::string& text) {
    if (static_cast<zelUInt64>(length) * 8 > d.bitsLeft()) {
        d.skipBits(d.bitsLeft() + 1);
        return false;
    }
    text.resize(length);
    for (zelUInt32 i = 0; i < length; ++i)
        text[i] = static_cast<char>(d.getBits(8, "char value"));
    return true;
}

bool readLengthText(zelBifsDecoder& d, std::string& text) {
    const zelUInt32 lengthBits = d.getBits(5, "lengthBits");
    const zelUInt32 length = d.getBits(lengthBits, "length");
    return readText(d, length, text);
}

// The components of a float-valued single value: inverse quantizer first.
bool readFloats(zelBifsDecoder& d, zelUInt8 type, const FieldCodingEntry* entry, int n,
                const char* const* names, float* out) {
    switch (zel::bifs::readQuantizedFloats(d, type, entry, out)) {
    case zel::bifs::zelQuantized::yes:
        return d.ok();
    case zel::bifs::zelQuantized::bad:
        d.fail("quantization parameters without a range");
        return false;
    case zel::bifs::zelQuantized::no:
        break;
    }
    for (int i = 0; i < n; ++i)
        out[i] = d.readFloat(names[i]);
    return d.ok();
}

bool readImage(zelBifsDecoder& d, zelSFImage& image) {
    const zelUInt32 width = d.getBits(12, "width");
    const zelUInt32 height = d.getBits(12, "height");
    const zelUInt32 components = d.getBits(2, "numComponents") + 1;
    const zelUInt64 rowBytes = static_cast<zelUInt64>(width) * components;
    const zelUInt64 bytes = rowBytes * height;
    if (!d.ok() || bytes * 8 > d.bitsLeft()) {
        d.skipBits(d.bitsLeft() + 1);
        return false;
    }
    std::unique_ptr<zelUInt8[]> pixels(new zelUInt8[bytes > 0 ? bytes : 1]);
    // The first row read is the bottom row of the picture.
    for (zelUInt32 row = 0; row < height; ++row) {
        zelUInt8* out = pixels.get() + (height - 1 - row) * rowBytes;
        for (zelUInt64 i = 0; i < rowBytes; ++i)
            out[i] = static_cast<zelUInt8>(d.getBits(8, "pixels"));
    }
    image.setValue(static_cast<zelInt32>(width), static_cast<zelInt32>(height),
                   static_cast<zelInt32>(components), pixels.release());
    return d.ok();
}

bool readCommandBuffer(zelBifsDecoder& d, zelSFCommandBuffer& field) {
    const zelUInt32 lengthBits = d.getBits(5, "lengthBits");
    const zelUInt64 bits = static_cast<zelUInt64>(d.getBits(lengthBits, "length")) * 8;
    if (!d.ok() || bits > d.bitsLeft()) {
        d.skipBits(d.bitsLeft() + 1);
        return false;
    }
    const std::size_t before = d.bitsLeft();
    auto* frame = new zelCommandFrame();
    frame->setTime(0.0);
    d.enterCommandBuffer();
    zel::bifs::parseCommandFrame(d, *frame);
    d.leaveCommandBuffer();
    field.setFrame(frame);
    if (!d.ok())
        return false;
    const zelUInt64 used = before - d.bitsLeft();
    if (used > bits) {
        d.fail("commands overrun their command buffer");
        return false;
    }
    return d.skipBits(bits - used);
}

} // namespace

namespace zel::bifs {

void zelFieldDelete::operator()(zelField* field) const {
    if (!field)
        return;
    if (field->getTypeCode() == zel::fieldType::SFNode)
        static_cast<zelSFNode*>(field)->release();
    else
        delete field;
}

zelFieldPtr createField(zelUInt8 typeCode, zelUInt8 ndt) {
    zelFieldPtr field;
    switch (typeCode) {
    case zel::fieldType::SFNode:
        field = make<zelSFNode>();
        break;
    case zel::fieldType::SFBool:
        field = make<zelSFBool>();
        break;
    case zel::fieldType::SFInt32:
        field = make<zelSFInt32>();
        break;
    case zel::fieldType::SFFloat:
        field = make<zelSFFloat>();
        break;
    case zel::fieldType::SFVec2f:
        field = make<zelSFVec2f>();
        break;
    case zel::fieldType::SFVec3f:
        field = make<zelSFVec3f>();
        break;
    case zel::fieldType::SFColor:
        field = make<zelSFColor>();
        break;
    case zel::fieldType::SFRotation:
        field = make<zelSFRotation>();
        break;
    case zel::fieldType::SFTime:
        field = make<zelSFTime>();
        break;
    case zel::fieldType::SFUrl:
        field = make<zelSFUrl>();
        break;
    case zel::fieldType::SFString:
        field = make<zelSFString>();
        break;
    case zel::fieldType::SFBuffer:
        field = make<zelSFBuffer>();
        break;
    case zel::fieldType::SFCommandBuffer:
        field = make<zelSFCommandBuffer>();
        break;
    case zel::fieldType::SFImage:
        field = make<zelSFImage>();
        break;
    case zel::fieldType::SFScript:
        field = make<zelSFScript>();
        break;
    case zel::fieldType::MFNode:
        field = make<zelMFNode>();
        break;
    case zel::fieldType::MFBool:
        field = make<zelMFBool>();
        break;
    case zel::fieldType::MFInt32:
        field = make<zelMFInt32>();
        break;
    case zel::fieldType::MFFloat:
        field = make<zelMFFloat>();
        break;
    case zel::fieldType::MFVec2f:
        field = make<zelMFVec2f>();
        break;
    case zel::fieldType::MFVec3f:
        field = make<zelMFVec3f>();
        break;
    case zel::fieldType::MFColor:
        field = make<zelMFColor>();
        break;
    case zel::fieldType::MFRotation:
        field = make<zelMFRotation>();
        break;
    case zel::fieldType::MFTime:
        field = make<zelMFTime>();
        break;
    case zel::fieldType::MFUrl:
        field = make<zelMFUrl>();
        break;
    case zel::fieldType::MFString:
        field = make<zelMFString>();
        break;
    case zel::fieldType::MFScript:
        field = make<zelMFScript>();
        break;
    default:
        return nullptr;
    }
    field->setNodeDataType(ndt);
    return field;
}

bool readSingleValue(zelBifsDecoder& d, zelField& field, zelUInt8 ndt,
                     const FieldCodingEntry* entry) {
    switch (field.getTypeCode()) {
    case zel::fieldType::SFBool: {
        const bool value = d.getBits(1, "value") != 0;
        if (!d.ok())
            return false;
        static_cast<zelSFBool&>(field).setValue(value);
        return true;
    }
    case zel::fieldType::SFInt32: {
        zelInt32 value = 0;
        switch (readQuantizedInt32(d, entry, value)) {
        case zelQuantized::bad:
            d.fail("integer quantization without a bit count");
            return false;
        case zelQuantized::no:
            value = static_cast<zelInt32>(d.getBits(32, "value"));
            break;
        case zelQuantized::yes:
            break;
        }
        if (!d.ok())
            return false;
        static_cast<zelSFInt32&>(field).setValue(value);
        return true;
    }
    case zel::fieldType::SFFloat: {
        static const char* const names[] = {"value"};
        float value = 0.0f;
        if (!readFloats(d, zel::fieldType::SFFloat, entry, 1, names, &value))
            return false;
        static_cast<zelSFFloat&>(field).setValue(value);
        return true;
    }
    case zel::fieldType::SFTime: {
        const double value = d.getDouble("value");
        if (!d.ok())
            return false;
        static_cast<zelSFTime&>(field).setValue(value);
        return true;
    }
    case zel::fieldType::SFVec2f: {
        static const char* const names[] = {"value1", "value2"};
        float value[2];
        if (!readFloats(d, zel::fieldType::SFVec2f, entry, 2, names, value))
            return false;
        static_cast<zelSFVec2f&>(field).setValueArray(value);
        return true;
    }
    case zel::fieldType::SFVec3f:
    case zel::fieldType::SFColor: {
        static const char* const vectorNames[] = {"value1", "value2", "value3"};
        static const char* const colorNames[] = {"rValue", "gValue", "bValue"};
        const bool color = field.getTypeCode() == zel::fieldType::SFColor;
        float value[3];
        if (!readFloats(d, field.getTypeCode(), entry, 3, color ? colorNames : vectorNames, value))
            return false;
        static_cast<zelSFVec3f&>(field).setValueArray(value);
        return true;
    }
    case zel::fieldType::SFRotation: {
        static const char* const names[] = {"xAxis", "yAxis", "zAxis", "angle"};
        float value[4];
        if (!readFloats(d, zel::fieldType::SFRotation, entry, 4, names, value))
            return false;
        static_cast<zelSFRotation&>(field).setValueArray(value);
        return true;
    }
    case zel::fieldType::SFString: {
        std::string text;
        if (!readLengthText(d, text) || !d.ok())
            return false;
        static_cast<zelSFString&>(field).setValue(text.c_str());
        return true;
    }
    case zel::fieldType::SFUrl: {
        auto& url = static_cast<zelSFUrl&>(field);
        if (d.getBits(1, "isOD")) {
            const auto id = static_cast<zelInt32>(d.getBits(10, "ODid"));
            if (!d.ok())
                return false;
            url.setObjectId(id);
            return true;
        }
        std::string text;
        if (!readLengthText(d, text) || !d.ok())
            return false;
        url.setUrlAndPropagate(text.c_str());
        return true;
    }
    case zel::fieldType::SFImage:
        return readImage(d, static_cast<zelSFImage&>(field));
    case zel::fieldType::SFBuffer: {
        std::string bytes;
        if (!readLengthText(d, bytes) || !d.ok())
            return false;
        static_cast<zelSFBuffer&>(field).setDataCopy(bytes.data(),
                                                     static_cast<zelInt32>(bytes.size()));
        return true;
    }
    case zel::fieldType::SFCommandBuffer:
        return readCommandBuffer(d, static_cast<zelSFCommandBuffer&>(field));
    case zel::fieldType::SFNode:
        return readNodeValue(d, ndt, static_cast<zelSFNode*>(&field), true) && d.ok();
    default:
        d.fail("a field type without a reader");
        return false;
    }
}

bool readField(zelBifsDecoder& d, zelField& field, zelUInt8 ndt, const FieldCodingEntry* entry) {
    if (field.isList())
        return readListField(d, static_cast<zelMFType&>(field), ndt, entry);
    return readSingleValue(d, field, ndt, entry);
}

zelFieldPtr readNewField(zelBifsDecoder& d, const zelField& like, zelUInt8 ndt,
                         const FieldCodingEntry* entry) {
    zelFieldPtr field = createField(like.getTypeCode(), like.getNodeDataType());
    if (!field || field->getTypeCode() == zel::fieldType::MFScript ||
        field->getTypeCode() == zel::fieldType::SFScript) {
        d.fail("a value of a type that cannot be read alone");
        return nullptr;
    }
    if (field->getTypeCode() == zel::fieldType::SFNode) {
        // A new holder: null when no node was read.
        if (!readNodeValue(d, ndt, static_cast<zelSFNode*>(field.get()), true))
            return nullptr;
        return d.ok() ? std::move(field) : nullptr;
    }
    if (!readField(d, *field, ndt, entry))
        return nullptr;
    return field;
}

// Nodes.

zelSFNode* readNodeValue(zelBifsDecoder& d, zelUInt8 ndt, zelSFNode* into, bool registered) {
    const zelNestingGuard guard(d);
    if (!guard.ok())
        return nullptr;
    d.traceSection(">> Reading <<", zelBitParser::sectionNode);
    zelScene* const scene = d.getScene();
    if (d.getBits(1, "isReused")) {
        const auto id = static_cast<zelInt32>(d.getBits(d.getNodeIdBits(), "USE id"));
        zelSFNode* defining = scene && d.ok() ? scene->getNodeHolder(id) : nullptr;
        if (!defining) {
            if (d.ok())
                getTraceRegistry()
                    ->warning(&d, sourcePath, 44)
                    .print("Node ID ")
                    .printInt(id)
                    .print("is not defined in scene currently\n");
            return nullptr;
        }
        zelSFNode* holder = into ? into : new zelSFNode();
        holder->use(defining);
        if (registered && holder->getNode())
            scene->registerNode(holder->getNode());
        return holder;
    }

    const zelInt32 type = d.readNodeType(ndt);
    zelNode* node = type >= 0 && d.ok() ? createNode(type) : nullptr;
    if (!node) {
        if (d.ok()) {
            const char context[2] = {static_cast<char>(ndt), '\0'};
            getTraceRegistry()
                ->warning(&d, sourcePath, 60)
                .print("Unknown node code in bit stream for context: ")
                .print(context)
                .print("\n");
            // The node's bits cannot be skipped without its type.
            d.fail("unknown node code");
        }
        return nullptr;
    }
    countSceneContent(type);

    zelSFNode* holder = into ? into : new zelSFNode();
    zelInt32 nodeId = -1;
    const auto readId = [&] {
        if (!d.getBits(1, "isUpdatable"))
            return;
        nodeId = static_cast<zelInt32>(d.getBits(d.getNodeIdBits(), "nodeID"));
        if (scene && scene->getUseNames()) {
            // The DEF name belongs to the node: a holder that is a node's field
            // keeps its field name.
            node->setName(d.getString("name").get());
        }
    };
    if (d.getUse3DMeshCoding() && type == zel::nodeType::IndexedFaceSet)
        readId();
    d.traceSection("SFNode", zelBitParser::sectionNode);
    readId();
    holder->setNodeId(nodeId);

    readNodeBody(d, *node);
    // Streams code a QuantizationParameter's own fields under the parameters
    // that were current before it: it takes effect once read.
    if (type == zel::nodeType::QuantizationParameter)
        d.pushQuantizationParameter(node);
    node->setNodeDataType(ndt);
    node->setParent(holder);
    holder->setValue(node);

    if (registered && scene && holder->getNode()) {
        if (holder->getNodeId() != -1)
            scene->setNodeHolder(holder->getNodeId(), holder);
        scene->registerNode(holder->getNode());
    }
    return holder;
}

bool readNodeBody(zelBifsDecoder& d, zelNode& node) {
    // A Script node grows fields while its url is read: its coded fields are
    // those it had when the body began.
    const zelUInt16 defCount = node.getDefCount();
    const zelUInt8 defBits = node.getDefIdBits();
    const FieldCodingEntry* table = node.getFieldTable();
    const auto readOne = [&](zelInt32 defId) {
        const zelInt32 index = node.defIdToIndex(defId);
        zelField* field = node.getField(index);
        if (!field) {
            d.fail("a field reference beyond the node's fields");
            return false;
        }
        d.traceSection(">> Reading <<", zelBitParser::sectionField);
        d.traceSection(field->getName(), zelBitParser::sectionField);
        return readField(d, *field, field->getNodeDataType(), &table[index]);
    };
    if (d.getBits(1, "maskAccess")) {
        for (zelInt32 defId = 0; defId < defCount && d.ok(); ++defId) {
            if (d.getBits(1, "mask") && d.ok() && !readOne(defId))
                break;
        }
    } else {
        d.traceSection(">> Reading <<", zelBitParser::sectionField);
        while (d.ok() && !d.getBits(1, "endFlag") && d.ok()) {
            const auto fieldRef = static_cast<zelInt32>(d.getBits(defBits, "fieldRef"));
            if (fieldRef >= defCount) {
                d.fail("a field reference beyond the node's fields");
                break;
            }
            if (!readOne(fieldRef))
                break;
        }
    }
    node.setScene(d.getScene());
    node.propagateEvent();
    return d.ok();
}

} // namespace zel::bifs

namespace zel::bifs {

bool readScript(zelBifsDecoder& decoder, zelScript&) {
    decoder.fail("scripts are read with the script reader");
    return false;
}

} // namespace zel::bifs
