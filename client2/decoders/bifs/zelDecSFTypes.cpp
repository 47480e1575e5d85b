/*
 * Decodes single field values, whole nodes and binary scripts of a BIFS stream into the scene
 * graph. The work is recursive: a node value creates a node and reads its body, the body reads
 * each coded field, and node-valued fields lead back to another node value. Nesting guards are
 * taken for nodes and scripts on the way down. Failure is recorded in the decoder, and callers
 * must test d.ok(), because a null node can also be a legal NULL value. Scripts are turned back
 * into ECMAScript text, which is appended to their Script node.
 */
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

// std::make_unique would not fit, since a zelFieldPtr carries its own deleter.
template <typename T> zel::bifs::zelFieldPtr make() {
    return zel::bifs::zelFieldPtr(new T());
}

// Characters of a string whose length the stream gives; false (and nothing
// allocated) when the unit does not hold them.
bool readText(zelBifsDecoder& d, zelUInt32 length, std::string& text) {
    // Compared in 64 bits, because a length can reach 2^31 - 1 and eight times that overflows 32
    // bits. Testing before the resize keeps a false length from allocating memory, and the skip
    // past the end marks the unit as ended.
    if (static_cast<zelUInt64>(length) * 8 > d.bitsLeft()) {
        d.skipBits(d.bitsLeft() + 1);
        return false;
    }
    text.resize(length);
    for (zelUInt32 i = 0; i < length; ++i)
        text[i] = static_cast<char>(d.getBits(8, "char value"));
    return true;
}

// The stream first gives the width of the length, then the length in characters. A text of 5
// characters can be coded as width 3, length 5 and then 40 bits.
bool readLengthText(zelBifsDecoder& d, std::string& text) {
    const zelUInt32 lengthBits = d.getBits(5, "lengthBits");
    const zelUInt32 length = d.getBits(lengthBits, "length");
    return readText(d, length, text);
}

// The components of a float-valued single value: inverse quantizer first.
bool readFloats(zelBifsDecoder& d, zelUInt8 type, const FieldCodingEntry* entry, int n,
                const char* const* names, float* out) {
    // n and names must match the component count of type. On false, out may be partly written, so
    // callers store it only after true.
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
    // Sides of at most 4095 and 1 to 4 components give at most 67,076,100 bytes, which fits the
    // casts below. The size is compared with the bits left before the buffer is allocated.
    const zelUInt64 rowBytes = static_cast<zelUInt64>(width) * components;
    const zelUInt64 bytes = rowBytes * height;
    if (!d.ok() || bytes * 8 > d.bitsLeft()) {
        d.skipBits(d.bitsLeft() + 1);
        return false;
    }
    // A picture without pixels still gets one byte, so the field receives a real buffer.
    std::unique_ptr<zelUInt8[]> pixels(new zelUInt8[bytes > 0 ? bytes : 1]);
    // The first row read is the bottom row of the picture.
    for (zelUInt32 row = 0; row < height; ++row) {
        // With a height of 3, the rows read go to output rows 2, 1 and 0.
        zelUInt8* out = pixels.get() + (height - 1 - row) * rowBytes;
        for (zelUInt64 i = 0; i < rowBytes; ++i)
            out[i] = static_cast<zelUInt8>(d.getBits(8, "pixels"));
    }
    image.setValue(static_cast<zelInt32>(width), static_cast<zelInt32>(height),
                   static_cast<zelInt32>(components), std::move(pixels));
    return d.ok();
}

bool readCommandBuffer(zelBifsDecoder& d, zelSFCommandBuffer& field) {
    const zelUInt32 lengthBits = d.getBits(5, "lengthBits");
    // The length is given in bytes and is turned into bits to compare with bitsLeft.
    const zelUInt64 bits = static_cast<zelUInt64>(d.getBits(lengthBits, "length")) * 8;
    if (!d.ok() || bits > d.bitsLeft()) {
        d.skipBits(d.bitsLeft() + 1);
        return false;
    }
    const std::size_t before = d.bitsLeft();
    const zelRef<zelCommandFrame> frame = zelMakeRef<zelCommandFrame>();
    frame->setTime(0.0);
    // Leaving comes before the decoder's state is tested, so the pair stays balanced when parsing
    // the commands fails.
    d.enterCommandBuffer();
    zel::bifs::parseCommandFrame(d, *frame);
    d.leaveCommandBuffer();
    // The frame is stored before the test, so after a failure the field holds whatever was parsed.
    field.setFrame(frame);
    if (!d.ok())
        return false;
    // What the commands used is measured by the drop in bitsLeft. For a buffer of 10 bytes and
    // commands of 73 bits, the remaining 7 bits are skipped so that reading resumes right behind
    // the buffer. Commands of 85 bits would have run into the data after it, and the read fails.
    const zelUInt64 used = before - d.bitsLeft();
    if (used > bits) {
        d.fail("commands overrun their command buffer");
        return false;
    }
    return d.skipBits(bits - used);
}

} // namespace

namespace zel::bifs {

// Node holders are reference counted and may be shared with the scene, so only this pointer's
// reference is given back. Other fields have one owner and are deleted outright.
void zelFieldDelete::operator()(zelField* field) const {
    if (!field)
        return;
    if (field->getTypeCode() == zel::fieldType::SFNode)
        // The reference createField detached from the holder's handle goes back through one.
        zelRef<zelSFNode>::adopt(static_cast<zelSFNode*>(field)).reset();
    else
        delete field;
}

// Null for a type code without a class here, so callers must test the result.
zelFieldPtr createField(zelUInt8 typeCode, zelUInt8 ndt) {
    zelFieldPtr field;
    switch (typeCode) {
    case zel::fieldType::SFNode:
        // The pointer counts a reference to the holder; its deleter releases it.
        field = zel::bifs::zelFieldPtr(zelMakeRef<zelSFNode>().detach());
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
    // Recorded in the field because later reads take the context for node codes from it.
    field->setNodeDataType(ndt);
    return field;
}

// The type code selects both the reading and the cast, so it must agree with the real class of the
// field. Numbers, vectors and texts are stored only after they were read in full, which leaves the
// old value in place on failure.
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
        // With yes the value is already filled in. With no, 32 raw bits are taken as a signed
        // number, so all ones gives -1. With bad the width is unknown and reading cannot go on.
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
        // Times are read as plain doubles; the coding entry has no effect on them.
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
    // Vectors and colors have the same layout, so only the trace names differ. The cast below
    // relies on zelSFColor being a zelSFVec3f.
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
        // Passed without a length, so a zero character in the stream ends the text. The buffer
        // case below passes its size and keeps such bytes.
        static_cast<zelSFString&>(field).setValue(text.c_str());
        return true;
    }
    case zel::fieldType::SFUrl: {
        auto& url = static_cast<zelSFUrl&>(field);
        // The first bit selects between a 10-bit object descriptor ID, 0 to 1023, and a url given
        // as text.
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
        // No node read is a NULL value unless the unit ended.
        readNodeValue(d, ndt, static_cast<zelSFNode*>(&field), true);
        return d.ok();
    default:
        d.fail("a field type without a reader");
        return false;
    }
}

// The entry point for a field of unknown kind, used for node bodies, new fields and the initial
// values of script fields.
bool readField(zelBifsDecoder& d, zelField& field, zelUInt8 ndt, const FieldCodingEntry* entry) {
    if (field.isList())
        return readListField(d, static_cast<zelMFType&>(field), ndt, entry);
    return readSingleValue(d, field, ndt, entry);
}

zelFieldPtr readNewField(zelBifsDecoder& d, const zelField& like, zelUInt8 ndt,
                         const FieldCodingEntry* entry) {
    // like supplies only the type and node data type and is not changed. Script types are refused
    // because their content is decoded into a Script node, not into a field.
    zelFieldPtr field = createField(like.getTypeCode(), like.getNodeDataType());
    if (!field || field->getTypeCode() == zel::fieldType::MFScript ||
        field->getTypeCode() == zel::fieldType::SFScript) {
        d.fail("a value of a type that cannot be read alone");
        return nullptr;
    }
    if (field->getTypeCode() == zel::fieldType::SFNode) {
        // A new holder, empty for a NULL value.
        readNodeValue(d, ndt, static_cast<zelSFNode*>(field.get()), true);
        return d.ok() ? std::move(field) : nullptr;
    }
    if (!readField(d, *field, ndt, entry))
        return nullptr;
    return field;
}

// Nodes.

zelSFNode* readNodeValue(zelBifsDecoder& d, zelUInt8 ndt, zelSFNode* into, bool registered) {
    // Returns into on success. Null means a failure or a NULL value, and d.ok() tells them apart.
    if (!into) {
        d.fail("a node value without a holder to read it into");
        return nullptr;
    }
    // The guard lives until this call returns, so it covers the nodes nested inside this one.
    const zelNestingGuard guard(d);
    if (!guard.ok())
        return nullptr;
    d.traceSection(">> Reading <<", zelBitParser::sectionNode);
    zelScene* const scene = d.getScene();
    if (d.getBits(1, "isReused")) {
        const zelUInt8 idBits = d.getNodeIdBits();
        const auto id = static_cast<zelInt32>(d.getBits(idBits, "USE id"));
        // The lookup waits for d.ok(), so that an ID from a failed read is not taken for a real
        // one.
        zelSFNode* defining = scene && d.ok() ? scene->getNodeHolder(id) : nullptr;
        if (!defining) {
            // Encoders write a NULL node as a USE of an ID no node has (all ones):
            // the value is read, and the fields and commands after it follow.
            const auto nullId = static_cast<zelInt32>((zelUInt64{1} << idBits) - 1);
            if (d.ok() && id != nullId)
                getTraceRegistry()
                    ->warning(&d, sourcePath, 44)
                    .print("Node ID ")
                    .printInt(id)
                    .print(" is not defined in scene currently: read as NULL\n");
            // A holder that had a node must lose it, or the field would keep its old value instead
            // of becoming NULL.
            if (into && into->getNode())
                into->setNode(nullptr);
            return nullptr;
        }
        zelSFNode* holder = into;
        holder->use(defining);
        if (registered && holder->getNode())
            scene->registerNode(holder->getNode());
        return holder;
    }

    // ndt is the context in which the node code is read; a negative type means that no node
    // matched.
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

    zelSFNode* holder = into;
    // -1 stands for a node without an ID and is tested again before the holder is entered in the
    // scene.
    zelInt32 nodeId = -1;
    // Reads the flag and, if it is set, the ID and name. The name is in the stream only when the
    // scene uses names, and it must then be read to stay in step.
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
    // With 3D mesh coding an IndexedFaceSet has an additional ID block ahead of the normal one. If
    // the normal block gives no ID, the one read here stands.
    if (d.getUse3DMeshCoding() && type == zel::nodeType::IndexedFaceSet)
        readId();
    d.traceSection("SFNode", zelBitParser::sectionNode);
    readId();
    holder->setNodeId(nodeId);

    // The ID is entered in the scene only after the body, so a USE of it inside the body finds the
    // ID's earlier holder or none. The result is ignored: the node is attached even if its body
    // failed, and the caller learns of that through d.ok().
    readNodeBody(d, *node);
    // Streams code a QuantizationParameter's own fields under the parameters
    // that were current before it: it takes effect once read.
    if (type == zel::nodeType::QuantizationParameter)
        d.pushQuantizationParameter(node);
    node->setNodeDataType(ndt);
    node->setParent(holder);
    holder->setValue(node);

    // Callers that pass registered as false get the node in its holder without the scene learning
    // of its ID.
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
    // A defId numbers the fields that can be coded, while index is the position among all fields
    // of the node. The null test comes before table[index] is used, so a bad reference does not
    // reach the table.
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
    // Two forms exist. The mask spends one bit on each field in order, so 0101 reads fields 1 and
    // 3 of four. The other form names each field by number until an end flag, which is shorter
    // when few fields of many are set.
    if (d.getBits(1, "maskAccess")) {
        for (zelInt32 defId = 0; defId < defCount && d.ok(); ++defId) {
            if (d.getBits(1, "mask") && d.ok() && !readOne(defId))
                break;
        }
    } else {
        d.traceSection(">> Reading <<", zelBitParser::sectionField);
        // The second d.ok() keeps a failed flag read from passing as "another field follows".
        while (d.ok() && !d.getBits(1, "endFlag") && d.ok()) {
            const auto fieldRef = static_cast<zelInt32>(d.getBits(defBits, "fieldRef"));
            // The number's width can code more values than there are fields: with 5 fields in 3
            // bits, 5, 6 and 7 name nothing.
            if (fieldRef >= defCount) {
                d.fail("a field reference beyond the node's fields");
                break;
            }
            if (!readOne(fieldRef))
                break;
        }
    }
    // Runs after a failed field as well. The event goes out once, when the fields are in place,
    // and not after each field.
    node.setScene(d.getScene());
    node.propagateEvent();
    // The limits are checked first, so this happens even when the decoder has already failed.
    return d.checkSceneLimits() && d.ok();
}

} // namespace zel::bifs

// Scripts.

namespace {

bool isIdentifierCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$';
}

// An identifier of the stream made safe to write: identifier characters only,
// never empty and never starting with a digit.
std::string cleanIdentifier(const char* text) {
    // Characters that do not fit are dropped: "a-b" gives "ab", "3x" gives "_3x", and a text with
    // nothing usable gives "_".
    std::string name;
    for (const char* p = text; *p; ++p) {
        if (isIdentifierCharacter(*p))
            name += *p;
    }
    if (name.empty() || (name[0] >= '0' && name[0] <= '9'))
        name.insert(0, "_");
    return name;
}

// A string literal that reads back as the text of the stream.
std::string quoted(const char* text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out = " \"";
    for (const char* p = text; *p; ++p) {
        // Must be unsigned: where char is signed, bytes from 0x80 up would be negative, pass for
        // control characters and index hex below its start.
        const auto c = static_cast<unsigned char>(*p);
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        default:
            // Other control characters become a two-digit escape, so 0x1B is written as \x1B.
            // Bytes from 0x80 up pass unchanged, which keeps UTF-8 text intact.
            if (c < 0x20 || c == 0x7F) {
                out += "\\x";
                out += hex[c >> 4];
                out += hex[c & 15];
            } else {
                out += static_cast<char>(c);
            }
        }
    }
    out += "\" ";
    return out;
}

// A decimal number: digits, an optional fraction and an optional exponent.
bool isNumber(const std::string& text) {
    // digits counts both sides of the point, so "5." and ".5" pass but "." does not.
    std::size_t i = 0;
    std::size_t digits = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9')
        ++i, ++digits;
    if (i < text.size() && text[i] == '.') {
        ++i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++digits;
    }
    if (digits == 0)
        return false;
    // Only a capital E is accepted, the letter that number() writes. "1E-3" passes, while "1E"
    // fails for want of an exponent digit.
    if (i < text.size() && text[i] == 'E') {
        ++i;
        if (i < text.size() && text[i] == '-')
            ++i;
        std::size_t exponent = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9')
            ++i, ++exponent;
        if (exponent == 0)
            return false;
    }
    // Anything left over, such as the second point in "1.2.3", makes the text no number.
    return i == text.size();
}

// The binary script form written back as ECMAScript text.
class ScriptReader {
public:
    // Both references must outlive the reader, which lives for one script value.
    ScriptReader(zelBifsDecoder& decoder, zelScript& node) : d(decoder), m_node(node) {}

    // The order is fixed by the stream: interface declarations, one reserved bit, then functions.
    // Text is appended to the node only after everything was read, whereas fields and identifiers
    // are added to it on the way and stay there after a failure.
    bool read() {
        if (d.getBits(1, "listDescription")) {
            while (d.ok() && !d.getBits(1, "endFlag")) {
                if (!declaration())
                    return false;
            }
        } else {
            // Four bits of width allow at most 32767 declarations; the loop also stops as soon as
            // the decoder fails.
            const zelUInt32 nbBits = d.getBits(4, "nbBits");
            const zelUInt32 count = d.getBits(nbBits, "numberOfFields");
            for (zelUInt32 i = 0; i < count && d.ok(); ++i) {
                if (!declaration())
                    return false;
            }
        }
        // The value is dropped, but the bit must be consumed or the function flags would be read
        // out of step.
        d.getBits(1, "reserved");
        while (d.ok() && d.getBits(1, "hasFunction")) {
            // A function f with arguments a and b comes out as "function f ( a , b ) { ... }",
            // apart from spacing.
            write(" function ");
            identifier();
            write(" ( ");
            // The first argument is read outside the loop, so that a comma is written only ahead
            // of later ones.
            if (d.getBits(1, "hasArgument")) {
                identifier();
                while (d.ok() && d.getBits(1, "hasArgument")) {
                    write(" , ");
                    identifier();
                }
            }
            write(" ) { ");
            block();
            write(" } ");
        }
        if (!d.ok())
            return false;
        m_node.appendSource(m_text.c_str());
        return true;
    }

private:
    void write(const char* text) { m_text += text; }
    void write(const std::string& text) { m_text += text; }

    bool declaration() {
        const zelUInt32 eventType = d.getBits(2, "eventType");
        const zelUInt32 fieldType = d.getBits(6, "fieldType");
        const std::string name = cleanIdentifier(d.getString("name").get());
        if (!d.ok())
            return false;
        // Recorded before the type is checked, in step with the node's own list. The position is
        // what later identifier codes refer to, so the order must not change.
        m_identifiers.push_back(name);
        m_node.appendIdentifier(name.c_str());
        zel::bifs::zelFieldPtr field = makeField(fieldType);
        if (!field) {
            getTraceRegistry()
                ->warning(&d, sourcePath, 412)
                .print("Wrong type of field for Script: ")
                .printUnsigned(fieldType)
                .print("\n");
            // The declaration's value cannot be read without its type.
            d.fail("a script field of an unknown type");
            return false;
        }
        // 0 is a plain field, 1 an eventIn and 2 an eventOut. With 3 nothing is added to the node,
        // and the field is released on return.
        switch (eventType) {
        case 0:
            // Only a plain field can carry an initial value. It is read before ownership passes to
            // the node, and without a coding entry, as a script's fields have no coding table.
            if (d.getBits(1, "hasInitialValue") &&
                !zel::bifs::readField(d, *field, zel::ndt::SFWorldNode, nullptr))
                return false;
            m_node.addField(toNodeField(field), name.c_str());
            break;
        case 1:
            m_node.addEventIn(toNodeField(field), name.c_str());
            break;
        case 2:
            m_node.addEventOut(toNodeField(field), name.c_str());
            break;
        default:
            break;
        }
        return d.ok();
    }

    // The node owns its interface fields and deletes them as plain fields.
    static std::unique_ptr<zelField> toNodeField(zel::bifs::zelFieldPtr& field) {
        // release() detaches the field from the special deleter, leaving the node to delete it.
        return std::unique_ptr<zelField>(field.release());
    }

    static zel::bifs::zelFieldPtr makeField(zelUInt32 type) {
        static const zelUInt8 codes[] = {
            zel::fieldType::SFBool,  zel::fieldType::SFFloat,  zel::fieldType::SFTime,
            zel::fieldType::SFInt32, zel::fieldType::SFString, zel::fieldType::SFVec3f,
            zel::fieldType::SFVec2f, zel::fieldType::SFColor,  zel::fieldType::SFRotation,
            zel::fieldType::SFImage, zel::fieldType::SFNode};
        zelUInt8 code = zel::fieldType::unset;
        // Types 0 to 10 index the table and 32 to 42 are their list forms. Type 36 is entry 4, a
        // string, plus 16 for the string list. Type 41 would be a list of images, for which there
        // is no type, so it stays unset like other unknown numbers.
        if (type < sizeof codes)
            code = codes[type];
        else if (type >= 32 && type <= 42 && type != 41)
            code = static_cast<zelUInt8>(codes[type - 32] + 16);
        if (code == zel::fieldType::unset)
            return nullptr;
        // Node-valued script fields take any node.
        const bool nodes = code == zel::fieldType::SFNode || code == zel::fieldType::MFNode;
        return zel::bifs::createField(code, nodes ? zel::ndt::SFWorldNode : zel::ndt::none);
    }

    void identifier() {
        if (d.getBits(1, "received")) {
            // A known name is coded by its position, in the fewest bits that tell count names
            // apart: 1 name needs none, 4 need 2 and 5 need 3. With 5 names, codes 5 to 7 are
            // possible but name nothing, so nothing is written.
            const auto count = static_cast<zelUInt32>(m_identifiers.size());
            zelUInt32 bits = 0;
            while (bits < 32 && (zelUInt64{1} << bits) < count)
                ++bits;
            const zelUInt32 index = d.getBits(bits, "identifierCode");
            if (index < count)
                write(m_identifiers[index]);
            return;
        }
        const std::string name = cleanIdentifier(d.getString("identifier").get());
        if (!d.ok())
            return;
        // A new name is written and also remembered, so its next use can be coded as a position.
        // Function, argument, variable and member names share this one list with the declared
        // fields.
        write(name);
        m_identifiers.push_back(name);
        m_node.appendIdentifier(name.c_str());
    }

    // The callers write the braces. The semicolon after each statement keeps neighbors apart, and
    // after an if or a loop it is merely an empty statement.
    void block() {
        const zelNestingGuard guard(d);
        if (!guard.ok())
            return;
        if (d.getBits(1, "isCompoundStatement")) {
            while (d.ok() && d.getBits(1, "hasStatement")) {
                statement();
                write("; ");
            }
        } else {
            statement();
            write("; ");
        }
    }

    // Needs at least one expression; callers for which it is optional read a flag first.
    void compoundExpression() {
        expression();
        // Expressions of a list are separated by the comma operator.
        while (d.ok() && d.getBits(1, "hasExpression")) {
            write(" , ");
            expression();
        }
    }

    void statement() {
        const zelNestingGuard guard(d);
        if (!guard.ok())
            return;
        // Three bits give 0 to 7, so the default case is exactly 7, the switch statement.
        switch (d.getBits(3, "statementType")) {
        case 0:
            write(" if ( ");
            compoundExpression();
            // Braces are written even around a single statement, so an else stays with its own if
            // when ifs are nested.
            write(" ) { ");
            block();
            write(" } ");
            if (d.getBits(1, "hasElseStatement")) {
                write(" else { ");
                block();
                write(" } ");
            }
            break;
        case 1:
            write(" for ( ");
            // Each of the three parts has its own flag, but both semicolons are written
            // regardless, so a loop without parts is still a valid for statement.
            if (d.getBits(1, "hasCompoundExpression"))
                compoundExpression();
            write(" ; ");
            if (d.getBits(1, "hasCompoundExpression"))
                compoundExpression();
            write(" ; ");
            if (d.getBits(1, "hasCompoundExpression"))
                compoundExpression();
            write(" ) { ");
            block();
            write(" } ");
            break;
        case 2:
            write(" while ( ");
            compoundExpression();
            write(" ) { ");
            block();
            write(" } ");
            break;
        case 3:
            write(" return ");
            if (d.getBits(1, "returnValue"))
                compoundExpression();
            write("; ");
            break;
        case 4:
            compoundExpression();
            break;
        case 5:
            write(" break; ");
            break;
        case 6:
            write(" continue; ");
            break;
        default:
            switchStatement();
            break;
        }
    }

    void switchStatement() {
        write(" switch ( ");
        compoundExpression();
        write(" ) { ");
        // Case labels are integers of one width, given once.
        const zelUInt32 labelBits = d.getBits(5, "nbBits");
        // At least one case is read before the first flag. Case bodies get no braces and no added
        // break, so control falls through to the next label unless the stream codes a break.
        do {
            write(" case ");
            write(std::to_string(d.getBits(labelBits, "caseValue")));
            write(" : ");
            block();
        } while (d.ok() && d.getBits(1, "hasMoreCases"));
        if (d.getBits(1, "hasDefault")) {
            write(" default: ");
            block();
        }
        write(" } ");
    }

    // Writes only the comma-separated values; the callers add the parentheses, also when there are
    // no parameters.
    void parameters() {
        if (!d.getBits(1, "hasParam"))
            return;
        expression();
        while (d.ok() && d.getBits(1, "hasParam")) {
            write(" , ");
            expression();
        }
    }

    void number() {
        if (d.getBits(1, "isInteger")) {
            const zelUInt32 nbBits = d.getBits(5, "nbBits");
            const zelUInt32 value = d.getBits(nbBits, "value");
            // A width of 0 means the number 0. The spaces around a number keep it apart from the
            // operator or point next to it.
            write(" " + std::to_string(nbBits == 0 ? 0u : value) + " ");
            return;
        }
        std::string text;
        // A float arrives as 4-bit characters: 0 to 9 are digits, 10 is the point, 11 is E, 12 is
        // minus, and 13 and above end it. The codes 1, 10, 5, 11, 12, 3, 15 give "1.5E-3". Testing
        // d.ok() also ends the loop when the unit runs out.
        for (;;) {
            const zelUInt32 c = d.getBits(4, "floatChar");
            if (c >= 13 || !d.ok())
                break;
            text += c <= 9 ? static_cast<char>('0' + c) : c == 10 ? '.' : c == 11 ? 'E' : '-';
        }
        // Characters that make no number would break the whole script.
        write(" " + (isNumber(text) ? text : std::string("0")) + " ");
    }

    // The type comes ahead of its operands, but the text is infix, so each branch writes between
    // recursive calls and the order of calls is the order of the output. No precedence is worked
    // out: grouping parentheses are written for type 0 alone.
    void expression() {
        const zelNestingGuard guard(d);
        if (!guard.ok())
            return;
        // The leading spaces matter: a minus applied to a minus must come out as "- -", not as the
        // decrement operator.
        static const char* const unary[] = {" -", " !", " ~", " ++", " --"};
        static const char* const assignments[] = {
            " = ",  " += ", " -= ", " *= ",  " /= ",  " %= ",
            " &= ", " |= ", " ^= ", " <<= ", " >>= ", " >>>= "};
        static const char* const comparisons[] = {" == ", " != ", " < ", " <= ", " > ", " >= "};
        static const char* const binary[] = {" + ", " - ", " * ", " / ",  " % ",  " && ", " || ",
                                             " & ", " | ", " ^ ", " << ", " >> ", " >>> "};
        // Each table below is entered by the type less the first type of its range, so the table
        // lengths and these ranges must change together.
        const zelUInt32 type = d.getBits(6, "expressionType");
        if (!d.ok())
            return;
        if (type == 0) {
            write(" ( ");
            compoundExpression();
            write(" ) ");
        } else if (type <= 5) {
            write(unary[type - 1]);
            expression();
        } else if (type <= 7) {
            expression();
            write(type == 6 ? "++ " : "-- ");
        } else if (type == 8) {
            expression();
            write(" ? ");
            expression();
            write(" : ");
            expression();
        } else if (type == 9) {
            write(quoted(d.getString("string").get()));
        } else if (type == 10) {
            number();
        } else if (type == 11) {
            identifier();
        } else if (type == 12) {
            identifier();
            write("( ");
            parameters();
            write(" )");
        } else if (type == 13) {
            // Constructor calls share the layout of the plain call above, with the keyword in
            // front.
            write("new ");
            identifier();
            write("( ");
            parameters();
            write(" )");
        } else if (type == 14) {
            expression();
            write(".");
            identifier();
        } else if (type == 15) {
            expression();
            write(".");
            identifier();
            write(" ( ");
            parameters();
            write(" ) ");
        } else if (type == 16) {
            expression();
            write("[ ");
            compoundExpression();
            write(" ] ");
        } else if (type <= 28) {
            expression();
            // Types 17 to 28 cover the twelve assignments: type 18 with the identifiers a and b
            // gives "a += b".
            write(assignments[type - 17]);
            expression();
        } else if (type <= 34) {
            expression();
            // Types 29 to 34 cover the six comparisons, so type 31 is entry 2, the less-than sign.
            write(comparisons[type - 29]);
            expression();
        } else if (type <= 47) {
            expression();
            // Types 35 to 47 cover the thirteen binary operators, so type 40 is entry 5, the
            // logical and.
            write(binary[type - 35]);
            expression();
        } else if (type == 48) {
            // A boolean literal: its value follows in one bit.
            write(d.getBits(1, "booleanValue") ? " true " : " false ");
        } else {
            getTraceRegistry()
                ->warning(&d, sourcePath, 874)
                .print("Wrong type of expression for Script: ")
                .printUnsigned(type)
                .print("\n");
            // What follows cannot be read in step.
            d.fail("a script expression of an unknown type");
        }
    }

    zelBifsDecoder& d;
    zelScript& m_node;
    // Identifiers of this script value, in the order received: codes index them.
    std::vector<std::string> m_identifiers;
    // The source written so far; after a failure it is dropped with the reader.
    std::string m_text;
};

} // namespace

namespace zel::bifs {

bool readScript(zelBifsDecoder& decoder, zelScript& node) {
    // Each call makes a new reader, so identifier codes start afresh with every script. The guard
    // is taken first, and at the nesting limit nothing of the script is read.
    const zelNestingGuard guard(decoder);
    return guard.ok() && ScriptReader(decoder, node).read();
}

} // namespace zel::bifs
