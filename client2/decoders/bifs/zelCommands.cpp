/*
 * Reads BIFS scene commands from a bit stream and later applies them to a scene. parseCommandFrame
 * loops over readCommand, which picks the command type from the header bits, stamps the time and
 * calls parse; execute runs separately and works from the IDs, positions and values that parse
 * stored. Nodes and fields are looked up by ID in both phases, because the scene may have changed
 * in between, so execute checks again what parse already found. During parse the decoder's current
 * scene supplies the types and bit widths, which is why an unknown node usually ends the reading.
 * Node values that a list or scene takes over are let go by the command, so a repeated run does
 * not insert them twice.
 */
#include "client2/decoders/bifs/zelCommands.h"

#include "client2/decoders/bifs/zelBifsDecoder.h"
#include "client2/decoders/bifs/zelDecMFTypes.h"
#include "client2/scene/zelMFTypes.h"
#include "client2/scene/zelNode.h"
#include "client2/scene/zelNodeTypeCodes.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "runtime/zelTraceRegistry.h"

namespace {

constexpr const char* sourcePath = "client2/decoders/bifs/zelCommands";

// A negative ID, such as the initial -1 of a command that has read nothing, never reaches the
// scene's lookup. The result is null for a null scene too, so callers need only one check.
zelSFNode* findHolder(zelScene* scene, zelInt32 nodeId) {
    return scene && nodeId >= 0 ? scene->getNodeHolder(nodeId) : nullptr;
}

// Null can mean either that the ID is unknown or that its holder is empty; callers treat the two
// alike.
zelNode* nodeOf(zelScene* scene, zelInt32 nodeId) {
    const zelSFNode* holder = findHolder(scene, nodeId);
    return holder ? holder->getNode() : nullptr;
}

// A null field or a field without a name gives an empty string, since building a std::string from
// a null pointer is undefined.
std::string fieldName(const zelField* field) {
    return field && field->getName() ? field->getName() : "";
}

// The coding entry of a field of a node, or null.
const FieldCodingEntry* entryOf(const zelNode& node, const zelField* field) {
    // The i-th field of the node pairs with the i-th entry of the coding table, so the index must
    // stay inside both counts. Fields are compared by address, not by name: the caller must pass
    // the field object of this very node.
    for (zelInt32 i = 0; i < node.getFieldVectorSize() && i < node.getFieldCount(); ++i) {
        if (node.getField(i) == field)
            return &node.getFieldTable()[i];
    }
    return nullptr;
}

// False for null as well, so a caller that tests this needs no separate null check before casting
// to a list type.
bool isList(const zelField* field) {
    return field && field->isList();
}

void writeRouteLine(const char* text) {
    getTraceRegistry()->getStream(nullptr).print(text).print("\n");
}

} // namespace

namespace zel::bifs {

// Only code 0 is followed by more bits: with explicitBits 8, the code 0 and then 00000101 give
// position 5, while codes 1 to 3 use up just their two bits. The end stays -1 here because the
// list's length may be different when the command runs.
zelInt32 readPosition(zelBifsDecoder& decoder, const char* codeName, zelUInt32 explicitBits) {
    switch (decoder.getBits(2, codeName)) {
    case 0:
        return static_cast<zelInt32>(decoder.getBits(explicitBits, "position"));
    case 1:
        return 1;
    case 2:
        return 0;
    default:
        return -1;
    }
}

// An empty name counts as no name: node ID 7 with a null node, a null name or "" gives "N7".
std::string nodeLabel(const zelNode* node, zelInt32 nodeId) {
    if (node && node->getName() && node->getName()[0])
        return node->getName();
    return "N" + std::to_string(nodeId);
}

} // namespace zel::bifs

// Node commands.

zelNodeCommand::~zelNodeCommand() = default;

// The pointers are borrowed: the command goes on owning the holder, so they are good only while it
// keeps it. After a successful insertion or replacement there is nothing left to report.
void zelNodeCommand::collectHolders(std::vector<const zelSFNode*>& holders) const {
    if (m_holder)
        holders.push_back(m_holder.get());
}

// The label is taken while reading, so printing shows the name the node had then, even if it is
// gone later. For a known holder whose node has no DEF name this stores the N form; m_nodeName
// stays empty only when the ID has no holder.
zelSFNode* zelNodeCommand::readTarget() {
    zelBifsDecoder& d = *getDecoder();
    m_nodeId = static_cast<zelInt32>(d.getBits(d.getNodeIdBits(), "nodeID"));
    zelSFNode* holder = findHolder(d.getScene(), m_nodeId);
    if (holder)
        m_nodeName = zel::bifs::nodeLabel(holder->getNode(), m_nodeId);
    return holder;
}

// The order of reads is that of the stream: node ID, position, node. The parent must be looked up
// first, because the data type of its children field decides how the new node is coded.
bool zelNodeInsertCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    const zelSFNode* parent = readTarget();
    zelMFNode* children = parent && parent->getNode() ? parent->getNode()->getChildren() : nullptr;
    if (!children) {
        // Without the children field the node that follows cannot be read.
        d.fail("node insertion into an unknown node");
        return false;
    }
    // An explicit position has 8 bits here, so 0 to 255, against 16 bits in the field commands.
    m_position = zel::bifs::readPosition(d, "insertionPosition", 8);
    zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    holder->setTimeStamp(getTime());
    if (zel::bifs::readNodeValue(d, children->getNodeDataType(), holder.get(), true))
        setHolder(std::move(holder));
    return d.ok();
}

// The parent is looked up again by ID, as it may have been removed or replaced since parse.
// Without a parent, a children field or a holder the scene is left alone, and the result is 0 in
// either case.
int zelNodeInsertCommand::execute(zelScene* scene) {
    zelNode* parent = nodeOf(scene, m_nodeId);
    zelMFNode* children = parent ? parent->getChildren() : nullptr;
    zelSFNode* holder = getHolder();
    if (!children || !holder)
        return 0;
    // The node learns its scene before it enters the list, so it is already bound when insertValue
    // works with it.
    if (holder->getNode())
        holder->getNode()->setScene(scene);
    // The list takes the holder with its node; executing again inserts nothing.
    if (children->insertValue(m_position, holder))
        setHolder(nullptr);
    return 0;
}

// An unknown ID is no error here: nothing after the ID depends on the node's type, so the stream
// can be read on.
bool zelNodeDeleteCommand::parse() {
    readTarget();
    return getDecoder()->ok();
}

int zelNodeDeleteCommand::execute(zelScene* scene) {
    zelSFNode* holder = findHolder(scene, m_nodeId);
    if (!holder)
        return 0;
    // Holds a reference so that the scene outlives the calls below, whatever they release.
    const zelRef<zelScene> keep(scene);
    scene->replaceNode(holder, nullptr, zelScene::remove, m_nodeId);
    // The node itself is deleted: its uses go with it, wherever they stand.
    holder->emptyUsers();
    // Removal from the parent may free the holder, so it comes after the last use of the holder,
    // and the final step works with the ID alone.
    const zelInt32 id = m_nodeId;
    if (zelField* parent = holder->getParent())
        parent->removeNode(holder);
    scene->removeNodeId(id);
    return 0;
}

// The target may be unknown: the replacement is read as an SFWorldNode whatever it replaces, so
// the stream can be read on, and execute does nothing if the ID still has no holder.
bool zelNodeReplaceCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    readTarget();
    zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
    holder->setTimeStamp(getTime());
    if (zel::bifs::readNodeValue(d, zel::ndt::SFWorldNode, holder.get(), false))
        setHolder(std::move(holder));
    return d.ok();
}

int zelNodeReplaceCommand::execute(zelScene* scene) {
    zelSFNode* old = findHolder(scene, m_nodeId);
    zelSFNode* holder = getHolder();
    // A node that leads back to the one it replaces would make the scene a cycle.
    if (!old || !holder || !holder->getNode() || zelLeadsBack(holder, old))
        return 0;
    scene->replaceNode(old, holder, zelScene::replace, m_nodeId);
    holder->getNode()->setScene(scene);
    // The holder that stood under the ID is the one assigned to, rather than being swapped for the
    // command's own. The command then drops its holder, so a second run stops at the check above.
    old->assign(holder);
    setHolder(nullptr);
    return 0;
}

// Field commands.

zelField* zelFieldCommand::readField() {
    zelBifsDecoder& d = *getDecoder();
    const zelSFNode* holder = readTarget();
    const zelNode* node = holder ? holder->getNode() : nullptr;
    if (!node) {
        // The field's type decides how its value is coded: without it the
        // stream cannot be read on.
        d.fail("field command on an unknown node");
        return nullptr;
    }
    m_inId = static_cast<zelInt32>(d.getBits(node->getInIdBits(), "inID"));
    zelField* field = node->getFieldByInId(m_inId);
    if (!field) {
        d.fail("field command with an unknown field");
        return nullptr;
    }
    m_fieldName = fieldName(field);
    return field;
}

// A value that is itself a node holder is reported directly, and a node list by its elements;
// other values hold no nodes to report here.
void zelFieldCommand::collectHolders(std::vector<const zelSFNode*>& holders) const {
    zelNodeCommand::collectHolders(holders);
    if (!m_value)
        return;
    if (m_value->getTypeCode() == zel::fieldType::SFNode) {
        holders.push_back(static_cast<const zelSFNode*>(m_value.get()));
    } else if (m_value->getTypeCode() == zel::fieldType::MFNode) {
        const auto* list = static_cast<const zelMFNode*>(m_value.get());
        for (zelInt32 i = 0; i < list->getCount(); ++i)
            holders.push_back(list->getHolder(i));
    }
}

// Repeats the lookup at run time instead of keeping the pointer from parse, which could dangle
// once the node is gone. The node now under the ID may be of another type, so callers must check
// the field's kind again.
zelField* zelFieldCommand::findField(zelScene* scene) const {
    const zelNode* node = nodeOf(scene, m_nodeId);
    return node ? node->getFieldByInId(m_inId) : nullptr;
}

bool zelFieldInsertCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    zelField* field = readField();
    if (!field)
        return false;
    if (!isList(field)) {
        d.fail("value insertion into a single-value field");
        return false;
    }
    m_position = zel::bifs::readPosition(d, "insertionPosition", 16);
    // The coding entry is found through the node that owns the field, since it sits in that node's
    // table; without one, null is passed on.
    const auto* node = static_cast<const zelNode*>(field->getParent());
    m_value = zel::bifs::readListElement(d, *static_cast<zelMFType*>(field),
                                         node ? entryOf(*node, field) : nullptr);
    return d.ok() && m_value;
}

int zelFieldInsertCommand::execute(zelScene* scene) {
    zelField* field = findField(scene);
    // A field that is no longer a list, or a node value already handed over by an earlier run,
    // ends the command here.
    if (!isList(field) || !m_value)
        return 0;
    field->setTimeStamp(getTime());
    auto* list = static_cast<zelMFType*>(field);
    // The list holds an inserted holder now; executing again inserts nothing.
    if (list->insertValue(m_position, m_value.get()) &&
        m_value->getTypeCode() == zel::fieldType::SFNode)
        m_value.reset();
    return 0;
}

bool zelFieldDeleteCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    zelField* field = readField();
    if (!field)
        return false;
    if (!isList(field)) {
        d.fail("value deletion from a single-value field");
        return false;
    }
    m_position = zel::bifs::readPosition(d, "deletionPosition", 16);
    return d.ok();
}

int zelFieldDeleteCommand::execute(zelScene* scene) {
    zelField* field = findField(scene);
    if (!isList(field))
        return 0;
    auto* list = static_cast<zelMFType*>(field);
    // A line set keeps at least two points.
    const zelSFNode* holder = findHolder(scene, m_nodeId);
    const zelField* parent = holder ? holder->getParent() : nullptr;
    // The type code is tested before the cast, because a holder's parent can also be a field that
    // is not a node. With 3 elements a deletion goes through and leaves 2; with 2 it is dropped
    // without touching the time stamp.
    if (parent && parent->getTypeCode() == zel::fieldType::node &&
        static_cast<const zelNode*>(parent)->getNodeType() == zel::nodeType::IndexedLineSet2D &&
        list->getCount() <= 2)
        return 0;
    field->setTimeStamp(getTime());
    list->removeValue(m_position);
    return 0;
}

bool zelFieldReplaceCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    zelField* field = readField();
    if (!field)
        return false;
    const auto* node = static_cast<const zelNode*>(field->getParent());
    // Only a parent that really is a node has a coding table, so the type code is checked before
    // entryOf uses it.
    const FieldCodingEntry* entry =
        node && node->getTypeCode() == zel::fieldType::node ? entryOf(*node, field) : nullptr;
    // Values are coded in the field's own node data type; the field keeps it.
    if (!isList(field)) {
        m_value = zel::bifs::readNewField(d, *field, field->getNodeDataType(), entry);
    } else if (m_isFieldReplacement) {
        m_value = zel::bifs::readNewField(d, *field, field->getNodeDataType(), entry);
    } else {
        m_indexed = true;
        m_position = zel::bifs::readPosition(d, "replacementPosition", 16);
        m_value = zel::bifs::readListElement(d, *static_cast<zelMFType*>(field), entry);
    }
    // Noted now because execute may hand the value over and reset m_value, after which the
    // question could no longer be answered from it.
    m_valueIsUse = m_value && m_value->getTypeCode() == zel::fieldType::SFNode &&
                   static_cast<const zelSFNode*>(m_value.get())->isUse();
    return d.ok() && m_value;
}

int zelFieldReplaceCommand::execute(zelScene* scene) {
    zelField* field = findField(scene);
    if (!field || !m_value)
        return 0;
    field->setTimeStamp(getTime());
    if (!isList(field)) {
        // (The field found now may be of another type than the one the value was read for.)
        const bool nodes = field->getTypeCode() == zel::fieldType::SFNode &&
                           m_value->getTypeCode() == zel::fieldType::SFNode;
        auto* target = nodes ? static_cast<zelSFNode*>(field) : nullptr;
        // This must come before the assignment, which overwrites the node. If the field holds node
        // 5 and a USE of it stands elsewhere, that USE becomes the heir and ID 5 is pointed at it.
        // The ID is moved only if it still names this holder, so an ID since given to another node
        // is left alone.
        if (nodes) {
            // USEs of the node the field held keep that node, and its node ID names it still.
            const zelInt32 oldId = target->getNodeId();
            zelSFNode* heir = target->handUsersTheNode();
            if (heir && oldId >= 0 && scene->getNodeHolder(oldId) == target)
                scene->setNodeHolder(oldId, heir);
        }
        auto* value = nodes ? static_cast<zelSFNode*>(m_value.get()) : nullptr;
        // The assignment can have side effects that destroy the field itself, so the watch must
        // exist before it, and target is touched afterwards only if the field is still alive.
        const zelFieldWatch alive(field);
        field->assign(m_value.get());
        if (nodes && alive.isAlive() && value->isUse() && target->getNode() &&
            target->getNode() == value->getNode()) {
            // A USE puts the node there as one more use of it, not as a copy.
            target->use(value->getDefiningHolder());
            return 0;
        }
        if (nodes && alive.isAlive()) {
            // A DEF node now lives in the field's holder: the node ID and the USEs read
            // with it follow it, since the command's own holder goes with its frame.
            const zelInt32 id = value->getNodeId();
            // Moves the ID only while it still names the command's own holder. On a later run it
            // names the target already, or some other node, and stays as it is.
            if (id >= 0 && scene->getNodeHolder(id) == value)
                scene->setNodeHolder(id, target);
            if (target->getNode() == value->getNode())
                value->moveUsersTo(target);
        }
        return 0;
    }
    auto* list = static_cast<zelMFType*>(field);
    // A whole-list value is kept by the command, so it can be assigned again on a later run. URL
    // lists go through their own replacement calls, here and for single elements below.
    if (!m_indexed) {
        if (field->getTypeCode() == zel::fieldType::MFUrl)
            static_cast<zelMFUrl*>(field)->replaceAll(m_value.get());
        else
            field->assign(m_value.get());
        return 0;
    }
    // Replacement needs a real index, so the end code is resolved against the current length: with
    // 5 elements, -1 becomes 4. Insertion and deletion pass -1 on to the list instead.
    const zelInt32 position = m_position == -1 ? list->getCount() - 1 : m_position;
    if (field->getTypeCode() == zel::fieldType::MFUrl) {
        static_cast<zelMFUrl*>(field)->replaceValue(position, m_value.get());
    } else if (list->set1Value(position, m_value.get()) &&
               m_value->getTypeCode() == zel::fieldType::SFNode) {
        m_value.reset(); // the list holds the holder now
    }
    return 0;
}

// Route commands.

bool zelRouteCommand::readEnds() {
    zelBifsDecoder& d = *getDecoder();
    zelScene* scene = d.getScene();
    m_departureNodeId = static_cast<zelInt32>(d.getBits(d.getNodeIdBits(), "departureNodeID"));
    const zelNode* out = nodeOf(scene, m_departureNodeId);
    if (!out) {
        writeRouteLine("Route: Bad OUT node");
        d.fail("route from an unknown node");
        return false;
    }
    m_departureNodeName = zel::bifs::nodeLabel(out, m_departureNodeId);
    m_departureId = static_cast<zelInt32>(d.getBits(out->getOutIdBits(), "departureID"));
    // Valid IDs run from 0 to the count less one: with 3 OUT fields, an ID of 3 is refused and the
    // field name stays empty.
    if (m_departureId >= out->getOutCount()) {
        writeRouteLine("Route: Bad OUT field ID");
        m_departureId = -1;
    } else {
        m_departureFieldName = fieldName(out->getFieldByOutId(m_departureId));
    }
    m_arrivalNodeId = static_cast<zelInt32>(d.getBits(d.getNodeIdBits(), "arrivalNodeID"));
    const zelNode* in = nodeOf(scene, m_arrivalNodeId);
    if (!in) {
        writeRouteLine("Route: Bad IN node");
        d.fail("route to an unknown node");
        return false;
    }
    m_arrivalNodeName = zel::bifs::nodeLabel(in, m_arrivalNodeId);
    m_arrivalId = static_cast<zelInt32>(d.getBits(in->getInIdBits(), "arrivalID"));
    if (m_arrivalId >= in->getInCount()) {
        writeRouteLine("Route: Bad IN field ID");
        m_arrivalId = -1;
    } else {
        m_arrivalFieldName = fieldName(in->getFieldByInId(m_arrivalId));
    }
    return d.ok();
}

// Both ends must resolve to a holder and a field now, or no route is made; this is also where a
// field ID stored as -1 drops out. The route is named and connected before the scene gets it, and
// the command keeps no pointer to it.
void zelRouteCommand::addRoute(zelScene* scene) const {
    zelSFNode* outHolder = findHolder(scene, m_departureNodeId);
    zelSFNode* inHolder = findHolder(scene, m_arrivalNodeId);
    zelNode* out = outHolder ? outHolder->getNode() : nullptr;
    zelNode* in = inHolder ? inHolder->getNode() : nullptr;
    zelField* outField = out && m_departureId >= 0 ? out->getFieldByOutId(m_departureId) : nullptr;
    zelField* inField = in && m_arrivalId >= 0 ? in->getFieldByInId(m_arrivalId) : nullptr;
    if (!outField || !inField)
        return;
    auto* route =
        new zelRoute(m_routeId, m_departureNodeId, m_departureId, m_arrivalNodeId, m_arrivalId);
    if (!m_routeName.empty())
        route->setName(m_routeName.c_str());
    route->connect(outHolder, outField, inHolder, inField);
    scene->addRoute(route);
}

bool zelRouteInsertCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    // Without this bit the route has no ID or name in the stream, so m_routeId stays -1 and the
    // ends follow at once. The name is present only in scenes that use names, and testing that
    // wrongly would shift the bits after it.
    if (d.getBits(1, "isUpdatable")) {
        m_routeId = static_cast<zelInt32>(d.getBits(d.getRouteIdBits(), "routeID"));
        // A named scene names its routes too.
        if (d.getScene() && d.getScene()->getUseNames())
            m_routeName = d.getString("routeName").get();
    }
    return readEnds();
}

int zelRouteInsertCommand::execute(zelScene* scene) {
    if (scene)
        addRoute(scene);
    return 0;
}

bool zelRouteDeleteCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    m_routeId = static_cast<zelInt32>(d.getBits(d.getRouteIdBits(), "routeID"));
    return d.ok();
}

int zelRouteDeleteCommand::execute(zelScene* scene) {
    // Routes inserted without an ID carry -1, so -1 must not be used to pick one for removal.
    if (scene && m_routeId != -1)
        scene->removeRoute(m_routeId);
    return 0;
}

// No name is read here, unlike in an insertion, which is why execute takes it from the route being
// replaced.
bool zelRouteReplaceCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    m_routeId = static_cast<zelInt32>(d.getBits(d.getRouteIdBits(), "routeID"));
    return readEnds();
}

int zelRouteReplaceCommand::execute(zelScene* scene) {
    if (!scene)
        return 0;
    // The route keeps its name through the replacement.
    if (const zelRoute* route = scene->findRoute(m_routeId)) {
        if (m_routeName.empty() && route->getName())
            m_routeName = route->getName();
    }
    scene->removeRoute(m_routeId);
    addRoute(scene);
    // A later run (a command buffer) replaces a route without ID.
    m_routeId = -1;
    return 0;
}

// Scene replacement.

void zelSceneReplaceCommand::collectHolders(std::vector<const zelSFNode*>& holders) const {
    if (const zelScene* scene = getScene())
        holders.push_back(scene->getRoot());
}

bool zelSceneReplaceCommand::parse() {
    zelBifsDecoder& d = *getDecoder();
    // Keeps the current scene alive while createScene puts a new one in its place in the decoder,
    // so that it can be put back below. If the reading succeeds outside a buffer, the new scene
    // stays current and later commands look up their IDs in it.
    const zelRef<zelScene> previous(d.getScene());
    zelScene* scene = d.createScene();
    setScene(scene);
    zel::bifs::decodeScene(d, *scene);
    // A scene in a command buffer is built now but installed only when the
    // buffer runs; the commands around it still read the current scene.
    if (!d.ok() || d.inCommandBuffer())
        d.setScene(previous.get());
    return d.ok();
}

namespace zel::bifs {

std::unique_ptr<zelBifsCommand> readCommand(zelBifsDecoder& decoder, double time) {
    zelBifsDecoder* d = &decoder;
    const zelUInt32 code = decoder.getBits(2, "code");
    std::unique_ptr<zelBifsCommand> command;
    // Scene replacement is the one code without a parameterType, so two bits fewer are read for
    // it.
    if (code == 3) {
        command = std::make_unique<zelSceneReplaceCommand>(d);
    } else {
        const zelUInt32 parameterType = decoder.getBits(2, "parameterType");
        if (!decoder.ok())
            return nullptr;
        // Joins the two 2-bit values into one case number: code 2 (replace) with type 1 gives 2 *
        // 4 + 1 = 9, a whole-field replacement, and type 2 gives 10, an indexed one. Just 1 and 5
        // fall to the default, as codes 0 and 1 have no type 1.
        switch (code * 4 + parameterType) {
        case 0:
            command = std::make_unique<zelNodeInsertCommand>(d);
            break;
        case 2:
            command = std::make_unique<zelFieldInsertCommand>(d);
            break;
        case 3:
            command = std::make_unique<zelRouteInsertCommand>(d);
            break;
        case 4:
            command = std::make_unique<zelNodeDeleteCommand>(d);
            break;
        case 6:
            command = std::make_unique<zelFieldDeleteCommand>(d);
            break;
        case 7:
            command = std::make_unique<zelRouteDeleteCommand>(d);
            break;
        case 8:
            command = std::make_unique<zelNodeReplaceCommand>(d);
            break;
        case 9:
            command = std::make_unique<zelFieldReplaceCommand>(d, true);
            break;
        case 10:
            command = std::make_unique<zelFieldReplaceCommand>(d, false);
            break;
        case 11:
            command = std::make_unique<zelRouteReplaceCommand>(d);
            break;
        default:
            getTraceRegistry()
                ->warning(&decoder, sourcePath, code == 0 ? 74 : 91)
                .print(code == 0 ? "Unknown parameter type for Insert command"
                                 : "Unknown parameter type for Delete command")
                .print("\n");
            decoder.fail("unknown command");
            return nullptr;
        }
    }
    // The time must be set before parse, which stamps the node holders it reads with it.
    command->setTime(time);
    // A command that was read only in part is destroyed here, so the caller never sees one.
    if (!command->parse() || !decoder.ok())
        return nullptr;
    return command;
}

void parseCommandFrame(zelBifsDecoder& decoder, zelCommandFrame& frame) {
    // Command buffers can stand inside nodes that commands carry, so this function can be entered
    // again from within itself; the guard bounds that depth, and beyond it the frame stays empty.
    const zelNestingGuard guard(decoder);
    if (!guard.ok())
        return;
    while (decoder.ok()) {
        std::unique_ptr<zelBifsCommand> command = readCommand(decoder, frame.getTime());
        if (!command)
            return;
        // The command is appended before the "continue" bit is read, so one that was read in full
        // is kept even if the unit ends right after it.
        frame.append(std::move(command));
        if (!decoder.getBits(1, "continue"))
            return;
    }
}

} // namespace zel::bifs
