#pragma once

#include <string>

class zelBifsCommand;
class zelField;
class zelNode;
class zelRouteCommand;
class zelScene;
class zelSFNode;

namespace zel::bifs {

// Writes decoded scenes and commands as BT text: one node per "Type {", "DEF"
// before a node with a node ID (its DEF name, else N and the ID), only the
// fields that differ from the node type's defaults, lists in brackets, routes
// after the scene, and commands in the syntax of BT command blocks.
class zelBtWriter {
public:
    explicit zelBtWriter(std::string& out, const zelScene* scene = nullptr)
        : m_out(out), m_scene(scene) {}

    // The top node and the routes of a scene.
    void writeScene(const zelScene& scene);
    void writeRoutes(const zelScene& scene, int indent);
    // A node holder's value: NULL, USE, or the node with its fields.
    void writeNodeValue(const zelSFNode* holder, int indent);
    // A field's value as it follows the field name.
    void writeValue(const zelField& field, int indent);
    // One command, as it reads before it runs on the scene (which resolves the
    // last element of a list).
    void writeCommand(const zelBifsCommand& command, const zelScene* scene, int indent);

private:
    void line(int indent);
    void writeNode(const zelNode& node, int indent);
    void writeField(const zelNode& node, const zelField& field, int indent);
    void writeScriptInterface(const zelNode& node, int indent);

    std::string routeName(const zelRouteCommand& command) const;

    std::string& m_out;
    // The scene that names routes and resolves list positions, when known.
    const zelScene* m_scene = nullptr;
    int m_depth = 0;
};

// Text of a route end "N3.fraction_changed" and of a node's label.
std::string routeLabel(const char* name, int routeId);

} // namespace zel::bifs
