/*
 * Writes a scene, its routes and decoded commands as readable text, appended to m_out. The write
 * methods call each other recursively: writeNodeValue picks NULL, USE or a whole node, writeNode
 * selects the fields worth showing, and writeValue prints one value, going back to writeNodeValue
 * for child nodes and to writeCommand for nested commands. A field that still equals the one in a
 * freshly created node of the same type is left out, which is what the comparison helpers are for.
 * m_scene remembers the scene last given to writeScene or writeCommand, and route names and last
 * positions are looked up there as it stands at that moment. Values and commands end without a
 * newline, so the caller places the separators, while writeRoutes ends each route with one.
 */
#include "client2/decoders/bifs/zelBtWriter.h"

#include "client2/decoders/bifs/zelCommands.h"
#include "client2/scene/nodes/zelNodeFactory.h"
#include "client2/scene/zelFieldText.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelScript.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

using zel::text::quote;

// A cyclic graph (a command may insert a node below itself) is cut here.
constexpr int maxDepth = 200;

// %g keeps six significant digits: 0.5 gives "0.5", 1234567 gives "1.23457e+06". The text is for
// reading and does not restore each value exactly. The longest result stays well below 32
// characters.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// Separates the numbers by single spaces, with none at either end. For n = 0 the array is not
// touched and the text is empty, so an empty list prints as "[]".
std::string floats(const float* values, int n) {
    std::string text;
    for (int i = 0; i < n; ++i) {
        if (i)
            text += ' ';
        text += number(values[i]);
    }
    return text;
}

// Text wins over the object ID: "od:5" appears only when the ID is 5 and the text is null or
// empty. sameValue compares these strings too, so a change of format also changes which URLs count
// as equal.
std::string url(const zelSFUrl& value) {
    const char* text = value.getUrl().getText();
    if (value.getObjectId() >= 0 && !(text && *text))
        return "od:" + std::to_string(value.getObjectId());
    return quote(text);
}

// Gives width, height and component count, then one hex word per pixel with two digits per
// component. A 1x1 image of three components 255, 0, 16 becomes "1 1 3 0xFF0010".
std::string image(const zelSFImage& value) {
    static const char hex[] = "0123456789ABCDEF";
    const zelInt32 width = value.getWidth();
    const zelInt32 height = value.getHeight();
    const zelInt32 components = value.getComponents();
    std::string text =
        std::to_string(width) + " " + std::to_string(height) + " " + std::to_string(components);
    const zelUInt8* pixels = value.getPixels();
    // Without pixel data the three numbers are the whole value, and sameValue then compares images
    // by them alone.
    if (!pixels)
        return text;
    // Rows from the bottom up, as the stream and the text both give them.
    for (zelInt32 row = height - 1; row >= 0; --row) {
        for (zelInt32 x = 0; x < width; ++x) {
            // The cast makes the whole offset be computed in size_t, so a large image does not
            // overflow 32 bits. With width 4 and 3 components, row 1 and x 2 give (1 * 4 + 2) * 3
            // = 18.
            const zelUInt8* pixel =
                pixels + (static_cast<std::size_t>(row) * width + x) * components;
            text += " 0x";
            for (zelInt32 c = 0; c < components; ++c) {
                // High half of the byte first: 0xA5 adds 'A', then '5'.
                text += hex[pixel[c] >> 4];
                text += hex[pixel[c] & 15];
            }
        }
    }
    return text;
}

// Exact comparison without tolerance. A NaN differs even from itself, so a field holding one is
// written; -0 equals 0.
bool sameFloats(const float* a, const float* b, int n) {
    for (int i = 0; i < n; ++i) {
        if (!(a[i] == b[i]))
            return false;
    }
    return true;
}

// Null and empty text count as the same, which also keeps null away from strcmp.
bool sameText(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// Whether two lists of one type have the same count and equal elements.
template <typename List, typename Equal>
bool sameElements(const zelField& a, const zelField& b, Equal equal) {
    // The casts are unchecked: both fields must really be of type List. The case labels in
    // sameValue vouch for a, and the type check in writeNode for b.
    const auto& x = static_cast<const List&>(a);
    const auto& y = static_cast<const List&>(b);
    // Comparing the counts first keeps every index of the loop below valid in both lists.
    if (x.getCount() != y.getCount())
        return false;
    for (zelInt32 i = 0; i < x.getCount(); ++i) {
        if (!equal(x, y, i))
            return false;
    }
    return true;
}

// Whether two fields of one type hold the same value (node values: both empty).
bool sameValue(const zelField& a, const zelField& b) {
    // Generic, so that one comparison serves the lists whose getValue(i) gives a directly
    // comparable value.
    const auto equalAt = [](const auto& x, const auto& y, zelInt32 i) {
        return x.getValue(i) == y.getValue(i);
    };
    // The type code of a alone picks the casts for both fields, so the caller must make sure that
    // the codes match.
    switch (a.getTypeCode()) {
    // Nodes are not compared in depth. A field that holds a node counts as changed and is written,
    // even when that node has only default values.
    case zel::fieldType::SFNode:
        return !static_cast<const zelSFNode&>(a).getNode() &&
               !static_cast<const zelSFNode&>(b).getNode();
    case zel::fieldType::MFNode:
        return static_cast<const zelMFNode&>(a).getCount() == 0 &&
               static_cast<const zelMFNode&>(b).getCount() == 0;
    case zel::fieldType::SFBool:
        return static_cast<const zelSFBool&>(a).getValue() ==
               static_cast<const zelSFBool&>(b).getValue();
    case zel::fieldType::SFInt32:
        return static_cast<const zelSFInt32&>(a).getValue() ==
               static_cast<const zelSFInt32&>(b).getValue();
    case zel::fieldType::SFFloat:
        return static_cast<const zelSFFloat&>(a).getValue() ==
               static_cast<const zelSFFloat&>(b).getValue();
    case zel::fieldType::SFTime:
        return static_cast<const zelSFTime&>(a).getValue() ==
               static_cast<const zelSFTime&>(b).getValue();
    case zel::fieldType::SFVec2f:
        return sameFloats(static_cast<const zelSFVec2f&>(a).getValue(),
                          static_cast<const zelSFVec2f&>(b).getValue(), 2);
    case zel::fieldType::SFVec3f:
    case zel::fieldType::SFColor:
        return sameFloats(static_cast<const zelSFVec3f&>(a).getValue(),
                          static_cast<const zelSFVec3f&>(b).getValue(), 3);
    case zel::fieldType::SFRotation:
        return sameFloats(static_cast<const zelSFRotation&>(a).getValue(),
                          static_cast<const zelSFRotation&>(b).getValue(), 4);
    case zel::fieldType::SFString:
        return sameText(static_cast<const zelSFString&>(a).getText(),
                        static_cast<const zelSFString&>(b).getText());
    case zel::fieldType::SFUrl:
        // URLs and images are equal when they would print the same, so whatever is skipped as a
        // default would have looked identical.
        return url(static_cast<const zelSFUrl&>(a)) == url(static_cast<const zelSFUrl&>(b));
    case zel::fieldType::SFImage:
        return image(static_cast<const zelSFImage&>(a)) == image(static_cast<const zelSFImage&>(b));
    // As with nodes, the contents are not compared: a buffer that has a frame counts as changed.
    case zel::fieldType::SFCommandBuffer:
        return !static_cast<const zelSFCommandBuffer&>(a).getFrame() &&
               !static_cast<const zelSFCommandBuffer&>(b).getFrame();
    case zel::fieldType::MFBool:
        return sameElements<zelMFBool>(a, b, equalAt);
    case zel::fieldType::MFInt32:
        return sameElements<zelMFInt32>(a, b, equalAt);
    case zel::fieldType::MFTime:
        return sameElements<zelMFTime>(a, b, equalAt);
    // These types share the flat float storage of zelMFFloat, so the number of floats is compared
    // instead of the number of elements: two 3D vectors count as 6.
    case zel::fieldType::MFFloat:
    case zel::fieldType::MFVec2f:
    case zel::fieldType::MFVec3f:
    case zel::fieldType::MFColor:
    case zel::fieldType::MFRotation: {
        const auto& x = static_cast<const zelMFFloat&>(a);
        const auto& y = static_cast<const zelMFFloat&>(b);
        return x.getFloatCount() == y.getFloatCount() &&
               sameFloats(x.getValues(), y.getValues(), x.getFloatCount());
    }
    case zel::fieldType::MFString:
        return sameElements<zelMFString>(
            a, b, [](const zelMFString& x, const zelMFString& y, zelInt32 i) {
                return sameText(x.getText(i), y.getText(i));
            });
    case zel::fieldType::MFUrl:
        return sameElements<zelMFUrl>(a, b, [](const zelMFUrl& x, const zelMFUrl& y, zelInt32 i) {
            const zelSFUrl* u = x.getElement(i);
            const zelSFUrl* v = y.getElement(i);
            // A missing element makes the lists differ, even when it is missing in both.
            return u && v && url(*u) == url(*v);
        });
    case zel::fieldType::MFScript:
        return static_cast<const zelMFScript&>(a).getCount() ==
               static_cast<const zelMFScript&>(b).getCount();
    // A type without a case counts as equal, so writeNode omits such a field when the default node
    // has one of the same type. A new type needs a case here as well as in writeValue.
    default:
        return true;
    }
}

bool isNodeValued(const zelField& field) {
    return field.getTypeCode() == zel::fieldType::SFNode ||
           field.getTypeCode() == zel::fieldType::MFNode;
}

// The node a holder shows and the label it goes by, for USE and DEF.
std::string holderLabel(const zelSFNode& holder) {
    // A USE holder is labelled with the ID of the holder that defines the node, so that USE and
    // DEF show the same label. Without a defining holder the ID passed is -1.
    const zelSFNode* defining = holder.isUse() ? holder.getDefiningHolder() : &holder;
    return zel::bifs::nodeLabel(holder.getNode(), defining ? defining->getNodeId() : -1);
}

} // namespace

namespace zel::bifs {

// An unnamed route is called by its ID: 7 gives "R7".
std::string routeLabel(const char* name, int routeId) {
    if (name && *name)
        return name;
    return "R" + std::to_string(routeId);
}

// One space per level. The indent must not be negative, since the cast would turn it into a huge
// count.
void zelBtWriter::line(int indent) {
    m_out += '\n';
    m_out.append(static_cast<std::size_t>(indent), ' ');
}

// Root node first, then a blank line and the routes if there are any; the text ends with a newline
// either way. Earlier output is kept, so several calls append to one text.
void zelBtWriter::writeScene(const zelScene& scene) {
    m_scene = &scene;
    writeNodeValue(scene.getRoot(), 0);
    m_out += "\n";
    if (scene.getRouteCount() > 0) {
        m_out += "\n";
        writeRoutes(scene, 0);
    }
}

// Each route takes a full line, indented and ended by a newline, unlike the value writers, which
// start their lines with line().
void zelBtWriter::writeRoutes(const zelScene& scene, int indent) {
    for (const zelRoute* route : scene.getRoutes()) {
        const zelSFNode* outHolder = route->getOutHolder();
        const zelSFNode* inHolder = route->getInHolder();
        const zelField* outField = route->getOutField();
        const zelField* inField = route->getInField();
        // Both ends and both fields are needed for the text, so a route that lacks one of them is
        // passed over.
        if (!outHolder || !inHolder || !outField || !inField)
            continue;
        m_out.append(static_cast<std::size_t>(indent), ' ');
        // A route with neither ID nor name has nothing to refer to it by, so it gets no DEF.
        if (route->getRouteId() >= 0 || route->getName())
            m_out += "DEF " + routeLabel(route->getName(), route->getRouteId()) + " ";
        m_out += "ROUTE " + nodeLabel(outHolder->getNode(), route->getOutNodeId()) + "." +
                 (outField->getName() ? outField->getName() : "") + " TO " +
                 nodeLabel(inHolder->getNode(), route->getInNodeId()) + "." +
                 (inField->getName() ? inField->getName() : "") + "\n";
    }
}

void zelBtWriter::writeNodeValue(const zelSFNode* holder, int indent) {
    // A missing holder and a holder without a node both print as NULL, so callers may pass either.
    const zelNode* node = holder ? holder->getNode() : nullptr;
    if (!node) {
        m_out += "NULL";
        return;
    }
    // A USE prints only the label and does not descend, so a shared node is not written out again
    // at each place that uses it.
    if (holder->isUse()) {
        m_out += "USE " + holderLabel(*holder);
        return;
    }
    // DEF depends on the node ID: a holder whose ID is negative writes its node without a label.
    if (holder->getNodeId() >= 0)
        m_out += "DEF " + holderLabel(*holder) + " ";
    writeNode(*node, indent);
}

void zelBtWriter::writeNode(const zelNode& node, int indent) {
    m_out += node.getNodeTypeName() ? node.getNodeTypeName() : "Node";
    m_out += " {";
    // Counts the writeNode calls now open. The one that passes the limit takes its own count back
    // before it returns, so m_depth stays balanced, and closes its brace, so the text stays well
    // formed.
    if (++m_depth > maxDepth) {
        --m_depth;
        m_out += "}";
        return;
    }
    // Taken after the opening brace, to tell at the end whether anything was written inside.
    const std::size_t start = m_out.size();
    // A fresh node of the same type supplies the default values and is freed on return. If none
    // can be created, no field is skipped as a default.
    std::unique_ptr<zelNode> defaults(createNode(node.getNodeType()));
    const bool script = node.getNodeType() == zel::nodeType::Script;
    if (script)
        writeScriptInterface(node, indent + 1);
    // Plain values first, then node values, each in declaration order.
    for (int pass = 0; pass < 2; ++pass) {
        // A script has three fixed fields at indexes 0 to 2. Those from 3 on are its declared
        // interface, which writeScriptInterface has already written.
        const zelInt32 count = script ? 3 : node.getFieldVectorSize();
        for (zelInt32 i = 0; i < count; ++i) {
            const zelField* field = node.getField(i);
            // Pass 0 drops the node-valued fields and pass 1 drops the others, so each field comes
            // up in exactly one pass.
            if (!field || isNodeValued(*field) != (pass == 1))
                continue;
            const zelInt32 kind = field->getKind();
            // Events are left out: only fields and exposed fields are written with a value.
            if (kind != zel::fieldKind::field && kind != zel::fieldKind::exposedField)
                continue;
            const zelField* standard = defaults ? defaults->getField(i) : nullptr;
            // The type codes are compared before sameValue is called because it casts both fields
            // by the code of the first.
            if (standard && standard->getTypeCode() == field->getTypeCode() &&
                sameValue(*field, *standard))
                continue;
            writeField(node, *field, indent + 1);
        }
    }
    --m_depth;
    // Nothing was added since the opening brace, so the node closes on the same line, as in "Group
    // {}".
    if (m_out.size() == start) {
        m_out += "}";
        return;
    }
    line(indent);
    m_out += "}";
}

// Puts the field on a line of its own and passes the same indent on, so a closing bracket in the
// value lines up with the field's name.
void zelBtWriter::writeField(const zelNode& node, const zelField& field, int indent) {
    (void)node;
    line(indent);
    m_out += field.getName() ? field.getName() : "?";
    m_out += ' ';
    writeValue(field, indent);
}

// Writes each declaration as kind, type and name, starting after the three fixed fields. Unlike in
// writeNode there is no comparison with defaults, because a new Script node does not know these
// declarations.
void zelBtWriter::writeScriptInterface(const zelNode& node, int indent) {
    for (zelInt32 i = 3; i < node.getFieldVectorSize(); ++i) {
        const zelField* field = node.getField(i);
        if (!field)
            continue;
        const char* kind = field->getKind() == zel::fieldKind::eventIn    ? "eventIn"
                           : field->getKind() == zel::fieldKind::eventOut ? "eventOut"
                                                                          : "field";
        const char* type = zel::fieldType::name(field->getTypeCode());
        line(indent);
        m_out += std::string(kind) + " " + (type ? type : "?") + " " +
                 (field->getName() ? field->getName() : "?");
        // Only a plain field carries an initial value in its declaration; for events the name ends
        // the line.
        if (field->getKind() == zel::fieldKind::field) {
            m_out += ' ';
            writeValue(*field, indent);
        }
    }
}

// Writes the value at the current position and adds no separator after it. The indent matters only
// for values that span several lines: nodes, node lists and command buffers.
void zelBtWriter::writeValue(const zelField& field, int indent) {
    switch (field.getTypeCode()) {
    case zel::fieldType::SFNode:
        writeNodeValue(&static_cast<const zelSFNode&>(field), indent);
        return;
    case zel::fieldType::SFBool:
        m_out += static_cast<const zelSFBool&>(field).getValue() ? "true" : "false";
        return;
    case zel::fieldType::SFInt32:
        m_out += std::to_string(static_cast<const zelSFInt32&>(field).getValue());
        return;
    case zel::fieldType::SFFloat:
        m_out += number(static_cast<const zelSFFloat&>(field).getValue());
        return;
    case zel::fieldType::SFTime:
        m_out += number(static_cast<const zelSFTime&>(field).getValue());
        return;
    case zel::fieldType::SFVec2f:
        m_out += floats(static_cast<const zelSFVec2f&>(field).getValue(), 2);
        return;
    case zel::fieldType::SFVec3f:
    case zel::fieldType::SFColor:
        m_out += floats(static_cast<const zelSFVec3f&>(field).getValue(), 3);
        return;
    case zel::fieldType::SFRotation:
        m_out += floats(static_cast<const zelSFRotation&>(field).getValue(), 4);
        return;
    case zel::fieldType::SFString:
        m_out += quote(static_cast<const zelSFString&>(field).getText());
        return;
    case zel::fieldType::SFUrl:
        m_out += url(static_cast<const zelSFUrl&>(field));
        return;
    case zel::fieldType::SFImage:
        m_out += image(static_cast<const zelSFImage&>(field));
        return;
    // Only the size of a buffer is shown, not its bytes.
    case zel::fieldType::SFBuffer:
        m_out += std::to_string(static_cast<const zelSFBuffer&>(field).getSize());
        return;
    case zel::fieldType::SFCommandBuffer: {
        m_out += "{";
        if (const zelCommandFrame* frame =
                static_cast<const zelSFCommandBuffer&>(field).getFrame()) {
            for (zelInt32 i = 0; i < frame->getCommandCount(); ++i) {
                line(indent + 1);
                // An entry that is not a BIFS command leaves its line blank. The null scene keeps
                // the one already remembered, so nested commands resolve names in the same scene
                // as the command around them.
                if (const auto* command = dynamic_cast<const zelBifsCommand*>(frame->getCommand(i)))
                    writeCommand(*command, nullptr, indent + 1);
            }
        }
        line(indent);
        m_out += "}";
        return;
    }
    case zel::fieldType::MFNode: {
        const auto& list = static_cast<const zelMFNode&>(field);
        m_out += "[";
        // Each child starts a line one level deeper and the closing bracket returns to the field's
        // indent. An empty list still takes two lines.
        for (zelInt32 i = 0; i < list.getCount(); ++i) {
            line(indent + 1);
            writeNodeValue(list.getHolder(i), indent + 1);
        }
        line(indent);
        m_out += "]";
        return;
    }
    case zel::fieldType::MFBool: {
        const auto& list = static_cast<const zelMFBool&>(field);
        m_out += "[";
        for (zelInt32 i = 0; i < list.getCount(); ++i)
            m_out += std::string(i ? " " : "") + (list.getValue(i) ? "true" : "false");
        m_out += "]";
        return;
    }
    case zel::fieldType::MFInt32: {
        const auto& list = static_cast<const zelMFInt32&>(field);
        m_out += "[";
        for (zelInt32 i = 0; i < list.getCount(); ++i)
            m_out += (i ? " " : "") + std::to_string(list.getValue(i));
        m_out += "]";
        return;
    }
    case zel::fieldType::MFTime: {
        const auto& list = static_cast<const zelMFTime&>(field);
        m_out += "[";
        for (zelInt32 i = 0; i < list.getCount(); ++i)
            m_out += (i ? " " : "") + number(list.getValue(i));
        m_out += "]";
        return;
    }
    case zel::fieldType::MFFloat:
    case zel::fieldType::MFVec2f:
    case zel::fieldType::MFVec3f:
    case zel::fieldType::MFColor:
    case zel::fieldType::MFRotation: {
        // The numbers run on without grouping: the 2D vectors (0, 0) and (1, 2) print as "[0 0 1
        // 2]".
        const auto& list = static_cast<const zelMFFloat&>(field);
        m_out += "[" + floats(list.getValues(), list.getFloatCount()) + "]";
        return;
    }
    case zel::fieldType::MFString: {
        const auto& list = static_cast<const zelMFString&>(field);
        m_out += "[";
        for (zelInt32 i = 0; i < list.getCount(); ++i)
            m_out += (i ? " " : "") + quote(list.getText(i));
        m_out += "]";
        return;
    }
    case zel::fieldType::MFUrl: {
        const auto& list = static_cast<const zelMFUrl&>(field);
        m_out += "[";
        for (zelInt32 i = 0; i < list.getCount(); ++i) {
            const zelSFUrl* element = list.getElement(i);
            // A missing element is written as an empty string, so that the elements after it keep
            // their positions.
            m_out += (i ? " " : "") + (element ? url(*element) : std::string("\"\""));
        }
        m_out += "]";
        return;
    }
    case zel::fieldType::MFScript: {
        // The source text is taken from the owning Script node, not from this field. The parent's
        // type code is checked before the cast to zelNode, and the node type before the cast to
        // zelScript; with another parent only the "javascript:" prefix is written.
        const zelField* parent = field.getParent();
        const char* source = nullptr;
        if (parent && parent->getTypeCode() == zel::fieldType::node &&
            static_cast<const zelNode*>(parent)->getNodeType() == zel::nodeType::Script)
            source = static_cast<const zelScript*>(parent)->getSource();
        m_out += "[" + quote((std::string("javascript:") + (source ? source : "")).c_str()) + "]";
        return;
    }
    default:
        // Keeps a value of an unhandled type visible instead of leaving a bare field name.
        m_out += "?";
        return;
    }
}

// Prefers the name in the command, then the name of the scene's route with the same ID, then "R"
// and the ID. The scene is searched as it is now, so once a route has been removed its name can no
// longer be found here.
std::string zelBtWriter::routeName(const zelRouteCommand& command) const {
    if (!command.getRouteName().empty() || !m_scene)
        return routeLabel(command.getRouteName().c_str(), command.getRouteId());
    for (const zelRoute* route : m_scene->getRoutes()) {
        if (route->getRouteId() == command.getRouteId())
            return routeLabel(route->getName(), route->getRouteId());
    }
    return routeLabel(nullptr, command.getRouteId());
}

void zelBtWriter::writeCommand(const zelBifsCommand& command, const zelScene* scene, int indent) {
    using Kind = zelBifsCommand::Kind;
    // A null scene keeps the remembered one, which the commands of nested buffers rely on.
    if (scene)
        m_scene = scene;
    switch (command.getKind()) {
    case Kind::nodeInsert: {
        const auto& c = static_cast<const zelNodeInsertCommand&>(command);
        // The command names no field, since a node insert always goes into the children of its
        // target.
        const std::string target = c.getNodeName() + ".children";
        // Position -1 stands for the end of the list; any other value is printed as the index, so
        // 0 gives "[0]".
        m_out += c.getPosition() == -1
                     ? "APPEND TO " + target + " "
                     : "INSERT AT " + target + "[" + std::to_string(c.getPosition()) + "] ";
        writeNodeValue(c.getHolder(), indent);
        return;
    }
    case Kind::nodeDelete:
        m_out += "DELETE " + static_cast<const zelNodeCommand&>(command).getNodeName();
        return;
    case Kind::nodeReplace: {
        const auto& c = static_cast<const zelNodeReplaceCommand&>(command);
        m_out += "REPLACE " + c.getNodeName() + " BY ";
        writeNodeValue(c.getHolder(), indent);
        return;
    }
    case Kind::fieldInsert: {
        const auto& c = static_cast<const zelFieldInsertCommand&>(command);
        const std::string target = c.getNodeName() + "." + c.getFieldName();
        m_out += c.getPosition() == -1
                     ? "APPEND TO " + target + " "
                     : "INSERT AT " + target + "[" + std::to_string(c.getPosition()) + "] ";
        // Without a value the text ends after the target.
        if (c.getValue())
            writeValue(*c.getValue(), indent);
        return;
    }
    case Kind::fieldDelete: {
        const auto& c = static_cast<const zelFieldDeleteCommand&>(command);
        const std::string target = c.getNodeName() + "." + c.getFieldName();
        // Here -1 means the last element, which the text states in words, so no list has to be
        // looked up, unlike in fieldReplace.
        m_out += c.getPosition() == -1
                     ? "DELETE LAST " + target
                     : "DELETE " + target + "[" + std::to_string(c.getPosition()) + "]";
        return;
    }
    case Kind::fieldReplace: {
        const auto& c = static_cast<const zelFieldReplaceCommand&>(command);
        m_out += "REPLACE " + c.getNodeName() + "." + c.getFieldName();
        if (c.isIndexed()) {
            // The last element is named by its index, as the list stands now.
            zelInt32 position = c.getPosition();
            // Each step of the lookup may fail: no scene, no holder for the ID, no node or no such
            // field. The position then stays -1 and prints as "[-1]".
            const zelSFNode* holder = m_scene ? m_scene->getNodeHolder(c.getNodeId()) : nullptr;
            const zelNode* node = holder ? holder->getNode() : nullptr;
            const zelField* field = node ? node->getFieldByInId(c.getInId()) : nullptr;
            // A list of 5 elements turns -1 into 4. isList() must be checked before the cast to
            // zelMFType, and an empty list gives -1 again.
            if (position == -1 && field && field->isList())
                position = static_cast<const zelMFType*>(field)->getCount() - 1;
            m_out += "[" + std::to_string(position) + "]";
        }
        m_out += " BY ";
        // A USE stays one as read, though its holder may since count the node.
        const auto* holder = c.isValueUse() ? static_cast<const zelSFNode*>(c.getValue()) : nullptr;
        // Tested before writeValue, which would ask the holder itself and could write the whole
        // node. A USE that found no node falls through and prints as NULL.
        if (holder && holder->getNode())
            m_out += "USE " + holderLabel(*holder);
        else if (c.getValue())
            writeValue(*c.getValue(), indent);
        return;
    }
    case Kind::routeInsert:
    case Kind::routeReplace: {
        const auto& c = static_cast<const zelRouteCommand&>(command);
        const bool replace = command.getKind() == Kind::routeReplace;
        // The route being replaced is already in the scene, so routeName may find its name there.
        // An inserted one is labelled from the command alone, and gets a DEF only if it has an ID.
        if (replace)
            m_out += "REPLACE ROUTE " + routeName(c) + " BY ";
        else if (c.getRouteId() >= 0)
            m_out +=
                "INSERT ROUTE DEF " + routeLabel(c.getRouteName().c_str(), c.getRouteId()) + " ";
        else
            m_out += "INSERT ROUTE ";
        // Both ends are given by the names stored in the command, so no scene is needed for them.
        m_out += c.getDepartureNodeName() + "." + c.getDepartureFieldName() + " TO " +
                 c.getArrivalNodeName() + "." + c.getArrivalFieldName();
        return;
    }
    case Kind::routeDelete: {
        const auto& c = static_cast<const zelRouteCommand&>(command);
        m_out += "DELETE ROUTE " + routeName(c);
        return;
    }
    case Kind::sceneReplace: {
        // This is the new scene that the command carries. It is not stored in m_scene, so later
        // lookups still use the remembered scene.
        const zelScene* built = command.getScene();
        m_out += "REPLACE SCENE BY ";
        writeNodeValue(built ? built->getRoot() : nullptr, indent);
        if (built && built->getRouteCount() > 0) {
            m_out += "\n\n";
            writeRoutes(*built, indent);
            // writeRoutes ends the last route with a newline; removing it lets this command end
            // like the others, without one.
            if (!m_out.empty() && m_out.back() == '\n')
                m_out.pop_back();
        }
        return;
    }
    }
}

} // namespace zel::bifs
