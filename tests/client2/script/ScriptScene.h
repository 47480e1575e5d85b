#pragma once

#include "client2/scene/nodes/zelNodes.h"
#include "client2/scene/zelRoute.h"
#include "client2/scene/zelSFNode.h"
#include "client2/scene/zelScene.h"
#include "client2/scene/zelScript.h"
#include "runtime/zelRef.h"

#include <memory>

namespace scripttest {

inline zelInt32 indexOfField(const zelNode& node, const char* name) {
    for (zelInt32 i = 0; i < node.getFieldVectorSize(); ++i) {
        if (node.getField(i)->hasName(name))
            return i;
    }
    return -1;
}

// A scene built in code as the BIFS reader and the scene commands build one: a root Group
// whose children are DEF'd nodes, registered and in the node ID table, joined by routes.
class ScriptScene {
public:
    ScriptScene() : m_scene(zelMakeRef<zelScene>()), m_root(new zelGroup()) {
        const zelRef<zelSFNode> holder = holderFor(m_root);
        m_root->setScene(m_scene.get());
        m_scene->setRoot(holder.get());
    }
    ScriptScene(const ScriptScene&) = delete;
    ScriptScene& operator=(const ScriptScene&) = delete;

    zelScene& scene() const { return *m_scene; }
    zelGroup& root() const { return *m_root; }

    // A node with a defining holder, appended to the root's children (or the list given).
    template <typename T> T* add(zelInt32 nodeId, T* node, zelMFNode* into = nullptr) {
        const zelMutexGuard lock(getSceneGraphLock());
        const zelRef<zelSFNode> holder = holderFor(node);
        holder->setNodeId(nodeId);
        node->setScene(m_scene.get());
        (into ? into : &m_root->children)->append(holder.get());
        m_scene->setNodeHolder(nodeId, holder.get());
        m_scene->registerNode(node);
        return node;
    }

    // A ROUTE between named fields of DEF'd nodes.
    void route(zelInt32 routeId, zelInt32 outNode, const char* outField, zelInt32 inNode,
               const char* inField) {
        const zelMutexGuard lock(getSceneGraphLock());
        zelSFNode* out = m_scene->getNodeHolder(outNode);
        zelSFNode* in = m_scene->getNodeHolder(inNode);
        const zelInt32 outRef =
            out->getNode()->indexToOutId(indexOfField(*out->getNode(), outField));
        const zelInt32 inRef = in->getNode()->indexToInId(indexOfField(*in->getNode(), inField));
        auto* route = new zelRoute(routeId, outNode, outRef, inNode, inRef);
        route->connect(out, out->getNode()->getFieldByOutId(outRef), in,
                       in->getNode()->getFieldByInId(inRef));
        m_scene->addRoute(route);
    }

    // What a NodeDelete command does.
    void deleteNode(zelInt32 nodeId) {
        const zelMutexGuard lock(getSceneGraphLock());
        zelSFNode* holder = m_scene->getNodeHolder(nodeId);
        if (!holder)
            return;
        m_scene->replaceNode(holder, nullptr, zelScene::remove, nodeId);
        if (zelField* parent = holder->getParent())
            parent->removeNode(holder);
        m_scene->removeNodeId(nodeId);
    }

    // The Script nodes registered so far run their "initialize"; then ticks.
    void startScripts() { m_scene->startScripts(); }
    void tick(zelInt64 ms) {
        const zelMutexGuard lock(getSceneGraphLock());
        m_scene->updateTime(ms);
    }

    static zelRef<zelSFNode> holderFor(zelNode* node) {
        zelRef<zelSFNode> holder = zelMakeRef<zelSFNode>();
        holder->setValue(node);
        if (node)
            node->setParent(holder.get());
        return holder;
    }

private:
    zelRef<zelScene> m_scene;
    zelGroup* m_root;
};

// A Script node with its interface declared, for a scene.
struct ScriptBuilder {
    zelScript* node = new zelScript();

    template <typename Field> Field& eventIn(const char* name) {
        auto field = std::make_unique<Field>();
        Field& ref = *field;
        node->addEventIn(std::move(field), name);
        return ref;
    }
    template <typename Field> Field& eventOut(const char* name) {
        auto field = std::make_unique<Field>();
        Field& ref = *field;
        node->addEventOut(std::move(field), name);
        return ref;
    }
    template <typename Field> Field& field(const char* name, std::unique_ptr<Field> value) {
        Field& ref = *value;
        node->addField(std::move(value), name);
        return ref;
    }
    zelScript* source(const char* text) {
        node->appendSource(text);
        return node;
    }
};

} // namespace scripttest
