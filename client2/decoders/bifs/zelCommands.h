#pragma once

#include "client2/decoders/bifs/zelDecSFTypes.h"
#include "client2/scene/zelCommandFrame.h"
#include "client2/scene/zelSFNode.h"
#include "runtime/zelRef.h"

#include <string>
#include <vector>

class zelBifsDecoder;
class zelField;
class zelNode;
class zelSFNode;
class zelRoute;
class zelScene;

// The scene commands of a BIFS command stream. Each reads its body from the
// decoder's bits (parse, on the decoding thread) and later applies it to a
// scene (execute, under the global scene lock), possibly many times when it
// stands in a Conditional's command buffer.
class zelBifsCommand : public zelCommand {
public:
    enum class Kind {
        nodeInsert,
        nodeDelete,
        nodeReplace,
        fieldInsert,
        fieldDelete,
        fieldReplace,
        routeInsert,
        routeDelete,
        routeReplace,
        sceneReplace
    };

    zelBifsCommand(Kind kind, zelBifsDecoder* decoder) : m_kind(kind), m_decoder(decoder) {}

    Kind getKind() const { return m_kind; }
    zelBifsDecoder* getDecoder() const { return m_decoder; }
    // Reads the body; false when the unit ended or was found bad, which leaves
    // the command incomplete.
    virtual bool parse() = 0;

private:
    Kind m_kind;
    zelBifsDecoder* m_decoder;
};

// Where a position code puts an element: 0 an explicit position, 1 position 1,
// 2 the beginning, 3 the end (-1).
namespace zel::bifs {
zelInt32 readPosition(zelBifsDecoder& decoder, const char* codeName, zelUInt32 explicitBits);
} // namespace zel::bifs

// The commands that name a node by its node ID; the name of the node and, for
// field commands, of the field are kept for printing.
class zelNodeCommand : public zelBifsCommand {
public:
    using zelBifsCommand::zelBifsCommand;
    ~zelNodeCommand() override;

    zelInt32 getNodeId() const { return m_nodeId; }
    // The DEF name of the node, empty without one.
    const std::string& getNodeName() const { return m_nodeName; }
    // The node holder the command carries (inserted or replacing node), or null.
    zelSFNode* getHolder() const { return m_holder.get(); }
    void collectHolders(std::vector<const zelSFNode*>& holders) const override;

protected:
    // Reads the node ID and finds its holder in the decoder's scene.
    zelSFNode* readTarget();
    // The command holds the holder (null: lets go of it).
    void setHolder(zelRef<zelSFNode> holder) { m_holder = std::move(holder); }

    zelInt32 m_nodeId = -1;
    std::string m_nodeName;

private:
    zelRef<zelSFNode> m_holder;
};

class zelNodeInsertCommand : public zelNodeCommand {
public:
    explicit zelNodeInsertCommand(zelBifsDecoder* decoder)
        : zelNodeCommand(Kind::nodeInsert, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
    zelInt32 getPosition() const { return m_position; }

private:
    zelInt32 m_position = -1;
};

class zelNodeDeleteCommand : public zelNodeCommand {
public:
    explicit zelNodeDeleteCommand(zelBifsDecoder* decoder)
        : zelNodeCommand(Kind::nodeDelete, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
};

class zelNodeReplaceCommand : public zelNodeCommand {
public:
    explicit zelNodeReplaceCommand(zelBifsDecoder* decoder)
        : zelNodeCommand(Kind::nodeReplace, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
};

// Insertion, deletion and replacement of a field value, or of one element of a
// list field, of the node with the IN id.
class zelFieldCommand : public zelNodeCommand {
public:
    using zelNodeCommand::zelNodeCommand;
    zelInt32 getInId() const { return m_inId; }
    zelInt32 getPosition() const { return m_position; }
    const std::string& getFieldName() const { return m_fieldName; }
    // The value read, or null (deletions, and values handed to a list).
    zelField* getValue() const { return m_value.get(); }
    // The value was read as a USE of a node.
    bool isValueUse() const { return m_valueIsUse; }
    void collectHolders(std::vector<const zelSFNode*>& holders) const override;

protected:
    // nodeID and inID; the field, or null when the stream cannot be read on.
    zelField* readField();
    // The field of the node the scene knows under the node ID, or null.
    zelField* findField(zelScene* scene) const;

    zelInt32 m_inId = -1;
    zelInt32 m_position = -1;
    std::string m_fieldName;
    zel::bifs::zelFieldPtr m_value;
    bool m_valueIsUse = false;
};

class zelFieldInsertCommand : public zelFieldCommand {
public:
    explicit zelFieldInsertCommand(zelBifsDecoder* decoder)
        : zelFieldCommand(Kind::fieldInsert, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
};

class zelFieldDeleteCommand : public zelFieldCommand {
public:
    explicit zelFieldDeleteCommand(zelBifsDecoder* decoder)
        : zelFieldCommand(Kind::fieldDelete, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
};

class zelFieldReplaceCommand : public zelFieldCommand {
public:
    zelFieldReplaceCommand(zelBifsDecoder* decoder, bool isFieldReplacement)
        : zelFieldCommand(Kind::fieldReplace, decoder), m_isFieldReplacement(isFieldReplacement) {}
    bool parse() override;
    int execute(zelScene* scene) override;
    bool isFieldReplacement() const { return m_isFieldReplacement; }
    // One element of a list is replaced (not the whole field).
    bool isIndexed() const { return m_indexed; }

private:
    bool m_isFieldReplacement;
    bool m_indexed = false;
};

// Route commands. IDs read as -1 until read; field names are kept for printing.
class zelRouteCommand : public zelBifsCommand {
public:
    using zelBifsCommand::zelBifsCommand;
    zelInt32 getRouteId() const { return m_routeId; }
    zelInt32 getDepartureNodeId() const { return m_departureNodeId; }
    zelInt32 getDepartureId() const { return m_departureId; }
    zelInt32 getArrivalNodeId() const { return m_arrivalNodeId; }
    zelInt32 getArrivalId() const { return m_arrivalId; }
    const std::string& getRouteName() const { return m_routeName; }
    const std::string& getDepartureNodeName() const { return m_departureNodeName; }
    const std::string& getDepartureFieldName() const { return m_departureFieldName; }
    const std::string& getArrivalNodeName() const { return m_arrivalNodeName; }
    const std::string& getArrivalFieldName() const { return m_arrivalFieldName; }

protected:
    // The departure and arrival of a route; false when the stream cannot be read on.
    bool readEnds();
    // Connects a new route of these ends in the scene, when both fields exist.
    void addRoute(zelScene* scene) const;

    zelInt32 m_routeId = -1;
    zelInt32 m_departureNodeId = -1;
    zelInt32 m_arrivalNodeId = -1;
    zelInt32 m_departureId = -1;
    zelInt32 m_arrivalId = -1;
    std::string m_routeName;
    std::string m_departureNodeName;
    std::string m_departureFieldName;
    std::string m_arrivalNodeName;
    std::string m_arrivalFieldName;
};

class zelRouteInsertCommand : public zelRouteCommand {
public:
    explicit zelRouteInsertCommand(zelBifsDecoder* decoder)
        : zelRouteCommand(Kind::routeInsert, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
};

class zelRouteDeleteCommand : public zelRouteCommand {
public:
    explicit zelRouteDeleteCommand(zelBifsDecoder* decoder)
        : zelRouteCommand(Kind::routeDelete, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
};

class zelRouteReplaceCommand : public zelRouteCommand {
public:
    explicit zelRouteReplaceCommand(zelBifsDecoder* decoder)
        : zelRouteCommand(Kind::routeReplace, decoder) {}
    bool parse() override;
    int execute(zelScene* scene) override;
};

class zelSceneReplaceCommand : public zelBifsCommand {
public:
    explicit zelSceneReplaceCommand(zelBifsDecoder* decoder)
        : zelBifsCommand(Kind::sceneReplace, decoder) {}
    bool parse() override;
    int execute(zelScene*) override { return 0; }
    bool isSceneReplace() const override { return true; }
    void collectHolders(std::vector<const zelSFNode*>& holders) const override;
};

namespace zel::bifs {

// Reads one command header and body; null for an unknown command or when the
// unit ended inside it.
std::unique_ptr<zelBifsCommand> readCommand(zelBifsDecoder& decoder, double time);
// Reads commands into the frame while "continue" says so; a bad or short unit
// ends the list, keeping the commands read before.
void parseCommandFrame(zelBifsDecoder& decoder, zelCommandFrame& frame);

// The scene part of a SceneReplace: header, top node and routes, into the
// scene. 0, or 1 for a scene with PROTOs (not decoded further).
int decodeScene(zelBifsDecoder& decoder, zelScene& scene);
// One ROUTE of the scene's route list into the route; false when the stream
// cannot be read on (a node the scene does not know).
bool decodeRoute(zelBifsDecoder& decoder, zelScene& scene, zelRoute& route);

// How the decoded names of a node are written: its DEF name, else N and its node ID.
std::string nodeLabel(const zelNode* node, zelInt32 nodeId);

} // namespace zel::bifs
